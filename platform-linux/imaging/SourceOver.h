// Source-over blending of premultiplied BGRA rows.
#pragma once

#include <cstdint>

namespace velt::platform {

// out = top + bottom * (255 - top alpha) / 255 for all four channels, rounded and saturated (a top
// whose colours exceed its alpha stays at 255). out may be bottom. Reentrant.
void blendSourceOverRow(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int width);

}  // namespace velt::platform
