// The PipeWire loop thread and context that camera discovery and capture share, started on first
// use and kept until the process ends.
#pragma once

#include <pipewire/pipewire.h>

#include "platform-linux/cmio/PipeWireObjects.h"

namespace velt::platform::pw {

// Thread-safe. Every object made on the context is used with the loop lock held; callbacks run on
// the loop thread with it held.
class CaptureLoop {
 public:
  // nullptr when PipeWire could not make its loop (logged once).
  static CaptureLoop* shared();

  CaptureLoop(const CaptureLoop&) = delete;
  CaptureLoop& operator=(const CaptureLoop&) = delete;

  pw_thread_loop* loop() const { return loop_.get(); }
  pw_context* context() const { return context_.get(); }

 private:
  CaptureLoop() = default;
  bool start();

  UniqueThreadLoop loop_;
  UniqueContext context_;  // after loop_: destroyed before it
};

}  // namespace velt::platform::pw
