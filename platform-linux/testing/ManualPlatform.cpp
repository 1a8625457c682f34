// Installs and removes the test platform.
#include "platform-linux/testing/ManualPlatform.h"

namespace velt::platform::testing {

// Construction clears the fault switches and then installs pointers to its own members as the
// platform's services; destruction withdraws them in reverse order and clears the switches again.
ManualPlatform::ManualPlatform() {
  velt::platform::mediaFaults() = {};
  velt::platform::frameworkFaults() = {};
  installRuntime(&runtime_);
  installLogSink(&log_);
  installExtensionService(&host_);
  installWallClock(&wallClock_);
  installNotifyCenter(&notifyCenter_);
  installCaptureBackend(&cameras_);
}

ManualPlatform::~ManualPlatform() {
  // Members are destroyed after this body, so each pointer is withdrawn while its target still
  // exists.
  installCaptureBackend(nullptr);
  installNotifyCenter(nullptr);
  installWallClock(nullptr);
  installExtensionService(nullptr);
  installLogSink(nullptr);
  installRuntime(nullptr);
  velt::platform::mediaFaults() = {};
  velt::platform::frameworkFaults() = {};
}

}  // namespace velt::platform::testing
