// Everything a unit test controls, installed for the test's lifetime: the manual runtime (clock,
// queues, timers), a manual wall clock, a capturing log, the in-process host as the
// camera-extension service, the in-process notification center, fake cameras, and the media and
// framework failure switches, reset on entry and exit. Make it before the system's objects and let
// it go after them.
#pragma once

#include "platform-linux/cmio/ExtensionService.h"
#include "platform-linux/media/MediaFaults.h"
#include "platform-linux/testing/CapturingLogSink.h"
#include "platform-linux/testing/FakeCameras.h"
#include "platform-linux/testing/InProcessExtensionHost.h"
#include "platform-linux/testing/InProcessNotifyCenter.h"
#include "platform-linux/testing/ManualRuntime.h"
#include "platform-linux/testing/ManualWallClock.h"

namespace velt::platform::testing {

class ManualPlatform {
 public:
  ManualPlatform();
  ~ManualPlatform();
  ManualPlatform(const ManualPlatform&) = delete;
  ManualPlatform& operator=(const ManualPlatform&) = delete;

  ManualRuntime& runtime() { return runtime_; }
  CapturingLogSink& log() { return log_; }
  InProcessExtensionHost& host() { return host_; }
  ManualWallClock& wallClock() { return wallClock_; }
  InProcessNotifyCenter& notifyCenter() { return notifyCenter_; }
  FakeCameras& cameras() { return cameras_; }
  MediaFaults& mediaFaults() { return velt::platform::mediaFaults(); }
  FrameworkFaults& frameworkFaults() { return velt::platform::frameworkFaults(); }

 private:
  ManualRuntime runtime_;
  CapturingLogSink log_;
  InProcessExtensionHost host_;
  ManualWallClock wallClock_;
  InProcessNotifyCenter notifyCenter_;
  FakeCameras cameras_;
};

}  // namespace velt::platform::testing
