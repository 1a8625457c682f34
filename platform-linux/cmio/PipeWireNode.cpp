// Publishes a stream as a PipeWire node and reports when consumers make it stream.
#include "platform-linux/cmio/PipeWireNode.h"

#include <spa/param/param.h>
#include <systemd/sd-daemon.h>

#include <cstdint>

#include "platform/OSLog.h"

namespace velt::platform::pw {
namespace {

constexpr const char* kNodeName = VELT_NODE_NAME;

pw_properties* nodeProperties(const NodeDescription& description) {
  // Video/Source with role Camera is what camera clients and the portal look for; no
  // priority.session, so we never become the default camera.
  pw_properties* properties = pw_properties_new(
      PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
      PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME, kNodeName, PW_KEY_NODE_DESCRIPTION,
      description.description.c_str(), PW_KEY_NODE_VIRTUAL, "true", nullptr);
  if (!description.vendor.empty())
    pw_properties_set(properties, PW_KEY_DEVICE_VENDOR_NAME, description.vendor.c_str());
  if (!description.product.empty())
    pw_properties_set(properties, PW_KEY_DEVICE_PRODUCT_NAME, description.product.c_str());
  return properties;
}

}  // namespace

const pw_stream_events StreamNode::kEvents = [] {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = [](void* node, pw_stream_state old, pw_stream_state state, const char* error) {
    static_cast<StreamNode*>(node)->stateChanged(old, state, error);
  };
  events.param_changed = [](void* node, uint32_t id, const spa_pod* param) {
    if (id == SPA_PARAM_Format) static_cast<StreamNode*>(node)->formatChanged(param);
  };
  // The outlet lends the buffers to the frames; a removal waits for a frame drawn into one.
  events.add_buffer = [](void* node, pw_buffer* buffer) {
    auto* self = static_cast<StreamNode*>(node);
    self->outlet_.bufferAdded(self->output_.added(buffer));
  };
  events.remove_buffer = [](void* node, pw_buffer* buffer) {
    auto* self = static_cast<StreamNode*>(node);
    self->outlet_.bufferRemoved(self->output_.removing(buffer));
    self->output_.removed(buffer);
  };
  return events;
}();

std::unique_ptr<StreamNode> StreamNode::publish(pw_core* core, const NodeDescription& description,
                                                FrameOutlet& outlet, Observer& observer) {
  UniqueStream stream(
      pw_stream_new(core, description.stream->localizedName().c_str(), nodeProperties(description)));
  if (!stream) return nullptr;
  std::unique_ptr<StreamNode> node(new StreamNode(std::move(stream), description, outlet, observer));
  if (!node->connect()) return nullptr;
  outlet.attach(&node->output_);
  return node;
}

StreamNode::StreamNode(UniqueStream stream, const NodeDescription& description, FrameOutlet& outlet,
                       Observer& observer)
    : description_(description),
      outlet_(outlet),
      observer_(observer),
      stream_(std::move(stream)),
      output_(stream_.get()) {
  pw_stream_add_listener(stream_.get(), &listener_, &kEvents, this);
}

StreamNode::~StreamNode() {
  outlet_.attach(nullptr);
  // Our listener goes first: the destroy's own state changes are not news to anyone.
  spa_hook_remove(&listener_);
}

bool StreamNode::connect() {
  uint8_t memory[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(memory, sizeof(memory));
  const spa_pod* params[] = {buildEnumFormat(builder, description_.format)};
  // We drive the graph at our own frame rate and push from the frame timer; WirePlumber links the
  // consumers, so no autoconnect. We have no process callback: rt-process keeps PipeWire from
  // waking the loop thread to call none every cycle.
  const int result = pw_stream_connect(
      stream_.get(), PW_DIRECTION_OUTPUT, PW_ID_ANY,
      pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS), params,
      1);
  if (result < 0) os_log_error(OS_LOG_DEFAULT, "PipeWire: cannot publish the node: error %d", result);
  return result >= 0;
}

void StreamNode::stateChanged(pw_stream_state old, pw_stream_state state, const char* error) {
  // The node is in the graph: a service manager that started us may now start what waits for the
  // camera (the desktop portal lists cameras once, when it starts). Not under one, this does nothing.
  if (state == PW_STREAM_STATE_PAUSED) sd_notify(0, "READY=1");
  const bool streaming = state == PW_STREAM_STATE_STREAMING;
  if (streaming != streaming_) {
    streaming_ = streaming;
    observer_.streamingChanged(*this, streaming);
  }
  if ((state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_UNCONNECTED) ||
      state == PW_STREAM_STATE_ERROR) {
    os_log_error(OS_LOG_DEFAULT, "PipeWire: node %{public}@ left the graph: %{public}@", kNodeName,
                 error ? error : "no reason given");
    observer_.nodeLost();
  }
}

void StreamNode::formatChanged(const spa_pod* format) {
  if (!format) return;  // suspended: the buffers go with it
  uint8_t memory[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(memory, sizeof(memory));
  const spa_pod* params[] = {buildBuffers(builder, description_.format), buildMetaHeader(builder)};
  pw_stream_update_params(stream_.get(), params, 2);
}

}  // namespace velt::platform::pw
