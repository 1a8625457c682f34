// The calls the outlet makes on a published node's PipeWire stream, as an interface: PipeWire
// behind it in the extension, a fake in tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ThreadSafety.h"

namespace velt::platform::pw {

// The lock PipeWire's loop thread holds while it runs the stream's callbacks. Thread-safe;
// recursive; every OutputStream call needs it held.
class VELT_CAPABILITY("mutex") StreamLoop {
 public:
  virtual ~StreamLoop() = default;
  virtual void lock() VELT_ACQUIRE() = 0;
  virtual void unlock() VELT_RELEASE() = 0;
  // Tells the compiler's lock analysis that the caller holds the lock, in code PipeWire calls with
  // it taken (a stream callback). Checks nothing at run time.
  void heldByCaller() const VELT_ASSERT_CAPABILITY(this) {}
};

// Holds a StreamLoop from construction to destruction. Thread-bound: to the thread that made it.
class VELT_SCOPED_CAPABILITY StreamLoopLock {
 public:
  explicit StreamLoopLock(StreamLoop& loop) VELT_ACQUIRE(loop) : loop_(loop) { loop.lock(); }
  ~StreamLoopLock() VELT_RELEASE() { loop_.unlock(); }
  StreamLoopLock(const StreamLoopLock&) = delete;
  StreamLoopLock& operator=(const StreamLoopLock&) = delete;

 private:
  StreamLoop& loop_;
};

// One buffer of the stream, valid from its adding to its removal; its memory is mapped and
// shared with the consumers for that time only.
struct StreamBuffer {
  uint8_t* data = nullptr;        // one frame, laid out as the node's params say; nullptr: unmapped
  size_t size = 0;                // bytes at data
  uint32_t* busyCount = nullptr;  // consumers holding it, in shared memory; nullptr: not shared
};

// What a queued frame carries besides its pixels.
struct FrameStamp {
  uint64_t presentationTimeNs = 0;  // CLOCK_MONOTONIC
  uint64_t sequence = 0;
  bool discontinuity = false;
};

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // A consumer is linked and the node streams.
  virtual bool streaming() = 0;
  // The next buffer to fill, or nullptr. A buffer a consumer still holds is not handed out: it goes
  // to the back of the queue, and `busy` says so.
  virtual StreamBuffer* dequeue(bool* busy) = 0;
  // Sends the frame in the buffer to the consumers.
  virtual void queue(StreamBuffer& buffer, size_t frameSize, uint32_t stride, const FrameStamp& stamp) = 0;
};

}  // namespace velt::platform::pw
