// The doctor's checks. Each prints its own plain lines to stdout and changes nothing.
#pragma once

#include <filesystem>
#include <optional>

namespace velt::doctor {

// PipeWire, the published node, its publisher, consumers and frame rate; with a snapshot path,
// also saves what a consumer sees. True when PipeWire answers and the node is published.
bool reportPipeWire(const std::optional<std::filesystem::path>& snapshot);
// The real camera a stream start would choose and the ones it would skip.
void reportCameraChoice();
// The host's overlay: container, state file, image.
void reportOverlay();
// Whether the D-Bus session bus answers.
void reportSessionBus();

}  // namespace velt::doctor
