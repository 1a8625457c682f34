// Where a stream's frames go: each NV12 frame is copied into a buffer of the stream's PipeWire
// node and pushed to its consumers.
#pragma once

#include <pipewire/pipewire.h>

#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform-linux/cmio/ExtensionService.h"
#include "platform-linux/cmio/PipeWireVideoParams.h"

namespace velt::platform::pw {

// Thread-safe. send() runs on the frame timer's thread and holds the thread-loop lock only while
// it fills and queues one buffer; bind(), bufferAdded() and bufferRemoved() run with the loop lock
// held; detach() runs on the thread that stops the service.
//
// Locks, always taken in this order: attachLock_ guards loop_, sequence_ and the run state;
// the thread-loop lock guards stream_ and slots_.
//
// All consumers of a node share its few buffers, and a buffer a consumer has been handed stays
// busy until that consumer gives it back. A consumer that stops taking frames (a paused or stuck
// pipeline, a killed process) keeps every buffer it was sent, so after a few frames every buffer
// would be busy and every consumer would starve. A live camera must not wait for its slowest
// consumer: when no buffer is free, the buffers sent half a ring ago or earlier are taken back
// from whoever holds them and one of them is overwritten. The holds taken away are remembered and
// settled when their holder returns them, so the busy counts the consumers share stay right.
class FrameOutlet final : public StreamSink {
 public:
  FrameOutlet(pw_thread_loop* loop, const VideoFormat& format);

  void send(const CMSampleBufferRef& sampleBuffer, uint32_t discontinuity,
            uint64_t hostTimeInNanoseconds) override;

  // The node whose buffers take the frames, or nullptr while there is none. Loop lock held.
  void bind(pw_stream* stream);
  // The bound node's buffers as PipeWire adds and removes them. Loop lock held.
  void bufferAdded(pw_buffer* buffer);
  void bufferRemoved(pw_buffer* buffer);
  // Waits for a send in progress; every later frame is dropped without touching PipeWire.
  void detach();

 private:
  // One buffer of the node and what the outlet knows about it.
  struct Slot {
    pw_buffer* buffer;
    uint32_t* busyCount;   // in memory shared with the consumers; nullptr without the busy meta
    uint64_t sentAt = 0;   // the sequence of the last frame queued into it; 0 when never
    uint32_t takenHolds = 0;  // consumers' holds taken away and not yet given back
  };

  // How a frame went out, or why it could not.
  struct Outcome {
    std::string_view dropReason;  // empty when the frame went out
    bool overwroteHeldBuffer = false;
  };

  Outcome push(const CVPixelBuffer& pixels, bool discontinuity, uint64_t hostTimeNs);
  pw_buffer* dequeue();
  pw_buffer* reclaimStale();
  void settleReturnedHolds();
  Slot* slotOf(pw_buffer* buffer);
  void fill(spa_buffer& buffer, const CVPixelBuffer& pixels, bool discontinuity,
            uint64_t hostTimeNs);
  void report(const Outcome& outcome);
  uint32_t quietFramesToRecover() const;

  const VideoFormat format_;
  std::mutex attachLock_;
  pw_thread_loop* loop_;       // guarded by attachLock_; borrowed, nullptr once detached
  uint64_t sequence_ = 0;      // guarded by attachLock_: every frame offered, sent or dropped
  bool dropping_ = false;      // guarded by attachLock_: in a run of dropped frames
  bool overwriting_ = false;   // guarded by attachLock_: in a run of frames sent over held buffers
  uint32_t framesSinceOverwrite_ = 0;  // guarded by attachLock_
  pw_stream* stream_ = nullptr;  // guarded by the loop lock; borrowed from the node
  std::vector<Slot> slots_;      // guarded by the loop lock; the bound node's buffers
};

}  // namespace velt::platform::pw
