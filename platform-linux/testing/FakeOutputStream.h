// A node's output stream without PipeWire: buffers to add and remove, consumers that take frames
// at once or hold them, and the busy counts they share, as PipeWire keeps them.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform-linux/cmio/OutputStream.h"
#include "platform-linux/cmio/PipeWireFrameOutlet.h"

namespace velt::platform::testing {

// Thread-safe: loop_ guards the buffers, queue and consumers. The outlet takes it as PipeWire's
// loop lock, and every method here takes it too, as PipeWire's callbacks run with it held.
class FakeOutputStream final : public pw::OutputStream {
 public:
  // Room for the frames of any test up front: recording one allocates nothing, for the tests that
  // count the allocations of a frame.
  FakeOutputStream() { received_.reserve(1024); }

  // A loop lock for the outlet; the stream outlives it.
  std::unique_ptr<pw::StreamLoop> loop();

  // PipeWire's buffer events, told to the outlet: `count` new buffers of `size` bytes (with the
  // busy count consumers share, unless `shared` is false); every buffer removed, their memory
  // freed when the outlet's removal returns.
  void addBuffers(pw::FrameOutlet& outlet, size_t count, size_t size, bool shared = true);
  void removeBuffers(pw::FrameOutlet& outlet);
  // A removal holds the loop lock and has begun telling the outlet.
  bool removing() const { return removing_; }
  void setStreaming(bool streaming);
  // A consumer that holds each frame it is sent until told to give them all back.
  void addStuckConsumer();
  void returnHeldFrames();
  // Holds once every buffer PipeWire has (not those the outlet took), as a consumer still reading
  // its frames would.
  void holdEveryBuffer();
  // Gives back one hold on every buffer, taken or not, as a V4L2 client through pw-v4l2 does when
  // it starts: the counts of the buffers it never took go below zero.
  void returnUntakenBuffers();
  // Hands the buffer sent last back ahead of the others, its hold not counted: a V4L2 client
  // through pw-v4l2 gives back buffers it never took, which clears the count of the one it reads,
  // and after it pauses and resumes that buffer is the first free one.
  void returnLastSentFirst();

  // What the consumers received, in order.
  struct Received {
    const uint8_t* memory;  // the buffer's memory, compared with what was lent
    uint64_t sequence;
    uint8_t firstByte;
  };
  std::vector<Received> received();
  size_t busyBuffers();

  bool streaming() override;
  pw::StreamBuffer* dequeue(bool* busy) override;
  void queue(pw::StreamBuffer& buffer, size_t frameSize, uint32_t stride,
             const pw::FrameStamp& stamp) override;

 private:
  // Recursive, as PipeWire's loop lock is.
  class Loop final : public pw::StreamLoop {
   public:
    void lock() VELT_ACQUIRE() override { mutex_.lock(); }
    void unlock() VELT_RELEASE() override { mutex_.unlock(); }

   private:
    std::recursive_mutex mutex_;
  };
  class BorrowedLoop;
  struct Buffer {
    std::vector<uint8_t> memory;
    uint32_t busy = 0;
    pw::StreamBuffer view;
    uint32_t heldByStuck = 0;
  };

  Loop loop_;
  std::atomic<bool> removing_ = false;
  bool streaming_ VELT_GUARDED_BY(loop_) = false;
  std::vector<std::unique_ptr<Buffer>> buffers_ VELT_GUARDED_BY(loop_);
  std::deque<Buffer*> free_ VELT_GUARDED_BY(loop_);  // PipeWire's dequeue order
  size_t stuckConsumers_ VELT_GUARDED_BY(loop_) = 0;
  std::vector<Received> received_ VELT_GUARDED_BY(loop_);
};

}  // namespace velt::platform::testing
