// Owning handles for the PipeWire objects the service creates, and the thread-loop lock as a guard.
#pragma once

#include <pipewire/pipewire.h>

#include <memory>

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

// Holds the thread-loop lock for a scope. The lock is recursive, so a scope inside a loop callback
// may take it again.
class LoopLock {
 public:
  explicit LoopLock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
  ~LoopLock() { pw_thread_loop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pw_thread_loop* loop_;
};

}  // namespace velt::platform::pw
