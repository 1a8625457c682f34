// A running camera's frames: each converted where it arrived, the newest handed to the delivery
// queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform-linux/capture/FrameConversion.h"
#include "platform-linux/foundation/Mutex.h"
#include "platform/CoreVideo.h"
#include "platform/Dispatch.h"

namespace velt::platform {

// The camera's thread converts each frame straight from the memory it arrived in (PipeWire's
// mapped buffer) into a pooled BGRA pixel buffer; nothing is copied first. A YUY2 frame's samples are
// kept in the buffer instead, for its reader to convert only if it needs BGRA. At most one delivery
// waits on the queue, and a frame converted before it runs replaces the one waiting, so a slow
// consumer sees the newest frame and never a backlog; the frame replaced goes back to the pool.
//
// Thread-safe: convert() from the camera's thread (the capture context's PipeWire data thread), one
// call at a time; close() from any thread; the handler on the queue (run on the camera's thread when
// the queue is idle). lock_ guards newest_, hostTime_, waiting_ and closed_. converter_, pool_, its
// size and failureLogged_ belong to the camera's thread.
class FrameHandoff : public std::enable_shared_from_this<FrameHandoff> {
 public:
  using Handler = std::function<void(CVPixelBufferRef pixelBuffer, uint64_t hostTimeNanoseconds)>;

  // The camera's name is for the log.
  FrameHandoff(std::shared_ptr<DispatchQueue> queue, Handler handler, std::string cameraName);

  // Reads the frame only during the call.
  void convert(const CameraFrameLayout& layout, const uint8_t* data, size_t size,
               uint64_t hostTimeNanoseconds);
  // Nothing is delivered afterwards; a delivery already running finishes.
  void close();

 private:
  void deliverNewest();
  CVPixelBufferRef makeBuffer(const CameraFrameLayout& layout);

  const std::shared_ptr<DispatchQueue> queue_;
  const Handler handler_;
  const std::string cameraName_;

  Mutex lock_;
  CVPixelBufferRef newest_ VELT_GUARDED_BY(lock_);
  uint64_t hostTime_ VELT_GUARDED_BY(lock_) = 0;
  bool waiting_ VELT_GUARDED_BY(lock_) = false;  // a delivery is posted and has not taken it
  bool closed_ VELT_GUARDED_BY(lock_) = false;

  FrameConverter converter_;   // camera thread
  CVPixelBufferPoolRef pool_;  // camera thread: buffers of the last frame size
  uint32_t poolWidth_ = 0;     // camera thread
  uint32_t poolHeight_ = 0;    // camera thread
  CVPixelBuffer::SampleFormat poolKeeps_ = CVPixelBuffer::SampleFormat::none;  // camera thread
  bool failureLogged_ = false;                                                 // camera thread
};

}  // namespace velt::platform
