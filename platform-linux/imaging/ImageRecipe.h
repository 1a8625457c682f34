// The nodes behind a CIImage: sources, and crops, transforms and composites of other recipes.
#pragma once

#include <memory>
#include <variant>

#include "platform/CoreImage.h"

namespace velt::platform {

struct ImageRecipe {
  struct Color {
    CIColor color;
  };
  // A BGRA buffer, read as premultiplied.
  struct PixelBufferSource {
    CVPixelBufferRef buffer;
  };
  struct BitmapSource {
    CGImageRef image;
  };
  struct Crop {
    std::shared_ptr<const ImageRecipe> input;
    CGRect rect;
  };
  struct Transform {
    std::shared_ptr<const ImageRecipe> input;
    CGAffineTransform transform;
  };
  struct Composite {
    std::shared_ptr<const ImageRecipe> top;
    std::shared_ptr<const ImageRecipe> bottom;
  };

  std::variant<Color, PixelBufferSource, BitmapSource, Crop, Transform, Composite> node;
  CGRect extent;
};

}  // namespace velt::platform
