// The notification center on the D-Bus session bus.
#pragma once

#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform-linux/foundation/Mutex.h"
#include "platform-linux/foundation/UniqueFd.h"
#include "platform-linux/notify/NotifyCenter.h"
#include "platform-linux/notify/ObserverRegistry.h"

namespace velt::platform {

// Each observed name is one signal match (interface and member from busSignalForName, any path,
// any sender), added without waiting for the broker. A thread of the center's own owns the bus
// connection and delivers every callback. When the bus goes away it connects again (waiting for
// the socket to reappear), subscribes again, and calls each observer of a name once when that
// name's match is back, since posts made in between are lost.
//
// Thread-safe: addObserver and removeObserver from any thread; everything on the bus happens on
// thread_, the bus thread. lock_ guards loggedInvalidNames_; the registry guards itself.
class DBusNotifyCenter final : public NotifyCenter {
 public:
  // The bus at the address, or none: no bus, which is logged once and delivers nothing.
  explicit DBusNotifyCenter(std::optional<std::string> address);
  ~DBusNotifyCenter() override;  // stops

  // Ends the thread: no callback runs afterwards; adding and removing observers still works.
  // From one thread at a time, never from a callback.
  void stop();
  DBusNotifyCenter(const DBusNotifyCenter&) = delete;
  DBusNotifyCenter& operator=(const DBusNotifyCenter&) = delete;

  void addObserver(const void* observer, CFNotificationCallback callback, std::string_view name) override;
  void removeObserver(const void* observer, std::string_view name) override;

 private:
  class BusLoop;
  void wake();

  ObserverRegistry registry_;
  Mutex lock_;
  std::set<std::string, std::less<>> loggedInvalidNames_ VELT_GUARDED_BY(lock_);
  UniqueFd wakeFd_;  // an eventfd: stop, or the observed names changed
  std::atomic<bool> stopping_{false};
  std::thread thread_;  // runs the BusLoop; none without an address
};

}  // namespace velt::platform
