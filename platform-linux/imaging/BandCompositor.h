// Draws planned layers into a pixel buffer one row pair at a time: sample, blend, write.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform-linux/imaging/BilinearScaler.h"
#include "platform-linux/imaging/CacheLineBytes.h"
#include "platform-linux/imaging/LayerPlan.h"
#include "platform-linux/imaging/Nv12Scaler.h"
#include "platform-linux/imaging/ScaledImageCache.h"
#include "platform/CoreVideo.h"

namespace velt::platform {

// Each band is one pair of output rows (a '420v' chroma row's worth): the layers are composed
// bottom to top in premultiplied BGRA into two rows that stay in L1 cache, and written straight
// into the target, converted for '420v' or copied for BGRA. The bottom layer lands on transparent
// black, so it is copied; those above are blended source-over. Rows that only the bottom layer
// covers are converted from its own memory when it has the row ready (an unscaled pixel buffer, a
// kept image, a colour); into '420v', those of an enlarged pixel buffer (or of kept samples, reduced
// by up to 3:2) as wide as the target are converted before they are scaled, and a kept image across the
// target laid over such rows is blended with their samples. Memory is kept between frames, so frames of one
// shape allocate nothing. Thread-bound: one thread at a time.
class BandCompositor {
 public:
  // Draws the layers over the whole target, a BGRA or '420v' buffer. frame changes whenever the
  // pixel buffers' contents may have.
  void draw(const std::vector<Layer>& layers, CVPixelBuffer& target, uint64_t frame);

 private:
  // What a layer needs for this frame.
  struct Prepared {
    const Layer* layer = nullptr;
    uint32_t color = 0;                  // a colour layer's premultiplied BGRA
    const ScaledImage* image = nullptr;  // a CGImage layer's kept pixels
    SourcePixels pixels;                 // a pixel buffer's
    BilinearScaler* scaler = nullptr;    // a pixel buffer drawn at another size
    // The bottom layer's kept samples, which nv12Scaler_ draws from: its pixels (null until then) are
    // made only if a row needs them.
    const CVPixelBuffer::Samples* samples = nullptr;
    bool isColor() const { return !image && !pixels.data && !samples; }
  };

  void prepare(const std::vector<Layer>& layers, bool intoNv12);
  BilinearScaler::Source scalerSource(const Prepared& p) const;
  void makePixels(Prepared& p);
  const uint8_t* composeRow(int y, uint8_t* row);
  const uint8_t* layerRow(Prepared& p, int y, uint8_t* scratch);
  void blendLayer(Prepared& p, int y, const uint8_t* below, uint8_t* row);
  bool bottomConvertedAcross() const;
  int shownAbove(int y, bool pair, const Prepared** last) const;
  bool writeConvertedPair(int y, bool pair, uint8_t* lumaUpper, uint8_t* lumaLower, uint8_t* chroma);
  void writeNv12(CVPixelBuffer& target);
  void writeBgra(CVPixelBuffer& target);

  int width_ = 0;
  uint64_t frame_ = 0;
  std::vector<Prepared> prepared_;
  ScaledImageCache images_;
  std::array<BilinearScaler, 2> scalers_;  // one per pixel-buffer layer; further ones share
  bool scalersShared_ = false;             // this frame's layers share one
  bool convertsBottom_ = false;            // this frame's bottom layer goes through nv12Scaler_
  Nv12Scaler nv12Scaler_;                  // the bottom layer's, where it shows alone
  std::array<CacheLineBytes, 2> rows_;     // the band's two composed rows
  CacheLineBytes layerRow_;                // a pixel buffer's row waiting to be blended
  CacheLineBytes colorRow_;                // a colour over other layers, one row of it
  CacheLineBytes baseRow_;                 // a colour at the bottom, one row of it
  CacheLineBytes clearRow_;                // transparent black
  CacheLineBytes baseChroma_;              // the bottom colour's chroma row
};

}  // namespace velt::platform
