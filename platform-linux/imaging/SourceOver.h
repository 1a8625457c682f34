// Source-over blending of premultiplied BGRA rows.
#pragma once

#include <cstdint>

namespace velt::platform {

// bottom = top + bottom * (255 - top alpha) / 255 for all four channels, rounded and saturated (a
// top whose colours exceed its alpha stays at 255). Reentrant.
void blendSourceOverRow(const uint8_t* top, uint8_t* bottom, int width);

}  // namespace velt::platform
