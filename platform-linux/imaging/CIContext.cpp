// The rendering context: hands images to its renderer, which keeps memory between frames.
#include "platform-linux/imaging/Renderer.h"
#include "platform/CoreImage.h"

CIContext::CIContext() : renderer_(std::make_unique<velt::platform::Renderer>()) {}

CIContext::~CIContext() = default;

// Device RGB is the only colour space and values are written as they are, so colorSpace has
// nothing to choose.
void CIContext::render(const CIImage& image, const CVPixelBufferRef& buffer, const CGRect& bounds,
                       const CGColorSpaceRef& /*colorSpace*/) {
  renderer_->render(image.recipe(), *buffer, bounds);
}
