// The fake output stream: PipeWire's queue of free buffers, with busy ones sent to the back.
#include "platform-linux/testing/FakeOutputStream.h"

#include <algorithm>
#include <atomic>

namespace velt::platform::testing {

// The outlet's handle on the stream's loop lock.
class FakeOutputStream::BorrowedLoop final : public pw::StreamLoop {
 public:
  explicit BorrowedLoop(Loop& loop) : loop_(loop) {}
  void lock() VELT_ACQUIRE() override { loop_.lock(); }
  void unlock() VELT_RELEASE() override { loop_.unlock(); }

 private:
  Loop& loop_;
};

// Each handle locks the stream's own mutex, so the outlet and the methods here exclude one
// another.
std::unique_ptr<pw::StreamLoop> FakeOutputStream::loop() { return std::make_unique<BorrowedLoop>(loop_); }

void FakeOutputStream::addBuffers(pw::FrameOutlet& outlet, size_t count, size_t size, bool shared) {
  pw::StreamLoopLock guard(loop_);
  for (size_t index = 0; index < count; ++index) {
    auto buffer = std::make_unique<Buffer>();
    buffer->memory.resize(size);
    // The view points into this heap-allocated Buffer, so it stays valid when buffers_ grows. An
    // unshared buffer gets a null count pointer, which makes queue skip the stuck consumers'
    // holds.
    buffer->view = {buffer->memory.data(), size, shared ? &buffer->busy : nullptr};
    free_.push_back(buffer.get());
    buffers_.push_back(std::move(buffer));
    // Told last, so an outlet that dequeues from inside this call finds the buffer already queued;
    // the recursive lock lets it in.
    outlet.bufferAdded(buffers_.back()->view);
  }
}

void FakeOutputStream::removeBuffers(pw::FrameOutlet& outlet) {
  pw::StreamLoopLock guard(loop_);
  removing_ = true;
  for (auto& buffer : buffers_) outlet.bufferRemoved(buffer->view);
  removing_ = false;
  // free_ holds raw pointers into buffers_, so the two are emptied together.
  free_.clear();
  buffers_.clear();  // the memory goes, as PipeWire unmaps it
}

void FakeOutputStream::setStreaming(bool streaming) {
  pw::StreamLoopLock guard(loop_);
  streaming_ = streaming;
}

void FakeOutputStream::addStuckConsumer() {
  pw::StreamLoopLock guard(loop_);
  ++stuckConsumers_;
}

void FakeOutputStream::returnHeldFrames() {
  pw::StreamLoopLock guard(loop_);
  // As a consumer does: one decrement per hold, whatever the count says now.
  for (auto& buffer : buffers_) {
    // Two stuck consumers and one frame give a count of 2. If returnUntakenBuffers has lowered it
    // to 1, the two decrements here leave -1, read as signed.
    for (; buffer->heldByStuck > 0; --buffer->heldByStuck) std::atomic_ref(buffer->busy).fetch_sub(1);
  }
  stuckConsumers_ = 0;
}

void FakeOutputStream::holdEveryBuffer() {
  pw::StreamLoopLock guard(loop_);
  for (Buffer* buffer : free_) std::atomic_ref(buffer->busy).fetch_add(1);
}

std::vector<FakeOutputStream::Received> FakeOutputStream::received() {
  pw::StreamLoopLock guard(loop_);
  return received_;
}

void FakeOutputStream::returnUntakenBuffers() {
  pw::StreamLoopLock guard(loop_);
  // The count is unsigned, so 0 wraps to 0xffffffff, which dequeue reads as -1 and takes as free.
  for (auto& buffer : buffers_) std::atomic_ref(buffer->busy).fetch_sub(1);
}

void FakeOutputStream::returnLastSentFirst() {
  pw::StreamLoopLock guard(loop_);
  // Moves the back of the queue, where queue puts a sent buffer, to the front: A B C becomes C A
  // B. The queue must not be empty.
  free_.push_front(free_.back());
  free_.pop_back();
}

size_t FakeOutputStream::busyBuffers() {
  pw::StreamLoopLock guard(loop_);
  // A count wrapped below zero is not 0 and is included, although dequeue would hand that buffer
  // out.
  return size_t(
      std::count_if(buffers_.begin(), buffers_.end(), [](const auto& buffer) { return buffer->busy != 0; }));
}

bool FakeOutputStream::streaming() {
  pw::StreamLoopLock guard(loop_);
  return streaming_;
}

pw::StreamBuffer* FakeOutputStream::dequeue(bool* busy) {
  pw::StreamLoopLock guard(loop_);
  *busy = false;
  if (free_.empty()) return nullptr;
  Buffer* buffer = free_.front();
  free_.pop_front();
  // As PipeWire's check: a count gone below zero looks free.
  if (int32_t(std::atomic_ref(buffer->busy).load()) > 0) {
    // One buffer is looked at per call. With A busy and B free, the first call sends A to the back
    // and returns null with busy set; the second returns B.
    free_.push_back(buffer);
    *busy = true;
    return nullptr;
  }
  return &buffer->view;
}

void FakeOutputStream::queue(pw::StreamBuffer& view, size_t /*frameSize*/, uint32_t /*stride*/,
                             const pw::FrameStamp& stamp) {
  pw::StreamLoopLock guard(loop_);
  auto buffer = std::find_if(buffers_.begin(), buffers_.end(),
                             [&view](const auto& candidate) { return &candidate->view == &view; });
  if (buffer == buffers_.end()) return;
  // The first byte is copied now because a later frame may overwrite the memory; the buffer must
  // hold at least one byte.
  received_.push_back({view.data, stamp.sequence, view.data[0]});
  // Read at once by healthy consumers; a stuck one keeps its hold.
  if (view.busyCount) {
    (*buffer)->heldByStuck += uint32_t(stuckConsumers_);
    // Adds the same number as to heldByStuck, so returnHeldFrames gives back as many holds as were
    // taken.
    std::atomic_ref((*buffer)->busy).fetch_add(uint32_t(stuckConsumers_));
  }
  free_.push_back(buffer->get());
}

}  // namespace velt::platform::testing
