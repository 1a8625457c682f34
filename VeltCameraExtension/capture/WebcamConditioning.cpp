// The camera picture for a frame: the latest frame while fresh, scaled to fill 1280x720, centred.
#include <mutex>

#include "VeltCameraExtensionProvider.h"
#include "platform/QuartzCore.h"

namespace {
constexpr double kFreshnessLimit = 0.5;
constexpr CGFloat kTargetWidth = 1280.0;
constexpr CGFloat kTargetHeight = 720.0;
constexpr CGFloat kCentringFactor = 0.5;
}  // namespace

CVPixelBufferRef VeltCameraExtensionDeviceSource::currentWebcamFrame() {
  std::lock_guard guard(_frameLock);
  if (!_latestFrame) return nullptr;
  const double age = CACurrentMediaTime() - _latestFrameAt;
  // Written so that an age that is not a number counts as stale too.
  if (age < kFreshnessLimit) return _latestFrame;
  return nullptr;
}

std::optional<CIImage> VeltCameraExtensionDeviceSource::webcamCIImage() {
  CVPixelBufferRef frame = currentWebcamFrame();
  if (!frame) return std::nullopt;

  CIImage image(frame);
  const CGFloat width = CGRectGetWidth(image.extent());
  const CGFloat height = CGRectGetHeight(image.extent());
  // A frame without area cannot cover anything; the background stands in for it.
  if (!(width > 0) || !(height > 0)) return std::nullopt;

  const CGFloat scale =
      kTargetWidth / width <= kTargetHeight / height ? kTargetHeight / height : kTargetWidth / width;
  CIImage scaled = image.imageByApplyingTransform(CGAffineTransformMakeScale(scale, scale));
  const CGRect extent = scaled.extent();
  const CGFloat dx = (kTargetWidth - CGRectGetWidth(extent)) * kCentringFactor - extent.origin.x;
  const CGFloat dy = (kTargetHeight - CGRectGetHeight(extent)) * kCentringFactor - extent.origin.y;
  return scaled.imageByApplyingTransform(CGAffineTransformMakeTranslation(dx, dy));
}
