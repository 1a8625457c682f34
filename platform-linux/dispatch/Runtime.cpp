// The installed runtime.
#include "platform-linux/dispatch/Runtime.h"

#include <atomic>

namespace velt::platform {

Runtime& systemRuntime();

namespace {
std::atomic<Runtime*> installed{nullptr};
}

Runtime& runtime() {
  // Pairs with the release store in installRuntime: whoever sees the pointer also sees the runtime
  // as it was built before.
  Runtime* current = installed.load(std::memory_order_acquire);
  return current ? *current : systemRuntime();
}

void installRuntime(Runtime* runtime) { installed.store(runtime, std::memory_order_release); }

}  // namespace velt::platform
