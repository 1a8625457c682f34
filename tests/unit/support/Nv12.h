// Reading NV12 pixels back, and the BT.601 video-range values expected for an RGB colour.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "platform/CoreVideo.h"

namespace velt::testing {

struct YCbCr {
  int y, cb, cr;
};

// From 8-bit R, G, B, with an independent formula: BT.601, Y 16-235, Cb/Cr 16-240; unrounded.
inline std::array<double, 3> bt601VideoRangeExact(double r, double g, double b) {
  r /= 255, g /= 255, b /= 255;
  return {16 + 65.481 * r + 128.553 * g + 24.966 * b, 128 - 37.797 * r - 74.203 * g + 112.0 * b,
          128 + 112.0 * r - 93.786 * g - 18.214 * b};
}

inline YCbCr bt601VideoRange(double r, double g, double b) {
  const auto exact = bt601VideoRangeExact(r, g, b);
  return {int(std::lround(exact[0])), int(std::lround(exact[1])), int(std::lround(exact[2]))};
}

// The pixel at column x of buffer row `row` (row 0 is the first in memory).
inline YCbCr nv12At(const CVPixelBufferRef& buffer, size_t x, size_t row) {
  const auto& luma = buffer->plane(0);
  const auto& chroma = buffer->plane(1);
  const uint8_t* uv = chroma.baseAddress + (row / 2) * chroma.bytesPerRow + (x / 2) * 2;
  return {luma.baseAddress[row * luma.bytesPerRow + x], uv[0], uv[1]};
}

inline bool near(const YCbCr& a, const YCbCr& b, int tolerance) {
  return std::abs(a.y - b.y) <= tolerance && std::abs(a.cb - b.cb) <= tolerance &&
         std::abs(a.cr - b.cr) <= tolerance;
}

}  // namespace velt::testing
