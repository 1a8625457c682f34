// The capture backend on PipeWire: cameras are the graph's Video/Source nodes.
#pragma once

#include "platform-linux/capture/CaptureBackend.h"

namespace velt::platform {

// The process's one PipeWire capture backend. Thread-safe.
CaptureBackend& pipeWireCaptureBackend();

}  // namespace velt::platform
