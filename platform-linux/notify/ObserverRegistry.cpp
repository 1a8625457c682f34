// Observer registrations and their delivery.
#include "platform-linux/notify/ObserverRegistry.h"

#include <algorithm>

namespace velt::platform {

// Keeps registrations in one vector and runs callbacks without holding lock_, so a callback may
// add, remove or post. A delivery takes deliveryLock_, records its thread, snapshots the matching
// observers, then looks each one up again before calling it. A removal erases first and then takes
// deliveryLock_ once, so when it returns on another thread the callback it ended is no longer
// running. deliveringThread_ lets calls from inside a callback skip that lock, which their own
// thread already holds.
void ObserverRegistry::add(const void* observer, CFNotificationCallback callback, std::string_view name) {
  MutexLocker guard(lock_);
  for (Registration& registration : registrations_) {
    if (registration.observer == observer && registration.name == name) {
      registration.callback = callback;
      return;
    }
  }
  registrations_.push_back({observer, callback, std::string(name)});
}

void ObserverRegistry::remove(const void* observer, std::string_view name) {
  {
    // lock_ is dropped before the wait below: a running delivery needs it for its next lookup, so
    // waiting with it held would deadlock.
    MutexLocker guard(lock_);
    std::erase_if(registrations_, [&](const Registration& registration) {
      return registration.observer == observer && (name.empty() || registration.name == name);
    });
  }
  if (deliveringThread_.load() == std::this_thread::get_id()) return;
  // A delivery that began before the removal may be inside the observer's callback: wait it out.
  MutexLocker waitForDelivery(deliveryLock_);
}

void ObserverRegistry::deliver(CFNotificationCenterRef center, std::string_view name) {
  if (deliveringThread_.load() == std::this_thread::get_id()) {
    deliverOnThisThread(center, name);
    return;
  }
  MutexLocker delivery(deliveryLock_);
  deliveringThread_.store(std::this_thread::get_id());
  deliverOnThisThread(center, name);
  // Cleared while deliveryLock_ is still held; a stale id would make this thread's next delivery
  // or removal skip the lock.
  deliveringThread_.store({});
}

std::set<std::string> ObserverRegistry::names() {
  MutexLocker guard(lock_);
  std::set<std::string> names;
  for (const Registration& registration : registrations_) names.insert(registration.name);
  return names;
}

void ObserverRegistry::deliverOnThisThread(CFNotificationCenterRef center, std::string_view name) {
  std::vector<const void*> observers;
  {
    MutexLocker guard(lock_);
    for (const Registration& registration : registrations_)
      if (registration.name == name) observers.push_back(registration.observer);
  }
  // Looked up again before each call: an earlier callback may have removed a later observer.
  for (const void* observer : observers)
    if (CFNotificationCallback callback = callbackFor(observer, name))
      callback(center, const_cast<void*>(observer), name, nullptr, nullptr);
}

CFNotificationCallback ObserverRegistry::callbackFor(const void* observer, std::string_view name) {
  MutexLocker guard(lock_);
  auto found =
      std::find_if(registrations_.begin(), registrations_.end(), [&](const Registration& registration) {
        return registration.observer == observer && registration.name == name;
      });
  return found == registrations_.end() ? nullptr : found->callback;
}

}  // namespace velt::platform
