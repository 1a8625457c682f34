// Finding the Video/Source nodes of the PipeWire graph with their full properties.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform-linux/capture/CameraClassification.h"
#include "platform-linux/capture/PipeWireCaptureLoop.h"

namespace velt::platform::pw {

struct VideoSourceNode {
  std::string serial;  // object.serial: never reused, unlike the id
  NodeProperties properties;
};

// The Video/Source nodes now in the graph, in registry order; none when the daemon does not answer
// within a second. Each call makes its own short connection (connect, list, bind the nodes, two
// round trips, disconnect: a few milliseconds), so there is no long-lived state to go stale across
// daemon restarts. Thread-safe; takes the loop lock, so never call it from a loop callback.
std::optional<std::vector<VideoSourceNode>> discoverVideoSources(CaptureLoop& loop);

}  // namespace velt::platform::pw
