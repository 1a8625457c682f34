// The portable path in fixed point: luma in 256ths from each pixel, chroma in 2^15ths from the sum
// of four pixels (so its coefficients are a quarter as large). With AVX2, libyuv's converters.
#include "platform-linux/imaging/Nv12Rows.h"

#include <libyuv.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform-linux/imaging/VectorPath.h"

namespace velt::platform {
namespace {

// 219/255 and 224/255 of the BT.601 weights (0.299, 0.587, 0.114), times 2^15; chroma's over 4.
constexpr int kYB = 25, kYG = 129, kYR = 66;
constexpr int kUB = 3598, kUG = -2384, kUR = -1214;
constexpr int kVB = -585, kVG = -3013, kVR = 3598;
constexpr int kLumaOffset = (16 << 8) + (1 << 7);
constexpr int kChromaOffset = (128 << 15) + (1 << 14);

inline uint8_t luma(const uint8_t* p) {
  return uint8_t((p[0] * kYB + p[1] * kYG + p[2] * kYR + kLumaOffset) >> 8);
}

// sums: B, G, R of four pixels.
inline void writeChroma(const int* sums, uint8_t* chroma) {
  chroma[0] = uint8_t((sums[0] * kUB + sums[1] * kUG + sums[2] * kUR + kChromaOffset) >> 15);
  chroma[1] = uint8_t((sums[0] * kVB + sums[1] * kVG + sums[2] * kVR + kChromaOffset) >> 15);
}

void writePortable(const uint8_t* upper, const uint8_t* lower, uint8_t* lumaUpper,
                   uint8_t* lumaLower, uint8_t* chroma, int begin, int width) {
  for (int x = begin; x < width; ++x) {
    lumaUpper[x] = luma(upper + x * 4);
    if (lumaLower) lumaLower[x] = luma(lower + x * 4);
  }
  for (int x = begin; x < width; x += 2) {
    const int right = x + 1 < width ? x + 1 : x;
    int sums[3];
    for (int c = 0; c < 3; ++c)
      sums[c] = upper[x * 4 + c] + upper[right * 4 + c] + lower[x * 4 + c] + lower[right * 4 + c];
    writeChroma(sums, chroma + x);
  }
}

// libyuv's converters with vector instructions are faster than ours. They take two rows as one
// picture with a stride; rows too far apart for that are copied side by side first, and the chroma
// they write as two planes is interleaved a chunk at a time, so nothing is allocated.
void writeLibyuv(const uint8_t* upper, const uint8_t* lower, uint8_t* lumaUpper,
                 uint8_t* lumaLower, uint8_t* chroma, int width) {
  constexpr int kChunk = 512;
  alignas(64) uint8_t pair[2][kChunk * 4];
  alignas(64) uint8_t cb[kChunk / 2], cr[kChunk / 2];
  const int rows = lumaLower ? 2 : 1;
  const auto distance = std::intptr_t(reinterpret_cast<std::uintptr_t>(lower) -
                                      reinterpret_cast<std::uintptr_t>(upper));
  const bool strided = distance == int(distance);
  for (int x = 0; x < width; x += kChunk) {
    const int count = std::min(kChunk, width - x);
    const uint8_t* from = upper + x * 4;
    int stride = int(distance);
    if (!strided) {
      std::memcpy(pair[0], from, size_t(count) * 4);
      std::memcpy(pair[1], lower + x * 4, size_t(count) * 4);
      from = pair[0];
      stride = kChunk * 4;
    }
    libyuv::ARGBToI420(from, stride, lumaUpper + x, rows == 2 ? int(lumaLower - lumaUpper) : 0, cb,
                       0, cr, 0, count, rows);
    libyuv::MergeUVPlane(cb, 0, cr, 0, chroma + x, 0, (count + 1) / 2, 1);
  }
}

}  // namespace

void writeNv12RowPair(const uint8_t* upper, const uint8_t* lower, uint8_t* lumaUpper,
                      uint8_t* lumaLower, uint8_t* chroma, int width) {
  if (vectorPath() == VectorPath::avx2)
    writeLibyuv(upper, lower, lumaUpper, lumaLower, chroma, width);
  else
    writePortable(upper, lower, lumaUpper, lumaLower, chroma, 0, width);
}

Nv12Sample nv12Sample(uint32_t bgra) {
  const uint8_t pixel[4] = {uint8_t(bgra), uint8_t(bgra >> 8), uint8_t(bgra >> 16),
                            uint8_t(bgra >> 24)};
  const int sums[3] = {pixel[0] * 4, pixel[1] * 4, pixel[2] * 4};
  uint8_t chroma[2];
  writeChroma(sums, chroma);
  return {luma(pixel), chroma[0], chroma[1]};
}

}  // namespace velt::platform
