// The one callback thread of the service: every call into the provider's sources runs here.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "platform-linux/cmio/PipeWireVideoParams.h"
#include "platform/CoreMediaIO.h"
#include "platform/Dispatch.h"

namespace velt::platform::pw {

// Posts work to a serial queue ("velt.cmio.callbacks") it owns. Thread-safe: the post methods come
// from any thread and never call a source themselves, so they may be used from PipeWire callbacks
// with the loop lock held; the work runs on the queue, one item at a time, in posting order.
class SourceCallbacks {
 public:
  explicit SourceCallbacks(CMIOExtensionProviderRef provider);
  ~SourceCallbacks();  // waits for the item that runs now and drops the rest

  // Asks the sources what each stream's node should say; `done` runs on the queue with one
  // description per stream that can be published.
  void describe(std::function<void(std::vector<NodeDescription>)> done);
  void connectClient(CMIOExtensionClientRef client);
  void disconnectClient(CMIOExtensionClientRef client);
  void startStream(CMIOExtensionStreamRef stream, CMIOExtensionClientRef client);
  void stopStream(CMIOExtensionStreamRef stream);
  // Returns once everything posted before has run. Never from the queue itself.
  void drain();

 private:
  std::vector<NodeDescription> describeStreams();
  void start(const CMIOExtensionStream& stream, const CMIOExtensionClientRef& client);
  void stop(const CMIOExtensionStream& stream);

  const CMIOExtensionProviderRef provider_;
  std::set<const CMIOExtensionStream*> started_;  // queue only: streams whose source was started
  std::unique_ptr<DispatchQueue> queue_;          // last, so it goes first: no work outlives the fields
};

}  // namespace velt::platform::pw
