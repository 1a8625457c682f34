// Owning handles for the PipeWire objects the service creates, and the thread-loop lock as a lock
// the compiler's analysis knows.
#pragma once

#include <pipewire/pipewire.h>

#include <memory>

#include "platform-linux/cmio/OutputStream.h"

namespace velt::platform::pw {

struct ThreadLoopDeleter {
  void operator()(pw_thread_loop* loop) const { pw_thread_loop_destroy(loop); }
};
struct ContextDeleter {
  void operator()(pw_context* context) const { pw_context_destroy(context); }
};
struct CoreDeleter {
  void operator()(pw_core* core) const { pw_core_disconnect(core); }
};
struct StreamDeleter {
  void operator()(pw_stream* stream) const { pw_stream_destroy(stream); }
};

using UniqueThreadLoop = std::unique_ptr<pw_thread_loop, ThreadLoopDeleter>;
using UniqueContext = std::unique_ptr<pw_context, ContextDeleter>;
using UniqueCore = std::unique_ptr<pw_core, CoreDeleter>;
using UniqueStream = std::unique_ptr<pw_stream, StreamDeleter>;

// The thread-loop lock, held for a scope with StreamLoopLock. It is recursive, so a scope inside a
// loop callback may take it again. Thread-safe. The loop is borrowed and must outlive every lock
// taken.
class ThreadLoopLock final : public StreamLoop {
 public:
  explicit ThreadLoopLock(pw_thread_loop* loop) : loop_(loop) {}
  void lock() VELT_ACQUIRE() override { pw_thread_loop_lock(loop_); }
  void unlock() VELT_RELEASE() override { pw_thread_loop_unlock(loop_); }

 private:
  pw_thread_loop* loop_;
};

}  // namespace velt::platform::pw
