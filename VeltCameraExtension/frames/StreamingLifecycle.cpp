// Streaming starts and stops: the outstanding-start counter, the frame timer and the real camera.
#include "VeltCameraExtensionProvider.h"
#include "platform/OSLog.h"

namespace {
constexpr double kFrameInterval = 1.0 / 30.0;
}

void VeltCameraExtensionDeviceSource::startStreaming() {
  if (!_bufferPool) {
    os_log_fault(OS_LOG_DEFAULT,
                 "Velt Camera: startStreaming with no buffer pool; the stream will stay black");
    return;
  }
  _streamingCounter += 1;
  _captureQueue->async([weakSelf = weakSelf(this)] {
    if (auto self = weakSelf.lock()) self->startCaptureIfNeeded();
  });

  // A timer already held is released, not cancelled: releasing it stops it.
  _timer = DispatchSource::makeTimerSource(DispatchSourceTimer::Flags::strict, _timerQueue);
  _timer->schedule(DispatchTime::now(), kFrameInterval, DispatchTimeInterval::seconds(0));
  _timer->setEventHandler([weakSelf = weakSelf(this)] {
    if (auto self = weakSelf.lock()) self->tick();
  });
  _timer->resume();
}

void VeltCameraExtensionDeviceSource::stopStreaming() {
  if (_streamingCounter >= 2) {
    _streamingCounter -= 1;
    return;
  }
  _streamingCounter = 0;
  if (_timer) _timer->cancel();
  _timer = nullptr;
  _captureQueue->async([weakSelf = weakSelf(this)] {
    if (auto self = weakSelf.lock()) self->stopCapture();
  });
}
