// The installed capture backend and the capture errors.
#include "platform-linux/capture/CaptureBackend.h"

#include "platform-linux/capture/PipeWireCaptureBackend.h"

namespace velt::platform {
namespace {
// Holds the one process-wide backend pointer without owning it; while it is null, callers get the
// PipeWire backend. The release store pairs with the acquire load, so a reader also sees the
// object's construction.
std::atomic<CaptureBackend*> installed{nullptr};
}

CaptureBackend& captureBackend() {
  CaptureBackend* current = installed.load(std::memory_order_acquire);
  return current ? *current : pipeWireCaptureBackend();
}

void installCaptureBackend(CaptureBackend* backend) { installed.store(backend, std::memory_order_release); }

NSError captureError(int64_t code, std::string localizedDescription) {
  return NSError{"AVFoundationErrorDomain", code, std::move(localizedDescription)};
}

}  // namespace velt::platform
