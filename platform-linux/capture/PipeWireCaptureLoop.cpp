// Starts the capture loop once per process.
#include "platform-linux/capture/PipeWireCaptureLoop.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/OSLog.h"

namespace velt::platform::pw {

CaptureLoop* CaptureLoop::shared() {
  // Never destroyed: the capture queue may still be scanning the registry or closing a stream
  // while the process exits.
  static CaptureLoop* const instance = []() -> CaptureLoop* {
    pw_init(nullptr, nullptr);  // harmless after the camera service's own call
    std::unique_ptr<CaptureLoop> loop(new CaptureLoop);
    if (loop->start()) return loop.release();
    os_log_error(OS_LOG_DEFAULT, "PipeWire: cannot create the capture loop: %{public}@",
                 std::strerror(errno));
    return nullptr;
  }();
  return instance;
}

bool CaptureLoop::start() {
  loop_.reset(pw_thread_loop_new("velt-capture", nullptr));
  if (!loop_) return false;
  context_.reset(pw_context_new(pw_thread_loop_get_loop(loop_.get()), nullptr, 0));
  return context_ && pw_thread_loop_start(loop_.get()) >= 0;
}

}  // namespace velt::platform::pw
