// Draws image recipes into pixel buffers, keeping scratch memory and scaled images between frames.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform-linux/imaging/BilinearScaler.h"
#include "platform-linux/imaging/ImageRecipe.h"
#include "platform/CoreVideo.h"

namespace velt::platform {

// Flattens a recipe into layers (a source, where it lands, what of it shows), composes them bottom
// to top in premultiplied BGRA and writes the result into the target. One thread at a time.
class Renderer {
 public:
  // Draws the bounds of the picture over the whole target, a BGRA or '420v' buffer; targets of
  // other formats are left alone.
  void render(const ImageRecipe& recipe, CVPixelBuffer& target, const CGRect& bounds);

 private:
  // Whole pixels of the target, rows counted from the top.
  struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
  };

  struct Layer {
    const ImageRecipe* source;  // a Color, PixelBufferSource or BitmapSource node
    PixelRect placed;           // where the whole source lands once scaled
    PixelRect visible;          // the part of placed that shows
  };
  // The visible part of a CGImage scaled to a given size.
  struct ScaledBitmap {
    // Weak: never keeps an image alive, and a new image never matches it.
    std::weak_ptr<const CGImage> image;
    int scaledWidth = 0;
    int scaledHeight = 0;
    PixelRect part;  // relative to the scaled image
    std::vector<uint8_t> pixels;
    // Each row's stretches worth drawing over other layers: opaque ones are copied, the rest
    // blended; fully transparent pixels are left out.
    struct Run {
      int begin;
      int end;
      bool opaque;
    };
    std::vector<Run> runs;
    std::vector<size_t> rowRuns;  // row r's runs are runs[rowRuns[r]] up to runs[rowRuns[r + 1]]
    uint64_t lastUse = 0;
  };
  // Borrowed premultiplied BGRA rows.
  struct Pixels {
    const uint8_t* data = nullptr;
    int stride = 0;
    int width = 0;
    int height = 0;
    const ScaledBitmap* scaled = nullptr;  // where data lies, for a CGImage
    int partX = 0;                         // and the pixel of its part that data starts at
    int partY = 0;
  };
  // What a layer brings to a picture that cannot change: a colour or a CGImage, placed.
  struct StillLayer {
    uint32_t color = 0;
    std::weak_ptr<const CGImage> image;
    PixelRect placed;
    PixelRect visible;
  };
  // The last frame drawn only from colours and CGImages: while the same layers come again, it is
  // copied rather than drawn.
  struct StillFrame {
    std::vector<StillLayer> layers;
    FourCharCode format = 0;
    int width = 0;
    int height = 0;
    std::array<std::vector<uint8_t>, 2> planes;  // rows packed tight
  };

  bool describeStill(std::vector<StillLayer>& still) const;
  bool showsStill(const std::vector<StillLayer>& still, const CVPixelBuffer& target) const;
  void copyStill(CVPixelBuffer& target) const;
  void keepStill(const CVPixelBuffer& target);

  void collect(const ImageRecipe& recipe, const CGAffineTransform& toTarget, const CGRect& clip);
  void addLayer(const ImageRecipe& source, const CGAffineTransform& toTarget, const CGRect& clip);
  PixelRect toPixels(const CGRect& rect) const;
  bool writesDirectly(const Layer& base) const;
  std::pair<int, int> composedRows(bool directBase) const;

  void compose(int rowBegin, int rowEnd);
  void clearAround(const PixelRect& covered, int rowBegin, int rowEnd);
  void drawLayer(const Layer& layer, const PixelRect& region, bool over);
  void drawColor(const CIColor& color, const PixelRect& region, bool over);
  void scalePixelBuffer(const Layer& layer, const PixelRect& region, bool over);
  Pixels readable(const Layer& layer, const PixelRect& region);
  const ScaledBitmap& scaledBitmap(const CGImageRef& image, const Layer& layer);
  static void findRuns(ScaledBitmap& entry);
  void blendOver(const uint8_t* top, int topStride, const PixelRect& region);
  void blendRuns(const Pixels& pixels, const PixelRect& region);
  void blendRow(const uint8_t* top, uint8_t* bottom, int width);
  uint8_t* scratchAt(int x, int y) {
    return scratch_.data() + (size_t(y - bandTop_) * width_ + x) * 4;
  }

  void writeBase(CVPixelBuffer& target, const Layer& base, int rowBegin, int rowEnd);
  void writeSolid(CVPixelBuffer& target, uint32_t value, int rowBegin, int rowEnd);
  void writeRows(CVPixelBuffer& target, const uint8_t* bgra, int stride, int rowBegin, int rowEnd);

  int width_ = 0;
  int height_ = 0;
  bool keepsAlpha_ = false;  // BGRA targets keep the composed alpha; '420v' drops it
  int bandTop_ = 0;          // the target row the scratch's first row stands for
  std::vector<Layer> layers_;
  std::vector<uint8_t> scratch_;    // one band of the composed picture
  std::vector<uint8_t> layerTemp_;  // a resampled pixel buffer waiting to be blended
  std::vector<uint8_t> solidRow_;   // one row of a colour base
  std::vector<uint8_t> alphaRow_;   // destination alpha saved across a blend
  std::array<ScaledBitmap, 2> cache_;
  uint64_t uses_ = 0;
  StillFrame still_;
  std::vector<StillLayer> stillLayers_;  // this frame's, when it is still
  BilinearScaler scaler_;
  uint64_t frames_ = 0;  // pixel buffers may hold new content in each frame
};

}  // namespace velt::platform
