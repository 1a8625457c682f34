// The in-process notification center.
#include "platform-linux/testing/InProcessNotifyCenter.h"

namespace velt::platform::testing {

// Passes each call to one ObserverRegistry, whose locks make the center thread-safe. A post names
// this center as the one the callbacks receive, and returns after they have run.
void InProcessNotifyCenter::addObserver(const void* observer, CFNotificationCallback callback,
                                        std::string_view name) {
  registry_.add(observer, callback, name);
}

void InProcessNotifyCenter::removeObserver(const void* observer, std::string_view name) {
  registry_.remove(observer, name);
}

void InProcessNotifyCenter::post(std::string_view name) { registry_.deliver(this, name); }

}  // namespace velt::platform::testing
