// Draws image recipes into pixel buffers, keeping scratch memory and scaled images between frames.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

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
  // Borrowed premultiplied BGRA rows.
  struct Pixels {
    const uint8_t* data = nullptr;
    int stride = 0;
    int width = 0;
    int height = 0;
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
    uint64_t lastUse = 0;
  };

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
  void blendOver(const uint8_t* top, int topStride, const PixelRect& region);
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
};

}  // namespace velt::platform
