// The PipeWire loop thread and context that camera discovery and capture share, started on first
// use and stopped at exit.
#pragma once

#include <pipewire/pipewire.h>

#include <set>

#include "platform-linux/capture/CaptureBackend.h"
#include "platform-linux/cmio/PipeWireObjects.h"

namespace velt::platform::pw {

// Thread-safe. Every object made on the context is used with the loop lock held; callbacks run on
// the loop thread with it held. The loop lock guards captures_.
class CaptureLoop {
 public:
  // nullptr when PipeWire could not make its loop (logged once).
  static CaptureLoop* shared();
  // Stops the shared loop, if it was made: every capture still open is stopped, the loop thread
  // ends and the context goes (with its data thread). Afterwards the loop lock can still be taken
  // and captures destroyed, but nothing may be opened or discovered. From one thread, at exit.
  static void stopShared();

  CaptureLoop(const CaptureLoop&) = delete;
  CaptureLoop& operator=(const CaptureLoop&) = delete;

  pw_thread_loop* loop() const { return loop_.get(); }
  ThreadLoopLock& loopLock() VELT_RETURN_CAPABILITY(loopLock_) { return loopLock_; }
  pw_context* context() const { return context_.get(); }
  // The context's data loop, where rt-process streams run; only while the context exists.
  pw_loop* dataLoop() const { return pw_data_loop_get_loop(pw_context_get_data_loop(context_.get())); }

  // A capture on this loop comes and goes; takes the loop lock.
  void attach(CameraCapture& capture);
  void detach(CameraCapture& capture);

 private:
  CaptureLoop();
  bool start();
  void stop();

  UniqueThreadLoop loop_;
  ThreadLoopLock loopLock_;  // loop_'s
  UniqueContext context_;    // after loop_: destroyed before it
  std::set<CameraCapture*> captures_ VELT_GUARDED_BY(loopLock_);
};

}  // namespace velt::platform::pw
