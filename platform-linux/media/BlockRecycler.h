// Memory for objects made and let go once a frame, kept for the next frame instead of freed, so
// that a streaming frame costs no allocation.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "platform-linux/foundation/Mutex.h"

namespace velt::platform {

// Blocks of one size (the first one given back; others are not kept), at most `capacity` of them.
// Thread-safe. Shared by the allocators that draw from it, so a block given back after its maker
// went still has somewhere to go.
class BlockRecycler {
 public:
  explicit BlockRecycler(size_t capacity) { free_.reserve(capacity); }
  ~BlockRecycler() {
    for (void* block : free_) ::operator delete(block);
  }
  BlockRecycler(const BlockRecycler&) = delete;
  BlockRecycler& operator=(const BlockRecycler&) = delete;

  void* take(size_t bytes) {
    {
      MutexLocker guard(lock_);
      if (bytes == blockSize_ && !free_.empty()) {
        void* block = free_.back();
        free_.pop_back();
        return block;
      }
    }
    return ::operator new(bytes);
  }

  void give(void* block, size_t bytes) {
    {
      MutexLocker guard(lock_);
      if (blockSize_ == 0) blockSize_ = bytes;
      if (bytes == blockSize_ && free_.size() < free_.capacity()) {
        free_.push_back(block);
        return;
      }
    }
    ::operator delete(block);
  }

 private:
  Mutex lock_;
  size_t blockSize_ VELT_GUARDED_BY(lock_) = 0;
  std::vector<void*> free_ VELT_GUARDED_BY(lock_);  // never grows past its first capacity
};

// For std::allocate_shared: the object and its control block in one recycled block.
template <typename T>
class RecyclingAllocator {
 public:
  using value_type = T;

  explicit RecyclingAllocator(std::shared_ptr<BlockRecycler> recycler) : recycler_(std::move(recycler)) {}
  template <typename U>
  RecyclingAllocator(const RecyclingAllocator<U>& other) : recycler_(other.recycler()) {}

  T* allocate(size_t count) { return static_cast<T*>(recycler_->take(count * sizeof(T))); }
  void deallocate(T* block, size_t count) { recycler_->give(block, count * sizeof(T)); }

  const std::shared_ptr<BlockRecycler>& recycler() const { return recycler_; }
  template <typename U>
  bool operator==(const RecyclingAllocator<U>& other) const {
    return recycler_ == other.recycler();
  }

 private:
  std::shared_ptr<BlockRecycler> recycler_;
};

}  // namespace velt::platform
