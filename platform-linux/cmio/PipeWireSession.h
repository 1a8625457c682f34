// One run of the PipeWire service, from start to stop: the loop, the context, the frame outlets,
// the supervisor thread that keeps a connection to the daemon, and that connection.
#pragma once

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform-linux/cmio/PipeWireConnection.h"
#include "platform-linux/cmio/PipeWireFrameOutlet.h"
#include "platform-linux/cmio/PipeWireObjects.h"
#include "platform-linux/cmio/SourceCallbacks.h"
#include "platform-linux/foundation/Mutex.h"

namespace velt::platform::pw {

// Thread-bound: made and destroyed on the thread that starts and stops the service; returns at
// once.
//
// Threads: the supervisor thread receives the node descriptions from the callback queue, then
// opens the connection and, while the daemon is away, retries every 250 ms; PipeWire's loop
// thread runs the connection's callbacks; the callback queue calls the sources.
//
// Locks: lock_ guards received_, stopping_ and lost_, and wake_ signals their changes; it is
// taken inside the loop lock by loop callbacks, never the other way round. descriptions_,
// outlets_, connection_ and outage_ belong to the supervisor thread until it is joined, then to
// the destroying thread; connection_ is also only ever changed with the loop lock held, since the
// loop thread runs its callbacks.
class Session final : private PipeWireConnection::LossObserver {
 public:
  explicit Session(CMIOExtensionProviderRef provider);
  // Stops producing (posts the stops), drains the callback queue, detaches the sinks, then
  // unpublishes and frees.
  ~Session() override;

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

 private:
  bool startLoop();
  void supervise();
  bool receiveDescriptions();
  void connect();
  bool waitForChange();
  void dropConnection();
  void connectionLost() override;
  void detachSinks();

  std::unique_ptr<SourceCallbacks> callbacks_;
  UniqueThreadLoop loop_;
  ThreadLoopLock loopLock_;  // loop_'s
  UniqueContext context_;    // after loop_: destroyed before it

  Mutex lock_;
  ConditionVariable wake_;
  std::optional<std::vector<NodeDescription>> received_ VELT_GUARDED_BY(lock_);
  bool stopping_ VELT_GUARDED_BY(lock_) = false;
  bool lost_ VELT_GUARDED_BY(lock_) = false;

  std::vector<NodeDescription> descriptions_;          // supervisor; the nodes borrow them
  std::vector<std::shared_ptr<FrameOutlet>> outlets_;  // supervisor; one per description
  std::unique_ptr<PipeWireConnection> connection_;     // supervisor, changed under the loop lock
  bool outage_ = false;                                // supervisor: the outage was logged
  std::thread supervisor_;
};

}  // namespace velt::platform::pw
