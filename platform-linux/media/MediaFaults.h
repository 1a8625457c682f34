// Failures a test can ask of the media services; empty: behave normally. Set them before the
// calls they affect, from the thread that makes those calls.
#pragma once

#include <optional>

#include "platform/CoreMedia.h"

namespace velt::platform {

struct MediaFaults {
  std::optional<CVReturn> pixelBufferPoolCreation;
  std::optional<OSStatus> sampleBufferCreation;
};
MediaFaults& mediaFaults();

}  // namespace velt::platform
