// Converting then resampling, rounding to a level after each step as BilinearScaler does for a source it
// enlarges: across, luma from 128ths and chroma from 256ths (its taps sum to 256); down, luma
// interpolated like BilinearScaler's rows and chroma from the sum of its (up to four) rows' 16-bit
// products with their weights (which sum to 2^16), each in 256ths of a level rounded down.
#include "platform-linux/imaging/Nv12Scaler.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "platform-linux/imaging/Nv12Rows.h"
#include "platform-linux/imaging/VectorPath.h"

namespace velt::platform {
namespace {

using ChromaColumn = Nv12Scaler::ChromaColumn;
using Window = Nv12Scaler::Window;
using LaneWindows = Nv12Scaler::LaneWindows;
using Levels = Nv12Scaler::Levels;

// Two-tap sums are in 128ths and chroma sums in 256ths (see prepareTaps), as levels of the bytes
// resampled. Video range is rounded to a level; full range is mapped into video range too, 219/255 of
// luma above 16 and 224/255 of chroma about 128, within a sixth of a level before rounding.
constexpr Levels kTwoTapVideo = {64, 512, 0, false};
constexpr Levels kChromaVideo = {128, 256, 0, false};
constexpr Levels kTwoTapFullLuma = {74, 440, 16, true};
constexpr Levels kTwoTapFullChroma = {9, 450, 16, true};
constexpr Levels kChromaFull = {18, 225, 16, true};
// A 3:2 pair's luma sums are in 16ths (see threeToTwoSums), its chroma sums in 64ths (see
// threeToTwoChroma).
constexpr Levels kThreeToTwoVideo = {8, 4096, 0, false};
constexpr Levels kThreeToTwoFullLuma = {9, 3518, 16, true};
constexpr Levels kThreeToTwoChromaVideo = {32, 1024, 0, false};
constexpr Levels kThreeToTwoChromaFull = {4, 900, 16, true};

// The three source rows of a 3:2 pair.
struct ThreeRows {
  const uint8_t *top, *middle, *bottom;
};

uint8_t level(int sum, Levels levels) {
  return uint8_t(((sum + levels.offset) * levels.scale >> 16) + levels.base);
}

void resampleTwoTapPortable(const uint8_t* row, const BilinearTaps* columns, Levels levels, uint8_t* out,
                            int begin, int end) {
  for (int x = begin; x < end; ++x) {
    const BilinearTaps& c = columns[x];
    out[x] = level(row[c.first] * (128 - c.weight) + row[c.second] * c.weight, levels);
  }
}

// Each sample's Cr lies crApart bytes after its Cb.
void resampleChromaPortable(const uint8_t* row, const ChromaColumn* columns, int crApart, Levels levels,
                            uint8_t* out, int begin, int end) {
  for (int j = begin; j < end; ++j)
    for (int channel = 0; channel < 2; ++channel) {
      int sum = 0;
      for (size_t k = 0; k < 4; ++k)
        sum += row[columns[j].columns[k] + channel * crApart] * columns[j].weights[k];
      out[j * 2 + channel] = level(sum, levels);
    }
}

void writeChromaPortable(const ChromaTaps& taps, uint8_t* out, int begin, int end) {
  for (int i = begin; i < end; ++i) {
    int sum = 128;
    for (size_t k = 0; k < taps.count; ++k) sum += (taps.rows[k][i] << 8) * taps.weights[k] >> 16;
    out[i] = uint8_t(sum >> 8);
  }
}

// A camera's 4:2:0 samples are resampled from their planes, which arrive from memory (another core
// wrote them): each row's blocks fetch the same columns of the row kRowsAhead on, so the fetches
// spread over the row and never crowd out its own loads. Resampling two rows hides a miss.
constexpr int kRowsAhead = 2;

// The line at offset of ahead, the row to be resampled later; none where the row is already cached.
inline void fetchAhead(const uint8_t* ahead, std::ptrdiff_t offset) {
  if (ahead) _mm_prefetch(reinterpret_cast<const char*>(ahead + offset), _MM_HINT_T0);
}

// How lane windows are loaded: both lanes the same 16 bytes, two neighbouring 16 bytes, or each its
// own. Inserting a lane competes with the kernels' shuffles, so the first two take one load.
enum class LaneLoad { shared, adjacent, separate };

// Each lane's 16 bytes of a converted row.
template <LaneLoad load>
__attribute__((target("avx2"))) inline __m256i laneBytes(const uint8_t* row, const LaneWindows& windows) {
  const auto* low = reinterpret_cast<const __m128i*>(row + windows.bases[0]);
  if constexpr (load == LaneLoad::shared) return _mm256_broadcastsi128_si256(_mm_loadu_si128(low));
  if constexpr (load == LaneLoad::adjacent) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(low));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + windows.bases[1]));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(low)), high, 1);
}

// The 16 words of lane windows: each lane's bytes picked in pairs, multiplied and added.
__attribute__((target("avx2"))) inline __m256i weighedLanes(__m256i bytes, const LaneWindows& windows) {
  const auto* pairs = reinterpret_cast<const __m256i*>(windows.pairs.data());
  const auto* weights = reinterpret_cast<const __m256i*>(windows.weights.data());
  return _mm256_maddubs_epi16(_mm256_shuffle_epi8(bytes, _mm256_loadu_si256(pairs)),
                              _mm256_loadu_si256(weights));
}

// Levels as vectors, for the kernels' words.
struct LevelWords {
  __m256i offset, scale, base;
};

__attribute__((target("avx2"))) inline LevelWords levelWords(Levels levels) {
  return {_mm256_set1_epi16(short(levels.offset)), _mm256_set1_epi16(short(levels.scale)),
          _mm256_set1_epi16(short(levels.base))};
}

// Sums (unsigned words) as Levels say.
__attribute__((target("avx2"))) inline __m256i weighedLevels(__m256i sums, const LevelWords& words) {
  return _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(sums, words.offset), words.scale), words.base);
}

// The same; where the bytes are video range, the video levels' rounding in one step, (sum + 64) >> 7 by
// a rounding multiply or (sum + 128) >> 8.
template <bool fullRange, bool chroma>
__attribute__((target("avx2"))) inline __m256i levels(__m256i sums, const LevelWords& words) {
  if constexpr (fullRange)
    return weighedLevels(sums, words);
  else if constexpr (chroma)
    return _mm256_srli_epi16(_mm256_add_epi16(sums, _mm256_set1_epi16(128)), 8);
  else
    return _mm256_mulhrs_epi16(sums, _mm256_set1_epi16(256));
}

// 16 two-tap bytes (luma, or per-pixel chroma).
template <LaneLoad load, bool fullRange>
__attribute__((target("avx2"))) inline __m256i twoTapWords(const uint8_t* row, const LaneWindows& windows,
                                                           const LevelWords& words) {
  return levels<fullRange, false>(weighedLanes(laneBytes<load>(row, windows), windows), words);
}

// Bytes from x in blocks of 32 up to end; x is left after the last. Packing the two windows' words puts
// the 32 in order (see Nv12Scaler::prepareWindows).
template <LaneLoad load, bool fullRange>
__attribute__((target("avx2"))) inline void resampleTwoTapBlocks(const uint8_t* row, const uint8_t* ahead,
                                                                 const BilinearTaps* columns,
                                                                 const LaneWindows* windows, Levels levels,
                                                                 uint8_t* out, int& x, int end) {
  const LevelWords words = levelWords(levels);
  for (; x + 32 <= end; x += 32) {
    const LaneWindows* pair = windows + x / 16;
    fetchAhead(ahead, pair[0].bases[0]);
    if (pair[0].bases[0] < 0 || pair[1].bases[0] < 0)
      resampleTwoTapPortable(row, columns, levels, out, x, x + 32);
    else
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                          _mm256_packus_epi16(twoTapWords<load, fullRange>(row, pair[0], words),
                                              twoTapWords<load, fullRange>(row, pair[1], words)));
  }
}

// From byte oneLoadFrom on, each window's lanes read one load: two neighbouring 16 bytes where
// adjacentLanes, else the same 16.
template <bool fullRange>
__attribute__((target("avx2"))) void resampleTwoTapAvx2(const uint8_t* row, const uint8_t* ahead,
                                                        const BilinearTaps* columns,
                                                        const LaneWindows* windows, Levels levels,
                                                        uint8_t* out, int width, int oneLoadFrom,
                                                        bool adjacentLanes) {
  int x = 0;
  resampleTwoTapBlocks<LaneLoad::separate, fullRange>(row, ahead, columns, windows, levels, out, x,
                                                      oneLoadFrom);
  if (adjacentLanes)
    resampleTwoTapBlocks<LaneLoad::adjacent, fullRange>(row, ahead, columns, windows, levels, out, x, width);
  else
    resampleTwoTapBlocks<LaneLoad::shared, fullRange>(row, ahead, columns, windows, levels, out, x, width);
  resampleTwoTapPortable(row, columns, levels, out, x, width);
}

// 8 samples' chroma: each channel sums two windows' words (the sum fits 16 bits unsigned).
template <LaneLoad load, bool fullRange>
__attribute__((target("avx2"))) inline __m256i chromaWords(const uint8_t* row, const LaneWindows* pair,
                                                           const LevelWords& words) {
  const __m256i bytes = laneBytes<load>(row, pair[0]);
  return levels<fullRange, true>(_mm256_add_epi16(weighedLanes(bytes, pair[0]), weighedLanes(bytes, pair[1])),
                                 words);
}

// Samples from j in blocks of 16 up to end; j is left after the last. Packing the two pairs' words
// puts the 16 in order (see Nv12Scaler::prepareTaps).
template <LaneLoad load, bool fullRange>
__attribute__((target("avx2"))) inline void resampleChromaBlocks(const uint8_t* row, const uint8_t* ahead,
                                                                 const ChromaColumn* columns, int crApart,
                                                                 const LaneWindows* windows, Levels levels,
                                                                 uint8_t* out, int& j, int end) {
  const LevelWords words = levelWords(levels);
  for (; j + 16 <= end; j += 16) {
    const LaneWindows* pairs = windows + j / 16 * 4;
    fetchAhead(ahead, pairs[0].bases[0]);
    if (pairs[0].bases[0] < 0 || pairs[2].bases[0] < 0)
      resampleChromaPortable(row, columns, crApart, levels, out, j, j + 16);
    else
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j * 2),
                          _mm256_packus_epi16(chromaWords<load, fullRange>(row, pairs, words),
                                              chromaWords<load, fullRange>(row, pairs + 2, words)));
  }
}

// From sample adjacentFrom on, each pair's lanes read two neighbouring 16 bytes.
template <bool fullRange>
__attribute__((target("avx2"))) void resampleChromaAvx2(const uint8_t* row, const uint8_t* ahead,
                                                        const ChromaColumn* columns, int crApart,
                                                        const LaneWindows* windows, Levels levels,
                                                        uint8_t* out, int samples, int adjacentFrom) {
  int j = 0;
  resampleChromaBlocks<LaneLoad::separate, fullRange>(row, ahead, columns, crApart, windows, levels, out, j,
                                                      adjacentFrom);
  resampleChromaBlocks<LaneLoad::adjacent, fullRange>(row, ahead, columns, crApart, windows, levels, out, j,
                                                      samples);
  resampleChromaPortable(row, columns, crApart, levels, out, j, samples);
}

// A 3:2 pair's luma sums, in 16ths, for output column x of both rows from its three source rows:
// columns weigh their source pixels (3, 1) and (1, 3) in quarters, rows alike, so the upper row weighs
// top by 3 and middle by 1, the lower middle by 1 and bottom by 3.
struct ThreeToTwoSums {
  int upper, lower;
};
ThreeToTwoSums threeToTwoSums(const ThreeRows& rows, int x) {
  const int first = x / 2 * 3 + x % 2;
  const int left = 3 - x % 2 * 2, right = 4 - left;
  const auto across = [&](const uint8_t* row) { return row[first] * left + row[first + 1] * right; };
  const int middle = across(rows.middle);
  return {across(rows.top) * 3 + middle, middle + across(rows.bottom) * 3};
}

void writeThreeToTwoLumaPortable(const ThreeRows& rows, Levels levels, uint8_t* upper, uint8_t* lower,
                                 int begin, int end) {
  for (int x = begin; x < end; ++x) {
    const ThreeToTwoSums sums = threeToTwoSums(rows, x);
    upper[x] = level(sums.upper, levels);
    lower[x] = level(sums.lower, levels);
  }
}

// A 3:2 pair's chroma sums, in 64ths, for chroma byte i of its row from the two chroma rows it weighs
// (see Nv12Scaler::writeThreeToTwoChroma), the first by firstWeight eighths. Its two columns' taps
// weigh three source pixels 3, 2 and 3 eighths, which fall on two chroma samples, 5 and 3 eighths for
// an even sample, 3 and 5 for an odd one.
int threeToTwoChroma(const uint8_t* first, const uint8_t* second, int firstWeight, int i) {
  const int sample = i / 2, channel = i % 2;
  const int at = sample * 3 / 2 * 2 + channel;
  const int left = sample % 2 ? 3 : 5, right = 8 - left;
  const auto across = [&](const uint8_t* row) { return row[at] * left + row[at + 2] * right; };
  return across(first) * firstWeight + across(second) * (8 - firstWeight);
}

void writeThreeToTwoChromaPortable(const uint8_t* first, const uint8_t* second, int firstWeight,
                                   Levels levels, uint8_t* out, int begin, int end) {
  for (int i = begin; i < end; ++i) out[i] = level(threeToTwoChroma(first, second, firstWeight, i), levels);
}

// 16 words' bytes of a row from source byte offset on, each 128-bit lane's from its own 12 source bytes,
// picked in pairs for a multiply-add.
__attribute__((target("avx2"))) inline __m256i threeToTwoPairs(const uint8_t* row, std::ptrdiff_t offset,
                                                               __m256i pairs) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + offset));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + offset + 12));
  return _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), pairs);
}

// Luma: eight columns from 12 source pixels.
__attribute__((target("avx2"))) inline __m256i threeToTwoPairs(const uint8_t* row, std::ptrdiff_t offset) {
  const __m256i pairs = _mm256_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11, 0, 1, 1, 2, 3, 4,
                                         4, 5, 6, 7, 7, 8, 9, 10, 10, 11);
  return threeToTwoPairs(row, offset, pairs);
}

// Both rows' 16 columns from source byte offset on, as words.
__attribute__((target("avx2"))) inline void threeToTwoWords(const ThreeRows& rows, std::ptrdiff_t offset,
                                                            const LevelWords& words, __m256i& upper,
                                                            __m256i& lower) {
  const __m256i heavy = _mm256_setr_epi8(9, 3, 3, 9, 9, 3, 3, 9, 9, 3, 3, 9, 9, 3, 3, 9, 9, 3, 3, 9, 9, 3, 3,
                                         9, 9, 3, 3, 9, 9, 3, 3, 9);
  const __m256i light = _mm256_setr_epi8(3, 1, 1, 3, 3, 1, 1, 3, 3, 1, 1, 3, 3, 1, 1, 3, 3, 1, 1, 3, 3, 1, 1,
                                         3, 3, 1, 1, 3, 3, 1, 1, 3);
  const __m256i middle = _mm256_maddubs_epi16(threeToTwoPairs(rows.middle, offset), light);
  upper = weighedLevels(
      _mm256_add_epi16(_mm256_maddubs_epi16(threeToTwoPairs(rows.top, offset), heavy), middle), words);
  lower = weighedLevels(
      _mm256_add_epi16(_mm256_maddubs_epi16(threeToTwoPairs(rows.bottom, offset), heavy), middle), words);
}

// Both rows of a 3:2 pair straight from its three source rows, 32 columns at a time, each fetching
// the same columns of the next pair's rows (ahead, unless null); the rest as the portable loop does.
__attribute__((target("avx2"))) void writeThreeToTwoLumaAvx2(ThreeRows rows, const ThreeRows& ahead,
                                                             Levels levels, uint8_t* upper, uint8_t* lower,
                                                             int width) {
  const LevelWords words = levelWords(levels);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const std::ptrdiff_t offset = x / 2 * 3;
    fetchAhead(ahead.top, offset);
    fetchAhead(ahead.middle, offset);
    fetchAhead(ahead.bottom, offset);
    __m256i upperLow, lowerLow, upperHigh, lowerHigh;
    threeToTwoWords(rows, offset, words, upperLow, lowerLow);
    threeToTwoWords(rows, offset + 24, words, upperHigh, lowerHigh);
    store32<Into::frame>(upper + x, _mm256_permute4x64_epi64(_mm256_packus_epi16(upperLow, upperHigh), 0xd8));
    store32<Into::frame>(lower + x, _mm256_permute4x64_epi64(_mm256_packus_epi16(lowerLow, lowerHigh), 0xd8));
  }
  writeThreeToTwoLumaPortable(rows, levels, upper, lower, x, width);
}

// The weights of 16 chroma words from a row weighing row eighths (see threeToTwoChroma).
__attribute__((target("avx2"))) inline __m256i threeToTwoChromaWeights(int row) {
  const char heavy = char(5 * row), light = char(3 * row);
  return _mm256_setr_epi8(heavy, light, heavy, light, light, heavy, light, heavy, heavy, light, heavy, light,
                          light, heavy, light, heavy, heavy, light, heavy, light, light, heavy, light, heavy,
                          heavy, light, heavy, light, light, heavy, light, heavy);
}

// 8 samples' chroma from source byte offset on of both rows, as words.
__attribute__((target("avx2"))) inline __m256i threeToTwoChromaWords(const uint8_t* first,
                                                                     const uint8_t* second,
                                                                     std::ptrdiff_t offset,
                                                                     const __m256i (&weights)[2],
                                                                     const LevelWords& words) {
  // Per lane, four samples' Cb and Cr from six source samples: 0 and 1, 1 and 2, 3 and 4, 4 and 5.
  const __m256i pairs = _mm256_setr_epi8(0, 2, 1, 3, 2, 4, 3, 5, 6, 8, 7, 9, 8, 10, 9, 11, 0, 2, 1, 3, 2, 4,
                                         3, 5, 6, 8, 7, 9, 8, 10, 9, 11);
  return weighedLevels(
      _mm256_add_epi16(_mm256_maddubs_epi16(threeToTwoPairs(first, offset, pairs), weights[0]),
                       _mm256_maddubs_epi16(threeToTwoPairs(second, offset, pairs), weights[1])),
      words);
}

// A 3:2 pair's chroma row, 16 samples at a time from 24 source samples of each row, each fetching the
// same columns of the rows ahead (ahead.top and ahead.middle, unless null); the rest as the portable
// loop does.
__attribute__((target("avx2"))) void writeThreeToTwoChromaAvx2(const uint8_t* first, const uint8_t* second,
                                                               int firstWeight, const ThreeRows& ahead,
                                                               Levels levels, uint8_t* out, int bytes) {
  const __m256i weights[2] = {threeToTwoChromaWeights(firstWeight), threeToTwoChromaWeights(8 - firstWeight)};
  const LevelWords words = levelWords(levels);
  int i = 0;
  for (; i + 32 <= bytes; i += 32) {
    const std::ptrdiff_t offset = i / 2 * 3;
    fetchAhead(ahead.top, offset);
    fetchAhead(ahead.middle, offset);
    const __m256i low = threeToTwoChromaWords(first, second, offset, weights, words);
    const __m256i high = threeToTwoChromaWords(first, second, offset + 24, weights, words);
    store32<Into::frame>(out + i, _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xd8));
  }
  writeThreeToTwoChromaPortable(first, second, firstWeight, levels, out, i, bytes);
}

// Each word's bytes in turn moved into its upper half (the other cleared), so the high half of the
// product is in 256ths of a level; unlike unpacking, that takes no shuffles. With the number of rows
// fixed and the taps copied (out could otherwise alias them), the rows' loop unrolls and their weights
// stay in registers.
template <size_t rows>
__attribute__((target("avx2"))) void writeChromaAvx2(const ChromaTaps& shared, uint8_t* out, int count) {
  const ChromaTaps taps = shared;
  const __m256i upper = _mm256_set1_epi16(short(0xff00));
  int i = 0;
  for (; i + 32 <= count; i += 32) {
    __m256i even = _mm256_set1_epi16(128), odd = even;
#pragma GCC unroll 4
    for (size_t k = 0; k < rows; ++k) {
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(taps.rows[k] + i));
      const __m256i weight = _mm256_set1_epi16(short(taps.weights[k]));
      even = _mm256_add_epi16(even, _mm256_mulhi_epu16(_mm256_slli_epi16(bytes, 8), weight));
      odd = _mm256_add_epi16(odd, _mm256_mulhi_epu16(_mm256_and_si256(bytes, upper), weight));
    }
    store32<Into::frame>(out + i, _mm256_or_si256(_mm256_srli_epi16(even, 8), _mm256_and_si256(odd, upper)));
  }
  writeChromaPortable(shared, out, i, count);
}

// Two, three or four rows.
void writeChromaAvx2(const ChromaTaps& taps, uint8_t* out, int count) {
  if (taps.count == 2) return writeChromaAvx2<2>(taps, out, count);
  if (taps.count == 3) return writeChromaAvx2<3>(taps, out, count);
  writeChromaAvx2<4>(taps, out, count);
}

#ifndef __clang__
#pragma GCC diagnostic push
// GCC 12 takes the undefined vectors its AVX-512 intrinsics start from for uninitialised values.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The 32 words of one window: its bytes picked in pairs from two loads, multiplied and added.
VELT_AVX512 inline __m512i weighedWindow(__m512i low, __m512i high, const Window& window) {
  const __m512i pairs = _mm512_permutex2var_epi8(low, _mm512_loadu_si512(window.pairs.data()), high);
  return _mm512_maddubs_epi16(pairs, _mm512_loadu_si512(window.weights.data()));
}

// 64 bytes in order from two vectors of 32 words, each below 256: packing interleaves their 64-bit
// quarters.
VELT_AVX512 inline void storeBytes(__m512i first, __m512i second, uint8_t* out) {
  const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
  _mm512_storeu_si512(out, _mm512_permutexvar_epi64(order, _mm512_packus_epi16(first, second)));
}

struct LevelWords512 {
  __m512i offset, scale, base;
};

VELT_AVX512 inline LevelWords512 levelWords512(Levels levels) {
  return {_mm512_set1_epi16(short(levels.offset)), _mm512_set1_epi16(short(levels.scale)),
          _mm512_set1_epi16(short(levels.base))};
}

template <bool fullRange, bool chroma>
VELT_AVX512 inline __m512i levels(__m512i sums, const LevelWords512& words) {
  if constexpr (fullRange)
    return _mm512_add_epi16(_mm512_mulhi_epu16(_mm512_add_epi16(sums, words.offset), words.scale),
                            words.base);
  else if constexpr (chroma)
    return _mm512_srli_epi16(_mm512_add_epi16(sums, _mm512_set1_epi16(128)), 8);
  else
    return _mm512_mulhrs_epi16(sums, _mm512_set1_epi16(256));
}

// 32 two-tap bytes.
template <bool fullRange>
VELT_AVX512 inline __m512i twoTapWords(const uint8_t* row, const Window& window, const LevelWords512& words) {
  const uint8_t* at = row + window.base;
  return levels<fullRange, false>(weighedWindow(_mm512_loadu_si512(at), _mm512_loadu_si512(at + 64), window),
                                  words);
}

template <bool fullRange>
VELT_AVX512 void resampleTwoTapAvx512(const uint8_t* row, const uint8_t* ahead, const BilinearTaps* columns,
                                      const Window* windows, Levels levels, uint8_t* out, int width) {
  const LevelWords512 words = levelWords512(levels);
  int x = 0;
  for (; x + 64 <= width; x += 64) {
    const Window* pair = windows + x / 32;
    fetchAhead(ahead, pair[0].base);
    fetchAhead(ahead, pair[1].base);
    if (pair[0].base < 0 || pair[1].base < 0)
      resampleTwoTapPortable(row, columns, levels, out, x, x + 64);
    else
      storeBytes(twoTapWords<fullRange>(row, pair[0], words), twoTapWords<fullRange>(row, pair[1], words),
                 out + x);
  }
  resampleTwoTapPortable(row, columns, levels, out, x, width);
}

// 16 samples' chroma: each channel sums two windows' words (the sum fits 16 bits unsigned).
template <bool fullRange>
VELT_AVX512 inline __m512i chromaWords(const uint8_t* row, const Window* pair, const LevelWords512& words) {
  const __m512i low = _mm512_loadu_si512(row + pair[0].base);
  const __m512i high = _mm512_loadu_si512(row + pair[0].base + 64);
  return levels<fullRange, true>(
      _mm512_add_epi16(weighedWindow(low, high, pair[0]), weighedWindow(low, high, pair[1])), words);
}

template <bool fullRange>
VELT_AVX512 void resampleChromaAvx512(const uint8_t* row, const uint8_t* ahead, const ChromaColumn* columns,
                                      int crApart, const Window* windows, Levels levels, uint8_t* out,
                                      int samples) {
  const LevelWords512 words = levelWords512(levels);
  int j = 0;
  for (; j + 32 <= samples; j += 32) {
    const Window* pairs = windows + j / 16 * 2;
    fetchAhead(ahead, pairs[0].base);
    fetchAhead(ahead, pairs[2].base);
    if (pairs[0].base < 0 || pairs[2].base < 0)
      resampleChromaPortable(row, columns, crApart, levels, out, j, j + 32);
    else
      storeBytes(chromaWords<fullRange>(row, pairs, words), chromaWords<fullRange>(row, pairs + 2, words),
                 out + j * 2);
  }
  resampleChromaPortable(row, columns, crApart, levels, out, j, samples);
}

// The same, twice as wide.
template <size_t rows>
VELT_AVX512 void writeChromaAvx512(const ChromaTaps& shared, uint8_t* out, int count) {
  const ChromaTaps taps = shared;
  const __m512i upper = _mm512_set1_epi16(short(0xff00));
  int i = 0;
  for (; i + 64 <= count; i += 64) {
    __m512i even = _mm512_set1_epi16(128), odd = even;
#pragma GCC unroll 4
    for (size_t k = 0; k < rows; ++k) {
      const __m512i bytes = _mm512_loadu_si512(taps.rows[k] + i);
      const __m512i weight = _mm512_set1_epi16(short(taps.weights[k]));
      even = _mm512_add_epi16(even, _mm512_mulhi_epu16(_mm512_slli_epi16(bytes, 8), weight));
      odd = _mm512_add_epi16(odd, _mm512_mulhi_epu16(_mm512_and_si512(bytes, upper), weight));
    }
    store64<Into::frame>(out + i, _mm512_or_si512(_mm512_srli_epi16(even, 8), _mm512_and_si512(odd, upper)));
  }
  writeChromaPortable(shared, out, i, count);
}

void writeChromaAvx512(const ChromaTaps& taps, uint8_t* out, int count) {
  if (taps.count == 2) return writeChromaAvx512<2>(taps, out, count);
  if (taps.count == 3) return writeChromaAvx512<3>(taps, out, count);
  writeChromaAvx512<4>(taps, out, count);
}

#ifndef __clang__
#pragma GCC diagnostic pop
#endif

// The start of the cache line holding byte `byte` of a converted row (rows start on one). A window's
// two 64-byte loads from there touch two lines; from anywhere else, three. Windows start there where
// their bytes still fit.
int lineStart(int byte) { return byte / 64 * 64; }

// Whether a source's rows as resampled hold a chroma pair per two pixels: kept samples (4:2:2 and 4:2:0
// alike) are read or split as they are, which gives every pixel its pair's chroma as their pixels do.
bool chromaPerPair(const BilinearScaler::Source& source) {
  return source.samples != CVPixelBuffer::SampleFormat::none;
}

// The lowest byte any of words taps reads.
template <typename Taps>
int lowestByte(int words, const Taps& taps) {
  int lowest = taps(0).first;
  for (int k = 1; k < words; ++k) lowest = std::min(lowest, taps(k).first);
  return lowest;
}

// Whether bytes (first, second) of each of words taps lie within span bytes from base; if so, writes
// each word's two places among them and their weights (128 - weight, weight).
template <typename Taps>
bool fillWindow(int words, const Taps& taps, int base, int span, uint8_t* pairs, int8_t* weights) {
  for (int k = 0; k < words; ++k) {
    const BilinearTaps t = taps(k);
    if (t.first < base || t.second - base >= span) return false;
    pairs[k * 2] = uint8_t(t.first - base);
    pairs[k * 2 + 1] = uint8_t(t.second - base);
    weights[k * 2] = int8_t(128 - t.weight);
    weights[k * 2 + 1] = int8_t(t.weight);
  }
  return true;
}

// The window from base whose k-th word weighs taps(k); none when a byte lies beyond it.
template <typename Taps>
Window window(int words, const Taps& taps, int base) {
  Window result;
  if (!fillWindow(words, taps, base, 128, result.pairs.data(), result.weights.data())) return Window{};
  result.base = base;
  return result;
}

// The lowest byte each 128-bit lane of 16 words taps reads: words 0-7, then 8-15.
template <typename Taps>
std::array<int, 2> laneBases(const Taps& taps) {
  return {lowestByte(8, taps), lowestByte(8, [&](int k) { return taps(8 + k); })};
}

// The lane windows from bases whose k-th word weighs taps(k); none when a byte lies beyond its lane's.
template <typename Taps>
LaneWindows laneWindows(const Taps& taps, const std::array<int, 2>& bases) {
  LaneWindows result;
  for (size_t lane = 0; lane < 2; ++lane) {
    const auto laneTaps = [&](int k) { return taps(int(lane) * 8 + k); };
    if (!fillWindow(8, laneTaps, bases[lane], 16, result.pairs.data() + lane * 16,
                    result.weights.data() + lane * 16))
      return LaneWindows{};
  }
  result.bases = {bases[0], bases[1]};
  return result;
}

// Word k of a chroma window: channel k % 2 of a sample (its Cr crApart bytes after its Cb), weighed by
// the sample's taps tap and tap + 1. Words come eight (four samples) to a group, the groups groupStep
// samples apart from sample first: 4 for samples in order.
auto chromaWordTaps(const std::vector<ChromaColumn>& columns, int crApart, size_t first, size_t tap,
                    size_t groupStep = 4) {
  return [&columns, crApart, first, tap, groupStep](int k) {
    const ChromaColumn& c = columns[first + size_t(k) / 8 * groupStep + size_t(k) % 8 / 2];
    const int channel = k % 2 * crApart;
    return BilinearTaps{c.columns[tap] + channel, c.columns[tap + 1] + channel, c.weights[tap + 1]};
  };
}

// The first of windows' blocks of perBlock from which each window whose block the kernels draw has
// its lanes `apart` bytes apart.
int oneLoadFrom(const std::vector<LaneWindows>& windows, size_t perBlock, int apart) {
  size_t block = windows.size() / perBlock;
  for (; block > 0; --block) {
    const LaneWindows* first = &windows[(block - 1) * perBlock];
    const bool drawn =
        std::all_of(first, first + perBlock, [](const LaneWindows& w) { return w.bases[0] >= 0; });
    if (drawn && !std::all_of(first, first + perBlock,
                              [apart](const LaneWindows& w) { return w.bases[1] == w.bases[0] + apart; }))
      break;
  }
  return int(block);
}

}  // namespace

void Nv12Scaler::use(const BilinearScaler::Source& source) {
  if (source == source_) return;
  // The sample format decides where the columns' bytes lie in a row (see prepareColumns).
  const bool reshaped = !(source.geometry == source_.geometry) || source.samples != source_.samples;
  source_ = source;
  if (reshaped) prepareTaps();
  for (KeptLuma& kept : keptLuma_) kept.row = -1;
  for (KeptChroma& kept : keptChroma_) kept.row = -1;
}

// A last odd column counts twice in its chroma sample, as in writeNv12RowPair. A pixel's chroma lies at
// its own column of a converted row, or at its pair's where the row keeps a pair's chroma.
void Nv12Scaler::prepareTaps() {
  rows_.resize(size_t(source_.geometry.scaledHeight));
  for (int y = 0; y < source_.geometry.scaledHeight; ++y)
    rows_[size_t(y)] = bilinearRow(y, source_.geometry.sourceHeight, source_.geometry.scaledHeight);
  int span = 0;
  for (size_t y = 0; y < rows_.size(); ++y)
    span = std::max(span, rows_[std::min(y + 1, rows_.size() - 1)].second - rows_[y].first);
  keptLuma_.assign(std::bit_ceil(size_t(span) + 1), {});
  keptChroma_.assign(keptLuma_.size(), {});
  // Splitting a YUY2 row costs about as much as resampling it across: its rows are read as they are
  // wherever every vector window still fits (a reduced row's may not).
  const bool packed = source_.samples == CVPixelBuffer::SampleFormat::yuy2;
  prepareColumns(packed ? kPackedRow : kSplitRow);
  if (packed && !everyWindowFits()) prepareColumns(kSplitRow);
  lumaRow_.assign(size_t(source_.geometry.sourceWidth) + 128, 0);
  chromaRow_.assign(size_t(source_.geometry.sourceWidth) * 2 + 128, 0);
}

void Nv12Scaler::prepareColumns(RowLayout layout) {
  layout_ = layout;
  const int width = source_.geometry.clipWidth;
  std::vector<BilinearTaps> pixels(static_cast<size_t>(width));
  for (int x = 0; x < width; ++x)
    pixels[size_t(x)] = bilinearColumn(source_.geometry.clipX + x, source_.geometry.sourceWidth,
                                       source_.geometry.scaledWidth);
  luma_.columns.resize(size_t(width));
  for (size_t x = 0; x < pixels.size(); ++x)
    luma_.columns[x] = {pixels[x].first * layout.lumaStep, pixels[x].second * layout.lumaStep,
                        pixels[x].weight};
  prepareWindows(luma_);
  const int perChroma = chromaPerPair(source_) ? 2 : 1;
  const auto chromaByte = [&](int pixel) { return pixel / perChroma * layout.chromaStep + layout.cbAt; };
  pixelChroma_.columns.resize(pixelChromaRowBytes(width));
  for (int x = 0; x < int(pixelChroma_.columns.size()) / 2; ++x)
    for (const int channel : {0, 1}) {
      const BilinearTaps& c = pixels[size_t(std::min(x, width - 1))];
      const int cr = channel * layout.crApart;
      pixelChroma_.columns[pixelChromaByte(x, channel)] = {chromaByte(c.first) + cr,
                                                           chromaByte(c.second) + cr, c.weight};
    }
  prepareWindows(pixelChroma_);
  chromaColumns_.resize(size_t(width + 1) / 2);
  for (size_t j = 0; j < chromaColumns_.size(); ++j) {
    const BilinearTaps& a = pixels[j * 2];
    const BilinearTaps& b = pixels[std::min(j * 2 + 1, size_t(width) - 1)];
    chromaColumns_[j] = {
        {chromaByte(a.first), chromaByte(a.second), chromaByte(b.first), chromaByte(b.second)},
        {uint8_t(128 - a.weight), uint8_t(a.weight), uint8_t(128 - b.weight), uint8_t(b.weight)}};
  }
  // Both windows of a sample block (its first and last two taps) read from one load.
  chromaWindows_.resize(chromaColumns_.size() / 16 * 2);
  for (size_t w = 0; w < chromaWindows_.size(); w += 2) {
    const auto low = chromaWordTaps(chromaColumns_, layout_.crApart, w / 2 * 16, 0),
               high = chromaWordTaps(chromaColumns_, layout_.crApart, w / 2 * 16, 2);
    const int lowest = std::min(lowestByte(32, low), lowestByte(32, high));
    for (const int base : {lineStart(lowest), lowest}) {
      chromaWindows_[w] = window(32, low, base);
      chromaWindows_[w + 1] = window(32, high, base);
      if (chromaWindows_[w + 1].base < 0) chromaWindows_[w].base = -1;
      if (chromaWindows_[w].base >= 0) break;
    }
  }
  // Per 16 samples, two pairs of windows, their first and last two taps: the first pair's lanes hold
  // samples 0-3 and 8-11, the second's 4-7 and 12-15, so that packing their words puts the 16 in
  // order. A picture enlarged about twice has one sample per source pixel, so each pair's lanes then
  // read two neighbouring 16 bytes: one load.
  chromaLaneWindows_.resize(chromaColumns_.size() / 16 * 4);
  for (size_t w = 0; w < chromaLaneWindows_.size(); w += 2) {
    const size_t first = w / 4 * 16 + w / 2 % 2 * 4;
    const auto low = chromaWordTaps(chromaColumns_, layout_.crApart, first, 0, 8),
               high = chromaWordTaps(chromaColumns_, layout_.crApart, first, 2, 8);
    const std::array<int, 2> lowBases = laneBases(low), highBases = laneBases(high);
    const std::array<int, 2> lowest = {std::min(lowBases[0], highBases[0]),
                                       std::min(lowBases[1], highBases[1])};
    for (const std::array<int, 2>& bases : {std::array{lowest[1] - 16, lowest[1]}, lowest}) {
      if (bases[0] < 0) continue;
      chromaLaneWindows_[w] = laneWindows(low, bases);
      chromaLaneWindows_[w + 1] = laneWindows(high, bases);
      if (chromaLaneWindows_[w + 1].bases[0] < 0) chromaLaneWindows_[w].bases[0] = -1;
      if (chromaLaneWindows_[w].bases[0] >= 0) break;
    }
  }
  chromaAdjacentFrom_ = oneLoadFrom(chromaLaneWindows_, 4, 16) * 16;
}

// Whether the vector paths draw every block from their windows, none weighed a byte at a time.
bool Nv12Scaler::everyWindowFits() const {
  const auto fits = [](const std::vector<Window>& windows, const std::vector<LaneWindows>& laneWindows) {
    return std::all_of(windows.begin(), windows.end(), [](const Window& w) { return w.base >= 0; }) &&
           std::all_of(laneWindows.begin(), laneWindows.end(),
                       [](const LaneWindows& w) { return w.bases[0] >= 0; });
  };
  return fits(luma_.windows, luma_.laneWindows) && fits(pixelChroma_.windows, pixelChroma_.laneWindows) &&
         fits(chromaWindows_, chromaLaneWindows_);
}

// Windows start on a cache line where their bytes still fit. Per 32 bytes, two lane windows: the
// first's lanes hold bytes 0-7 and 16-23, the second's 8-15 and 24-31, so that packing their words puts
// the 32 in order. Both lanes take one load where they can: the same 16 bytes (an enlarged picture's
// columns 0-7 and 16-23 read fewer than 16 source bytes), else two neighbouring 16 bytes (a YUY2 row's,
// whose luma lies every second byte).
void Nv12Scaler::prepareWindows(ByteTaps& taps) {
  const std::vector<BilinearTaps>& columns = taps.columns;
  taps.windows.resize(columns.size() / 32);
  for (size_t w = 0; w < taps.windows.size(); ++w) {
    const auto windowTaps = [&](int k) { return columns[w * 32 + size_t(k)]; };
    const int lowest = lowestByte(32, windowTaps);
    taps.windows[w] = window(32, windowTaps, lineStart(lowest));
    if (taps.windows[w].base < 0) taps.windows[w] = window(32, windowTaps, lowest);
  }
  // Lanes `apart` bytes apart where they fit so, else each from its own lowest byte; one way for the
  // whole row, whichever takes one load from further left.
  const auto laneWindowsApart = [&](int apart) {
    std::vector<LaneWindows> windows(columns.size() / 32 * 2);
    for (size_t w = 0; w < windows.size(); ++w) {
      const size_t first = w / 2 * 32 + w % 2 * 8;
      const auto windowTaps = [&](int k) { return columns[first + size_t(k) / 8 * 16 + size_t(k) % 8]; };
      const std::array<int, 2> lowest = laneBases(windowTaps);
      const int base = std::min(lowest[0], lowest[1] - apart);
      if (base >= 0) windows[w] = laneWindows(windowTaps, {base, base + apart});
      if (windows[w].bases[0] < 0) windows[w] = laneWindows(windowTaps, lowest);
    }
    return windows;
  };
  taps.laneWindows = laneWindowsApart(0);
  taps.oneLoadFrom = oneLoadFrom(taps.laneWindows, 2, 0) * 32;
  std::vector<LaneWindows> adjacent = laneWindowsApart(16);
  const int adjacentFrom = oneLoadFrom(adjacent, 2, 16) * 32;
  taps.adjacentLanes = adjacentFrom < taps.oneLoadFrom;
  if (taps.adjacentLanes) {
    taps.laneWindows = std::move(adjacent);
    taps.oneLoadFrom = adjacentFrom;
  }
}

namespace {

// The chroma rows of a row pair's four source rows (upper row's two, then the lower's), weighed by the
// rows' fractions (in 2^15ths); rows sharing a chroma row are weighed once.
ChromaTaps chromaTaps(const std::array<const uint8_t*, 4>& chroma, int upperFraction, int lowerFraction) {
  ChromaTaps taps;
  taps.add(chroma[0], uint32_t(32768 - upperFraction));
  taps.add(chroma[1], uint32_t(upperFraction));
  taps.add(chroma[2], uint32_t(32768 - lowerFraction));
  taps.add(chroma[3], uint32_t(lowerFraction));
  return taps;
}

}  // namespace

void Nv12Scaler::writeRowPair(int scaledRow, uint8_t* lumaUpper, uint8_t* lumaLower, uint8_t* chroma) {
  const BilinearTaps upper = rows_[size_t(scaledRow)];
  const BilinearTaps lower = lumaLower ? rows_[size_t(scaledRow) + 1] : upper;
  if (lumaLower && threeToTwoPair(scaledRow)) {
    writeThreeToTwoLuma(scaledRow, lumaUpper, lumaLower);
    writeThreeToTwoChroma(scaledRow, chroma);
    return;
  }
  if (unscaledSamples() && sharesChromaRows() && scaledRow % 2 == 0)
    return writeUnscaledPair(scaledRow, lumaUpper, lumaLower, chroma);
  const auto rows = resampled({upper.first, upper.second, lower.first, lower.second}, false);
  const int width = source_.geometry.clipWidth;
  interpolateRows(rows[0].luma, rows[1].luma, upper.weight, lumaUpper, width, Into::frame);
  if (lumaLower) interpolateRows(rows[2].luma, rows[3].luma, lower.weight, lumaLower, width, Into::frame);
  const ChromaTaps taps = chromaTaps({rows[0].chroma, rows[1].chroma, rows[2].chroma, rows[3].chroma},
                                     upper.weight, lower.weight);
  const int chromaBytes = int(chromaColumns_.size()) * 2;
  // One row weighing 2^16 is itself; the kernels' 16-bit weights could not hold it.
  if (taps.count == 1)
    std::memcpy(chroma, taps.rows[0], size_t(chromaBytes));
  else if (vectorPath() == VectorPath::avx512)
    writeChromaAvx512(taps, chroma, chromaBytes);
  else if (vectorPath() == VectorPath::avx2)
    writeChromaAvx2(taps, chroma, chromaBytes);
  else
    writeChromaPortable(taps, chroma, 0, chromaBytes);
}

void Nv12Scaler::writeRowPairUnder(int scaledRow, const Nv12OverPair& over, uint8_t* lumaUpper,
                                   uint8_t* lumaLower, uint8_t* chroma) {
  const BilinearTaps upper = rows_[size_t(scaledRow)], lower = rows_[size_t(scaledRow) + 1];
  const auto rows = resampled({upper.first, upper.second, lower.first, lower.second}, !over.alikeBlocks);
  const auto below = [&](size_t first, int fraction) {
    return Nv12RowBelow{
        {rows[first].luma, rows[first + 1].luma}, {rows[first].chroma, rows[first + 1].chroma}, fraction};
  };
  const int width = source_.geometry.clipWidth;
  if (!over.alikeBlocks)
    return blendNv12OverRowPair(below(0, upper.weight), below(2, lower.weight), over, lumaUpper, lumaLower,
                                chroma, width);
  ChromaTaps taps = chromaTaps({rows[0].chroma, rows[1].chroma, rows[2].chroma, rows[3].chroma}, upper.weight,
                               lower.weight);
  // One row weighing 2^16 is itself; the kernels' 16-bit weights take it as two halves.
  if (taps.count == 1) taps = {{taps.rows[0], taps.rows[0]}, {32768, 32768}, 2};
  blendNv12OverRowPairOfAlikeBlocks(below(0, upper.weight), below(2, lower.weight), taps, over, lumaUpper,
                                    lumaLower, chroma, width);
}

// A 4:2:0 source's chroma row for a source row.
const uint8_t* Nv12Scaler::sourceChromaRow(int sourceRow) const {
  return source_.chroma + std::ptrdiff_t(sourceRow / 2) * source_.chromaStride;
}

// Whether scaled rows scaledRow and scaledRow + 1 are a pair of 4:2:0 samples reduced by exactly 3:2
// both ways, whole chroma samples of it from an even one on: output rows 2k and 2k + 1 weigh source
// rows 3k to 3k + 2 in quarters, as columns weigh theirs, so the pair is drawn from those rows (and their
// chroma rows) at once, rounding once, and no source row is resampled.
bool Nv12Scaler::threeToTwoPair(int scaledRow) const {
  const BilinearScaler::Geometry& g = source_.geometry;
  return sharesChromaRows() && g.sourceWidth * 2 == g.scaledWidth * 3 &&
         g.sourceHeight * 2 == g.scaledHeight * 3 && g.clipX % 4 == 0 && g.clipWidth % 2 == 0 &&
         scaledRow % 2 == 0;
}

// Chroma row k of a 3:2 pair weighs source rows 3k to 3k + 2 by 3, 2 and 3 eighths, which fall on two
// chroma rows: from the first, 5 eighths where k is even and 3 where it is odd.
void Nv12Scaler::writeThreeToTwoChroma(int scaledRow, uint8_t* chroma) const {
  const int pair = scaledRow / 2, first = pair * 3 / 2;
  const auto row = [&](int index) {
    return source_.chroma + std::ptrdiff_t(index) * source_.chromaStride + source_.geometry.clipX / 2 * 3;
  };
  const ThreeRows ahead = first + 3 < (source_.geometry.sourceHeight + 1) / 2
                              ? ThreeRows{row(first + 2), row(first + 3)}
                              : ThreeRows{};
  const int firstWeight = pair % 2 ? 3 : 5;
  const Levels levels = source_.samples == CVPixelBuffer::SampleFormat::nv12FullRange
                            ? kThreeToTwoChromaFull
                            : kThreeToTwoChromaVideo;
  const int bytes = source_.geometry.clipWidth;
  if (vectorPath() == VectorPath::portable)
    return writeThreeToTwoChromaPortable(row(first), row(first + 1), firstWeight, levels, chroma, 0, bytes);
  writeThreeToTwoChromaAvx2(row(first), row(first + 1), firstWeight, ahead, levels, chroma, bytes);
}

void Nv12Scaler::writeThreeToTwoLuma(int scaledRow, uint8_t* upper, uint8_t* lower) const {
  const int top = scaledRow / 2 * 3;
  const auto row = [&](int index) {
    return source_.pixels + std::ptrdiff_t(index) * source_.stride + source_.geometry.clipX / 2 * 3;
  };
  const ThreeRows rows = {row(top), row(top + 1), row(top + 2)};
  const ThreeRows ahead = top + 5 < source_.geometry.sourceHeight
                              ? ThreeRows{row(top + 3), row(top + 4), row(top + 5)}
                              : ThreeRows{};
  const Levels levels =
      source_.samples == CVPixelBuffer::SampleFormat::nv12FullRange ? kThreeToTwoFullLuma : kThreeToTwoVideo;
  const int width = source_.geometry.clipWidth;
  if (vectorPath() == VectorPath::portable)
    return writeThreeToTwoLumaPortable(rows, levels, upper, lower, 0, width);
  // The AVX2 kernel serves the AVX-512 path too, in less time than resampling each row there.
  writeThreeToTwoLumaAvx2(rows, ahead, levels, upper, lower, width);
}

// A pair of 4:2:0 samples at their own size, from an even row on, is the source's two rows and the
// chroma row they share, written straight into the frame: nothing is kept for it.
void Nv12Scaler::writeUnscaledPair(int scaledRow, uint8_t* lumaUpper, uint8_t* lumaLower,
                                   uint8_t* chroma) const {
  const bool fullRange = source_.samples == CVPixelBuffer::SampleFormat::nv12FullRange;
  const int width = source_.geometry.clipWidth;
  const uint8_t* luma = source_.pixels + std::ptrdiff_t(scaledRow) * source_.stride;
  writeNv12PlaneRow(luma, lumaUpper, width, Nv12Plane::luma, fullRange, Into::frame);
  if (lumaLower)
    writeNv12PlaneRow(luma + source_.stride, lumaLower, width, Nv12Plane::luma, fullRange, Into::frame);
  writeNv12PlaneRow(sourceChromaRow(scaledRow), chroma, int(chromaColumns_.size()) * 2, Nv12Plane::chroma,
                    fullRange, Into::frame);
}

// Whether the source is kept samples drawn at their own size.
bool Nv12Scaler::unscaledSamples() const {
  const BilinearScaler::Geometry& g = source_.geometry;
  return source_.samples != CVPixelBuffer::SampleFormat::none && g.scaledWidth == g.sourceWidth &&
         g.scaledHeight == g.sourceHeight && g.clipWidth == g.sourceWidth;
}

// Whether the source is 4:2:0 samples, whose rows share a chroma row in pairs.
bool Nv12Scaler::sharesChromaRows() const {
  using SampleFormat = CVPixelBuffer::SampleFormat;
  return source_.samples == SampleFormat::nv12 || source_.samples == SampleFormat::nv12FullRange;
}

// The chroma row a source row takes its chroma from.
int Nv12Scaler::chromaRow(int sourceRow) const { return sharesChromaRows() ? sourceRow / 2 : sourceRow; }

// Rows are kept each in its slot (see keptLuma_); a kept chroma row without the chroma asked for is
// drawn again in place.
std::array<Nv12Scaler::ResampledRow, 4> Nv12Scaler::resampled(const std::array<int, 4>& rows,
                                                              bool pixelChroma) {
  const size_t slots = keptLuma_.size() - 1;
  std::array<ResampledRow, 4> found = {};
  for (size_t k = 0; k < rows.size(); ++k) {
    KeptLuma& luma = keptLuma_[size_t(rows[k]) & slots];
    const int lumaChroma = chromaRow(rows[k]);
    KeptChroma& chroma = keptChroma_[size_t(lumaChroma) & slots];
    const bool lumaKept = luma.row == rows[k];
    const bool chromaKept = chroma.row == lumaChroma && (pixelChroma ? chroma.hasPixels : chroma.hasSamples);
    if (!lumaKept || !chromaKept)
      resample(rows[k], lumaKept ? nullptr : &luma, chromaKept ? nullptr : &chroma, pixelChroma);
    found[k] = {luma.bytes.data(), pixelChroma ? chroma.pixels.data() : chroma.samples.data()};
  }
  return found;
}

void Nv12Scaler::resampleBytes(const uint8_t* row, const uint8_t* ahead, const ByteTaps& taps, Levels levels,
                               uint8_t* out) {
  const int count = int(taps.columns.size());
  switch (vectorPath()) {
    case VectorPath::avx512:
      return (levels.mapsRange ? resampleTwoTapAvx512<true>
                               : resampleTwoTapAvx512<false>)(row, ahead, taps.columns.data(),
                                                              taps.windows.data(), levels, out, count);
    case VectorPath::avx2:
      return (levels.mapsRange ? resampleTwoTapAvx2<true>
                               : resampleTwoTapAvx2<false>)(row, ahead, taps.columns.data(),
                                                            taps.laneWindows.data(), levels, out, count,
                                                            taps.oneLoadFrom, taps.adjacentLanes);
    case VectorPath::portable:
      return resampleTwoTapPortable(row, taps.columns.data(), levels, out, 0, count);
  }
}

// A source row converted: BGRA into its luma and its chroma per pixel, YUY2 samples split as they are
// (see chromaPerPair). 4:2:0 samples are read from their planes as they are.
void Nv12Scaler::convert(int sourceRow, const uint8_t* ahead, uint8_t* luma, uint8_t* chroma) const {
  const uint8_t* row = source_.pixels + std::ptrdiff_t(sourceRow) * source_.stride;
  const int width = source_.geometry.sourceWidth;
  if (source_.samples == CVPixelBuffer::SampleFormat::yuy2)
    return splitYuy2Row(row, ahead, luma, chroma, width);
  writeYCbCrRow(row, ahead, luma, chroma, width);
}

// A source row's luma and chroma as the kernels resample them. 4:2:0 samples are resampled from their
// planes, mapped into video range as they are (the memory allows the kernels' loads past a row's end),
// and YUY2 rows as they are where the columns' taps read them so (see prepareTaps); other rows are
// converted first.
Nv12Scaler::ConvertedRow Nv12Scaler::converted(int sourceRow, const uint8_t* ahead) {
  using SampleFormat = CVPixelBuffer::SampleFormat;
  if (sharesChromaRows()) {
    const int aheadRow = sourceRow + kRowsAhead;
    const bool fetches = aheadRow < source_.geometry.sourceHeight;
    return {source_.pixels + std::ptrdiff_t(sourceRow) * source_.stride, sourceChromaRow(sourceRow),
            fetches ? source_.pixels + std::ptrdiff_t(aheadRow) * source_.stride : nullptr,
            fetches ? sourceChromaRow(aheadRow) : nullptr, source_.samples == SampleFormat::nv12FullRange};
  }
  if (layout_ == kPackedRow) {
    const uint8_t* row = source_.pixels + std::ptrdiff_t(sourceRow) * source_.stride;
    const bool fetches = sourceRow + kRowsAhead < source_.geometry.sourceHeight;
    const uint8_t* rowAhead = fetches ? row + std::ptrdiff_t(kRowsAhead) * source_.stride : nullptr;
    return {row, row, rowAhead, nullptr, false};
  }
  convert(sourceRow, ahead, lumaRow_.data(), chromaRow_.data());
  return {lumaRow_.data(), chromaRow_.data(), nullptr, nullptr, false};
}

// A 4:2:0 row at its own size is kept as its planes hold it, mapped into video range where full range;
// its pixel chroma is its pairs' chroma, each pair's for both its pixels.
void Nv12Scaler::keepUnscaledRow(int sourceRow, KeptLuma* luma, KeptChroma* chroma, bool pixelChroma) {
  const bool fullRange = source_.samples == CVPixelBuffer::SampleFormat::nv12FullRange;
  const int width = source_.geometry.sourceWidth;
  if (luma)
    writeNv12PlaneRow(source_.pixels + std::ptrdiff_t(sourceRow) * source_.stride, luma->bytes.data(), width,
                      Nv12Plane::luma, fullRange, Into::keptRow);
  if (!chroma) return;
  chroma->hasSamples = true;
  chroma->samples.resize(chromaColumns_.size() * 2);
  writeNv12PlaneRow(sourceChromaRow(sourceRow), chroma->samples.data(), int(chroma->samples.size()),
                    Nv12Plane::chroma, fullRange, Into::keptRow);
  if (pixelChroma) writePixelChromaOfPairs(chroma->samples.data(), width, chroma->pixels.data());
}

// Only what is asked for, and of the chroma only the kind asked for: a row under a picture needs its
// pixel chroma, any other its samples'.
void Nv12Scaler::resample(int sourceRow, KeptLuma* luma, KeptChroma* chroma, bool pixelChroma) {
  const uint8_t* row = source_.pixels + std::ptrdiff_t(sourceRow) * source_.stride;
  // Rows come about one a row pair. The AVX-512 kernels take less than half the AVX2 ones' time, too
  // little for the next row to arrive from memory meanwhile, so they fetch the one after.
  const int rowsAhead = vectorPath() == VectorPath::avx512 ? 2 : 1;
  const uint8_t* ahead =
      sourceRow + rowsAhead < source_.geometry.sourceHeight ? row + rowsAhead * source_.stride : nullptr;
  if (luma) {
    luma->row = sourceRow;
    luma->bytes.resize(luma_.columns.size());
  }
  if (chroma) {
    if (chroma->row != chromaRow(sourceRow)) chroma->hasSamples = chroma->hasPixels = false;
    chroma->row = chromaRow(sourceRow);
    if (pixelChroma) {
      chroma->hasPixels = true;
      chroma->pixels.resize(pixelChroma_.columns.size());
    } else {
      chroma->hasSamples = true;
      chroma->samples.resize(chromaColumns_.size() * 2);
    }
  }
  // Samples at their own size need no resampling: a row's samples are its luma and chroma.
  if (unscaledSamples() && sharesChromaRows()) return keepUnscaledRow(sourceRow, luma, chroma, pixelChroma);
  if (unscaledSamples() && !pixelChroma) {
    convert(sourceRow, ahead, luma ? luma->bytes.data() : lumaRow_.data(),
            chroma ? chroma->samples.data() : chromaRow_.data());
    return;
  }
  const ConvertedRow converted = this->converted(sourceRow, ahead);
  if (luma)
    resampleBytes(converted.luma, converted.lumaAhead, luma_,
                  converted.fullRange ? kTwoTapFullLuma : kTwoTapVideo, luma->bytes.data());
  if (!chroma) return;
  if (pixelChroma) {
    resampleBytes(converted.chroma, converted.chromaAhead, pixelChroma_,
                  converted.fullRange ? kTwoTapFullChroma : kTwoTapVideo, chroma->pixels.data());
    return;
  }
  const int samples = int(chromaColumns_.size());
  const Levels levels = converted.fullRange ? kChromaFull : kChromaVideo;
  switch (vectorPath()) {
    case VectorPath::avx512:
      (levels.mapsRange ? resampleChromaAvx512<true>
                        : resampleChromaAvx512<false>)(converted.chroma, converted.chromaAhead,
                                                       chromaColumns_.data(), layout_.crApart,
                                                       chromaWindows_.data(), levels, chroma->samples.data(),
                                                       samples);
      break;
    case VectorPath::avx2:
      (levels.mapsRange ? resampleChromaAvx2<true>
                        : resampleChromaAvx2<false>)(converted.chroma, converted.chromaAhead,
                                                     chromaColumns_.data(), layout_.crApart,
                                                     chromaLaneWindows_.data(), levels,
                                                     chroma->samples.data(), samples, chromaAdjacentFrom_);
      break;
    case VectorPath::portable:
      resampleChromaPortable(converted.chroma, chromaColumns_.data(), layout_.crApart, levels,
                             chroma->samples.data(), 0, samples);
      break;
  }
}

}  // namespace velt::platform
