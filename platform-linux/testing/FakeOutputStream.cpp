// The fake output stream: PipeWire's queue of free buffers, with busy ones sent to the back.
#include "platform-linux/testing/FakeOutputStream.h"

#include <algorithm>
#include <atomic>

namespace velt::platform::testing {

class FakeOutputStream::Loop final : public pw::StreamLoop {
 public:
  explicit Loop(std::recursive_mutex& lock) : lock_(lock) {}
  void lock() override { lock_.lock(); }
  void unlock() override { lock_.unlock(); }

 private:
  std::recursive_mutex& lock_;
};

std::unique_ptr<pw::StreamLoop> FakeOutputStream::loop() { return std::make_unique<Loop>(lock_); }

void FakeOutputStream::addBuffers(pw::FrameOutlet& outlet, size_t count, size_t size, bool shared) {
  std::lock_guard guard(lock_);
  for (size_t index = 0; index < count; ++index) {
    auto buffer = std::make_unique<Buffer>();
    buffer->memory.resize(size);
    buffer->view = {buffer->memory.data(), size, shared ? &buffer->busy : nullptr};
    free_.push_back(buffer.get());
    buffers_.push_back(std::move(buffer));
    outlet.bufferAdded(buffers_.back()->view);
  }
}

void FakeOutputStream::removeBuffers(pw::FrameOutlet& outlet) {
  std::lock_guard guard(lock_);
  removing_ = true;
  for (auto& buffer : buffers_) outlet.bufferRemoved(buffer->view);
  removing_ = false;
  free_.clear();
  buffers_.clear();  // the memory goes, as PipeWire unmaps it
}

void FakeOutputStream::setStreaming(bool streaming) {
  std::lock_guard guard(lock_);
  streaming_ = streaming;
}

void FakeOutputStream::addStuckConsumer() {
  std::lock_guard guard(lock_);
  ++stuckConsumers_;
}

void FakeOutputStream::returnHeldFrames() {
  std::lock_guard guard(lock_);
  // As a consumer does: one decrement per hold, whatever the count says now.
  for (auto& buffer : buffers_) {
    for (; buffer->heldByStuck > 0; --buffer->heldByStuck) std::atomic_ref(buffer->busy).fetch_sub(1);
  }
  stuckConsumers_ = 0;
}

void FakeOutputStream::holdEveryBuffer() {
  std::lock_guard guard(lock_);
  for (auto& buffer : buffers_) std::atomic_ref(buffer->busy).fetch_add(1);
}

std::vector<FakeOutputStream::Received> FakeOutputStream::received() {
  std::lock_guard guard(lock_);
  return received_;
}

size_t FakeOutputStream::busyBuffers() {
  std::lock_guard guard(lock_);
  return size_t(
      std::count_if(buffers_.begin(), buffers_.end(), [](const auto& buffer) { return buffer->busy != 0; }));
}

bool FakeOutputStream::streaming() {
  std::lock_guard guard(lock_);
  return streaming_;
}

pw::StreamBuffer* FakeOutputStream::dequeue(bool* busy) {
  std::lock_guard guard(lock_);
  *busy = false;
  if (free_.empty()) return nullptr;
  Buffer* buffer = free_.front();
  free_.pop_front();
  if (std::atomic_ref(buffer->busy).load() != 0) {
    free_.push_back(buffer);
    *busy = true;
    return nullptr;
  }
  return &buffer->view;
}

void FakeOutputStream::queue(pw::StreamBuffer& view, size_t /*frameSize*/, uint32_t /*stride*/,
                             const pw::FrameStamp& stamp) {
  std::lock_guard guard(lock_);
  auto buffer = std::find_if(buffers_.begin(), buffers_.end(),
                             [&view](const auto& candidate) { return &candidate->view == &view; });
  if (buffer == buffers_.end()) return;
  received_.push_back({view.data, stamp.sequence, view.data[0]});
  // Read at once by healthy consumers; a stuck one keeps its hold.
  if (view.busyCount) {
    (*buffer)->heldByStuck += uint32_t(stuckConsumers_);
    std::atomic_ref((*buffer)->busy).fetch_add(uint32_t(stuckConsumers_));
  }
  free_.push_back(buffer->get());
}

}  // namespace velt::platform::testing
