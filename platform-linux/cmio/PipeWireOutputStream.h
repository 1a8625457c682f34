// The outlet's calls made on PipeWire: a node's pw_stream.
#pragma once

#include <pipewire/pipewire.h>

#include <memory>
#include <vector>

#include "platform-linux/cmio/OutputStream.h"

namespace velt::platform::pw {

// Lives with its node. Thread-bound: PipeWire's loop thread, or a thread holding the loop lock;
// every call with the loop lock held. Each pw_buffer PipeWire adds gets a StreamBuffer (its
// user_data) until PipeWire removes it.
class PipeWireOutputStream final : public OutputStream {
 public:
  explicit PipeWireOutputStream(pw_stream* stream) : stream_(stream) {}

  bool streaming() override;
  StreamBuffer* dequeue(bool* busy) override;
  void queue(StreamBuffer& buffer, size_t frameSize, uint32_t stride, const FrameStamp& stamp) override;

  StreamBuffer& added(pw_buffer* buffer);
  StreamBuffer& removing(pw_buffer* buffer);  // the removal is done when the callback returns
  void removed(pw_buffer* buffer);

 private:
  struct Wrapped : StreamBuffer {
    pw_buffer* buffer = nullptr;
  };

  void keepDataThreadOnlyWhileFollowing();

  pw_stream* stream_;       // borrowed from the node
  bool triggered_ = false;  // pw_stream_trigger_process was called: queue_buffer no longer starts cycles
  std::vector<std::unique_ptr<Wrapped>> buffers_;
};

}  // namespace velt::platform::pw
