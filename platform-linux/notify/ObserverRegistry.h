// Who observes which notification name, and delivery to them; shared by every center.
#pragma once

#include <atomic>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform-linux/foundation/Mutex.h"
#include "platform/CoreFoundation.h"

namespace velt::platform {

// Thread-safe: lock_ guards registrations_. Deliveries run one at a time (deliveryLock_); a removal
// waits for a running delivery, unless it comes from that delivery's own thread (a callback
// removing an observer).
class ObserverRegistry {
 public:
  // Registers the observer for the name, replacing its earlier callback for that name.
  void add(const void* observer, CFNotificationCallback callback, std::string_view name);
  // Ends the observer's registration for the name, or for every name when the name is empty.
  void remove(const void* observer, std::string_view name);
  // Calls every observer of the name, once each, on the calling thread. A callback may post
  // (delivered at once, nested), add and remove.
  void deliver(CFNotificationCenterRef center, std::string_view name);
  // The names somebody observes.
  std::set<std::string> names();

 private:
  struct Registration {
    const void* observer;
    CFNotificationCallback callback;
    std::string name;
  };
  void deliverOnThisThread(CFNotificationCenterRef center, std::string_view name);
  // The callback of a registration still in place, or null.
  CFNotificationCallback callbackFor(const void* observer, std::string_view name);

  Mutex lock_;
  std::vector<Registration> registrations_ VELT_GUARDED_BY(lock_);
  Mutex deliveryLock_;                               // held while callbacks run
  std::atomic<std::thread::id> deliveringThread_{};  // set while deliveryLock_ is held
};

}  // namespace velt::platform
