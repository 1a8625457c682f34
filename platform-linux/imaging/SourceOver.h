// Source-over blending of premultiplied BGRA rows.
#pragma once

#include <cstdint>

namespace velt::platform {

// bottom = top + bottom * (256 - top alpha) / 256 per colour, truncated and saturated, with alpha
// 255: libyuv's blend, bit for bit, eight pixels at a time where its own takes four.
void blendSourceOverRow(const uint8_t* top, uint8_t* bottom, int width);

}  // namespace velt::platform
