// One frame per timer tick: allocate, render, stamp with host time, send; failures logged per run.
#include "VeltCameraExtensionProvider.h"
#include "platform/OSLog.h"

namespace {
// Produces one frame per call on the timer queue: a pooled buffer is filled by render, wrapped
// with the current host time and sent through the stream source. A failed allocation or wrap drops
// that tick alone, and the next one starts afresh. _frameFailureLogged turns a run of failures
// into one error line and its end into one recovery line.
constexpr double kNanosecondsPerSecond = 1'000'000'000.0;
}

void VeltCameraExtensionDeviceSource::tick() {
  CVPixelBufferRef pixelBuffer;
  CVReturn allocation =
      CVPixelBufferPoolCreatePixelBufferWithAuxAttributes(_bufferPool, _bufferAuxAttributes, &pixelBuffer);
  if (allocation != kCVReturnSuccess || !pixelBuffer) {
    noteFrameFailure("pixel buffer allocation", allocation);
    return;
  }

  render(pixelBuffer);

  // Only the presentation time is set; an invalid duration and decode time mean unspecified.
  CMSampleTimingInfo timing{kCMTimeInvalid, CMClockGetTime(CMClockGetHostTimeClock()), kCMTimeInvalid};
  CMSampleBufferRef sampleBuffer;
  OSStatus creation = CMSampleBufferCreateForImageBuffer(pixelBuffer, true, nullptr, nullptr,
                                                         _videoDescription, &timing, &sampleBuffer);
  if (creation != 0 || !sampleBuffer) {
    noteFrameFailure("sample buffer creation", creation);
    return;
  }

  // The same instant as the sample's stamp, in nanoseconds: 2.5 s becomes 2,500,000,000.
  const auto hostTimeInNanoseconds =
      static_cast<uint64_t>(CMTimeGetSeconds(timing.presentationTimeStamp) * kNanosecondsPerSecond);
  _streamSource->stream->sendSampleBuffer(sampleBuffer, CMIOExtensionStreamDiscontinuityFlagNone,
                                          hostTimeInNanoseconds);
  noteFrameSuccess();
}

void VeltCameraExtensionDeviceSource::noteFrameFailure(std::string_view stage, int64_t code) {
  if (_frameFailureLogged) return;
  _frameFailureLogged = true;
  os_log_error(OS_LOG_DEFAULT, "Velt Camera: %{public}@ failed (%d); dropping frames", stage, code);
}

void VeltCameraExtensionDeviceSource::noteFrameSuccess() {
  if (!_frameFailureLogged) return;
  _frameFailureLogged = false;
  os_log_info(OS_LOG_DEFAULT, "Velt Camera: frame production recovered");
}
