// Source-over with exact rounding of the division by 255: (p + 128 + ((p + 128) >> 8)) >> 8.
#include "platform-linux/imaging/SourceOver.h"

#include <immintrin.h>

#include <algorithm>

#include "platform-linux/imaging/VectorPath.h"

namespace velt::platform {
namespace {

// Blends one premultiplied row over another, with the same bytes from each of three kernels.
// blendSourceOverRow picks a kernel by vectorPath(), and each vector kernel hands the pixels left
// after its last full step to the next narrower one, down to the portable loop. All of them weigh
// the bottom by 255 minus the top's alpha, divide through their own scaledBy255 and add the top
// with saturation. Inputs are read before the same pixels are written, so out may be the bottom
// row itself.
inline int scaledBy255(int value, int factor) {
  const int p = value * factor + 128;
  return (p + (p >> 8)) >> 8;
}

// The reference for the vector kernels and the tail of their rows; a width of 0 writes nothing.
// The min matches their saturating add.
void blendPortable(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int width) {
  for (int x = 0; x < width; ++x) {
    const int remaining = 255 - top[x * 4 + 3];
    for (int c = 0; c < 4; ++c)
      out[x * 4 + c] = uint8_t(std::min(255, top[x * 4 + c] + scaledBy255(bottom[x * 4 + c], remaining)));
  }
}

// (p + (p >> 8)) >> 8 is (p * 257) >> 16 for every 16-bit p: one high multiply.
__attribute__((target("avx2"))) inline __m256i scaledBy255(__m256i words, __m256i factors) {
  // The largest p is 255 * 255 + 128 = 65153, which still fits an unsigned 16-bit lane, so the low
  // half of the product loses nothing.
  const __m256i p = _mm256_add_epi16(_mm256_mullo_epi16(words, factors), _mm256_set1_epi16(128));
  // For p = 65153, 65153 * 257 >> 16 is 255, as is (65153 + 254) >> 8. The multiply must be the
  // unsigned one, since p can exceed 32767.
  return _mm256_mulhi_epu16(p, _mm256_set1_epi16(257));
}

__attribute__((target("avx2"))) void blendAvx2(const uint8_t* top, const uint8_t* bottom, uint8_t* out,
                                               int width) {
  // Each pixel's alpha spread over its four 16-bit channel lanes.
  const __m256i lowAlphas = _mm256_setr_epi8(3, -1, 3, -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1, 3, -1, 3,
                                             -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1);
  const __m256i highAlphas = _mm256_setr_epi8(11, -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1,
                                              11, -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1);
  const __m256i zero = _mm256_setzero_si256();
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256i over = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + x * 4));
    const __m256i below = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + x * 4));
    // Every byte's complement to 255, of which the shuffles take the alphas'.
    const __m256i remaining = _mm256_xor_si256(over, _mm256_set1_epi8(char(0xff)));
    const __m256i low =
        scaledBy255(_mm256_unpacklo_epi8(below, zero), _mm256_shuffle_epi8(remaining, lowAlphas));
    const __m256i high =
        scaledBy255(_mm256_unpackhi_epi8(below, zero), _mm256_shuffle_epi8(remaining, highAlphas));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x * 4),
                        _mm256_adds_epu8(_mm256_packus_epi16(low, high), over));
  }
  blendPortable(top + x * 4, bottom + x * 4, out + x * 4, width - x);
}

#ifndef __clang__
#pragma GCC diagnostic push
// GCC 12 takes the undefined vectors its AVX-512 intrinsics start from for uninitialised values.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

VELT_AVX512 inline __m512i scaledBy255(__m512i words, __m512i factors) {
  const __m512i p = _mm512_add_epi16(_mm512_mullo_epi16(words, factors), _mm512_set1_epi16(128));
  return _mm512_mulhi_epu16(p, _mm512_set1_epi16(257));
}

// The same, 16 pixels at a time. Not from the complemented pixels as blendAvx2: GCC makes that
// complement a ternary-logic instruction that waits on a register of the iteration before.
VELT_AVX512 void blendAvx512(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int width) {
  // As blendAvx2's, in each 128-bit lane: pixel 0's alpha byte (3) spread over 16-bit lanes, then
  // pixel 1's (7); pixels 2 and 3 (11, 15).
  const __m512i lowAlphas =
      _mm512_set4_epi32(int(0xff07ff07), int(0xff07ff07), int(0xff03ff03), int(0xff03ff03));
  // The arguments run from the highest 32 bits to the lowest, so the last two serve pixel 2 and
  // the first two pixel 3.
  const __m512i highAlphas =
      _mm512_set4_epi32(int(0xff0fff0f), int(0xff0fff0f), int(0xff0bff0b), int(0xff0bff0b));
  const __m512i full = _mm512_set1_epi16(255);
  const __m512i zero = _mm512_setzero_si512();
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m512i over = _mm512_loadu_si512(top + x * 4);
    const __m512i below = _mm512_loadu_si512(bottom + x * 4);
    const __m512i low = scaledBy255(_mm512_unpacklo_epi8(below, zero),
                                    _mm512_sub_epi16(full, _mm512_shuffle_epi8(over, lowAlphas)));
    const __m512i high = scaledBy255(_mm512_unpackhi_epi8(below, zero),
                                     _mm512_sub_epi16(full, _mm512_shuffle_epi8(over, highAlphas)));
    _mm512_storeu_si512(out + x * 4, _mm512_adds_epu8(_mm512_packus_epi16(low, high), over));
  }
  // At most 15 pixels remain: a width of 29 is drawn as 16 here, 8 with AVX2 and 5 in the portable
  // loop.
  blendAvx2(top + x * 4, bottom + x * 4, out + x * 4, width - x);
}

#ifndef __clang__
#pragma GCC diagnostic pop
#endif

}  // namespace

void blendSourceOverRow(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int width) {
  switch (vectorPath()) {
    case VectorPath::avx512:
      return blendAvx512(top, bottom, out, width);
    case VectorPath::avx2:
      return blendAvx2(top, bottom, out, width);
    case VectorPath::portable:
      return blendPortable(top, bottom, out, width);
  }
}

}  // namespace velt::platform
