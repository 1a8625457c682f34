// The main run loop: the main thread waits for a request to end and then stops the service.
#include <signal.h>

#include "platform-linux/cmio/ExtensionService.h"
#include "platform/CoreFoundation.h"

namespace {

sigset_t endSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

// Blocked before main, so every thread inherits the mask and only the run loop's sigwait takes
// them. Linked only into programs that run the loop.
const bool endSignalsBlocked = [] {
  sigset_t signals = endSignals();
  return pthread_sigmask(SIG_BLOCK, &signals, nullptr) == 0;
}();

}  // namespace

void CFRunLoopRun() {
  sigset_t signals = endSignals();
  int received = 0;
  sigwait(&signals, &received);
  velt::platform::extensionService().stop();
}
