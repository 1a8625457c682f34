#include "platform-linux/imaging/SourceOver.h"

#include <immintrin.h>

#include <algorithm>

namespace velt::platform {
namespace {

void blendPortable(const uint8_t* top, uint8_t* bottom, int width) {
  for (int x = 0; x < width; ++x) {
    const int remaining = 256 - top[x * 4 + 3];
    for (int c = 0; c < 3; ++c) {
      const int under = (bottom[x * 4 + c] * remaining) >> 8;
      bottom[x * 4 + c] = uint8_t(std::min(255, top[x * 4 + c] + under));
    }
    bottom[x * 4 + 3] = 255;
  }
}

// Blue and red are weighed as the low bytes of 16-bit lanes, green and alpha as the high bytes,
// whose products keep their top byte in place: no shifts back and no packing.
__attribute__((target("avx2"))) void blendAvx2(const uint8_t* top, uint8_t* bottom, int width) {
  const __m256i alphaToWords = _mm256_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1,
                                                15, -1, 3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1,
                                                15, -1, 15, -1);
  const __m256i full = _mm256_set1_epi16(256);
  const __m256i lowBytes = _mm256_set1_epi16(0x00ff);
  const __m256i opaque = _mm256_set1_epi32(int(0xff000000u));
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256i over = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + x * 4));
    auto* under = reinterpret_cast<__m256i*>(bottom + x * 4);
    const __m256i below = _mm256_loadu_si256(under);
    const __m256i remaining = _mm256_sub_epi16(full, _mm256_shuffle_epi8(over, alphaToWords));
    const __m256i blueRed =
        _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_and_si256(below, lowBytes), remaining), 8);
    const __m256i greenAlpha = _mm256_andnot_si256(
        lowBytes, _mm256_mullo_epi16(_mm256_srli_epi16(below, 8), remaining));
    const __m256i blended = _mm256_adds_epu8(_mm256_or_si256(blueRed, greenAlpha), over);
    _mm256_storeu_si256(under, _mm256_or_si256(blended, opaque));
  }
  blendPortable(top + x * 4, bottom + x * 4, width - x);
}

}  // namespace

void blendSourceOverRow(const uint8_t* top, uint8_t* bottom, int width) {
  static const bool hasAvx2 = __builtin_cpu_supports("avx2");
  if (hasAvx2)
    blendAvx2(top, bottom, width);
  else
    blendPortable(top, bottom, width);
}

}  // namespace velt::platform
