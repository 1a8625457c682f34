// The end of the platform's threads at exit, in the order ProcessExit.h gives.
#include "platform-linux/foundation/ProcessExit.h"

#include "platform-linux/capture/PipeWireCaptureLoop.h"
#include "platform-linux/cmio/ExtensionService.h"
#include "platform-linux/dispatch/Runtime.h"
#include "platform-linux/notify/NotifyCenter.h"

namespace velt::platform {

void endPlatformThreads() {
  extensionService().stop();
  closeSystemRuntime();
  stopSessionBusThread();
  pw::CaptureLoop::stopShared();
}

}  // namespace velt::platform
