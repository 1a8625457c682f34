// One connection to the PipeWire daemon: the core, the graph as one client of the provider, and a
// published node per stream.
#pragma once

#include <pipewire/pipewire.h>

#include <memory>
#include <vector>

#include "platform-linux/cmio/PipeWireFrameOutlet.h"
#include "platform-linux/cmio/PipeWireNode.h"
#include "platform-linux/cmio/PipeWireObjects.h"
#include "platform-linux/cmio/SourceCallbacks.h"

namespace velt::platform::pw {

// Thread-bound: PipeWire's loop thread, or a thread holding the loop lock.
// Opened, retired and destroyed with the thread-loop lock held, by one thread at a time and never
// inside its own callbacks; its callbacks run on the loop thread with the lock held. Every field:
// the loop lock.
//
// What the sources hear, in order on their queue: the client connects once the nodes are
// published; each node's start when it enters STREAMING and stop when it leaves it; the client's
// disconnect when the connection is retired.
class PipeWireConnection final : private StreamNode::Observer {
 public:
  // Told on the loop thread, loop lock held, at most once per connection.
  class LossObserver {
   public:
    virtual ~LossObserver() = default;
    virtual void connectionLost() = 0;
  };

  // nullptr when the daemon cannot be reached (errno says why) or refuses the nodes. The outlets
  // match the descriptions one to one; both outlive the connection.
  static std::unique_ptr<PipeWireConnection> open(pw_context* context,
                                                  const std::vector<NodeDescription>& descriptions,
                                                  const std::vector<std::shared_ptr<FrameOutlet>>& outlets,
                                                  SourceCallbacks& callbacks, LossObserver& lossObserver);
  ~PipeWireConnection() override;  // retires, then unpublishes the nodes and disconnects

  PipeWireConnection(const PipeWireConnection&) = delete;
  PipeWireConnection& operator=(const PipeWireConnection&) = delete;

  // Posts a stop for every streaming node and the client's disconnect; nothing is posted after.
  void retire();

 private:
  PipeWireConnection(UniqueCore core, SourceCallbacks& callbacks, LossObserver& lossObserver);
  bool publish(const std::vector<NodeDescription>& descriptions,
               const std::vector<std::shared_ptr<FrameOutlet>>& outlets);
  void streamingChanged(StreamNode& node, bool streaming) override;
  void nodeLost() override;
  void coreError(uint32_t id, int result, const char* message);

  static const pw_core_events kCoreEvents;

  SourceCallbacks& callbacks_;
  LossObserver& lossObserver_;
  const CMIOExtensionClientRef client_;
  UniqueCore core_;
  spa_hook coreListener_{};
  std::vector<std::unique_ptr<StreamNode>> nodes_;  // after core_: destroyed before it
  bool serving_ = false;                            // the client's connect was posted and no retire since
  bool lost_ = false;
};

}  // namespace velt::platform::pw
