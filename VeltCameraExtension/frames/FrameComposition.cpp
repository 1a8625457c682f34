// Each frame's picture: the camera or the dark background, with the caption along the bottom edge.
#include "VeltCameraExtensionProvider.h"

namespace {
constexpr CGFloat kOutputWidth = 1280;
constexpr CGFloat kOutputHeight = 720;
const CIColor kBackgroundColor = CIColor::colorWithRed(0.04, 0.04, 0.06);
}  // namespace

void VeltCameraExtensionDeviceSource::render(const CVPixelBufferRef& buffer) {
  const size_t width = CVPixelBufferGetWidth(buffer);
  const size_t height = CVPixelBufferGetHeight(buffer);
  std::optional<CIImage> webcam = webcamCIImage();
  CIImage base =
      webcam ? *webcam
             : CIImage(kBackgroundColor).imageByCroppingToRect(CGRectMake(0, 0, kOutputWidth, kOutputHeight));
  CGImageRef overlay = _overlay->snapshot();
  CIImage picture = overlay ? compositeOverlay(overlay, base) : base;
  _ciContext.render(picture, buffer, CGRectMake(0, 0, CGFloat(width), CGFloat(height)),
                    CGColorSpaceCreateDeviceRGB());
}

CIImage VeltCameraExtensionDeviceSource::compositeOverlay(const CGImageRef& overlay, const CIImage& base) {
  CIImage overlayImage(overlay);
  const CGRect extent = overlayImage.extent();
  if (!(CGRectGetWidth(extent) > 0)) return base;
  // Full output width; the lower-left corner stays on the frame's, so it lies along the bottom edge.
  const CGFloat scale = kOutputWidth / CGRectGetWidth(extent);
  CIImage scaled = overlayImage.imageByApplyingTransform(CGAffineTransformMakeScale(scale, scale));
  return scaled.imageByCompositingOverImage(base);
}
