// Newest-frame staging and conversion on the delivery queue.
#include "platform-linux/capture/FrameStaging.h"

#include <string>
#include <utility>

#include "platform/OSLog.h"

namespace velt::platform {

// Copies each raw frame into a single slot on the producer's thread; a block posted to the queue
// swaps the slot's memory with its own, then converts and calls the handler outside the lock. The
// two vectors trade places at each swap, so their memory is reused. The posted block holds a
// shared reference, so the object must be owned by a shared_ptr.
FrameStaging::FrameStaging(std::shared_ptr<DispatchQueue> queue, Handler handler,
                           std::string cameraName)
    : queue_(std::move(queue)), handler_(std::move(handler)), cameraName_(std::move(cameraName)) {}

void FrameStaging::stage(const CameraFrameLayout& layout, const uint8_t* data, size_t size,
                         uint64_t hostTimeNanoseconds) {
  {
    std::lock_guard guard(lock_);
    if (closed_) return;
    // Copied under the lock, so the swap in convertNewest() cannot pick up half a frame.
    newest_.assign(data, data + size);
    layout_ = layout;
    hostTime_ = hostTimeNanoseconds;
    // A conversion already posted will find this frame in the slot, so no second one is queued.
    if (std::exchange(waiting_, true)) return;
  }
  queue_->async([self = shared_from_this()] { self->convertNewest(); });
}

void FrameStaging::close() {
  std::lock_guard guard(lock_);
  closed_ = true;
}

void FrameStaging::convertNewest() {
  CameraFrameLayout layout;
  uint64_t hostTime;
  {
    std::lock_guard guard(lock_);
    waiting_ = false;
    if (closed_) return;
    // The producer's next frame goes into the memory we are done with.
    newest_.swap(working_);
    // Taken together with the bytes, since stage() may overwrite both fields once the lock is
    // released.
    layout = layout_;
    hostTime = hostTime_;
  }
  CVPixelBufferRef buffer = makeBuffer(layout.width, layout.height);
  if (buffer && converter_.convert(layout, working_.data(), working_.size(), *buffer)) {
    handler_(std::move(buffer), hostTime);
  } else if (!std::exchange(failureLogged_, true)) {
    os_log_error(OS_LOG_DEFAULT, "Capture: cannot convert a %{public}@ frame of camera %{public}@",
                 name(layout.format), cameraName_);
  }
}

CVPixelBufferRef FrameStaging::makeBuffer(uint32_t width, uint32_t height) {
  if (!pool_ || poolWidth_ != width || poolHeight_ != height) {
    auto attributes = std::make_shared<CFDictionary>();
    attributes->entries = {
        {std::string(kCVPixelBufferWidthKey), int32_t(width)},
        {std::string(kCVPixelBufferHeightKey), int32_t(height)},
        {std::string(kCVPixelBufferPixelFormatTypeKey), kCVPixelFormatType_32BGRA}};
    if (CVPixelBufferPoolCreate(nullptr, attributes, &pool_) != kCVReturnSuccess) return nullptr;
    // Stays at the old size when creation fails, so the next frame tries again.
    poolWidth_ = width;
    poolHeight_ = height;
  }
  CVPixelBufferRef buffer;
  if (CVPixelBufferPoolCreatePixelBufferWithAuxAttributes(pool_, nullptr, &buffer) !=
      kCVReturnSuccess)
    return nullptr;
  return buffer;
}

}  // namespace velt::platform
