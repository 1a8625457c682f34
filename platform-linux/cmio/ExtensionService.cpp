// The installed camera-extension service and the framework's failure switches.
#include "platform-linux/cmio/ExtensionService.h"

#include <atomic>

#include "platform-linux/cmio/PipeWireExtensionService.h"

namespace velt::platform {
namespace {
// Null here means the PipeWire service answers, so installing nullptr brings it back.
std::atomic<ExtensionService*> installed{nullptr};
}

ExtensionService& extensionService() {
  ExtensionService* current = installed.load(std::memory_order_acquire);
  return current ? *current : pipeWireExtensionService();
}

// The pointer is not owned: the service must outlive its use here.
void installExtensionService(ExtensionService* service) {
  installed.store(service, std::memory_order_release);
}

FrameworkFaults& frameworkFaults() {
  static FrameworkFaults faults;
  return faults;
}

}  // namespace velt::platform
