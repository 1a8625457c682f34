// Fixed point throughout, in 16-bit words as the vector path computes them: the row below in 256ths of
// a level (luma) or 64ths (chroma, whose four pixels are summed), what a pixel leaves of it as
// (255 - alpha) * 257 so that a high multiply divides by 255, and what it adds pre-rounded.
#include "platform-linux/imaging/Nv12Over.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "platform-linux/imaging/FrameStores.h"
#include "platform-linux/imaging/VectorPath.h"

namespace velt::platform {
namespace {

constexpr int kGroup = 64;
constexpr size_t kOverGroupBytes = 256;
// An over-form group, four bytes a pixel as BGRA is (it is read cold every frame): the luma each
// pixel adds (words, even pixels' 32 then odd ones'), what each leaves of what is below (bytes, in
// pixel order), and the chroma each sample of the row's pair adds (words: the upper row holds Cb, the
// lower Cr). The AVX2 path takes a group in halves of 32 pixels, each reading half of every part.
constexpr size_t kLumaAdded = 0, kChromaAdded = 96;  // words
constexpr size_t kLeftBytes = 128;

int groups(int width) { return (width + kGroup - 1) / kGroup; }

// Pixel x's word among a group's 32-word halves of even and odd pixels.
size_t pixelWord(int x) { return size_t(x % 2 * 32 + x % kGroup / 2); }

uint16_t word(const uint8_t* group, size_t index) {
  uint16_t value;
  std::memcpy(&value, group + index * 2, 2);
  return value;
}

void setWord(uint8_t* group, size_t index, int value) {
  const auto word = uint16_t(value);
  std::memcpy(group + index * 2, &word, 2);
}

// BT.601 video range's weights of B, G, R and alpha (for the offsets) over 255, in 2^15ths: what a
// premultiplied pixel adds, a multiply-add of its channels away. Luma is then rounded to 256ths with
// the blend's final half level in it; a chroma sample's sum of four pixels to 64ths (a quarter of each
// counts, in 256ths) likewise.
constexpr int16_t kLumaWeights[4] = {3208, 16519, 8414, 2056};
constexpr int16_t kCbWeights[4] = {14392, -9535, -4857, 16448};
constexpr int16_t kCrWeights[4] = {-2340, -12052, 14392, 16448};
constexpr int kLumaRounding = 64 + (128 << 7), kChromaRounding = 256 + (128 << 9);

int weighed(const uint8_t* pixel, const int16_t* weights) {
  return pixel[0] * weights[0] + pixel[1] * weights[1] + pixel[2] * weights[2] + pixel[3] * weights[3];
}

// Colours past their alpha add no less than nothing.
int chromaWeighed(const uint8_t* pixel, const int16_t* weights) {
  return std::max(0, weighed(pixel, weights));
}

// Pixels from x in pairs up to end, the last repeated past width.
void writeOverPortable(const uint8_t* upper, const uint8_t* lower, int width, uint8_t* overUpper,
                       uint8_t* overLower, int x, int end) {
  for (; x < end; x += 2) {
    const size_t group = size_t(x / kGroup) * kOverGroupBytes;
    int cb = kChromaRounding, cr = kChromaRounding;
    for (const uint8_t* row : {upper, lower}) {
      uint8_t* over = row == upper ? overUpper : overLower;
      for (const int k : {0, 1}) {
        const uint8_t* pixel = row + std::min(x + k, width - 1) * 4;
        cb += chromaWeighed(pixel, kCbWeights);
        cr += chromaWeighed(pixel, kCrWeights);
        setWord(over + group, kLumaAdded + pixelWord(x + k),
                (weighed(pixel, kLumaWeights) + kLumaRounding) >> 7);
        over[group + kLeftBytes + size_t((x + k) % kGroup)] = uint8_t(255 - pixel[3]);
      }
    }
    setWord(overUpper + group, kChromaAdded + size_t(x % kGroup / 2), cb >> 9);
    setWord(overLower + group, kChromaAdded + size_t(x % kGroup / 2), cr >> 9);
  }
}

uint32_t mulhi(uint32_t a, uint32_t b) { return a * b >> 16; }

// A row below's weights: luma's sum to 65535 (their products are in 256ths), chroma's to 16383 (64ths).
struct Weights {
  uint32_t luma[2];
  uint32_t chroma[2];
};
Weights weights(int fraction) {
  const auto f = uint32_t(fraction);
  return {{65535 - 2 * f, 2 * f}, {16383 - f / 2, f / 2}};
}

uint32_t below(const uint8_t* const rows[2], size_t index, const uint32_t w[2]) {
  return mulhi(uint32_t(rows[0][index]) << 8, w[0]) + mulhi(uint32_t(rows[1][index]) << 8, w[1]);
}

// What pixel x leaves of what is below, times 257 so that a high multiply divides by 255.
uint32_t leftOf(const uint8_t* group, int x) { return group[kLeftBytes + size_t(x % kGroup)] * 257u; }

uint8_t levelOf(uint32_t sum) { return uint8_t(std::min<uint32_t>(sum, 65535) >> 8); }

void blendLumaPortable(const Nv12RowBelow& row, const uint8_t* over, uint8_t* luma, int begin, int width) {
  const Weights w = weights(row.fraction);
  for (int x = begin; x < width; ++x) {
    const uint8_t* group = over + size_t(x / kGroup) * kOverGroupBytes;
    const uint32_t left = leftOf(group, x);
    luma[x] =
        levelOf(mulhi(below(row.luma, size_t(x), w.luma), left) + word(group, kLumaAdded + pixelWord(x)));
  }
}

// Channel's sum over the sample's two pixels in row (the rows' pixels past the end repeat the last).
uint32_t chromaBelowLeft(const Nv12RowBelow& row, const uint8_t* over, int sample, int channel) {
  const Weights w = weights(row.fraction);
  uint32_t sum = 0;
  for (const int x : {sample * 2, sample * 2 + 1}) {
    const uint8_t* group = over + size_t(x / kGroup) * kOverGroupBytes;
    sum += mulhi(below(row.pixelChroma, pixelChromaByte(x, channel), w.chroma), leftOf(group, x));
  }
  return sum;
}

void blendChromaPortable(const Nv12RowBelow& upper, const Nv12RowBelow& lower, const uint8_t* overUpper,
                         const uint8_t* overLower, uint8_t* chroma, int begin, int samples) {
  for (int j = begin; j < samples; ++j) {
    const size_t group = size_t(j * 2 / kGroup) * kOverGroupBytes, index = size_t(j % (kGroup / 2));
    for (const int channel : {0, 1}) {
      const uint32_t added = word((channel ? overLower : overUpper) + group, kChromaAdded + index);
      chroma[j * 2 + channel] = levelOf(chromaBelowLeft(upper, overUpper, j, channel) +
                                        chromaBelowLeft(lower, overLower, j, channel) + added);
    }
  }
}

// A channel's chroma samples below, weighed together: in 256ths of a level.
uint32_t samplesBelow(const ChromaTaps& taps, size_t index) {
  uint32_t sum = 0;
  for (size_t k = 0; k < taps.count; ++k) sum += mulhi(uint32_t(taps.rows[k][index]) << 8, taps.weights[k]);
  return sum;
}

// Each block leaves what its upper left pixel does.
void blendAlikeChromaPortable(const ChromaTaps& taps, const uint8_t* overUpper, const uint8_t* overLower,
                              uint8_t* chroma, int begin, int samples) {
  for (int j = begin; j < samples; ++j) {
    const size_t group = size_t(j * 2 / kGroup) * kOverGroupBytes, index = size_t(j % (kGroup / 2));
    const uint32_t left = leftOf(overUpper + group, j * 2);
    for (const int channel : {0, 1}) {
      const uint32_t added = word((channel ? overLower : overUpper) + group, kChromaAdded + index);
      chroma[j * 2 + channel] = levelOf(mulhi(samplesBelow(taps, size_t(j * 2 + channel)), left) + added);
    }
  }
}

// Every transparent group: it adds nothing but the final rounding, and leaves everything.
struct TransparentGroup {
  alignas(64) uint8_t bytes[kOverGroupBytes];
  TransparentGroup() {
    for (size_t word = 0; word < 64; ++word) setWord(bytes, kLumaAdded + word, 128);
    std::memset(bytes + kLeftBytes, 255, 64);
    for (size_t word = 0; word < 32; ++word) setWord(bytes, kChromaAdded + word, 128);
  }
};
const TransparentGroup kTransparentGroup;

// The group of row holding pixel x, where the vector paths read it.
const uint8_t* groupOf(const Nv12OverRow& row, int x) { return row.groups[x / kGroup]; }

// Brings the next pair's groups of pixel x into cache, those read from their own rows: the others were
// read before.
void fetchNextGroup(const Nv12OverPair& over, int x) {
  for (const Nv12OverRow* row : {&over.nextUpper, &over.nextLower}) {
    if (!row->own) continue;
    const uint8_t* group = row->own + size_t(x / kGroup) * kOverGroupBytes;
    if (groupOf(*row, x) != group) continue;
    for (size_t line = 0; line < kOverGroupBytes; line += 64)
      _mm_prefetch(reinterpret_cast<const char*>(group + line), _MM_HINT_T0);
  }
}

// A row below's 32 bytes from index on, as words of its even and odd bytes weighed.
struct WordPair {
  __m256i even, odd;
};
__attribute__((target("avx2"))) inline WordPair belowAvx2(const uint8_t* const rows[2], size_t index,
                                                          __m256i w0, __m256i w1) {
  const __m256i high = _mm256_set1_epi16(short(0xff00));
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[0] + index));
  const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[1] + index));
  return {_mm256_add_epi16(_mm256_mulhi_epu16(_mm256_slli_epi16(first, 8), w0),
                           _mm256_mulhi_epu16(_mm256_slli_epi16(second, 8), w1)),
          _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_and_si256(first, high), w0),
                           _mm256_mulhi_epu16(_mm256_and_si256(second, high), w1))};
}

// 16 words of an over-form group: from word `word` of half `half`'s.
__attribute__((target("avx2"))) inline __m256i overWords(const uint8_t* group, size_t word, size_t half) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(group + (word + half * 16) * 2));
}

// 32 bytes from words whose high bytes are the even and the odd bytes' levels.
__attribute__((target("avx2"))) inline __m256i levelBytes(__m256i even, __m256i odd) {
  return _mm256_or_si256(_mm256_srli_epi16(even, 8), _mm256_and_si256(odd, _mm256_set1_epi16(short(0xff00))));
}

// What a row's 32 pixels from x (half `half` of their group) leave, times 257 (each byte twice), as
// words of the even and the odd pixels.
__attribute__((target("avx2"))) inline WordPair leftAvx2(const uint8_t* group, size_t half) {
  const __m256i bytes = _mm256_load_si256(reinterpret_cast<const __m256i*>(group + kLeftBytes + half * 32));
  const __m256i even = _mm256_setr_epi8(0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14, 0, 0, 2, 2, 4,
                                        4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14);
  return {_mm256_shuffle_epi8(bytes, even),
          _mm256_shuffle_epi8(bytes, _mm256_add_epi8(even, _mm256_set1_epi8(1)))};
}

// The luma of 32 pixels from x, half `half` of their group.
__attribute__((target("avx2"))) inline __m256i lumaAvx2(const Nv12RowBelow& row, const Weights& w,
                                                        const uint8_t* group, int x, size_t half,
                                                        const WordPair& left) {
  const WordPair b = belowAvx2(row.luma, size_t(x), _mm256_set1_epi16(short(w.luma[0])),
                               _mm256_set1_epi16(short(w.luma[1])));
  return levelBytes(
      _mm256_adds_epu16(_mm256_mulhi_epu16(b.even, left.even), overWords(group, kLumaAdded, half)),
      _mm256_adds_epu16(_mm256_mulhi_epu16(b.odd, left.odd), overWords(group, kLumaAdded + 32, half)));
}

// Adds a row's Cb and Cr of 16 samples (32 pixels from x), each pixel's weighed by what it leaves.
__attribute__((target("avx2"))) inline void addChromaAvx2(const Nv12RowBelow& row, const Weights& w, int x,
                                                          const WordPair& left, __m256i& cb, __m256i& cr) {
  const __m256i w0 = _mm256_set1_epi16(short(w.chroma[0])), w1 = _mm256_set1_epi16(short(w.chroma[1]));
  for (const int parity : {0, 1}) {
    const WordPair b = belowAvx2(row.pixelChroma, pixelChromaByte(x + parity, 0), w0, w1);
    const __m256i leaves = parity ? left.odd : left.even;
    cb = _mm256_add_epi16(cb, _mm256_mulhi_epu16(b.even, leaves));
    cr = _mm256_add_epi16(cr, _mm256_mulhi_epu16(b.odd, leaves));
  }
}

// A row pair's Cb and Cr of 16 samples (32 pixels from x) from the chroma samples below, each block's
// weighed by what its upper left pixel leaves (leftEven: the upper row's even pixels').
__attribute__((target("avx2"))) inline void alikeChromaAvx2(const ChromaTaps& taps, int x, __m256i leftEven,
                                                            __m256i& cb, __m256i& cr) {
  const __m256i high = _mm256_set1_epi16(short(0xff00));
  __m256i cbBelow = _mm256_setzero_si256(), crBelow = cbBelow;
  for (size_t k = 0; k < taps.count; ++k) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(taps.rows[k] + x));
    const __m256i weight = _mm256_set1_epi16(short(taps.weights[k]));
    cbBelow = _mm256_add_epi16(cbBelow, _mm256_mulhi_epu16(_mm256_slli_epi16(bytes, 8), weight));
    crBelow = _mm256_add_epi16(crBelow, _mm256_mulhi_epu16(_mm256_and_si256(bytes, high), weight));
  }
  cb = _mm256_mulhi_epu16(cbBelow, leftEven);
  cr = _mm256_mulhi_epu16(crBelow, leftEven);
}

// From x, a multiple of 32, to width; the chroma from the samples taps weighs where alike. The taps are
// copied: the stores could otherwise alias them, and they would be read again for every block.
template <bool alike>
__attribute__((target("avx2"))) void blendAvx2(const Nv12RowBelow& upper, const Nv12RowBelow& lower,
                                               const ChromaTaps* shared, const Nv12OverPair& over,
                                               uint8_t* lumaUpper, uint8_t* lumaLower, uint8_t* chroma, int x,
                                               int width) {
  const Weights wu = weights(upper.fraction), wl = weights(lower.fraction);
  const ChromaTaps taps = alike ? *shared : ChromaTaps{};
  for (; x + 32 <= width; x += 32) {
    const uint8_t* groupUpper = groupOf(over.upper, x);
    const uint8_t* groupLower = groupOf(over.lower, x);
    const size_t half = size_t(x % kGroup / 32);
    if (half == 0) fetchNextGroup(over, x);
    const WordPair leftUpper = leftAvx2(groupUpper, half), leftLower = leftAvx2(groupLower, half);
    store32<Into::frame>(lumaUpper + x, lumaAvx2(upper, wu, groupUpper, x, half, leftUpper));
    store32<Into::frame>(lumaLower + x, lumaAvx2(lower, wl, groupLower, x, half, leftLower));
    __m256i cb = _mm256_setzero_si256(), cr = cb;
    if constexpr (alike) {
      alikeChromaAvx2(taps, x, leftUpper.even, cb, cr);
    } else {
      addChromaAvx2(upper, wu, x, leftUpper, cb, cr);
      addChromaAvx2(lower, wl, x, leftLower, cb, cr);
    }
    store32<Into::frame>(chroma + x,
                         levelBytes(_mm256_adds_epu16(cb, overWords(groupUpper, kChromaAdded, half)),
                                    _mm256_adds_epu16(cr, overWords(groupLower, kChromaAdded, half))));
  }
  blendLumaPortable(upper, over.upper.own, lumaUpper, x, width);
  blendLumaPortable(lower, over.lower.own, lumaLower, x, width);
  if constexpr (alike)
    blendAlikeChromaPortable(taps, over.upper.own, over.lower.own, chroma, x / 2, (width + 1) / 2);
  else
    blendChromaPortable(upper, lower, over.upper.own, over.lower.own, chroma, x / 2, (width + 1) / 2);
}

// 32-bit values of 16 pixels in order: pixels 0-7, then 8-15.
struct SixteenValues {
  __m256i first, second;
};

// Eight pixels' weighed channels (see weighed); unpacking and adding pairs both work within 128-bit
// lanes, so pixels keep their places.
__attribute__((target("avx2"))) inline __m256i weighedAvx2(__m256i pixels, __m256i weights) {
  const __m256i zero = _mm256_setzero_si256();
  return _mm256_hadd_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi8(pixels, zero), weights),
                           _mm256_madd_epi16(_mm256_unpackhi_epi8(pixels, zero), weights));
}

__attribute__((target("avx2"))) inline SixteenValues weighedAvx2(const __m256i pixels[2],
                                                                 const int16_t* weights) {
  const __m256i w =
      _mm256_set1_epi64x(int64_t(uint16_t(weights[0])) | int64_t(uint16_t(weights[1])) << 16 |
                         int64_t(uint16_t(weights[2])) << 32 | int64_t(uint16_t(weights[3])) << 48);
  return {weighedAvx2(pixels[0], w), weighedAvx2(pixels[1], w)};
}

// 16 pixels' 255 - alpha, in order.
__attribute__((target("avx2"))) inline __m128i leftBytesAvx2(const __m256i pixels[2]) {
  const __m256i ones = _mm256_set1_epi32(255);
  const __m256i words = _mm256_packus_epi32(_mm256_xor_si256(_mm256_srli_epi32(pixels[0], 24), ones),
                                            _mm256_xor_si256(_mm256_srli_epi32(pixels[1], 24), ones));
  const __m256i ordered = _mm256_permute4x64_epi64(words, 0xd8);
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(ordered, ordered), 0x08));
}

// 16 pixels' words from their 32-bit values, even pixels' eight then odd ones'.
__attribute__((target("avx2"))) inline __m256i evenThenOdd(const SixteenValues& values) {
  // Packing leaves pixels 0-3, 8-11 in the low lane and 4-7, 12-15 in the high one.
  const __m256i pairs = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 4, 5, 8,
                                         9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
  const __m256i packed = _mm256_shuffle_epi8(_mm256_packus_epi32(values.first, values.second), pairs);
  return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Two pixels' chroma sums, each no less than nothing.
__attribute__((target("avx2"))) inline __m256i both(__m256i a, __m256i b) {
  const __m256i zero = _mm256_setzero_si256();
  return _mm256_add_epi32(_mm256_max_epi32(a, zero), _mm256_max_epi32(b, zero));
}

// 8 chroma samples' words from their pixels' sums in two rows of 16: adding pairs gives samples 0, 1,
// 4, 5 in the low lane and 2, 3, 6, 7 in the high one.
__attribute__((target("avx2"))) inline __m128i chromaAddedAvx2(const SixteenValues& upper,
                                                               const SixteenValues& lower) {
  const __m256i samples = _mm256_srli_epi32(
      _mm256_add_epi32(_mm256_hadd_epi32(both(upper.first, lower.first), both(upper.second, lower.second)),
                       _mm256_set1_epi32(kChromaRounding)),
      9);
  const __m256i packed = _mm256_packus_epi32(samples, samples);
  return _mm256_castsi256_si128(
      _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0)));
}

__attribute__((target("avx2"))) inline void storeHalves(uint8_t* group, size_t evenWord, size_t oddWord,
                                                        __m256i words) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(group + evenWord * 2), _mm256_castsi256_si128(words));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(group + oddWord * 2), _mm256_extracti128_si256(words, 1));
}

__attribute__((target("avx2"))) inline __m256i load32(const uint8_t* bytes) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
}

// One row's luma added and what it leaves, for 16 pixels from x.
__attribute__((target("avx2"))) inline void writeLumaLeftAvx2(const __m256i pixels[2], uint8_t* group,
                                                              int x) {
  const size_t word = size_t(x % kGroup / 2);  // the block's first among each 32 words
  const SixteenValues luma = weighedAvx2(pixels, kLumaWeights);
  const __m256i rounding = _mm256_set1_epi32(kLumaRounding);
  storeHalves(group, kLumaAdded + word, kLumaAdded + 32 + word,
              evenThenOdd({_mm256_srli_epi32(_mm256_add_epi32(luma.first, rounding), 7),
                           _mm256_srli_epi32(_mm256_add_epi32(luma.second, rounding), 7)}));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(group + kLeftBytes + size_t(x % kGroup)),
                   leftBytesAvx2(pixels));
}

// Blocks of 16 pixels within width, as writeOverPortable; returns the first pixel left.
__attribute__((target("avx2"))) int writeOverAvx2(const uint8_t* upper, const uint8_t* lower, int width,
                                                  uint8_t* overUpper, uint8_t* overLower) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const size_t group = size_t(x / kGroup) * kOverGroupBytes;
    const __m256i top[2] = {load32(upper + x * 4), load32(upper + x * 4 + 32)};
    const __m256i bottom[2] = {load32(lower + x * 4), load32(lower + x * 4 + 32)};
    writeLumaLeftAvx2(top, overUpper + group, x);
    writeLumaLeftAvx2(bottom, overLower + group, x);
    const size_t sample = size_t(x % kGroup / 2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(overUpper + group + (kChromaAdded + sample) * 2),
                     chromaAddedAvx2(weighedAvx2(top, kCbWeights), weighedAvx2(bottom, kCbWeights)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(overLower + group + (kChromaAdded + sample) * 2),
                     chromaAddedAvx2(weighedAvx2(top, kCrWeights), weighedAvx2(bottom, kCrWeights)));
  }
  return x;
}

#ifndef __clang__
#pragma GCC diagnostic push
// GCC 12 takes the undefined vectors its AVX-512 intrinsics start from for uninitialised values.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The same, a whole group at a time.
struct WordPair512 {
  __m512i even, odd;
};
VELT_AVX512 inline WordPair512 belowAvx512(const uint8_t* const rows[2], size_t index, __m512i w0,
                                           __m512i w1) {
  const __m512i high = _mm512_set1_epi16(short(0xff00));
  const __m512i first = _mm512_loadu_si512(rows[0] + index);
  const __m512i second = _mm512_loadu_si512(rows[1] + index);
  return {_mm512_add_epi16(_mm512_mulhi_epu16(_mm512_slli_epi16(first, 8), w0),
                           _mm512_mulhi_epu16(_mm512_slli_epi16(second, 8), w1)),
          _mm512_add_epi16(_mm512_mulhi_epu16(_mm512_and_si512(first, high), w0),
                           _mm512_mulhi_epu16(_mm512_and_si512(second, high), w1))};
}

VELT_AVX512 inline __m512i overWords(const uint8_t* group, size_t word) {
  return _mm512_load_si512(group + word * 2);
}

VELT_AVX512 inline __m512i levelBytes(__m512i even, __m512i odd) {
  return _mm512_or_si512(_mm512_srli_epi16(even, 8), _mm512_and_si512(odd, _mm512_set1_epi16(short(0xff00))));
}

VELT_AVX512 inline WordPair512 leftAvx512(const uint8_t* group) {
  const __m512i bytes = _mm512_load_si512(group + kLeftBytes);
  const __m512i even = _mm512_set4_epi32(0x0e0e0c0c, 0x0a0a0808, 0x06060404, 0x02020000);
  return {_mm512_shuffle_epi8(bytes, even),
          _mm512_shuffle_epi8(bytes, _mm512_add_epi8(even, _mm512_set1_epi8(1)))};
}

VELT_AVX512 inline __m512i lumaAvx512(const Nv12RowBelow& row, const Weights& w, const uint8_t* group, int x,
                                      const WordPair512& left) {
  const WordPair512 b = belowAvx512(row.luma, size_t(x), _mm512_set1_epi16(short(w.luma[0])),
                                    _mm512_set1_epi16(short(w.luma[1])));
  return levelBytes(
      _mm512_adds_epu16(_mm512_mulhi_epu16(b.even, left.even), overWords(group, kLumaAdded)),
      _mm512_adds_epu16(_mm512_mulhi_epu16(b.odd, left.odd), overWords(group, kLumaAdded + 32)));
}

VELT_AVX512 inline void addChromaAvx512(const Nv12RowBelow& row, const Weights& w, int x,
                                        const WordPair512& left, __m512i& cb, __m512i& cr) {
  const __m512i w0 = _mm512_set1_epi16(short(w.chroma[0])), w1 = _mm512_set1_epi16(short(w.chroma[1]));
  for (const int parity : {0, 1}) {
    const WordPair512 b = belowAvx512(row.pixelChroma, pixelChromaByte(x + parity, 0), w0, w1);
    const __m512i leaves = parity ? left.odd : left.even;
    cb = _mm512_add_epi16(cb, _mm512_mulhi_epu16(b.even, leaves));
    cr = _mm512_add_epi16(cr, _mm512_mulhi_epu16(b.odd, leaves));
  }
}

VELT_AVX512 inline void alikeChromaAvx512(const ChromaTaps& taps, int x, __m512i leftEven, __m512i& cb,
                                          __m512i& cr) {
  const __m512i high = _mm512_set1_epi16(short(0xff00));
  __m512i cbBelow = _mm512_setzero_si512(), crBelow = cbBelow;
  for (size_t k = 0; k < taps.count; ++k) {
    const __m512i bytes = _mm512_loadu_si512(taps.rows[k] + x);
    const __m512i weight = _mm512_set1_epi16(short(taps.weights[k]));
    cbBelow = _mm512_add_epi16(cbBelow, _mm512_mulhi_epu16(_mm512_slli_epi16(bytes, 8), weight));
    crBelow = _mm512_add_epi16(crBelow, _mm512_mulhi_epu16(_mm512_and_si512(bytes, high), weight));
  }
  cb = _mm512_mulhi_epu16(cbBelow, leftEven);
  cr = _mm512_mulhi_epu16(crBelow, leftEven);
}

template <bool alike>
VELT_AVX512 void blendAvx512(const Nv12RowBelow& upper, const Nv12RowBelow& lower, const ChromaTaps* shared,
                             const Nv12OverPair& over, uint8_t* lumaUpper, uint8_t* lumaLower,
                             uint8_t* chroma, int width) {
  const Weights wu = weights(upper.fraction), wl = weights(lower.fraction);
  const ChromaTaps taps = alike ? *shared : ChromaTaps{};
  int x = 0;
  for (; x + kGroup <= width; x += kGroup) {
    const uint8_t* groupUpper = groupOf(over.upper, x);
    const uint8_t* groupLower = groupOf(over.lower, x);
    fetchNextGroup(over, x);
    const WordPair512 leftUpper = leftAvx512(groupUpper), leftLower = leftAvx512(groupLower);
    store64<Into::frame>(lumaUpper + x, lumaAvx512(upper, wu, groupUpper, x, leftUpper));
    store64<Into::frame>(lumaLower + x, lumaAvx512(lower, wl, groupLower, x, leftLower));
    __m512i cb = _mm512_setzero_si512(), cr = cb;
    if constexpr (alike) {
      alikeChromaAvx512(taps, x, leftUpper.even, cb, cr);
    } else {
      addChromaAvx512(upper, wu, x, leftUpper, cb, cr);
      addChromaAvx512(lower, wl, x, leftLower, cb, cr);
    }
    store64<Into::frame>(chroma + x, levelBytes(_mm512_adds_epu16(cb, overWords(groupUpper, kChromaAdded)),
                                                _mm512_adds_epu16(cr, overWords(groupLower, kChromaAdded))));
  }
  blendAvx2<alike>(upper, lower, shared, over, lumaUpper, lumaLower, chroma, x, width);
}

#ifndef __clang__
#pragma GCC diagnostic pop
#endif

}  // namespace

size_t nv12OverRowBytes(int width) { return size_t(groups(width)) * kOverGroupBytes; }

size_t nv12OverGroups(int width) { return size_t(groups(width)); }

void findAlikeNv12OverGroups(const uint8_t* form, int width, size_t rows, const uint8_t** groups) {
  const auto hashOf = [](const uint8_t* group) {
    return std::hash<std::string_view>{}({reinterpret_cast<const char*>(group), kOverGroupBytes});
  };
  // Groups by the hash of their bytes; the transparent one first, so that every transparent group reads it.
  std::unordered_multimap<size_t, const uint8_t*> kept = {
      {hashOf(kTransparentGroup.bytes), kTransparentGroup.bytes}};
  for (size_t i = 0; i < rows * nv12OverGroups(width); ++i) {
    const uint8_t* group = form + i * kOverGroupBytes;
    const size_t hash = hashOf(group);
    const auto [begin, end] = kept.equal_range(hash);
    const auto alike = std::find_if(begin, end, [group](const auto& entry) {
      return std::memcmp(entry.second, group, kOverGroupBytes) == 0;
    });
    groups[i] = alike == end ? kept.emplace(hash, group)->second : alike->second;
  }
}

size_t pixelChromaRowBytes(int width) { return size_t(groups(width)) * kGroup * 2; }

size_t pixelChromaByte(int x, int channel) {
  return size_t(x / kGroup) * kGroup * 2 + pixelWord(x) * 2 + size_t(channel);
}

// A group's even pixels, then its odd ones, are the same 32 pairs in order.
void writePixelChromaOfPairs(const uint8_t* pairs, int width, uint8_t* pixelChroma) {
  const int pairCount = (width + 1) / 2;
  for (int group = 0; group < groups(width); ++group) {
    uint8_t* out = pixelChroma + size_t(group) * kGroup * 2;
    const int first = group * kGroup / 2, count = std::min(kGroup / 2, pairCount - first);
    std::memcpy(out, pairs + first * 2, size_t(count) * 2);
    // Pixels past the end repeat the last one.
    for (int k = count; k < kGroup / 2; ++k) std::memcpy(out + k * 2, pairs + (pairCount - 1) * 2, 2);
    std::memcpy(out + kGroup, out, kGroup);
  }
}

void writeNv12OverRowPair(const uint8_t* upper, const uint8_t* lower, int width, uint8_t* overUpper,
                          uint8_t* overLower) {
  const int x =
      vectorPath() == VectorPath::portable ? 0 : writeOverAvx2(upper, lower, width, overUpper, overLower);
  writeOverPortable(upper, lower, width, overUpper, overLower, x, groups(width) * kGroup);
}

bool blocksLeaveAlike(const uint8_t* upper, const uint8_t* lower, int width) {
  for (int x = 0; x < width; x += 2) {
    const int right = std::min(x + 1, width - 1);
    const uint8_t alpha = upper[x * 4 + 3];
    if (upper[right * 4 + 3] != alpha || lower[x * 4 + 3] != alpha || lower[right * 4 + 3] != alpha)
      return false;
  }
  return true;
}

void blendNv12OverRowPair(const Nv12RowBelow& upper, const Nv12RowBelow& lower, const Nv12OverPair& over,
                          uint8_t* lumaUpper, uint8_t* lumaLower, uint8_t* chroma, int width) {
  switch (vectorPath()) {
    case VectorPath::avx512:
      return blendAvx512<false>(upper, lower, nullptr, over, lumaUpper, lumaLower, chroma, width);
    case VectorPath::avx2:
      return blendAvx2<false>(upper, lower, nullptr, over, lumaUpper, lumaLower, chroma, 0, width);
    case VectorPath::portable:
      break;
  }
  blendLumaPortable(upper, over.upper.own, lumaUpper, 0, width);
  blendLumaPortable(lower, over.lower.own, lumaLower, 0, width);
  blendChromaPortable(upper, lower, over.upper.own, over.lower.own, chroma, 0, (width + 1) / 2);
}

void blendNv12OverRowPairOfAlikeBlocks(const Nv12RowBelow& upper, const Nv12RowBelow& lower,
                                       const ChromaTaps& taps, const Nv12OverPair& over, uint8_t* lumaUpper,
                                       uint8_t* lumaLower, uint8_t* chroma, int width) {
  switch (vectorPath()) {
    case VectorPath::avx512:
      return blendAvx512<true>(upper, lower, &taps, over, lumaUpper, lumaLower, chroma, width);
    case VectorPath::avx2:
      return blendAvx2<true>(upper, lower, &taps, over, lumaUpper, lumaLower, chroma, 0, width);
    case VectorPath::portable:
      break;
  }
  blendLumaPortable(upper, over.upper.own, lumaUpper, 0, width);
  blendLumaPortable(lower, over.lower.own, lumaLower, 0, width);
  blendAlikeChromaPortable(taps, over.upper.own, over.lower.own, chroma, 0, (width + 1) / 2);
}

}  // namespace velt::platform
