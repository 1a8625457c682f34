// Source-over with exact rounding of the division by 255: (p + 128 + ((p + 128) >> 8)) >> 8.
#include "platform-linux/imaging/SourceOver.h"

#include <immintrin.h>

#include <algorithm>

#include "platform-linux/imaging/VectorPath.h"

namespace velt::platform {
namespace {

inline int scaledBy255(int value, int factor) {
  const int p = value * factor + 128;
  return (p + (p >> 8)) >> 8;
}

void blendPortable(const uint8_t* top, uint8_t* bottom, int width) {
  for (int x = 0; x < width; ++x) {
    const int remaining = 255 - top[x * 4 + 3];
    for (int c = 0; c < 4; ++c)
      bottom[x * 4 + c] = uint8_t(std::min(255, top[x * 4 + c] + scaledBy255(bottom[x * 4 + c], remaining)));
  }
}

// (p + (p >> 8)) >> 8 is (p * 257) >> 16 for every 16-bit p: one high multiply.
__attribute__((target("avx2"))) inline __m256i scaledBy255(__m256i words, __m256i factors) {
  const __m256i p = _mm256_add_epi16(_mm256_mullo_epi16(words, factors), _mm256_set1_epi16(128));
  return _mm256_mulhi_epu16(p, _mm256_set1_epi16(257));
}

__attribute__((target("avx2"))) void blendAvx2(const uint8_t* top, uint8_t* bottom, int width) {
  // Each pixel's alpha spread over its four 16-bit channel lanes.
  const __m256i lowAlphas = _mm256_setr_epi8(3, -1, 3, -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1, 3, -1, 3,
                                             -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1);
  const __m256i highAlphas = _mm256_setr_epi8(11, -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1,
                                              11, -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1);
  const __m256i full = _mm256_set1_epi16(255);
  const __m256i zero = _mm256_setzero_si256();
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256i over = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + x * 4));
    auto* under = reinterpret_cast<__m256i*>(bottom + x * 4);
    const __m256i below = _mm256_loadu_si256(under);
    const __m256i low = scaledBy255(_mm256_unpacklo_epi8(below, zero),
                                    _mm256_sub_epi16(full, _mm256_shuffle_epi8(over, lowAlphas)));
    const __m256i high = scaledBy255(_mm256_unpackhi_epi8(below, zero),
                                     _mm256_sub_epi16(full, _mm256_shuffle_epi8(over, highAlphas)));
    _mm256_storeu_si256(under, _mm256_adds_epu8(_mm256_packus_epi16(low, high), over));
  }
  blendPortable(top + x * 4, bottom + x * 4, width - x);
}

}  // namespace

void blendSourceOverRow(const uint8_t* top, uint8_t* bottom, int width) {
  if (vectorPath() != VectorPath::portable)
    blendAvx2(top, bottom, width);
  else
    blendPortable(top, bottom, width);
}

}  // namespace velt::platform
