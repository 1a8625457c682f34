// The notification center behind the CFNotificationCenter calls: the session bus, or an
// in-process center a test installs.
#pragma once

#include <string_view>

#include "platform/CoreFoundation.h"

// What a CFNotificationCenterRef points at: every center is one.
struct OpaqueCFNotificationCenter {
  virtual ~OpaqueCFNotificationCenter() = default;
};

namespace velt::platform {

class NotifyCenter : public OpaqueCFNotificationCenter {
 public:
  // Both thread-safe, with the contract of CFNotificationCenterAddObserver / RemoveObserver.
  virtual void addObserver(const void* observer, CFNotificationCallback callback, std::string_view name) = 0;
  virtual void removeObserver(const void* observer, std::string_view name) = 0;
};

// The installed center: the session-bus center unless a test installed its own.
NotifyCenter& notifyCenter();
// Installs a center (nullptr: back to the session bus). Only while no observer is registered.
void installNotifyCenter(NotifyCenter* center);
// Ends the session-bus center's thread, if the center was made: nothing is delivered afterwards,
// and observers may still be added and removed. From one thread, never a callback.
void stopSessionBusThread();

}  // namespace velt::platform
