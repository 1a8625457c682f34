// Connects to the daemon, publishes the nodes and turns their state into the sources' callbacks.
#include "platform-linux/cmio/PipeWireConnection.h"

#include <uuid/uuid.h>

#include <cerrno>

#include "platform/OSLog.h"

namespace velt::platform::pw {
namespace {

// Ties node states to the provider's callbacks for the life of one daemon connection. open()
// connects and publishes a node for each description, and only then is the client announced. From
// there until retire(), serving_ lets stream starts and stops through; outside that span they are
// dropped. Loss of the daemon goes to the observer instead, whatever serving_ says.
CMIOExtensionClientRef newClient() {
  uuid_t bytes;
  uuid_generate_random(bytes);
  // A UUID prints as 32 hex digits and 4 hyphens, 36 characters, plus the terminating null.
  char text[37];
  uuid_unparse_upper(bytes, text);
  return std::make_shared<CMIOExtensionClient>(*NSUUID::initWithUUIDString(text));
}

}  // namespace

const pw_core_events PipeWireConnection::kCoreEvents = [] {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  events.error = [](void* connection, uint32_t id, int, int result, const char* message) {
    static_cast<PipeWireConnection*>(connection)->coreError(id, result, message);
  };
  return events;
}();

std::unique_ptr<PipeWireConnection> PipeWireConnection::open(
    pw_context* context, const std::vector<NodeDescription>& descriptions,
    const std::vector<std::shared_ptr<FrameOutlet>>& outlets, SourceCallbacks& callbacks,
    LossObserver& lossObserver) {
  UniqueCore core(pw_context_connect(context, nullptr, 0));
  if (!core) return nullptr;
  std::unique_ptr<PipeWireConnection> connection(
      new PipeWireConnection(std::move(core), callbacks, lossObserver));
  // On failure the destructor takes down the nodes already published; serving_ is still false, so
  // the sources hear nothing.
  if (!connection->publish(descriptions, outlets)) return nullptr;
  return connection;
}

PipeWireConnection::PipeWireConnection(UniqueCore core, SourceCallbacks& callbacks,
                                       LossObserver& lossObserver)
    : callbacks_(callbacks), lossObserver_(lossObserver), client_(newClient()), core_(std::move(core)) {
  pw_core_add_listener(core_.get(), &coreListener_, &kCoreEvents, this);
}

PipeWireConnection::~PipeWireConnection() {
  // Retiring comes first because it asks the nodes which of them stream. Any state change while
  // they are then destroyed finds serving_ false. The listener goes last, before core_ itself is
  // released.
  retire();
  nodes_.clear();
  spa_hook_remove(&coreListener_);
}

bool PipeWireConnection::publish(const std::vector<NodeDescription>& descriptions,
                                 const std::vector<std::shared_ptr<FrameOutlet>>& outlets) {
  for (size_t index = 0; index < descriptions.size(); ++index) {
    auto node = StreamNode::publish(core_.get(), descriptions[index], *outlets[index], *this);
    if (!node) return false;
    nodes_.push_back(std::move(node));
  }
  // Posted before the loop can report any stream state, so the connect comes first.
  callbacks_.connectClient(client_);
  serving_ = true;
  return true;
}

void PipeWireConnection::retire() {
  // Makes a second call harmless, such as the destructor's after an explicit retire().
  if (!serving_) return;
  serving_ = false;
  // Stops are posted before the disconnect, so the client leaves with no stream running.
  for (const auto& node : nodes_)
    if (node->streaming()) callbacks_.stopStream(node->description().stream);
  callbacks_.disconnectClient(client_);
}

void PipeWireConnection::streamingChanged(StreamNode& node, bool streaming) {
  if (!serving_) return;
  if (streaming)
    callbacks_.startStream(node.description().stream, client_);
  else
    callbacks_.stopStream(node.description().stream);
}

// Both a node and the core can report the same loss; lost_ passes on only the first.
void PipeWireConnection::nodeLost() {
  if (lost_) return;
  lost_ = true;
  lossObserver_.connectionLost();
}

void PipeWireConnection::coreError(uint32_t id, int result, const char* message) {
  os_log_error(OS_LOG_DEFAULT, "PipeWire: error on object %d: %{public}@ (%d)", id, message ? message : "",
               result);
  // EPIPE on the core: the daemon went away. Errors of other objects are theirs to report.
  if (id == PW_ID_CORE && result == -EPIPE) nodeLost();
}

}  // namespace velt::platform::pw
