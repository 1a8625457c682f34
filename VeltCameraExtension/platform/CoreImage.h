// Images as immutable recipes (a source, crops, scale-and-translate transforms, source-over
// composites) and the context that renders them into pixel buffers.
#pragma once

#include <memory>

#include "platform/CoreGraphics.h"
#include "platform/CoreVideo.h"

// An opaque RGB colour, components 0 to 1.
struct CIColor {
  CGFloat red = 0, green = 0, blue = 0, alpha = 1;
  static CIColor colorWithRed(CGFloat red, CGFloat green, CGFloat blue) { return {red, green, blue, 1}; }
};

namespace velt::platform {
struct ImageRecipe;
}

// A cheap handle on an immutable recipe: copying shares it. Images sourced from a pixel buffer or
// a CGImage hold a reference to it. Transforms other than scale (positive factors) and translate
// render nothing.
class CIImage {
 public:
  explicit CIImage(CVPixelBufferRef pixelBuffer);  // initWithCVPixelBuffer:, BGRA buffers
  explicit CIImage(CGImageRef image);              // initWithCGImage:
  explicit CIImage(const CIColor& color);          // initWithColor:, an infinite extent

  CGRect extent() const;
  CIImage imageByCroppingToRect(const CGRect& rect) const;
  CIImage imageByApplyingTransform(const CGAffineTransform& transform) const;
  CIImage imageByCompositingOverImage(const CIImage& background) const;

  const velt::platform::ImageRecipe& recipe() const { return *recipe_; }

 private:
  explicit CIImage(std::shared_ptr<const velt::platform::ImageRecipe> recipe) : recipe_(std::move(recipe)) {}
  std::shared_ptr<const velt::platform::ImageRecipe> recipe_;
};

namespace velt::platform {
class Renderer;
}

// Renders images into pixel buffers. It keeps scratch memory and images it has already scaled
// (source images are immutable), so frames after the first allocate nothing. Thread-bound: the
// thread or queue that renders with it (in the camera, the frame timer's queue).
class CIContext {
 public:
  CIContext();
  ~CIContext();
  CIContext(const CIContext&) = delete;
  CIContext& operator=(const CIContext&) = delete;

  // Draws the bounds of the image upright into the buffer: picture row y = 0 is the buffer's last
  // row. Into '420v' buffers the RGB picture goes through BT.601 video range.
  void render(const CIImage& image, const CVPixelBufferRef& buffer, const CGRect& bounds,
              const CGColorSpaceRef& colorSpace);

 private:
  std::unique_ptr<velt::platform::Renderer> renderer_;
};
