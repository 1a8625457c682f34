// A notification center for unit tests: a post reaches this process's observers at once, on the
// posting thread. Thread-safe.
#pragma once

#include <string_view>

#include "platform-linux/notify/NotifyCenter.h"
#include "platform-linux/notify/ObserverRegistry.h"

namespace velt::platform::testing {

class InProcessNotifyCenter final : public NotifyCenter {
 public:
  void addObserver(const void* observer, CFNotificationCallback callback, std::string_view name) override;
  void removeObserver(const void* observer, std::string_view name) override;

  // Calls every observer of the name, synchronously, on the caller's thread.
  void post(std::string_view name);

 private:
  ObserverRegistry registry_;
};

}  // namespace velt::platform::testing
