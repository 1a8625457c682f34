// One pass over the registry: Video/Source globals, bound to read the properties the registry
// leaves out (node.virtual, device.*, api.*).
#include "platform-linux/capture/PipeWireCameraDiscovery.h"

#include <time.h>

#include <cstring>
#include <list>
#include <memory>

namespace velt::platform::pw {
namespace {

constexpr int64_t kTimeoutNanoseconds = 1'000'000'000;

void copyInto(NodeProperties& properties, const spa_dict* dict) {
  if (!dict) return;
  const spa_dict_item* item;
  spa_dict_for_each(item, dict) {
    if (item->key && item->value) properties[item->key] = item->value;
  }
}

// Lives on the calling thread's stack; made, run and destroyed with the loop lock held. Its
// callbacks run on the loop thread with the lock held, while run() waits. Every field: the lock.
class RegistryScan {
 public:
  explicit RegistryScan(pw_thread_loop* loop) : loop_(loop) {}
  ~RegistryScan();

  // Waits until the nodes and their properties are in, the daemon fails or the time is up.
  bool run(pw_context* context);
  std::vector<VideoSourceNode> nodes() const;

 private:
  struct Node {
    RegistryScan* scan;
    uint32_t id;
    NodeProperties properties;
    pw_proxy* proxy = nullptr;
    spa_hook listener{};
    bool removed = false;
  };

  void global(uint32_t id, const char* type, const spa_dict* props);
  void globalRemoved(uint32_t id);
  void done(uint32_t id, int seq);
  void finish(bool succeeded);

  static const pw_core_events kCoreEvents;
  static const pw_registry_events kRegistryEvents;
  static const pw_node_events kNodeEvents;

  pw_thread_loop* loop_;
  UniqueCore core_;
  spa_hook coreListener_{};
  pw_registry* registry_ = nullptr;
  spa_hook registryListener_{};
  std::list<Node> nodes_;  // stable addresses: each node's listener points into it
  int pendingSync_ = 0;
  bool bindingsSynced_ = false;  // the first round trip is done: every global was listed
  std::optional<bool> outcome_;
};

const pw_core_events RegistryScan::kCoreEvents = [] {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  events.done = [](void* scan, uint32_t id, int seq) { static_cast<RegistryScan*>(scan)->done(id, seq); };
  events.error = [](void* scan, uint32_t id, int, int, const char*) {
    if (id == PW_ID_CORE) static_cast<RegistryScan*>(scan)->finish(false);
  };
  return events;
}();

const pw_registry_events RegistryScan::kRegistryEvents = [] {
  pw_registry_events events{};
  events.version = PW_VERSION_REGISTRY_EVENTS;
  events.global = [](void* scan, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
    static_cast<RegistryScan*>(scan)->global(id, type, props);
  };
  events.global_remove = [](void* scan, uint32_t id) { static_cast<RegistryScan*>(scan)->globalRemoved(id); };
  return events;
}();

const pw_node_events RegistryScan::kNodeEvents = [] {
  pw_node_events events{};
  events.version = PW_VERSION_NODE_EVENTS;
  events.info = [](void* data, const pw_node_info* info) {
    if (info->change_mask & PW_NODE_CHANGE_MASK_PROPS)
      copyInto(static_cast<Node*>(data)->properties, info->props);
  };
  return events;
}();

RegistryScan::~RegistryScan() {
  for (Node& node : nodes_) {
    if (!node.proxy) continue;
    spa_hook_remove(&node.listener);
    pw_proxy_destroy(node.proxy);
  }
  if (registry_) {
    spa_hook_remove(&registryListener_);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
  }
  if (core_) spa_hook_remove(&coreListener_);
}

bool RegistryScan::run(pw_context* context) {
  core_.reset(pw_context_connect(context, nullptr, 0));
  if (!core_) return false;
  pw_core_add_listener(core_.get(), &coreListener_, &kCoreEvents, this);
  registry_ = pw_core_get_registry(core_.get(), PW_VERSION_REGISTRY, 0);
  pw_registry_add_listener(registry_, &registryListener_, &kRegistryEvents, this);
  pendingSync_ = pw_core_sync(core_.get(), PW_ID_CORE, 0);
  timespec deadline;
  pw_thread_loop_get_time(loop_, &deadline, kTimeoutNanoseconds);
  while (!outcome_) {
    if (pw_thread_loop_timed_wait_full(loop_, &deadline) != 0) break;
  }
  return outcome_.value_or(false);
}

std::vector<VideoSourceNode> RegistryScan::nodes() const {
  std::vector<VideoSourceNode> found;
  for (const Node& node : nodes_) {
    auto serial = node.properties.find(PW_KEY_OBJECT_SERIAL);
    if (!node.removed && serial != node.properties.end()) found.push_back({serial->second, node.properties});
  }
  return found;
}

void RegistryScan::global(uint32_t id, const char* type, const spa_dict* props) {
  const char* mediaClass = props ? spa_dict_lookup(props, PW_KEY_MEDIA_CLASS) : nullptr;
  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || !mediaClass ||
      std::strcmp(mediaClass, "Video/Source") != 0)
    return;
  Node& node = nodes_.emplace_back(Node{this, id, {}});
  copyInto(node.properties, props);
  node.proxy =
      static_cast<pw_proxy*>(pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
  if (node.proxy) pw_proxy_add_object_listener(node.proxy, &node.listener, &kNodeEvents, &node);
}

void RegistryScan::globalRemoved(uint32_t id) {
  for (Node& node : nodes_)
    if (node.id == id) node.removed = true;
}

// The first round trip ends the listing; the binds went out before the second, so their info
// arrives before it ends.
void RegistryScan::done(uint32_t id, int seq) {
  if (id != PW_ID_CORE || seq != pendingSync_) return;
  if (bindingsSynced_) return finish(true);
  bindingsSynced_ = true;
  pendingSync_ = pw_core_sync(core_.get(), PW_ID_CORE, pendingSync_);
}

void RegistryScan::finish(bool succeeded) {
  if (!outcome_) outcome_ = succeeded;
  pw_thread_loop_signal(loop_, false);
}

}  // namespace

std::optional<std::vector<VideoSourceNode>> discoverVideoSources(CaptureLoop& loop) {
  StreamLoopLock lock(loop.loopLock());
  RegistryScan scan(loop.loop());
  if (!scan.run(loop.context())) return std::nullopt;
  return scan.nodes();
}

}  // namespace velt::platform::pw
