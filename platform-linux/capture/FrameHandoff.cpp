// Conversion on the camera's thread, newest-frame delivery on the queue.
#include "platform-linux/capture/FrameHandoff.h"

#include <string>
#include <utility>

#include "platform-linux/dispatch/Runtime.h"
#include "platform/OSLog.h"

namespace velt::platform {

FrameHandoff::FrameHandoff(std::shared_ptr<DispatchQueue> queue, Handler handler, std::string cameraName)
    : queue_(std::move(queue)), handler_(std::move(handler)), cameraName_(std::move(cameraName)) {}

void FrameHandoff::convert(const CameraFrameLayout& layout, const uint8_t* data, size_t size,
                           uint64_t hostTimeNanoseconds) {
  {
    // Checked first to spare the conversion after close(). The lock is released while converting,
    // so close() and a delivery never wait for it, and closed_ has to be read again before the
    // frame is stored.
    MutexLocker guard(lock_);
    if (closed_) return;
  }
  CVPixelBufferRef buffer = makeBuffer(layout);
  if (!buffer || !converter_.convert(layout, data, size, *buffer)) {
    // A missing buffer and a failed conversion both drop the frame and leave newest_ as it was;
    // only the first such failure is logged.
    if (!std::exchange(failureLogged_, true))
      os_log_error(OS_LOG_DEFAULT, "Capture: cannot convert a %{public}@ frame of camera %{public}@",
                   name(layout.format), cameraName_);
    return;
  }
  // Declared outside the locked scope so that the replaced buffer is released after lock_ is.
  CVPixelBufferRef replaced;
  {
    MutexLocker guard(lock_);
    if (closed_) return;
    replaced = std::exchange(newest_, std::move(buffer));
    hostTime_ = hostTimeNanoseconds;
    // If frames 1, 2 and 3 arrive before the delivery runs, only frame 1 posts one, and it hands
    // over frame 3.
    if (std::exchange(waiting_, true)) return;  // the waiting delivery takes this one instead
  }
  // An idle queue takes the delivery here, on the camera's thread, rather than on its own thread
  // woken for it: one thread's wakeup less per frame.
  DispatchWork delivery([self = shared_from_this()] { self->deliverNewest(); });
  if (!queue_->executor().runHereIfIdle(delivery)) queue_->async(std::move(delivery));
}

void FrameHandoff::close() {
  // Declared before the guard, so it is destroyed after the unlock.
  CVPixelBufferRef dropped;
  MutexLocker guard(lock_);
  closed_ = true;
  dropped = std::move(newest_);
}

void FrameHandoff::deliverNewest() {
  CVPixelBufferRef buffer;
  uint64_t hostTime;
  {
    MutexLocker guard(lock_);
    // Cleared before the handler runs, so a frame stored meanwhile posts its own delivery.
    waiting_ = false;
    if (closed_ || !newest_) return;
    buffer = std::move(newest_);
    hostTime = hostTime_;
  }
  // Called without lock_, so a slow handler holds up neither close() nor the storing of a frame.
  handler_(std::move(buffer), hostTime);
}

CVPixelBufferRef FrameHandoff::makeBuffer(const CameraFrameLayout& layout) {
  const CVPixelBuffer::SampleFormat keeps = keptSampleFormat(layout.format);
  if (!pool_ || poolWidth_ != layout.width || poolHeight_ != layout.height || poolKeeps_ != keeps) {
    auto attributes = std::make_shared<CFDictionary>();
    attributes->entries = {{std::string(kCVPixelBufferWidthKey), int32_t(layout.width)},
                           {std::string(kCVPixelBufferHeightKey), int32_t(layout.height)},
                           {std::string(kCVPixelBufferPixelFormatTypeKey), kCVPixelFormatType_32BGRA},
                           {std::string(kVeltPixelBufferKeepsSamplesKey), int32_t(keeps)}};
    if (CVPixelBufferPoolCreate(nullptr, attributes, &pool_) != kCVReturnSuccess) return nullptr;
    // Recorded only on success, so after a failure the next frame of the new layout tries again.
    poolWidth_ = layout.width;
    poolHeight_ = layout.height;
    poolKeeps_ = keeps;
  }
  CVPixelBufferRef buffer;
  if (CVPixelBufferPoolCreatePixelBufferWithAuxAttributes(pool_, nullptr, &buffer) != kCVReturnSuccess)
    return nullptr;
  return buffer;
}

}  // namespace velt::platform
