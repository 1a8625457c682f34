// The camera-extension service on PipeWire: each stream of the provider becomes a Video/Source
// node, and the node's consumers become the stream's starts and stops.
#pragma once

#include <memory>

#include "platform-linux/cmio/ExtensionService.h"

namespace velt::platform {

namespace pw {
class Session;
}

// Thread-bound: start() and stop() come from the main thread, one at a time. Behind them, while
// started: a supervisor thread joins the user's PipeWire and, while the daemon is away, retries
// about every 250 ms and republishes when it is back; PipeWire's loop thread turns node states
// into starts and stops; one serial queue, "velt.cmio.callbacks", makes every call into the
// provider's sources; frames reach PipeWire from the frame timer's thread through each stream's
// sink. A second start() while started is ignored.
class PipeWireExtensionService final : public ExtensionService {
 public:
  PipeWireExtensionService();
  ~PipeWireExtensionService() override;  // stops

  void start(const CMIOExtensionProviderRef& provider) override;
  void stop() override;

 private:
  std::unique_ptr<pw::Session> session_;  // main thread; present between start() and stop()
};

// The process's PipeWire service; the run loop stops it before the process ends.
ExtensionService& pipeWireExtensionService();

}  // namespace velt::platform
