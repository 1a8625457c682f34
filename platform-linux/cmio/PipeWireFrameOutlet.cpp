// Lends a node's buffers to the pool that draws the frames and queues them to the consumers.
#include "platform-linux/cmio/PipeWireFrameOutlet.h"

#include <libyuv/planar_functions.h>

#include <algorithm>
#include <atomic>

#include "platform/OSLog.h"

namespace velt::platform::pw {

// A buffer of the node as a pixel buffer: the node's mapped memory, laid out as its params say.
class FrameOutlet::LentBuffer final : public CVPixelBuffer {
 public:
  LentBuffer(std::shared_ptr<FrameOutlet> outlet, std::shared_ptr<LendingPool> pool,
             const VideoFormat& format, uint8_t* data, uint64_t storageId, uint64_t ticket)
      : CVPixelBuffer(
            format.width, format.height, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange,
            {data, format.width, format.height, format.stride()},
            {data + format.lumaSize(), (format.width + 1) / 2, format.chromaRows(), format.stride()},
            storageId),
        outlet_(std::move(outlet)),
        pool_(std::move(pool)),
        ticket_(ticket) {}
  ~LentBuffer() override {
    if (!sent_) outlet_->released(ticket_);
    pool_->lentBufferReleased();
  }

  const FrameOutlet* outlet() const { return outlet_.get(); }
  uint64_t ticket() const { return ticket_; }
  void markSent() const { sent_ = true; }

 private:
  const std::shared_ptr<FrameOutlet> outlet_;
  const std::shared_ptr<LendingPool> pool_;
  const uint64_t ticket_;
  mutable std::atomic<bool> sent_ = false;
};

FrameOutlet::FrameOutlet(std::unique_ptr<StreamLoop> loop, const VideoFormat& format)
    : format_(format), loop_(std::move(loop)) {}

std::optional<CVReturn> FrameOutlet::lend(const std::shared_ptr<LendingPool>& pool,
                                          CVPixelBufferRef* bufferOut) {
  MutexLocker guard(attachLock_);
  if (detached_) return std::nullopt;
  StreamLoopLock lock(*loop_);
  if (!stream_ || !stream_->streaming()) return std::nullopt;
  bool overwroteHeld = false;
  Slot* slot = dequeueFree(&overwroteHeld);
  if (!slot) return kCVReturnWouldExceedAllocationThreshold;
  reportLend(overwroteHeld);
  *bufferOut = lendSlot(*slot, pool);
  return kCVReturnSuccess;
}

void FrameOutlet::send(const CMSampleBufferRef& sampleBuffer, uint32_t discontinuity,
                       uint64_t hostTimeInNanoseconds) {
  const CVPixelBufferRef pixels = sampleBuffer ? sampleBuffer->imageBuffer() : nullptr;
  const auto* lent = dynamic_cast<const LentBuffer*>(pixels.get());
  if (lent && lent->outlet() == this) drawingDone(lent->ticket());
  MutexLocker guard(attachLock_);
  if (detached_) return;
  const FrameStamp stamp{hostTimeInNanoseconds, ++sequence_, discontinuity != 0};
  if (!pixels) return reportDrop("the sample buffer has no pixel buffer");
  // Drawn in the pool's own memory: from the next frame on, the pool lends the node's buffers.
  const bool ownMemory = !lent || lent->outlet() != this;
  if (ownMemory) lendToPoolOf(*pixels, shared_from_this());
  std::string_view dropReason;
  {
    StreamLoopLock lock(*loop_);
    // No consumer streams (the last one left before the tick was cancelled): nobody misses this
    // frame, so it is no drop.
    if (ownMemory && !(stream_ && stream_->streaming())) return;
    dropReason = ownMemory ? queueCopy(*pixels, stamp) : queueLent(*lent, stamp);
  }
  reportDrop(dropReason);
}

void FrameOutlet::attach(OutputStream* stream) {
  loop_->heldByCaller();
  // A new stream brings its own buffers; the old one's memory goes with it.
  for (const Slot& slot : slots_)
    if (slot.lentAs) waitUntilDrawn(slot.lentAs);
  stream_ = stream;
  slots_.clear();
}

void FrameOutlet::bufferAdded(StreamBuffer& buffer) {
  loop_->heldByCaller();
  const bool usable = buffer.data && buffer.size >= format_.frameSize();
  slots_.push_back({&buffer, CVPixelBuffer::newStorageId(), usable});
}

void FrameOutlet::bufferRemoved(StreamBuffer& buffer) {
  loop_->heldByCaller();
  Slot* slot = slotOf(&buffer);
  if (!slot) return;
  if (slot->lentAs) waitUntilDrawn(slot->lentAs);
  std::erase_if(slots_, [&buffer](const Slot& candidate) { return candidate.buffer == &buffer; });
}

void FrameOutlet::detach() {
  MutexLocker guard(attachLock_);
  detached_ = true;
}

FrameOutlet::Slot* FrameOutlet::dequeueFree(bool* overwroteHeld) {
  settleNegativeCounts();
  bool busy = false;
  Slot* slot = takeFreeBuffers(&busy);
  if (!slot && busy) {
    reclaimStale();
    slot = takeFreeBuffers(&busy);
    *overwroteHeld = slot != nullptr;
  }
  return slot;
}

FrameOutlet::Slot* FrameOutlet::takeFreeBuffers(bool* busy) {
  // Every free buffer is taken and the frame goes into the one sent longest ago. A consumer's hold
  // is not always counted (a V4L2 client through pw-v4l2 gives back buffers it never took, which
  // can clear the count of the one it reads, and PipeWire may hand that one back first), and the
  // buffer sent last is the one most likely still read. A buffer a consumer holds goes to the back
  // of the queue, so look past them. A buffer too small for a frame stays with us as a spare that
  // is never lent.
  for (size_t attempt = 0; attempt <= slots_.size(); ++attempt) {
    StreamBuffer* buffer = stream_->dequeue(busy);
    if (!buffer && !*busy) break;
    if (Slot* slot = buffer ? slotOf(buffer) : nullptr) slot->spare = true;
  }
  Slot* oldest = nullptr;
  for (Slot& slot : slots_)
    if (slot.spare && slot.usable && !slot.lentAs && (!oldest || slot.sentAt < oldest->sentAt))
      oldest = &slot;
  return oldest;
}

void FrameOutlet::reclaimStale() {
  // Healthy consumers give a frame back within a frame or two. A buffer sent half a ring ago or
  // earlier is held by a consumer that has stopped taking frames: take back all of those at once,
  // so that one stuck consumer costs one episode, not one per buffer.
  const uint64_t halfRing = std::max<uint64_t>(1, slots_.size() / 2);
  for (Slot& slot : slots_) {
    if (slot.spare || !slot.buffer->busyCount || slot.sentAt == 0 || slot.sentAt + halfRing > sequence_)
      continue;
    std::atomic_ref(*slot.buffer->busyCount).store(0);
  }
}

void FrameOutlet::settleNegativeCounts() {
  // A count below zero (it wraps) is a hold given back that was not counted: one we took away
  // from a stuck consumer, or one a V4L2 client through pw-v4l2 never took. Left there, it would
  // hide the next hold on that buffer; back at zero, the count again says how many consumers hold
  // the buffer.
  for (Slot& slot : slots_) {
    if (!slot.buffer->busyCount) continue;
    std::atomic_ref count(*slot.buffer->busyCount);
    uint32_t value = count.load();
    while (value >= 0x80000000u && !count.compare_exchange_weak(value, 0)) {
    }
  }
}

FrameOutlet::Slot* FrameOutlet::slotOf(const StreamBuffer* buffer) {
  auto slot = std::find_if(slots_.begin(), slots_.end(),
                           [buffer](const Slot& candidate) { return candidate.buffer == buffer; });
  return slot == slots_.end() ? nullptr : &*slot;
}

FrameOutlet::Slot* FrameOutlet::slotLentAs(uint64_t ticket) {
  auto slot = std::find_if(slots_.begin(), slots_.end(),
                           [ticket](const Slot& candidate) { return candidate.lentAs == ticket; });
  return slot == slots_.end() ? nullptr : &*slot;
}

CVPixelBufferRef FrameOutlet::lendSlot(Slot& slot, const std::shared_ptr<LendingPool>& pool) {
  slot.lentAs = nextTicket_++;
  {
    MutexLocker guard(drawingLock_);
    drawing_.push_back(slot.lentAs);
  }
  return std::allocate_shared<LentBuffer>(RecyclingAllocator<LentBuffer>(lentMemory_), shared_from_this(),
                                          pool, format_, slot.buffer->data, slot.storageId, slot.lentAs);
}

void FrameOutlet::drawingDone(uint64_t ticket) {
  {
    MutexLocker guard(drawingLock_);
    std::erase(drawing_, ticket);
  }
  drawn_.notify_all();
}

void FrameOutlet::released(uint64_t ticket) {
  // Not sent: the buffer stays dequeued, a spare for the next frame. Once detached, the loop may
  // be gone.
  drawingDone(ticket);
  MutexLocker guard(attachLock_);
  if (detached_) return;
  StreamLoopLock lock(*loop_);
  if (Slot* slot = slotLentAs(ticket)) slot->lentAs = 0;
}

void FrameOutlet::waitUntilDrawn(uint64_t ticket) {
  MutexLocker guard(drawingLock_);
  drawn_.wait(guard, [&]() VELT_REQUIRES(drawingLock_) {
    return std::find(drawing_.begin(), drawing_.end(), ticket) == drawing_.end();
  });
}

std::string_view FrameOutlet::queueLent(const LentBuffer& pixels, const FrameStamp& stamp) {
  Slot* slot = slotLentAs(pixels.ticket());
  // Its memory went while the frame was drawn: a renegotiation, the last consumer gone, the daemon.
  if (!slot || !stream_) return "the node's buffers changed while the frame was drawn";
  slot->lentAs = 0;
  slot->spare = false;
  slot->sentAt = stamp.sequence;
  pixels.markSent();
  stream_->queue(*slot->buffer, format_.frameSize(), format_.stride(), stamp);
  return {};
}

std::string_view FrameOutlet::queueCopy(const CVPixelBuffer& pixels, const FrameStamp& stamp) {
  if (pixels.pixelFormatType() != kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange ||
      pixels.width() != format_.width || pixels.height() != format_.height)
    return "the frame is not in the node's format";
  bool overwroteHeld = false;
  Slot* slot = dequeueFree(&overwroteHeld);
  if (!slot) return "no buffer of the node is free";
  reportLend(overwroteHeld);
  const CVPixelBuffer::Plane& luma = pixels.plane(0);
  const CVPixelBuffer::Plane& chroma = pixels.plane(1);
  uint8_t* data = slot->buffer->data;
  const int stride = int(format_.stride());
  libyuv::CopyPlane(luma.baseAddress, int(luma.bytesPerRow), data, stride, std::min(int(luma.width), stride),
                    int(format_.height));
  libyuv::CopyPlane(chroma.baseAddress, int(chroma.bytesPerRow), data + format_.lumaSize(), stride,
                    std::min(int(chroma.width * 2), stride), int(format_.chromaRows()));
  slot->spare = false;
  slot->sentAt = stamp.sequence;
  stream_->queue(*slot->buffer, format_.frameSize(), format_.stride(), stamp);
  return {};
}

void FrameOutlet::reportDrop(std::string_view reason) {
  // Once per run of dropped frames, and once when frames flow again.
  const bool dropped = !reason.empty();
  if (dropped && !dropping_)
    os_log_error(OS_LOG_DEFAULT, "PipeWire: dropping frames: %{public}@", reason);
  else if (!dropped && dropping_)
    os_log_info(OS_LOG_DEFAULT, "PipeWire: frames flow again");
  dropping_ = dropped;
}

void FrameOutlet::reportLend(bool overwroteHeld) {
  // Once per run of lends over held buffers; a stuck consumer may leave a few more episodes
  // behind as its holds are taken back, so the run ends only after a second without one.
  if (overwroteHeld) {
    if (!overwriting_)
      os_log_error(OS_LOG_DEFAULT,
                   "PipeWire: a consumer holds every buffer; drawing over the frames it has not "
                   "returned");
    overwriting_ = true;
    lendsSinceOverwrite_ = 0;
  } else if (overwriting_ && ++lendsSinceOverwrite_ >= framesPerSecond()) {
    os_log_info(OS_LOG_DEFAULT, "PipeWire: buffers are free again");
    overwriting_ = false;
  }
}

uint32_t FrameOutlet::framesPerSecond() const {
  return std::max<uint32_t>(1,
                            format_.framerateNumerator / std::max<uint32_t>(1, format_.framerateDenominator));
}

}  // namespace velt::platform::pw
