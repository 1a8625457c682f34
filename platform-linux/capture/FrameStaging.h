// The newest raw frame of a running camera, waiting for its conversion on the delivery queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform-linux/capture/FrameConversion.h"
#include "platform/CoreVideo.h"
#include "platform/Dispatch.h"

namespace velt::platform {

// A producer thread stages frames; at most one conversion waits on the queue, and a frame staged
// before it runs replaces the one waiting, so a slow consumer sees the newest frame and never a
// backlog. The conversion runs on the queue, off the producer's thread.
//
// Threads: stage() and close() from any thread; the conversion and the handler on the queue.
// lock_ guards newest_, layout_, hostTime_, waiting_ and closed_. working_, converter_, the pool
// and failureLogged_ belong to the queue.
class FrameStaging : public std::enable_shared_from_this<FrameStaging> {
 public:
  using Handler = std::function<void(CVPixelBufferRef pixelBuffer, uint64_t hostTimeNanoseconds)>;

  // The camera's name is for the log.
  FrameStaging(std::shared_ptr<DispatchQueue> queue, Handler handler, std::string cameraName);

  // Copies the frame; its memory may be reused as soon as this returns.
  void stage(const CameraFrameLayout& layout, const uint8_t* data, size_t size,
             uint64_t hostTimeNanoseconds);
  // Nothing staged is converted afterwards; a conversion already running finishes.
  void close();

 private:
  void convertNewest();
  CVPixelBufferRef makeBuffer(uint32_t width, uint32_t height);

  const std::shared_ptr<DispatchQueue> queue_;
  const Handler handler_;
  const std::string cameraName_;

  std::mutex lock_;
  std::vector<uint8_t> newest_;  // guarded by lock_
  CameraFrameLayout layout_;     // guarded by lock_
  uint64_t hostTime_ = 0;        // guarded by lock_
  bool waiting_ = false;         // guarded by lock_: a conversion is posted and has not taken it
  bool closed_ = false;          // guarded by lock_

  std::vector<uint8_t> working_;  // queue
  FrameConverter converter_;      // queue
  CVPixelBufferPoolRef pool_;     // queue: buffers of the last frame size
  uint32_t poolWidth_ = 0;        // queue
  uint32_t poolHeight_ = 0;       // queue
  bool failureLogged_ = false;    // queue
};

}  // namespace velt::platform
