// Copies frames into PipeWire buffers from the frame timer's thread ("push" under the loop lock).
#include "platform-linux/cmio/PipeWireFrameOutlet.h"

#include <spa/buffer/meta.h>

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
  if (!pixels) return report("the sample buffer has no pixel buffer");
  std::string_view dropReason;
  {
    LoopLock lock(loop_);
    dropReason = push(*pixels, discontinuity != 0, hostTimeInNanoseconds);
  }
  report(dropReason);
}

void FrameOutlet::bind(pw_stream* stream) { stream_ = stream; }

void FrameOutlet::detach() {
  std::lock_guard guard(attachLock_);
  loop_ = nullptr;
}

std::string_view FrameOutlet::push(const CVPixelBuffer& pixels, bool discontinuity,
                                   uint64_t hostTimeNs) {
  if (pixels.pixelFormatType() != kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange ||
      pixels.planeCount() != 2 || pixels.width() != format_.width ||
      pixels.height() != format_.height)
    return "the frame is not the node's NV12 format";
  if (!stream_ || pw_stream_get_state(stream_, nullptr) != PW_STREAM_STATE_STREAMING)
    return "no consumer is streaming";
  pw_buffer* buffer = dequeue();
  if (!buffer) return "no free buffer";
  spa_data& data = buffer->buffer->datas[0];
  if (!data.data || data.maxsize < format_.frameSize()) {
    data.chunk->size = 0;
    pw_stream_queue_buffer(stream_, buffer);
    return "the buffer is too small";
  }
  fill(*buffer->buffer, pixels, discontinuity, hostTimeNs);
  pw_stream_queue_buffer(stream_, buffer);
  pw_stream_trigger_process(stream_);
  return {};
}

pw_buffer* FrameOutlet::dequeue() {
  // A buffer a consumer still holds comes back with EBUSY and goes to the back of the queue; one
  // killed consumer may hold some until the next renegotiation, so look past them.
  for (uint32_t attempt = 0; attempt < kMaxBuffers; ++attempt) {
    if (pw_buffer* buffer = pw_stream_dequeue_buffer(stream_)) return buffer;
    if (errno != EBUSY) return nullptr;
  }
  return nullptr;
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

void FrameOutlet::report(std::string_view dropReason) {
  // Once per run of drops, and once when frames flow again.
  if (!dropReason.empty() && !dropping_)
    os_log_error(OS_LOG_DEFAULT, "PipeWire: dropping frames: %{public}@", dropReason);
  else if (dropReason.empty() && dropping_)
    os_log_info(OS_LOG_DEFAULT, "PipeWire: frames flow again");
  dropping_ = !dropReason.empty();
}

}  // namespace velt::platform::pw
