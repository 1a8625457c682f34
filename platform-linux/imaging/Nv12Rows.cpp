// The portable path in fixed point: luma and chroma in 256ths, with weights that fit a byte, as the
// vector paths' byte multiply-adds take them. A 2x2 block's chroma is that of its average,
// taken as vector byte averages take it: each column's two rows, then the two columns, each rounded
// up. That average is up to a level high, half a level on the whole in every channel alike, which
// chroma's weights, summing to zero, cancel; exact sums of four took twice the vector work. The vector
// paths compute the same values.
#include "platform-linux/imaging/Nv12Rows.h"

#include <immintrin.h>

#include <array>
#include <cstdint>

#include "platform-linux/imaging/FrameStores.h"
#include "platform-linux/imaging/VectorPath.h"

namespace velt::platform {
namespace {

// 219/255 and 224/255 of the BT.601 weights (0.299, 0.587, 0.114), in 256ths. Each chroma's sum to
// zero, so that a grey's is exactly 128; rounding them to bytes costs up to half a level.
constexpr int kYB = 25, kYG = 129, kYR = 66;
constexpr int kUB = 112, kUG = -74, kUR = -38;
constexpr int kVB = -18, kVG = -94, kVR = 112;
constexpr int kLumaOffset = (16 << 8) + (1 << 7);
constexpr int kChromaOffset = (128 << 8) + (1 << 7);

inline uint8_t luma(const uint8_t* p) {
  return uint8_t((p[0] * kYB + p[1] * kYG + p[2] * kYR + kLumaOffset) >> 8);
}

// p: B, G, R.
inline void writeChroma(const uint8_t* p, uint8_t* chroma) {
  chroma[0] = uint8_t((p[0] * kUB + p[1] * kUG + p[2] * kUR + kChromaOffset) >> 8);
  chroma[1] = uint8_t((p[0] * kVB + p[1] * kVG + p[2] * kVR + kChromaOffset) >> 8);
}

void writePortable(const uint8_t* upper, const uint8_t* lower, uint8_t* lumaUpper, uint8_t* lumaLower,
                   uint8_t* chroma, int begin, int width) {
  for (int x = begin; x < width; ++x) {
    lumaUpper[x] = luma(upper + x * 4);
    if (lumaLower) lumaLower[x] = luma(lower + x * 4);
  }
  const auto average = [](int a, int b) { return (a + b + 1) >> 1; };
  for (int x = begin; x < width; x += 2) {
    const int right = x + 1 < width ? x + 1 : x;
    uint8_t block[3];
    for (int c = 0; c < 3; ++c)
      block[c] = uint8_t(average(average(upper[x * 4 + c], lower[x * 4 + c]),
                                 average(upper[right * 4 + c], lower[right * 4 + c])));
    writeChroma(block, chroma + x);
  }
}

void writeYCbCrPortable(const uint8_t* bgra, uint8_t* lumaRow, uint8_t* chroma, int begin, int width) {
  for (int x = begin; x < width; ++x) {
    const uint8_t* p = bgra + x * 4;
    lumaRow[x] = luma(p);
    writeChroma(p, chroma + x * 2);
  }
}

void splitYuy2Portable(const uint8_t* yuy2, uint8_t* luma, uint8_t* chroma, int begin, int width) {
  for (int x = begin; x < width; ++x) luma[x] = yuy2[x * 2];
  for (int x = begin; x < width; x += 2) {
    chroma[x] = yuy2[x * 2 + 1];
    chroma[x + 1] = yuy2[x * 2 + 3];
  }
}

// Full range into video range: 219/255 of luma above 16, 224/255 of chroma about 128, in 2^15ths, as
// a rounding multiply takes them: (sample * scale + 2^14) >> 15.
constexpr int kFullLumaScale = 28142, kFullChromaScale = 28785;

inline uint8_t videoLuma(uint8_t full) { return uint8_t(16 + ((full * kFullLumaScale + (1 << 14)) >> 15)); }
inline uint8_t videoChroma(uint8_t full) {
  return uint8_t(128 + (((full - 128) * kFullChromaScale + (1 << 14)) >> 15));
}

// The offset a luma sample is stored less, so that it fits a signed byte.
constexpr int kLumaBias = 126;

// Luma of 16 pixels, less kLumaBias. G's weight exceeds a signed byte, so the weights are the unsigned
// operand and the pixels, less 128, the signed one. Pairs are summed by a multiply-add with ones and
// packed, which the signed sums survive exactly: cheaper than a horizontal add. A rounding multiply by
// 128 is then (sum + 128) >> 8; what taking 128 from the pixels took away, and the offset, is 126 levels
// and the rounding. Words come out as pixels 0-3, 8-11 | 4-7, 12-15.
__attribute__((target("avx2"))) inline __m256i lumaWords(__m256i low, __m256i high) {
  static_assert(kLumaOffset + 128 * (kYB + kYG + kYR) == (kLumaBias << 8) + 128);
  const __m256i weights = _mm256_set1_epi32(kYB | kYG << 8 | kYR << 16);
  const __m256i half = _mm256_set1_epi8(char(0x80));
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i sums = _mm256_packs_epi32(
      _mm256_madd_epi16(_mm256_maddubs_epi16(weights, _mm256_xor_si256(low, half)), ones),
      _mm256_madd_epi16(_mm256_maddubs_epi16(weights, _mm256_xor_si256(high, half)), ones));
  return _mm256_mulhrs_epi16(sums, _mm256_set1_epi16(128));
}

// 32 pixels in four registers. Named registers, not an array: GCC keeps an array of vectors on the
// stack, and reloading a vector stored in halves stalls on store forwarding.
struct Pixels32 {
  __m256i q0, q1, q2, q3;
};

__attribute__((target("avx2"))) inline Pixels32 load32(const uint8_t* pixels) {
  const auto* vectors = reinterpret_cast<const __m256i*>(pixels);
  return {_mm256_loadu_si256(vectors), _mm256_loadu_si256(vectors + 1), _mm256_loadu_si256(vectors + 2),
          _mm256_loadu_si256(vectors + 3)};
}

// 32 luma samples from 32 pixels, in order.
template <Into into>
__attribute__((target("avx2"))) inline void writeLuma32(const Pixels32& pixels, uint8_t* luma,
                                                        __m256i order) {
  const __m256i packed =
      _mm256_add_epi8(_mm256_packs_epi16(lumaWords(pixels.q0, pixels.q1), lumaWords(pixels.q2, pixels.q3)),
                      _mm256_set1_epi8(kLumaBias));
  store32<into>(luma, _mm256_permutevar8x32_epi32(packed, order));
}

// Four bytes in a 32-bit lane, a in its lowest.
constexpr int laneBytes(int a, int b, int c, int d) {
  return int(uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
             uint32_t(uint8_t(d)) << 24);
}

// The chroma of 8 pixels, each standing for a 2x2 block of itself, as a Cb, Cr word pair per pixel in
// order, less 128. One multiply-add weighs B and G for Cb and R for Cr, the other B and G for Cr and R
// for Cb; swapped within each pixel, the second's words complete the first's sums. A rounding multiply
// by 128 is then (sum + 128) >> 8.
__attribute__((target("avx2"))) inline __m256i chromaWords(__m256i pixels) {
  const __m256i swapWords = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1,
                                             6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
  const __m256i cbCr = _mm256_maddubs_epi16(pixels, _mm256_set1_epi32(laneBytes(kUB, kUG, kVR, 0)));
  const __m256i crCb = _mm256_maddubs_epi16(pixels, _mm256_set1_epi32(laneBytes(kVB, kVG, kUR, 0)));
  const __m256i sums = _mm256_add_epi16(cbCr, _mm256_shuffle_epi8(crCb, swapWords));
  return _mm256_mulhrs_epi16(sums, _mm256_set1_epi16(128));
}

// The Cb, Cr bytes of pixels 0-7 and 8-15, in the order packing leaves them: the two sets' 64-bit
// quarters interleaved.
__attribute__((target("avx2"))) inline __m256i chromaBytes(__m256i low, __m256i high) {
  static_assert(kChromaOffset == (128 << 8) + 128);
  return _mm256_xor_si256(_mm256_packs_epi16(chromaWords(low), chromaWords(high)),
                          _mm256_set1_epi8(char(0x80)));
}

// 16 pixels' chroma in order, from pixels 0-7 and 8-15.
__attribute__((target("avx2"))) inline void writePixelChroma32(__m256i low, __m256i high, uint8_t* chroma) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(chroma),
                      _mm256_permute4x64_epi64(chromaBytes(low, high), 0xd8));
}

// The averages of eight 2x2 blocks (the pixels of columns 0-15 of both rows, in four registers) as
// pixels: blocks 0, 1, 4, 5 | 2, 3, 6, 7.
__attribute__((target("avx2"))) inline __m256i blockAverages(__m256i upperLow, __m256i lowerLow,
                                                             __m256i upperHigh, __m256i lowerHigh) {
  const __m256 low = _mm256_castsi256_ps(_mm256_avg_epu8(upperLow, lowerLow));
  const __m256 high = _mm256_castsi256_ps(_mm256_avg_epu8(upperHigh, lowerHigh));
  return _mm256_avg_epu8(_mm256_castps_si256(_mm256_shuffle_ps(low, high, 0x88)),
                         _mm256_castps_si256(_mm256_shuffle_ps(low, high, 0xdd)));
}

// 32 pixels of each row at a time; the rest on the portable path, which gives the same bytes.
__attribute__((target("avx2"))) void writeAvx2(const uint8_t* upper, const uint8_t* lower, uint8_t* lumaUpper,
                                               uint8_t* lumaLower, uint8_t* chroma, int width) {
  // Dword order after packing across lanes: 0, 4, 1, 5, ... restores pixel order.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const Pixels32 up = load32(upper + x * 4), down = load32(lower + x * 4);
    writeLuma32<Into::frame>(up, lumaUpper + x, order);
    if (lumaLower) writeLuma32<Into::frame>(down, lumaLower + x, order);
    const __m256i bytes = chromaBytes(blockAverages(up.q0, down.q0, up.q1, down.q1),
                                      blockAverages(up.q2, down.q2, up.q3, down.q3));
    store32<Into::frame>(chroma + x, _mm256_permutevar8x32_epi32(bytes, order));
  }
  writePortable(upper, lower, lumaUpper, lumaLower, chroma, x, width);
}

// 32 pixels at a time; the rest on the portable path, which gives the same bytes.
__attribute__((target("avx2"))) void writeYCbCrAvx2(const uint8_t* bgra, const uint8_t* ahead,
                                                    uint8_t* lumaRow, uint8_t* chroma, int width) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    if (ahead) {
      _mm_prefetch(reinterpret_cast<const char*>(ahead + x * 4), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(ahead + x * 4 + 64), _MM_HINT_T0);
    }
    const Pixels32 pixels = load32(bgra + x * 4);
    writeLuma32<Into::keptRow>(pixels, lumaRow + x, order);
    writePixelChroma32(pixels.q0, pixels.q1, chroma + x * 2);
    writePixelChroma32(pixels.q2, pixels.q3, chroma + x * 2 + 32);
  }
  writeYCbCrPortable(bgra, lumaRow, chroma, x, width);
}

// 16 pixels at a time: the even bytes of 32 are the luma, the odd ones the chroma.
__attribute__((target("avx2"))) void splitYuy2Avx2(const uint8_t* yuy2, const uint8_t* ahead, uint8_t* luma,
                                                   uint8_t* chroma, int width) {
  const __m256i evenThenOdd = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4,
                                               6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    if (ahead && x % 32 == 0) _mm_prefetch(reinterpret_cast<const char*>(ahead + x * 2), _MM_HINT_T0);
    const __m256i samples = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(yuy2 + x * 2));
    const __m256i split = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(samples, evenThenOdd), 0xd8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + x), _mm256_castsi256_si128(split));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chroma + x), _mm256_extracti128_si256(split, 1));
  }
  splitYuy2Portable(yuy2, luma, chroma, x, width);
}

// 16 samples, as words, into video range.
__attribute__((target("avx2"))) inline __m256i videoLumaWords(__m256i full) {
  return _mm256_add_epi16(_mm256_mulhrs_epi16(full, _mm256_set1_epi16(kFullLumaScale)),
                          _mm256_set1_epi16(16));
}
__attribute__((target("avx2"))) inline __m256i videoChromaWords(__m256i full) {
  const __m256i centre = _mm256_set1_epi16(128);
  return _mm256_add_epi16(
      _mm256_mulhrs_epi16(_mm256_sub_epi16(full, centre), _mm256_set1_epi16(kFullChromaScale)), centre);
}

// 32 bytes at a time, mapped into video range by one of the above where full range (unpacking into
// words and packing them back both work within 128-bit lanes, so bytes keep their places), else
// copied; returns the first byte left.
template <Into into, __m256i (*toVideo)(__m256i)>
__attribute__((target("avx2"))) int writePlaneAvx2(const uint8_t* samples, uint8_t* out, int bytes,
                                                   bool fullRange) {
  const __m256i zero = _mm256_setzero_si256();
  int x = 0;
  for (; x + 32 <= bytes; x += 32) {
    const __m256i loaded = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + x));
    store32<into>(out + x, fullRange ? _mm256_packus_epi16(toVideo(_mm256_unpacklo_epi8(loaded, zero)),
                                                           toVideo(_mm256_unpackhi_epi8(loaded, zero)))
                                     : loaded);
  }
  return x;
}

template <Into into>
void writePlaneRow(const uint8_t* samples, uint8_t* out, int bytes, Nv12Plane plane, bool fullRange) {
  const bool luma = plane == Nv12Plane::luma;
  int x = 0;
  if (vectorPath() != VectorPath::portable)
    x = (luma ? writePlaneAvx2<into, videoLumaWords>
              : writePlaneAvx2<into, videoChromaWords>)(samples, out, bytes, fullRange);
  for (; x < bytes; ++x)
    out[x] = !fullRange ? samples[x] : luma ? videoLuma(samples[x]) : videoChroma(samples[x]);
}

#ifndef __clang__
#pragma GCC diagnostic push
// GCC 12 takes the undefined vectors its AVX-512 intrinsics start from for uninitialised values.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Indices for a two-register byte permutation taking the second byte of each of 32 32-bit lanes, in
// order (the upper half repeats the lower).
constexpr std::array<uint8_t, 64> laneSecondBytes() {
  std::array<uint8_t, 64> indices{};
  for (int i = 0; i < 64; ++i) indices[size_t(i)] = uint8_t(i % 32 * 4 + 1);
  return indices;
}

// 64 32-bit lanes (64 pixels, or a result for each) in four registers. Named registers, not an array:
// GCC keeps an array of vectors on the stack, and reloading a 64-byte vector stored in two halves
// stalls on store forwarding.
struct Lanes64 {
  __m512i q0, q1, q2, q3;
};

VELT_AVX512 inline Lanes64 load64(const uint8_t* pixels) {
  return {_mm512_loadu_si512(pixels), _mm512_loadu_si512(pixels + 64), _mm512_loadu_si512(pixels + 128),
          _mm512_loadu_si512(pixels + 192)};
}

// Byte `indices` picks of 64 32-bit lanes, in order: 64 samples.
template <Into into>
VELT_AVX512 inline void storeLaneBytes(const Lanes64& lanes, __m512i indices, uint8_t* out) {
  const __m512i low = _mm512_permutex2var_epi8(lanes.q0, indices, lanes.q1);
  const __m512i high = _mm512_permutex2var_epi8(lanes.q2, indices, lanes.q3);
  store64<into>(out, _mm512_shuffle_i64x2(low, high, 0x44));
}

// Luma of 16 pixels in 256ths as 32-bit lanes, the sample in each lane's second byte (the sums
// never reach 2^16). Signed pixels as in lumaWords, but summed exactly in 32 bits by one dot product.
VELT_AVX512 inline __m512i lumaLanes(__m512i pixels) {
  const __m512i weights = _mm512_set1_epi32(kYB | kYG << 8 | kYR << 16);
  const int offset = kLumaOffset + 128 * (kYB + kYG + kYR);
  return _mm512_dpbusd_epi32(_mm512_set1_epi32(offset), weights,
                             _mm512_xor_si512(pixels, _mm512_set1_epi8(char(0x80))));
}

// 64 luma samples from 64 pixels.
template <Into into>
VELT_AVX512 inline void writeLuma64(const Lanes64& pixels, uint8_t* luma) {
  static constexpr std::array<uint8_t, 64> kSecondBytes = laneSecondBytes();
  storeLaneBytes<into>(
      {lumaLanes(pixels.q0), lumaLanes(pixels.q1), lumaLanes(pixels.q2), lumaLanes(pixels.q3)},
      _mm512_loadu_si512(kSecondBytes.data()), luma);
}

// The chroma of 16 pixels, each standing for a 2x2 block of itself, as 32-bit lanes holding Cb in
// their first byte and Cr in their second: each sum with its offset is exact in 32 bits, its sample
// in its second byte.
VELT_AVX512 inline __m512i chromaLanes(__m512i pixels) {
  const __m512i offset = _mm512_set1_epi32(kChromaOffset);
  const __m512i cb = _mm512_dpbusd_epi32(offset, pixels, _mm512_set1_epi32(laneBytes(kUB, kUG, kUR, 0)));
  const __m512i cr = _mm512_dpbusd_epi32(offset, pixels, _mm512_set1_epi32(laneBytes(kVB, kVG, kVR, 0)));
  return _mm512_mask_blend_epi8(0x2222222222222222, _mm512_srli_epi32(cb, 8), cr);
}

// Indices for a two-register word permutation taking the first word of each of 32 32-bit lanes.
constexpr std::array<uint16_t, 32> laneFirstWords() {
  std::array<uint16_t, 32> indices{};
  for (int i = 0; i < 32; ++i) indices[size_t(i)] = uint16_t(i * 2);
  return indices;
}

// The Cb, Cr bytes of 32 pixels in order, from pixels 0-15 and 16-31.
VELT_AVX512 inline __m512i chromaBytes(__m512i low, __m512i high, __m512i firstWords) {
  return _mm512_permutex2var_epi16(chromaLanes(low), firstWords, chromaLanes(high));
}

// The averages of 16 2x2 blocks (the pixels of columns 0-31 of both rows, in four registers) as pixels,
// in order.
VELT_AVX512 inline __m512i blockAverages(__m512i upperLow, __m512i lowerLow, __m512i upperHigh,
                                         __m512i lowerHigh) {
  const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odds = _mm512_add_epi32(evens, _mm512_set1_epi32(1));
  const __m512i low = _mm512_avg_epu8(upperLow, lowerLow), high = _mm512_avg_epu8(upperHigh, lowerHigh);
  return _mm512_avg_epu8(_mm512_permutex2var_epi32(low, evens, high),
                         _mm512_permutex2var_epi32(low, odds, high));
}

// 64 pixels of each row at a time; the rest on the portable path, which gives the same bytes.
VELT_AVX512 void writeAvx512(const uint8_t* upper, const uint8_t* lower, uint8_t* lumaUpper,
                             uint8_t* lumaLower, uint8_t* chroma, int width) {
  static constexpr std::array<uint16_t, 32> kFirstWords = laneFirstWords();
  const __m512i firstWords = _mm512_loadu_si512(kFirstWords.data());
  int x = 0;
  for (; x + 64 <= width; x += 64) {
    const Lanes64 up = load64(upper + x * 4), down = load64(lower + x * 4);
    writeLuma64<Into::frame>(up, lumaUpper + x);
    if (lumaLower) writeLuma64<Into::frame>(down, lumaLower + x);
    store64<Into::frame>(chroma + x, chromaBytes(blockAverages(up.q0, down.q0, up.q1, down.q1),
                                                 blockAverages(up.q2, down.q2, up.q3, down.q3), firstWords));
  }
  writePortable(upper, lower, lumaUpper, lumaLower, chroma, x, width);
}

// 64 pixels at a time; the rest on the portable path, which gives the same bytes.
VELT_AVX512 void writeYCbCrAvx512(const uint8_t* bgra, const uint8_t* ahead, uint8_t* lumaRow,
                                  uint8_t* chroma, int width) {
  static constexpr std::array<uint16_t, 32> kFirstWords = laneFirstWords();
  const __m512i firstWords = _mm512_loadu_si512(kFirstWords.data());
  int x = 0;
  for (; x + 64 <= width; x += 64) {
    if (ahead)
      for (int line = 0; line < 4; ++line)
        _mm_prefetch(reinterpret_cast<const char*>(ahead + x * 4 + line * 64), _MM_HINT_T0);
    const Lanes64 pixels = load64(bgra + x * 4);
    writeLuma64<Into::keptRow>(pixels, lumaRow + x);
    store64<Into::keptRow>(chroma + x * 2, chromaBytes(pixels.q0, pixels.q1, firstWords));
    store64<Into::keptRow>(chroma + x * 2 + 64, chromaBytes(pixels.q2, pixels.q3, firstWords));
  }
  writeYCbCrPortable(bgra, lumaRow, chroma, x, width);
}

#ifndef __clang__
#pragma GCC diagnostic pop
#endif

}  // namespace

void writeNv12RowPair(const uint8_t* upper, const uint8_t* lower, uint8_t* lumaUpper, uint8_t* lumaLower,
                      uint8_t* chroma, int width) {
  switch (vectorPath()) {
    case VectorPath::avx512:
      return writeAvx512(upper, lower, lumaUpper, lumaLower, chroma, width);
    case VectorPath::avx2:
      return writeAvx2(upper, lower, lumaUpper, lumaLower, chroma, width);
    case VectorPath::portable:
      return writePortable(upper, lower, lumaUpper, lumaLower, chroma, 0, width);
  }
}

void writeYCbCrRow(const uint8_t* bgra, const uint8_t* ahead, uint8_t* luma, uint8_t* chroma, int width) {
  switch (vectorPath()) {
    case VectorPath::avx512:
      return writeYCbCrAvx512(bgra, ahead, luma, chroma, width);
    case VectorPath::avx2:
      return writeYCbCrAvx2(bgra, ahead, luma, chroma, width);
    case VectorPath::portable:
      return writeYCbCrPortable(bgra, luma, chroma, 0, width);
  }
}

// The AVX2 kernels serve the AVX-512 path too: a shuffle or two per 16 pixels leave nothing to gain.
void splitYuy2Row(const uint8_t* yuy2, const uint8_t* ahead, uint8_t* luma, uint8_t* chroma, int width) {
  if (vectorPath() == VectorPath::portable) return splitYuy2Portable(yuy2, luma, chroma, 0, width);
  splitYuy2Avx2(yuy2, ahead, luma, chroma, width);
}

void writeNv12PlaneRow(const uint8_t* samples, uint8_t* out, int bytes, Nv12Plane plane, bool fullRange,
                       Into into) {
  (into == Into::frame ? writePlaneRow<Into::frame> : writePlaneRow<Into::keptRow>)(samples, out, bytes,
                                                                                    plane, fullRange);
}

Nv12Sample nv12Sample(uint32_t bgra) {
  const uint8_t pixel[4] = {uint8_t(bgra), uint8_t(bgra >> 8), uint8_t(bgra >> 16), uint8_t(bgra >> 24)};
  uint8_t chroma[2];
  writeChroma(pixel, chroma);
  return {luma(pixel), chroma[0], chroma[1]};
}

}  // namespace velt::platform
