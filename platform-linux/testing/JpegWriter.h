// JPEG frames for tests and benchmarks, encoded with libjpeg as a webcam's MJPEG frames are.
#pragma once

#include <cstdint>
#include <vector>

namespace velt::platform::testing {

// A baseline JFIF (full-range BT.601 YCbCr, 4:2:0) of a picture given as `width` x `height`
// packed RGB triplets, at a libjpeg quality from 0 to 100; empty when libjpeg fails.
std::vector<uint8_t> encodeJpeg(uint32_t width, uint32_t height, const uint8_t* rgb, int quality);

// A baseline JFIF of the given size in one RGB colour; empty when libjpeg fails.
std::vector<uint8_t> encodeSolidJpeg(uint32_t width, uint32_t height, uint8_t red, uint8_t green,
                                     uint8_t blue);

}  // namespace velt::platform::testing
