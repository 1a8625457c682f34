// One frame: its layers, then either nothing (a still frame the memory shows) or a composition.
#include "platform-linux/imaging/Renderer.h"

namespace velt::platform {

void Renderer::render(const ImageRecipe& recipe, CVPixelBuffer& target, const CGRect& bounds) {
  const FourCharCode format = target.pixelFormatType();
  if (format != kCVPixelFormatType_32BGRA && format != kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange)
    return;
  if (CGRectIsEmpty(bounds) || CGRectIsInfinite(bounds)) return;
  ++frames_;
  planLayers(recipe, int(target.width()), int(target.height()), bounds, layers_);
  const bool still = stills_.describe(layers_, target);
  if (still && stills_.shows(target)) return;
  compositor_.draw(layers_, target, frames_);
  stills_.drawn(target, still);
}

}  // namespace velt::platform
