// A node's buffers as the outlet sees them: dequeued, filled in place, stamped and queued.
#include "platform-linux/cmio/PipeWireOutputStream.h"

#include <spa/buffer/meta.h>

#include <algorithm>
#include <cerrno>

namespace velt::platform::pw {

bool PipeWireOutputStream::streaming() {
  return pw_stream_get_state(stream_, nullptr) == PW_STREAM_STATE_STREAMING;
}

StreamBuffer* PipeWireOutputStream::dequeue(bool* busy) {
  pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
  *busy = !buffer && errno == EBUSY;
  return buffer ? static_cast<StreamBuffer*>(buffer->user_data) : nullptr;
}

void PipeWireOutputStream::queue(StreamBuffer& buffer, size_t frameSize, uint32_t stride,
                                 const FrameStamp& stamp) {
  pw_buffer* pwBuffer = static_cast<Wrapped&>(buffer).buffer;
  spa_data& data = pwBuffer->buffer->datas[0];
  data.chunk->offset = 0;
  data.chunk->size = uint32_t(frameSize);
  data.chunk->stride = int32_t(stride);
  data.chunk->flags = 0;
  if (auto* header = static_cast<spa_meta_header*>(
          spa_buffer_find_meta_data(pwBuffer->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
    header->flags = stamp.discontinuity ? SPA_META_HEADER_FLAG_DISCONT : 0;
    header->offset = 0;
    header->pts = int64_t(stamp.presentationTimeNs);  // CLOCK_MONOTONIC, as consumers expect
    header->dts_offset = 0;
    header->seq = stamp.sequence;
  }
  keepDataThreadOnlyWhileFollowing();
  pw_stream_queue_buffer(stream_, pwBuffer);
  // Driving, and never triggered, a stream starts the graph's cycle from queue_buffer itself.
  // pw_stream_trigger_process starts it too, but from its first call on every cycle's end also
  // posts a notice to the loop thread: a wakeup of that thread each frame, for a callback we do not
  // have. A follower asks its driver for a cycle, and a stream once triggered must always be.
  if (triggered_ || !pw_stream_is_driving(stream_)) {
    triggered_ = true;
    pw_stream_trigger_process(stream_);
  }
}

void PipeWireOutputStream::keepDataThreadOnlyWhileFollowing() {
  // While the node drives its graph, its data loop's thread does nothing but start each cycle that
  // queue_buffer invokes on it, woken by the frame timer's thread for every frame: about a fifth of
  // the process's CPU under one consumer. A loop with no thread runs what is invoked on it in the
  // invoking thread, so with the thread stopped the frame timer's thread starts the cycle itself.
  // Every thread invoking on that loop holds the loop lock (PipeWire's loop thread does while it
  // dispatches), so those calls still run one at a time. A follower's driver wakes the data thread
  // for each cycle, so the thread runs whenever the node follows. Both calls return at once when
  // the thread already is as asked.
  pw_data_loop* loop = pw_context_get_data_loop(pw_core_get_context(pw_stream_get_core(stream_)));
  if (pw_stream_is_driving(stream_))
    pw_data_loop_stop(loop);
  else
    pw_data_loop_start(loop);
}

StreamBuffer& PipeWireOutputStream::added(pw_buffer* buffer) {
  auto wrapped = std::make_unique<Wrapped>();
  spa_data& data = buffer->buffer->datas[0];
  wrapped->data = static_cast<uint8_t*>(data.data);
  wrapped->size = data.maxsize;
  auto* busy = static_cast<spa_meta_busy*>(
      spa_buffer_find_meta_data(buffer->buffer, SPA_META_Busy, sizeof(spa_meta_busy)));
  // Null when the buffer carries no busy metadata; the outlet then skips it when it settles or
  // reclaims counts.
  wrapped->busyCount = busy ? &busy->count : nullptr;
  wrapped->buffer = buffer;
  buffer->user_data = wrapped.get();
  // The vector holds pointers, so a wrapper keeps its address as the vector grows; user_data and
  // the outlet's slots rely on that.
  buffers_.push_back(std::move(wrapped));
  return *buffers_.back();
}

StreamBuffer& PipeWireOutputStream::removing(pw_buffer* buffer) {
  return *static_cast<StreamBuffer*>(buffer->user_data);
}

void PipeWireOutputStream::removed(pw_buffer* buffer) {
  // Frees the wrapper, so the outlet must have dropped its slot first.
  std::erase_if(buffers_, [buffer](const auto& wrapped) { return wrapped->buffer == buffer; });
}

}  // namespace velt::platform::pw
