// Fixed point in 2^15ths: luma from each pixel, chroma from the sum of four pixels (so its
// coefficients are a quarter as large). Both paths compute the same integers.
#include "platform-linux/imaging/Nv12Rows.h"

#include <immintrin.h>

#include "platform-linux/imaging/VectorPath.h"

namespace velt::platform {
namespace {

// 219/255 and 224/255 of the BT.601 weights (0.299, 0.587, 0.114), times 2^15; chroma's over 4.
constexpr int kYB = 3208, kYG = 16519, kYR = 8414;
constexpr int kUB = 3598, kUG = -2384, kUR = -1214;
constexpr int kVB = -585, kVG = -3013, kVR = 3598;
constexpr int kLumaOffset = (16 << 15) + (1 << 14);
constexpr int kChromaOffset = (128 << 15) + (1 << 14);

inline uint8_t luma(const uint8_t* p) {
  return uint8_t((p[0] * kYB + p[1] * kYG + p[2] * kYR + kLumaOffset) >> 15);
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

// Per 128-bit lane the products of pixels p and p+1 come out as [p, p+1] after the horizontal add,
// so eight pixels give eight 32-bit results in order.
__attribute__((target("avx2"))) inline __m256i weighed(__m256i low, __m256i high, __m256i weights) {
  return _mm256_hadd_epi32(_mm256_madd_epi16(low, weights), _mm256_madd_epi16(high, weights));
}

// Four vectors of eight 32-bit values in order to 32 bytes in order.
__attribute__((target("avx2"))) inline __m256i packInOrder(__m256i a, __m256i b, __m256i c,
                                                           __m256i d) {
  const __m256i packed =
      _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
  return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

__attribute__((target("avx2"))) inline void store(uint8_t* to, __m256i value, bool streaming) {
  if (streaming)
    _mm256_stream_si256(reinterpret_cast<__m256i*>(to), value);
  else
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), value);
}

__attribute__((target("avx2"))) void writeAvx2(const uint8_t* upper, const uint8_t* lower,
                                                uint8_t* lumaUpper, uint8_t* lumaLower,
                                                uint8_t* chroma, int width) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lumaWeights = _mm256_setr_epi16(kYB, kYG, kYR, 0, kYB, kYG, kYR, 0, kYB, kYG, kYR,
                                                0, kYB, kYG, kYR, 0);
  const __m256i cbWeights = _mm256_setr_epi16(kUB, kUG, kUR, 0, kUB, kUG, kUR, 0, kUB, kUG, kUR, 0,
                                              kUB, kUG, kUR, 0);
  const __m256i crWeights = _mm256_setr_epi16(kVB, kVG, kVR, 0, kVB, kVG, kVR, 0, kVB, kVG, kVR, 0,
                                              kVB, kVG, kVR, 0);
  const __m256i lumaOffset = _mm256_set1_epi32(kLumaOffset);
  const __m256i chromaOffset = _mm256_set1_epi32(kChromaOffset);
  // The target is only written, and read by another process: aligned rows bypass the cache.
  const bool streaming = ((reinterpret_cast<uintptr_t>(lumaUpper) |
                           reinterpret_cast<uintptr_t>(lumaLower) |
                           reinterpret_cast<uintptr_t>(chroma)) & 31) == 0;
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    __m256i top[4], bottom[4], chromaWords[4];
    for (int k = 0; k < 4; ++k) {
      const __m256i up = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + (x + k * 8) * 4));
      const __m256i down = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + (x + k * 8) * 4));
      const __m256i upLow = _mm256_unpacklo_epi8(up, zero), upHigh = _mm256_unpackhi_epi8(up, zero);
      const __m256i downLow = _mm256_unpacklo_epi8(down, zero);
      const __m256i downHigh = _mm256_unpackhi_epi8(down, zero);
      top[k] = _mm256_srai_epi32(
          _mm256_add_epi32(weighed(upLow, upHigh, lumaWeights), lumaOffset), 15);
      bottom[k] = _mm256_srai_epi32(
          _mm256_add_epi32(weighed(downLow, downHigh, lumaWeights), lumaOffset), 15);
      const __m256i sumLow = _mm256_add_epi16(upLow, downLow);
      const __m256i sumHigh = _mm256_add_epi16(upHigh, downHigh);
      // Per lane [cb(p), cb(p+1), cb(p+2), cb(p+3)], then pairs summed: [cb0, cb1, cr0, cr1].
      const __m256i pairs = _mm256_hadd_epi32(weighed(sumLow, sumHigh, cbWeights),
                                              weighed(sumLow, sumHigh, crWeights));
      chromaWords[k] = _mm256_srai_epi32(
          _mm256_add_epi32(_mm256_shuffle_epi32(pairs, _MM_SHUFFLE(3, 1, 2, 0)), chromaOffset), 15);
    }
    store(lumaUpper + x, packInOrder(top[0], top[1], top[2], top[3]), streaming);
    if (lumaLower)
      store(lumaLower + x, packInOrder(bottom[0], bottom[1], bottom[2], bottom[3]), streaming);
    store(chroma + x, packInOrder(chromaWords[0], chromaWords[1], chromaWords[2], chromaWords[3]),
          streaming);
  }
  writePortable(upper, lower, lumaUpper, lumaLower, chroma, x, width);
  if (streaming) _mm_sfence();
}

}  // namespace

void writeNv12RowPair(const uint8_t* upper, const uint8_t* lower, uint8_t* lumaUpper,
                      uint8_t* lumaLower, uint8_t* chroma, int width) {
  if (vectorPath() == VectorPath::avx2)
    writeAvx2(upper, lower, lumaUpper, lumaLower, chroma, width);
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
