// The process's PipeWire camera-extension service: one session per start, ended by stop.
#include "platform-linux/cmio/PipeWireExtensionService.h"

#include "platform-linux/cmio/PipeWireSession.h"

namespace velt::platform {

PipeWireExtensionService::PipeWireExtensionService() = default;

PipeWireExtensionService::~PipeWireExtensionService() { stop(); }

void PipeWireExtensionService::start(const CMIOExtensionProviderRef& provider) {
  if (!session_) session_ = std::make_unique<pw::Session>(provider);
}

void PipeWireExtensionService::stop() { session_.reset(); }

ExtensionService& pipeWireExtensionService() {
  static PipeWireExtensionService service;
  return service;
}

}  // namespace velt::platform
