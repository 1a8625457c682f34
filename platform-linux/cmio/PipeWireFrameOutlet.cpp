// Copies frames into PipeWire buffers from the frame timer's thread ("push" under the loop lock).
#include "platform-linux/cmio/PipeWireFrameOutlet.h"

#include <spa/buffer/meta.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform-linux/cmio/PipeWireObjects.h"
#include "platform/OSLog.h"

namespace velt::platform::pw {
namespace {

void copyRows(uint8_t* destination, size_t destinationStride, const CVPixelBuffer::Plane& plane,
              size_t rowBytes, size_t rows) {
  // Row by row: our pixel buffers pad rows to 64 bytes, the node's rows are exactly `stride` long.
  for (size_t row = 0; row < rows; ++row)
    std::memcpy(destination + row * destinationStride, plane.baseAddress + row * plane.bytesPerRow,
                rowBytes);
}

}  // namespace

FrameOutlet::FrameOutlet(pw_thread_loop* loop, const VideoFormat& format)
    : format_(format), loop_(loop) {}

void FrameOutlet::send(const CMSampleBufferRef& sampleBuffer, uint32_t discontinuity,
                       uint64_t hostTimeInNanoseconds) {
  std::lock_guard guard(attachLock_);
  if (!loop_) return;
  ++sequence_;
  const CVPixelBufferRef pixels = sampleBuffer ? sampleBuffer->imageBuffer() : nullptr;
  if (!pixels) return report({"the sample buffer has no pixel buffer"});
  Outcome outcome;
  {
    LoopLock lock(loop_);
    outcome = push(*pixels, discontinuity != 0, hostTimeInNanoseconds);
  }
  report(outcome);
}

void FrameOutlet::bind(pw_stream* stream) {
  // A new node brings its own buffers; the old node's went with it.
  stream_ = stream;
  slots_.clear();
}

void FrameOutlet::bufferAdded(pw_buffer* buffer) {
  auto* busy = static_cast<spa_meta_busy*>(
      spa_buffer_find_meta_data(buffer->buffer, SPA_META_Busy, sizeof(spa_meta_busy)));
  slots_.push_back({buffer, busy ? &busy->count : nullptr});
}

void FrameOutlet::bufferRemoved(pw_buffer* buffer) {
  std::erase_if(slots_, [buffer](const Slot& slot) { return slot.buffer == buffer; });
}

void FrameOutlet::detach() {
  std::lock_guard guard(attachLock_);
  loop_ = nullptr;
}

FrameOutlet::Outcome FrameOutlet::push(const CVPixelBuffer& pixels, bool discontinuity,
                                       uint64_t hostTimeNs) {
  if (pixels.pixelFormatType() != kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange ||
      pixels.planeCount() != 2 || pixels.width() != format_.width ||
      pixels.height() != format_.height)
    return {"the frame is not the node's NV12 format"};
  if (!stream_ || pw_stream_get_state(stream_, nullptr) != PW_STREAM_STATE_STREAMING)
    return {"no consumer is streaming"};
  settleReturnedHolds();
  Outcome outcome;
  pw_buffer* buffer = dequeue();
  if (!buffer && errno == EBUSY) {
    buffer = reclaimStale();
    outcome.overwroteHeldBuffer = buffer != nullptr;
  }
  if (!buffer) return {"no free buffer"};
  spa_data& data = buffer->buffer->datas[0];
  if (!data.data || data.maxsize < format_.frameSize()) {
    data.chunk->size = 0;
    pw_stream_queue_buffer(stream_, buffer);
    return {"the buffer is too small"};
  }
  fill(*buffer->buffer, pixels, discontinuity, hostTimeNs);
  if (Slot* slot = slotOf(buffer)) slot->sentAt = sequence_;
  pw_stream_queue_buffer(stream_, buffer);
  pw_stream_trigger_process(stream_);
  return outcome;
}

pw_buffer* FrameOutlet::dequeue() {
  // A buffer a consumer still holds comes back with EBUSY and goes to the back of the queue, so
  // look past them; errno stays EBUSY when every buffer is held.
  for (uint32_t attempt = 0; attempt < kMaxBuffers; ++attempt) {
    if (pw_buffer* buffer = pw_stream_dequeue_buffer(stream_)) return buffer;
    if (errno != EBUSY) return nullptr;
  }
  return nullptr;
}

pw_buffer* FrameOutlet::reclaimStale() {
  // Healthy consumers give a frame back within a frame or two. A buffer sent half a ring ago or
  // earlier is held by a consumer that has stopped taking frames: take back all of those at once,
  // so that one stuck consumer costs one episode, not one per buffer. The oldest always goes.
  auto oldest = std::min_element(slots_.begin(), slots_.end(), [](const Slot& a, const Slot& b) {
    return a.sentAt < b.sentAt;
  });
  if (oldest == slots_.end()) return nullptr;
  const uint64_t halfRing = std::max<uint64_t>(1, slots_.size() / 2);
  for (auto slot = slots_.begin(); slot != slots_.end(); ++slot) {
    if (!slot->busyCount || (slot != oldest && slot->sentAt + halfRing > sequence_)) continue;
    slot->takenHolds += std::atomic_ref(*slot->busyCount).exchange(0);
  }
  // The stream hands its buffers out in its own order; the busy ones go round to the back.
  for (size_t attempt = 0; attempt <= slots_.size(); ++attempt) {
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
    if (buffer || errno != EBUSY) return buffer;
  }
  return nullptr;
}

void FrameOutlet::settleReturnedHolds() {
  // A holder that gives back a hold we took away takes the count below zero (it wraps); add it
  // back, so the count again says how many consumers hold the buffer.
  for (Slot& slot : slots_) {
    if (slot.takenHolds == 0) continue;
    std::atomic_ref count(*slot.busyCount);
    uint32_t value = count.load();
    while (slot.takenHolds > 0 && value >= 0x80000000u) {
      if (count.compare_exchange_weak(value, value + 1)) {
        --slot.takenHolds;
        ++value;
      }
    }
  }
}

FrameOutlet::Slot* FrameOutlet::slotOf(pw_buffer* buffer) {
  auto slot = std::find_if(slots_.begin(), slots_.end(),
                           [buffer](const Slot& candidate) { return candidate.buffer == buffer; });
  return slot == slots_.end() ? nullptr : &*slot;
}

void FrameOutlet::fill(spa_buffer& buffer, const CVPixelBuffer& pixels, bool discontinuity,
                       uint64_t hostTimeNs) {
  spa_data& data = buffer.datas[0];
  auto* bytes = static_cast<uint8_t*>(data.data);
  copyRows(bytes, format_.stride(), pixels.plane(0), format_.width, format_.height);
  copyRows(bytes + format_.lumaSize(), format_.stride(), pixels.plane(1), format_.width,
           format_.chromaRows());
  data.chunk->offset = 0;
  data.chunk->size = uint32_t(format_.frameSize());
  data.chunk->stride = int32_t(format_.stride());
  data.chunk->flags = 0;
  if (auto* header = static_cast<spa_meta_header*>(
          spa_buffer_find_meta_data(&buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
    header->flags = discontinuity ? SPA_META_HEADER_FLAG_DISCONT : 0;
    header->offset = 0;
    header->pts = int64_t(hostTimeNs);  // CLOCK_MONOTONIC, as consumers expect
    header->dts_offset = 0;
    header->seq = sequence_;
  }
}

void FrameOutlet::report(const Outcome& outcome) {
  // Once per run of dropped frames, and once when frames flow again.
  const bool dropped = !outcome.dropReason.empty();
  if (dropped && !dropping_)
    os_log_error(OS_LOG_DEFAULT, "PipeWire: dropping frames: %{public}@", outcome.dropReason);
  else if (!dropped && dropping_)
    os_log_info(OS_LOG_DEFAULT, "PipeWire: frames flow again");
  dropping_ = dropped;
  if (dropped) return;
  // Once per run of overwriting too; a stuck consumer may leave a few more episodes behind as its
  // holds are taken back, so the run ends only after a second without one.
  if (outcome.overwroteHeldBuffer) {
    if (!overwriting_)
      os_log_error(OS_LOG_DEFAULT,
                   "PipeWire: a consumer holds every buffer; overwriting the frames it has not "
                   "returned");
    overwriting_ = true;
    framesSinceOverwrite_ = 0;
  } else if (overwriting_ && ++framesSinceOverwrite_ >= quietFramesToRecover()) {
    os_log_info(OS_LOG_DEFAULT, "PipeWire: buffers are free again");
    overwriting_ = false;
  }
}

uint32_t FrameOutlet::quietFramesToRecover() const {
  // A second's worth of frames.
  const uint32_t perSecond =
      format_.framerateNumerator / std::max<uint32_t>(1, format_.framerateDenominator);
  return std::max<uint32_t>(1, perSecond);
}

}  // namespace velt::platform::pw
