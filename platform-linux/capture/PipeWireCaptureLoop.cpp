// Starts the capture loop once per process, and stops it at exit.
#include "platform-linux/capture/PipeWireCaptureLoop.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/OSLog.h"

namespace velt::platform::pw {
namespace {
// Creates one loop on first use and publishes it in this pointer only after it has started.
// stopShared() reads the pointer instead of calling shared(), so stopping at exit never starts a
// loop just to end it.
std::atomic<CaptureLoop*> made{nullptr};
}

CaptureLoop* CaptureLoop::shared() {
  // The static initialiser runs once, so a failed start is remembered: later calls return nullptr
  // without trying again.
  static const std::unique_ptr<CaptureLoop> instance = []() -> std::unique_ptr<CaptureLoop> {
    pw_init(nullptr, nullptr);  // harmless after the camera service's own; never deinitialised
    std::unique_ptr<CaptureLoop> loop(new CaptureLoop);
    if (loop->start()) {
      made.store(loop.get(), std::memory_order_release);
      return loop;
    }
    os_log_error(OS_LOG_DEFAULT, "PipeWire: cannot create the capture loop: %{public}@",
                 std::strerror(errno));
    return nullptr;
  }();
  return instance.get();
}

void CaptureLoop::stopShared() {
  // The exchange lets one caller at most see the pointer, so a second call does nothing. The
  // object itself stays owned by shared().
  if (CaptureLoop* loop = made.exchange(nullptr, std::memory_order_acq_rel)) loop->stop();
}

CaptureLoop::CaptureLoop() : loop_(pw_thread_loop_new("velt-capture", nullptr)), loopLock_(loop_.get()) {}

bool CaptureLoop::start() {
  if (!loop_) return false;
  context_.reset(pw_context_new(pw_thread_loop_get_loop(loop_.get()), nullptr, 0));
  return context_ && pw_thread_loop_start(loop_.get()) >= 0;
}

void CaptureLoop::stop() {
  {
    StreamLoopLock lock(loopLock_);
    for (CameraCapture* capture : captures_) capture->stop();
  }
  // Called after the lock is released, because stopping joins the loop thread, which needs that
  // lock to finish its work.
  pw_thread_loop_stop(loop_.get());
  context_.reset();
}

void CaptureLoop::attach(CameraCapture& capture) {
  StreamLoopLock lock(loopLock_);
  captures_.insert(&capture);
}

void CaptureLoop::detach(CameraCapture& capture) {
  StreamLoopLock lock(loopLock_);
  captures_.erase(&capture);
}

}  // namespace velt::platform::pw
