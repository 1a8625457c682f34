// Where a stream's frames go: each NV12 frame is copied into a buffer of the stream's PipeWire
// node and pushed to its consumers.
#pragma once

#include <pipewire/pipewire.h>

#include <cstdint>
#include <mutex>
#include <string_view>

#include "platform-linux/cmio/ExtensionService.h"
#include "platform-linux/cmio/PipeWireVideoParams.h"

namespace velt::platform::pw {

// Thread-safe. send() runs on the frame timer's thread and holds the thread-loop lock only while
// it fills and queues one buffer; bind() runs with the loop lock held; detach() runs on the thread
// that stops the service.
//
// Locks, always taken in this order: attachLock_ guards loop_, sequence_ and dropping_; the
// thread-loop lock guards stream_.
class FrameOutlet final : public StreamSink {
 public:
  FrameOutlet(pw_thread_loop* loop, const VideoFormat& format);

  void send(const CMSampleBufferRef& sampleBuffer, uint32_t discontinuity,
            uint64_t hostTimeInNanoseconds) override;

  // The node whose buffers take the frames, or nullptr while there is none. Loop lock held.
  void bind(pw_stream* stream);
  // Waits for a send in progress; every later frame is dropped without touching PipeWire.
  void detach();

 private:
  // Why a frame could not go out; empty when it went out.
  std::string_view push(const CVPixelBuffer& pixels, bool discontinuity, uint64_t hostTimeNs);
  pw_buffer* dequeue();
  void fill(spa_buffer& buffer, const CVPixelBuffer& pixels, bool discontinuity,
            uint64_t hostTimeNs);
  void report(std::string_view dropReason);

  const VideoFormat format_;
  std::mutex attachLock_;
  pw_thread_loop* loop_;       // guarded by attachLock_; borrowed, nullptr once detached
  uint64_t sequence_ = 0;      // guarded by attachLock_: every frame offered, sent or dropped
  bool dropping_ = false;      // guarded by attachLock_
  pw_stream* stream_ = nullptr;  // guarded by the loop lock; borrowed from the node
};

}  // namespace velt::platform::pw
