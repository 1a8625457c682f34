// The installed notification center and the CFNotificationCenter calls, which go to it.
#include "platform-linux/notify/NotifyCenter.h"

#include <atomic>
#include <cstdlib>

#include "platform-linux/notify/BusNames.h"
#include "platform-linux/notify/DBusNotifyCenter.h"

namespace velt::platform {
namespace {

// Routes the CFNotificationCenter calls to one process-wide center. An installed center wins; with
// none, the session-bus center is built on the first lookup and kept for the life of the process.
// Two atomics hold the state: the installed center, and a record of the built one that lets the
// stop call find it without building it.
std::atomic<NotifyCenter*> installed{nullptr};
std::atomic<DBusNotifyCenter*> sessionBusCenterMade{nullptr};

// Made on first use, so a process that never observes never connects.
NotifyCenter& sessionBusNotifyCenter() {
  static DBusNotifyCenter* const center = [] {
    static DBusNotifyCenter made(
        sessionBusAddress(std::getenv("DBUS_SESSION_BUS_ADDRESS"), std::getenv("XDG_RUNTIME_DIR")));
    // Stored once construction has finished; the release pairs with the acquire in
    // stopSessionBusThread, so a thread that sees the pointer sees a complete center.
    sessionBusCenterMade.store(&made, std::memory_order_release);
    return &made;
  }();
  return *center;
}

}  // namespace

NotifyCenter& notifyCenter() {
  NotifyCenter* current = installed.load(std::memory_order_acquire);
  return current ? *current : sessionBusNotifyCenter();
}

void installNotifyCenter(NotifyCenter* center) { installed.store(center, std::memory_order_release); }

void stopSessionBusThread() {
  if (DBusNotifyCenter* center = sessionBusCenterMade.load(std::memory_order_acquire)) center->stop();
}

}  // namespace velt::platform

CFNotificationCenterRef CFNotificationCenterGetDarwinNotifyCenter() {
  return &velt::platform::notifyCenter();
}

void CFNotificationCenterAddObserver(CFNotificationCenterRef center, const void* observer,
                                     CFNotificationCallback callback, std::string_view name, const void*,
                                     CFNotificationSuspensionBehavior) {
  // In the registry a null callback means no registration, so none is stored through here.
  if (!center || !callback) return;
  // The downcast holds only for a ref made from a NotifyCenter, as the getter above returns.
  static_cast<velt::platform::NotifyCenter*>(center)->addObserver(observer, callback, name);
}

void CFNotificationCenterRemoveObserver(CFNotificationCenterRef center, const void* observer,
                                        std::string_view name, const void*) {
  if (!center) return;
  static_cast<velt::platform::NotifyCenter*>(center)->removeObserver(observer, name);
}
