// The pixel-buffer pool: buffers of one geometry, recycled when their last reference goes, with an
// allocation threshold that fails at once instead of waiting, lending a node's buffers when bound.
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "platform-linux/foundation/Mutex.h"
#include "platform-linux/media/BlockRecycler.h"
#include "platform-linux/media/MediaFaults.h"
#include "platform-linux/media/PixelBufferLender.h"
#include "platform/CoreVideo.h"

namespace velt::platform {

// Shared by the pool and every buffer it handed out, so buffers may outlive the pool.
class PixelBufferPoolState final : public LendingPool,
                                   public std::enable_shared_from_this<PixelBufferPoolState> {
 public:
  // Has to be owned by a shared_ptr before the first allocation, because buffers and lenders
  // receive it through shared_from_this.
  PixelBufferPoolState(size_t width, size_t height, FourCharCode format, CVPixelBuffer::SampleFormat keeps)
      : width_(width), height_(height), format_(format), keeps_(keeps) {}

  CVReturn allocate(std::optional<int32_t> threshold, CVPixelBufferRef* bufferOut);
  void lendFrom(std::weak_ptr<PixelBufferLender> lender);
  void lentBufferReleased() override;

 private:
  class PooledPixelBuffer;
  // Memory keeps its name across recycling: what was drawn into it is still there.
  struct Storage {
    CVPixelBuffer::Memory memory;
    uint64_t id;
  };
  Storage takeFree() VELT_REQUIRES(lock_);
  void recycle(Storage storage);
  // Called without lock_ held, and only after allocate has counted the buffer in outstanding_.
  std::optional<CVReturn> borrow(PixelBufferLender& lender, CVPixelBufferRef* bufferOut);
  friend void lendToPoolOf(const CVPixelBuffer& buffer, const std::shared_ptr<PixelBufferLender>& lender);

  const size_t width_;
  const size_t height_;
  const FourCharCode format_;
  const CVPixelBuffer::SampleFormat keeps_;  // the samples its buffers keep
  // The buffer objects handed out, one or two a frame: their memory is kept for the next ones.
  const std::shared_ptr<BlockRecycler> bufferObjects_ = std::make_shared<BlockRecycler>(16);
  Mutex lock_;
  // Only takeFree removes entries, so memory stays here for reuse until the state itself goes.
  std::vector<Storage> free_ VELT_GUARDED_BY(lock_);
  size_t outstanding_ VELT_GUARDED_BY(lock_) = 0;  // own and lent buffers not yet released
  // Weak, so the pool does not keep its lender alive; once the lender is gone, allocation falls
  // back to the pool's own memory.
  std::weak_ptr<PixelBufferLender> lender_ VELT_GUARDED_BY(lock_);
};

class PixelBufferPoolState::PooledPixelBuffer final : public CVPixelBuffer {
 public:
  PooledPixelBuffer(PixelBufferPoolState& pool, Storage storage)
      : CVPixelBuffer(pool.width_, pool.height_, pool.format_, storage.memory.get(), storage.id),
        pool_(pool.shared_from_this()),
        storage_(std::move(storage)) {
    // The room behind the pixels is there because allocate passes the same keeps_ to
    // allocateMemory for every block of this pool, new or recycled.
    if (pool.keeps_ != SampleFormat::none) keepSamples(pool.keeps_);
  }
  // pool_ is still held while this runs, so the state outlives the call even if this was its last
  // owner. recycle takes lock_, so the last reference to a buffer must not be dropped with that
  // lock held.
  ~PooledPixelBuffer() override { pool_->recycle(std::move(storage_)); }
  PixelBufferPoolState& pool() const { return *pool_; }

 private:
  std::shared_ptr<PixelBufferPoolState> pool_;
  Storage storage_;
};

// Reserves a place in the count first, then tries the lender, then a free block, and makes new
// memory last.
CVReturn PixelBufferPoolState::allocate(std::optional<int32_t> threshold, CVPixelBufferRef* bufferOut) {
  std::shared_ptr<PixelBufferLender> lender;
  Storage storage;
  {
    MutexLocker guard(lock_);
    // With a threshold of 3 the fourth buffer is refused; with 0 or less every one is. The clamp
    // comes before the cast because -1 as size_t would be a huge limit. Without a threshold
    // nothing is refused here.
    if (threshold && outstanding_ >= size_t(std::max(*threshold, 0)))
      return kCVReturnWouldExceedAllocationThreshold;
    // Counted under the same lock as the check, so two threads cannot both take the last place.
    ++outstanding_;
    // The strong reference lasts until allocate returns, so the lender cannot go away in the
    // middle of lend.
    lender = lender_.lock();
    if (!lender) storage = takeFree();
  }
  // Outside our lock: the lender takes its own.
  if (lender) {
    // Any status ends the allocation: a lender's failure goes to the caller and is not covered up
    // with own memory. Only an empty result continues below, with the place already counted now
    // standing for an own buffer.
    if (auto status = borrow(*lender, bufferOut)) return *status;
    MutexLocker guard(lock_);
    storage = takeFree();
  }
  // New memory is made and zeroed outside the lock, so other threads need not wait for it. It gets
  // a new id, while a recycled block arrives with its old one.
  if (!storage.memory)
    storage = {CVPixelBuffer::allocateMemory(width_, height_, format_, keeps_),
               CVPixelBuffer::newStorageId()};
  *bufferOut = std::allocate_shared<PooledPixelBuffer>(RecyclingAllocator<PooledPixelBuffer>(bufferObjects_),
                                                       *this, std::move(storage));
  return kCVReturnSuccess;
}

// Empty when there is none.
PixelBufferPoolState::Storage PixelBufferPoolState::takeFree() {
  // The null memory in this empty Storage is what tells allocate to make a new block.
  if (free_.empty()) return {};
  // The block returned last is reused first.
  Storage storage = std::move(free_.back());
  free_.pop_back();
  return storage;
}

// Empty when the lender has nothing to lend now: our own memory serves. A lent buffer counts against
// our threshold until it goes.
std::optional<CVReturn> PixelBufferPoolState::borrow(PixelBufferLender& lender, CVPixelBufferRef* bufferOut) {
  // The lender gets shared ownership of this state, so a lent buffer can still report its release
  // after the pool is gone.
  const std::optional<CVReturn> status = lender.lend(shared_from_this(), bufferOut);
  if (!status) return std::nullopt;
  if (*status == kCVReturnSuccess && *bufferOut) return kCVReturnSuccess;
  // No buffer came out, so none will report its release later. The place reserved in allocate is
  // given back here; otherwise failed loans would use up the threshold.
  lentBufferReleased();
  // Success without a buffer becomes an allocation failure, so a caller that sees success can rely
  // on having one.
  return *status != kCVReturnSuccess ? *status : kCVReturnAllocationFailed;
}

// Buffers lent earlier stay counted until they go. An empty pointer ends the lending.
void PixelBufferPoolState::lendFrom(std::weak_ptr<PixelBufferLender> lender) {
  MutexLocker guard(lock_);
  lender_ = std::move(lender);
}

// The count and the list change under one lock, so an allocation that finds the place free also
// finds the memory.
void PixelBufferPoolState::recycle(Storage storage) {
  MutexLocker guard(lock_);
  --outstanding_;
  free_.push_back(std::move(storage));
}

// Lowers only the count: lent memory is not the pool's and must not enter free_.
void PixelBufferPoolState::lentBufferReleased() {
  MutexLocker guard(lock_);
  --outstanding_;
}

// The cast gives null for a buffer of another class. The pool stores the lender weakly, so the
// caller has to keep it alive.
void lendToPoolOf(const CVPixelBuffer& buffer, const std::shared_ptr<PixelBufferLender>& lender) {
  if (auto* pooled = dynamic_cast<const PixelBufferPoolState::PooledPixelBuffer*>(&buffer))
    pooled->pool().lendFrom(lender);
}

}  // namespace velt::platform

using velt::platform::PixelBufferPoolState;

CVReturn CVPixelBufferPoolCreate(CFDictionaryRef /*poolAttributes*/, CFDictionaryRef pixelBufferAttributes,
                                 CVPixelBufferPoolRef* poolOut) {
  *poolOut = nullptr;
  // A forced result is returned before any argument is looked at, with *poolOut already null.
  if (auto forced = velt::platform::mediaFaults().pixelBufferPoolCreation) return *forced;
  if (!pixelBufferAttributes) return kCVReturnInvalidArgument;
  const int32_t* width = pixelBufferAttributes->find<int32_t>(kCVPixelBufferWidthKey);
  const int32_t* height = pixelBufferAttributes->find<int32_t>(kCVPixelBufferHeightKey);
  const uint32_t* format = pixelBufferAttributes->find<uint32_t>(kCVPixelBufferPixelFormatTypeKey);
  if (!width || !height || !format) return kCVReturnInvalidArgument;
  // Checked while still signed: -1 cast to size_t would become an enormous width.
  if (*width <= 0 || *height <= 0) return kCVReturnInvalidSize;
  if (*format != kCVPixelFormatType_32BGRA && *format != kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange)
    return kCVReturnInvalidPixelFormat;
  using SampleFormat = CVPixelBuffer::SampleFormat;
  const int32_t* keepsSamples = pixelBufferAttributes->find<int32_t>(kVeltPixelBufferKeepsSamplesKey);
  const int32_t keeps = keepsSamples ? *keepsSamples : int32_t(SampleFormat::none);
  // Compared as integers before the cast back to the enum. This relies on none being the lowest
  // value and nv12FullRange the highest, so a new sample format must fall between them or move
  // this bound.
  if (keeps < int32_t(SampleFormat::none) || keeps > int32_t(SampleFormat::nv12FullRange))
    return kCVReturnInvalidArgument;
  // makePixelsFromSamples writes four-byte pixels into the first plane, so only a BGRA pool can
  // keep samples.
  if (keeps != int32_t(SampleFormat::none) && *format != kCVPixelFormatType_32BGRA)
    return kCVReturnInvalidPixelFormat;
  *poolOut = std::make_shared<CVPixelBufferPool>(
      std::make_shared<PixelBufferPoolState>(size_t(*width), size_t(*height), *format, SampleFormat(keeps)));
  return kCVReturnSuccess;
}

CVReturn CVPixelBufferPoolCreatePixelBufferWithAuxAttributes(const CVPixelBufferPoolRef& pool,
                                                             CFDictionaryRef auxAttributes,
                                                             CVPixelBufferRef* pixelBufferOut) {
  *pixelBufferOut = nullptr;
  if (!pool) return kCVReturnInvalidArgument;
  // Left empty when no threshold is given, which means no limit; a default of 0 would refuse every
  // buffer.
  std::optional<int32_t> threshold;
  if (auxAttributes) {
    if (auto value = auxAttributes->find<int32_t>(kCVPixelBufferPoolAllocationThresholdKey))
      threshold = *value;
  }
  return pool->state().allocate(threshold, pixelBufferOut);
}
