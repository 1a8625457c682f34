// The main run loop: the main thread waits for a request to end, then ends the platform's threads.
#include <signal.h>

#include "platform-linux/foundation/ProcessExit.h"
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
  velt::platform::endPlatformThreads();
}
