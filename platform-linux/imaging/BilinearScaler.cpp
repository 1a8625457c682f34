// Bilinear resampling: horizontal weights in 128ths that sum to 128, rounded (a sample falling on a
// pixel weighs it twice by 64, so unscaled pixels come through unchanged); vertical in 2^15ths, between
// rounded rows, or for a source with more rows than the picture between the unrounded sums.
#include "platform-linux/imaging/BilinearScaler.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "platform-linux/imaging/VectorPath.h"

namespace velt::platform {
namespace {

// Where scaled pixel index samples the source, in 16.16 fixed point, rounded: corners aligned when
// enlarging (index * (source - 1) / (scaled - 1)), centres when reducing
// ((index + 1/2) * source / scaled - 1/2), clamped to the source.
int64_t samplePosition(int64_t index, int source, int scaled) {
  int64_t position = 0;
  if (scaled > source) {
    if (source >= 2) position = ((index * (source - 1) << 17) + (scaled - 1)) / (2 * int64_t(scaled - 1));
  } else {
    const int64_t doubled = (2 * index + 1) * source;  // over 2 * scaled
    position = ((doubled << 16) + scaled) / (2 * int64_t(scaled)) - 32768;
  }
  return std::clamp(position, int64_t(0), int64_t(source - 1) << 16);
}

void resampleRowPortable(const uint8_t* source, const int32_t* leftOffsets, const int32_t* rightOffsets,
                         const uint8_t* weights, uint8_t* destination, int width) {
  for (int x = 0; x < width; ++x) {
    const uint8_t* left = source + leftOffsets[x];
    const uint8_t* right = source + rightOffsets[x];
    const int leftWeight = weights[x * 8], rightWeight = weights[x * 8 + 1];
    for (int c = 0; c < 4; ++c)
      destination[x * 4 + c] = uint8_t((left[c] * leftWeight + right[c] * rightWeight + 64) >> 7);
  }
}

// Four columns from one 8-pixel load: a permutation puts each column's two neighbours side by
// side, their channels are interleaved and weighed with one multiply-add, leaving 16-bit channels
// in 128ths.
__attribute__((target("avx2"))) inline __m256i weighedQuad(const uint8_t* source,
                                                           const BilinearScaler::ColumnQuad& quad,
                                                           const uint8_t* weights) {
  const __m256i interleave = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1,
                                              5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m256i pixels =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + std::ptrdiff_t(quad.first) * 4));
  const __m256i lanes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(quad.lanes));
  const __m256i neighbours = _mm256_permutevar8x32_epi32(pixels, lanes);
  const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights));
  return _mm256_maddubs_epi16(_mm256_shuffle_epi8(neighbours, interleave), w);
}

// (sums + 64) >> 7 in one step: the rounding multiply by 2^8 shifts right by 7, rounded.
__attribute__((target("avx2"))) inline __m256i rounded(__m256i sums) {
  return _mm256_mulhrs_epi16(sums, _mm256_set1_epi16(256));
}

// The source row below is likely wanted next: fetching it while this one is weighed hides the
// memory's latency, which otherwise dominates for sources larger than the caches.
__attribute__((target("avx2"))) void resampleRowAvx2(const uint8_t* source, const uint8_t* next,
                                                     const int32_t* leftOffsets, const int32_t* rightOffsets,
                                                     const uint8_t* weights,
                                                     const BilinearScaler::ColumnQuad* quads,
                                                     uint8_t* destination, int width) {
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const BilinearScaler::ColumnQuad& low = quads[x / 4];
    const BilinearScaler::ColumnQuad& high = quads[x / 4 + 1];
    if (low.first < 0 || high.first < 0) {
      resampleRowPortable(source, leftOffsets + x, rightOffsets + x, weights + x * 8, destination + x * 4, 8);
      continue;
    }
    _mm_prefetch(reinterpret_cast<const char*>(next + std::ptrdiff_t(high.first) * 4), _MM_HINT_T0);
    // Packing works per 128-bit lane: columns come out as 0-1, 4-5, 2-3, 6-7.
    const __m256i packed = _mm256_packus_epi16(rounded(weighedQuad(source, low, weights + x * 8)),
                                               rounded(weighedQuad(source, high, weights + x * 8 + 32)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + x * 4),
                        _mm256_permute4x64_epi64(packed, 0xD8));
  }
  resampleRowPortable(source, leftOffsets + x, rightOffsets + x, weights + x * 8, destination + x * 4,
                      width - x);
}

// Two source rows weighed across, then together by fraction in 2^15ths, rounding only at the end.
void resampleRowsPortable(const uint8_t* upper, const uint8_t* lower, int fraction,
                          const int32_t* leftOffsets, const int32_t* rightOffsets, const uint8_t* weights,
                          uint8_t* destination, int width) {
  for (int x = 0; x < width; ++x) {
    const int leftWeight = weights[x * 8], rightWeight = weights[x * 8 + 1];
    for (int c = 0; c < 4; ++c) {
      const int top = upper[leftOffsets[x] + c] * leftWeight + upper[rightOffsets[x] + c] * rightWeight;
      const int bottom = lower[leftOffsets[x] + c] * leftWeight + lower[rightOffsets[x] + c] * rightWeight;
      const int mixed = top + (((bottom - top) * fraction + 16384) >> 15);
      destination[x * 4 + c] = uint8_t((mixed + 64) >> 7);
    }
  }
}

// The rounding multiply gives (d * fraction + 2^14) >> 15 exactly, as for whole rows.
__attribute__((target("avx2"))) inline __m256i mixed(__m256i top, __m256i bottom, __m256i fraction) {
  return _mm256_add_epi16(top, _mm256_mulhrs_epi16(_mm256_sub_epi16(bottom, top), fraction));
}

// Two rows' quads weighed across as in resampleRowAvx2, then together, the row below fetched ahead.
__attribute__((target("avx2"))) void resampleRowsAvx2(const uint8_t* upper, const uint8_t* lower,
                                                      const uint8_t* next, int fraction,
                                                      const int32_t* leftOffsets, const int32_t* rightOffsets,
                                                      const uint8_t* weights,
                                                      const BilinearScaler::ColumnQuad* quads,
                                                      uint8_t* destination, int width) {
  const __m256i weight = _mm256_set1_epi16(short(fraction));
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const BilinearScaler::ColumnQuad& low = quads[x / 4];
    const BilinearScaler::ColumnQuad& high = quads[x / 4 + 1];
    if (low.first < 0 || high.first < 0) {
      resampleRowsPortable(upper, lower, fraction, leftOffsets + x, rightOffsets + x, weights + x * 8,
                           destination + x * 4, 8);
      continue;
    }
    _mm_prefetch(reinterpret_cast<const char*>(next + std::ptrdiff_t(high.first) * 4), _MM_HINT_T0);
    const uint8_t* lowWeights = weights + x * 8;
    const uint8_t* highWeights = lowWeights + 32;
    const __m256i packed = _mm256_packus_epi16(
        rounded(mixed(weighedQuad(upper, low, lowWeights), weighedQuad(lower, low, lowWeights), weight)),
        rounded(mixed(weighedQuad(upper, high, highWeights), weighedQuad(lower, high, highWeights), weight)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + x * 4),
                        _mm256_permute4x64_epi64(packed, 0xD8));
  }
  resampleRowsPortable(upper, lower, fraction, leftOffsets + x, rightOffsets + x, weights + x * 8,
                       destination + x * 4, width - x);
}

// Four output columns from a register of source pixels 3k - 1 to 3k + 6: for each column, each
// channel's two neighbours side by side for a multiply-add, pixels 3k to 3k + 2 from the low 128-bit
// lane and 3k + 3 to 3k + 5 from the high one.
__attribute__((target("avx2"))) inline __m256i threeToTwoPairs(__m256i pixels) {
  const __m256i pairs = _mm256_setr_epi8(4, 8, 5, 9, 6, 10, 7, 11, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5,
                                         2, 6, 3, 7, 4, 8, 5, 9, 6, 10, 7, 11);
  return _mm256_shuffle_epi8(pixels, pairs);
}

// A row's pixels for eight output columns from source pixel 3k: 3k - 1 to 3k + 6 and 3k + 5 to 3k + 12,
// the first and the last unused.
struct ThreeToTwoLoads {
  __m256i low, high;
};

__attribute__((target("avx2"))) inline ThreeToTwoLoads threeToTwoLoads(const uint8_t* first) {
  return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(first - 4)),
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + 5 * 4))};
}

// The same where the unused pixels lie outside the row: loaded from 3k and to 3k + 11, then moved a
// pixel into place.
__attribute__((target("avx2"))) inline ThreeToTwoLoads threeToTwoEdgeLoads(const uint8_t* first) {
  return {_mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(first)),
                                      _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6)),
          _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + 4 * 4)),
                                      _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 7))};
}

// The lighter row's share of four output columns.
__attribute__((target("avx2"))) inline __m256i threeToTwoLight(__m256i pixels) {
  const __m256i weights = _mm256_setr_epi8(3, 1, 3, 1, 3, 1, 3, 1, 1, 3, 1, 3, 1, 3, 1, 3, 3, 1, 3, 1, 3, 1,
                                           3, 1, 1, 3, 1, 3, 1, 3, 1, 3);
  return _mm256_maddubs_epi16(threeToTwoPairs(pixels), weights);
}

// Four output columns from the heavier row's pixels, with the lighter row's share.
__attribute__((target("avx2"))) inline __m256i threeToTwoFour(__m256i heavy, __m256i lightShare) {
  const __m256i weights = _mm256_setr_epi8(9, 3, 9, 3, 9, 3, 9, 3, 3, 9, 3, 9, 3, 9, 3, 9, 9, 3, 9, 3, 9, 3,
                                           9, 3, 3, 9, 3, 9, 3, 9, 3, 9);
  const __m256i sums = _mm256_add_epi16(_mm256_maddubs_epi16(threeToTwoPairs(heavy), weights), lightShare);
  return _mm256_mulhrs_epi16(sums, _mm256_set1_epi16(1 << 11));  // (sums + 8) >> 4
}

// Eight output columns from the heavier row's pixels, with the lighter row's shares. Packing works per
// 128-bit lane: columns come out as 0-1, 4-5, 2-3, 6-7.
__attribute__((target("avx2"))) inline void storeThreeToTwoEight(const ThreeToTwoLoads& heavy,
                                                                 __m256i lowShare, __m256i highShare,
                                                                 uint8_t* destination) {
  const __m256i packed =
      _mm256_packus_epi16(threeToTwoFour(heavy.low, lowShare), threeToTwoFour(heavy.high, highShare));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination), _mm256_permute4x64_epi64(packed, 0xD8));
}

// The first column whose load would read before the row: a first column on the source's first pixel
// has no pixel before it.
inline int threeToTwoStart(const int32_t* leftOffsets, int width) {
  return width > 0 && leftOffsets[0] == 0 ? std::min(8, width) : 0;
}

// Whether the eight columns from x read no further than the row's end.
inline bool threeToTwoFits(const int32_t* leftOffsets, int x, int width, int rowBytes) {
  return x + 8 <= width && leftOffsets[x] + 13 * 4 <= rowBytes;
}

// The line to fetch for a row of a 3:2 pair drawn from offset: kThreeToTwoFetchAhead bytes on, and
// past the row's end, as far into below (that row in the next pair). Far enough ahead to hide a
// miss to memory, near enough that the line is still in L1 when it is drawn: fetching the next
// pair's rows at the columns being drawn held a 1080p pair's 23 KB in flight beside the 23 KB being
// drawn, more than L1 keeps, and cost a fifth of the frame when the source was cached.
constexpr std::ptrdiff_t kThreeToTwoFetchAhead = 3072;
inline const char* threeToTwoAhead(const uint8_t* row, const uint8_t* below, std::ptrdiff_t offset,
                                   int rowBytes) {
  const std::ptrdiff_t ahead = offset + kThreeToTwoFetchAhead;
  if (ahead < rowBytes) return reinterpret_cast<const char*>(row + ahead);
  return reinterpret_cast<const char*>(below + std::min(ahead - rowBytes, std::ptrdiff_t(rowBytes) - 1));
}

// A source reduced by exactly 3:2 both ways is sampled at quarter pixels: output columns weigh their
// source pixels (3, 1) and (1, 3) in quarters, output rows their source rows alike. Every step of the
// general arithmetic is then exact, and a result is (9a + 3b + 3c + d + 8) >> 4: one multiply-add per
// row with weights in sixteenths and one rounding. The same bytes as resampleRowsAvx2, which takes
// the columns whose loads would reach past either edge of the source's rows.
__attribute__((target("avx2"))) void resampleRowsThreeToTwoAvx2(
    const uint8_t* upper, const uint8_t* lower, const uint8_t* next, int fraction, int rowBytes,
    const int32_t* leftOffsets, const int32_t* rightOffsets, const uint8_t* weights,
    const BilinearScaler::ColumnQuad* quads, uint8_t* destination, int width) {
  const bool lowerHeavy = fraction > 16384;
  const uint8_t* heavy = lowerHeavy ? lower : upper;
  const uint8_t* light = lowerHeavy ? upper : lower;
  int x = threeToTwoStart(leftOffsets, width);
  resampleRowsAvx2(upper, lower, next, fraction, leftOffsets, rightOffsets, weights, quads, destination, x);
  for (; threeToTwoFits(leftOffsets, x, width, rowBytes); x += 8) {
    const std::ptrdiff_t offset = leftOffsets[x];
    _mm_prefetch(reinterpret_cast<const char*>(next + offset), _MM_HINT_T0);
    const ThreeToTwoLoads lighter = threeToTwoLoads(light + offset);
    storeThreeToTwoEight(threeToTwoLoads(heavy + offset), threeToTwoLight(lighter.low),
                         threeToTwoLight(lighter.high), destination + x * 4);
  }
  resampleRowsAvx2(upper, lower, next, fraction, leftOffsets + x, rightOffsets + x, weights + x * 8,
                   quads + x / 4, destination + x * 4, width - x);
}

// The three source rows of a 3:2 pair.
struct ThreeRows {
  const uint8_t *top, *middle, *bottom;
};

// Eight output columns of both rows of a pair from source byte offset on, the middle row's share
// weighed once.
template <bool atEdge>
__attribute__((target("avx2"))) inline void drawThreeToTwoStep(const ThreeRows& rows, std::ptrdiff_t offset,
                                                               uint8_t* upperDestination,
                                                               uint8_t* lowerDestination) {
  const auto loads = atEdge ? threeToTwoEdgeLoads : threeToTwoLoads;
  const ThreeToTwoLoads middle = loads(rows.middle + offset);
  const __m256i lowShare = threeToTwoLight(middle.low), highShare = threeToTwoLight(middle.high);
  storeThreeToTwoEight(loads(rows.top + offset), lowShare, highShare, upperDestination);
  storeThreeToTwoEight(loads(rows.bottom + offset), lowShare, highShare, lowerDestination);
}

// Steps of eight columns from offset on, each row's line ahead fetched from aheadBy bytes on in
// `ahead`. The rows are taken by value: the stores may alias a referenced ThreeRows, which would
// reload its pointers every step.
__attribute__((target("avx2"))) void drawThreeToTwoPairs(ThreeRows rows, ThreeRows ahead,
                                                         std::ptrdiff_t aheadBy, std::ptrdiff_t offset,
                                                         int steps, uint8_t* upperDestination,
                                                         uint8_t* lowerDestination) {
  for (int k = 0; k < steps; ++k, offset += 12 * 4) {
    _mm_prefetch(reinterpret_cast<const char*>(ahead.top + (offset + aheadBy)), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(ahead.middle + (offset + aheadBy)), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(ahead.bottom + (offset + aheadBy)), _MM_HINT_T0);
    drawThreeToTwoStep<false>(rows, offset, upperDestination + k * 32, lowerDestination + k * 32);
  }
}

// Output rows 2k and 2k + 1 of a 3:2 reduction weigh source row 3k + 1 alike (lightly), so both are
// drawn at once from rows 3k to 3k + 2: the upper row by upperFraction between top and middle, the lower
// by lowerFraction between middle and bottom. The same bytes as resampleRowsThreeToTwoAvx2 for each.
// From an even column on, eight columns start twelve source pixels on, so the steps that fit are
// counted once; a step at either end of the rows loads within them. All three rows are fetched ahead
// (kThreeToTwoFetchAhead): the hardware's prefetch, following one row, leaves the others' lines to
// miss. The steps whose line ahead lies past their rows' ends fetch it from the next pair's rows
// instead, so no step decides where its fetch goes.
__attribute__((target("avx2"))) void resampleRowPairThreeToTwoAvx2(
    const uint8_t* top, const uint8_t* middle, const uint8_t* bottom,
    const std::array<const uint8_t*, 3>& next, int upperFraction, int lowerFraction, int rowBytes,
    const int32_t* leftOffsets, const int32_t* rightOffsets, const uint8_t* weights,
    const BilinearScaler::ColumnQuad* quads, uint8_t* upperDestination, uint8_t* lowerDestination,
    int width) {
  const ThreeRows rows = {top, middle, bottom};
  const auto edgeStepFits = [&](int x) { return x + 8 <= width && leftOffsets[x] + 12 * 4 <= rowBytes; };
  int x = 0;
  if (edgeStepFits(0) && leftOffsets[0] == 0) {
    drawThreeToTwoStep<true>(rows, 0, upperDestination, lowerDestination);
    x = 8;
  }
  if (threeToTwoFits(leftOffsets, x, width, rowBytes)) {
    const std::ptrdiff_t offset = leftOffsets[x];
    const int steps = std::min((width - x) / 8, int(rowBytes - 13 * 4 - offset) / 48 + 1);
    const std::ptrdiff_t aheadBy = std::min<std::ptrdiff_t>(kThreeToTwoFetchAhead, rowBytes);
    const int within = std::clamp(int((rowBytes - aheadBy - offset + 47) / 48), 0, steps);
    drawThreeToTwoPairs(rows, rows, aheadBy, offset, within, upperDestination + x * 4,
                        lowerDestination + x * 4);
    x += within * 8;
    drawThreeToTwoPairs(rows, {next[0], next[1], next[2]}, aheadBy - rowBytes, offset + within * 48,
                        steps - within, upperDestination + x * 4, lowerDestination + x * 4);
    x += (steps - within) * 8;
  }
  if (edgeStepFits(x)) {
    drawThreeToTwoStep<true>(rows, leftOffsets[x], upperDestination + x * 4, lowerDestination + x * 4);
    x += 8;
  }
  resampleRowsAvx2(top, middle, bottom, upperFraction, leftOffsets + x, rightOffsets + x, weights + x * 8,
                   quads + x / 4, upperDestination + x * 4, width - x);
  resampleRowsAvx2(middle, bottom, next[0], lowerFraction, leftOffsets + x, rightOffsets + x, weights + x * 8,
                   quads + x / 4, lowerDestination + x * 4, width - x);
}

// a + (b - a) * fraction in 2^15ths, rounded.
void interpolatePortable(const uint8_t* upper, const uint8_t* lower, int fraction, uint8_t* destination,
                         int bytes) {
  for (int i = 0; i < bytes; ++i)
    destination[i] = uint8_t(upper[i] + (((lower[i] - upper[i]) * fraction + 16384) >> 15));
}

// The same in 16-bit lanes: the rounding multiply gives (d * fraction + 2^14) >> 15 exactly.
template <Into into>
__attribute__((target("avx2"))) void interpolateAvx2(const uint8_t* upper, const uint8_t* lower, int fraction,
                                                     uint8_t* destination, int bytes) {
  // Even and odd bytes each in their own words, in place: no unpacking or packing. A result lies
  // between its two bytes, so it needs no saturation to go back into its byte.
  const __m256i weight = _mm256_set1_epi16(short(fraction));
  const __m256i evens = _mm256_set1_epi16(0xff);
  int i = 0;
  for (; i + 32 <= bytes; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + i));
    const __m256i even = mixed(_mm256_and_si256(a, evens), _mm256_and_si256(b, evens), weight);
    const __m256i odd = mixed(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8), weight);
    store32<into>(destination + i, _mm256_or_si256(even, _mm256_slli_epi16(odd, 8)));
  }
  interpolatePortable(upper + i, lower + i, fraction, destination + i, bytes - i);
}

#ifndef __clang__
#pragma GCC diagnostic push
// GCC 12 takes the undefined vectors its AVX-512 intrinsics start from for uninitialised values.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// A column pattern's permutations and weights, kept in registers while blocks sharing it follow one
// another: the loads, not the arithmetic, would otherwise bound the loops below.
struct PatternRegisters {
  __m512i firstLanes, secondLanes, firstWeights, secondWeights;
  int loaded = -1;

  VELT_AVX512 PatternRegisters()
      : firstLanes(_mm512_setzero_si512()),
        secondLanes(firstLanes),
        firstWeights(firstLanes),
        secondWeights(firstLanes) {}

  VELT_AVX512 void use(const BilinearScaler::ColumnPattern* patterns, int index) {
    if (index == loaded) return;
    const BilinearScaler::ColumnPattern& pattern = patterns[index];
    firstLanes = _mm512_loadu_si512(pattern.lanes);
    secondLanes = _mm512_loadu_si512(pattern.lanes + 64);
    firstWeights = _mm512_loadu_si512(pattern.weights);
    secondWeights = _mm512_loadu_si512(pattern.weights + 64);
    loaded = index;
  }
};

// Sixteen columns a step: two byte permutations of a 32-pixel window interleave every column's
// neighbours, each half weighed with one multiply-add. A pattern is loaded only when it changes: the
// loads, not the arithmetic, would otherwise bound the loop. Blocks whose neighbours do not fit a
// window take the narrower path.
VELT_AVX512 void resampleRowAvx512(const uint8_t* source, const uint8_t* next, const int32_t* leftOffsets,
                                   const int32_t* rightOffsets, const uint8_t* weights,
                                   const BilinearScaler::ColumnQuad* quads,
                                   const BilinearScaler::ColumnBlock* blocks,
                                   const BilinearScaler::ColumnPattern* patterns, uint8_t* destination,
                                   int width) {
  const __m512i rounding = _mm512_set1_epi16(256);
  PatternRegisters pattern;
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const BilinearScaler::ColumnBlock& block = blocks[x / 16];
    if (block.first < 0) {
      resampleRowAvx2(source, next, leftOffsets + x, rightOffsets + x, weights + x * 8, quads + x / 4,
                      destination + x * 4, 16);
      continue;
    }
    pattern.use(patterns, block.pattern);
    const uint8_t* window = source + std::ptrdiff_t(block.first) * 4;
    const uint8_t* below = next + std::ptrdiff_t(block.first) * 4;
    _mm_prefetch(reinterpret_cast<const char*>(below), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(below + 64), _MM_HINT_T0);
    const __m512i low = _mm512_loadu_si512(window), high = _mm512_loadu_si512(window + 64);
    const __m512i firstSums =
        _mm512_maddubs_epi16(_mm512_permutex2var_epi8(low, pattern.firstLanes, high), pattern.firstWeights);
    const __m512i secondSums =
        _mm512_maddubs_epi16(_mm512_permutex2var_epi8(low, pattern.secondLanes, high), pattern.secondWeights);
    _mm512_storeu_si512(destination + x * 4, _mm512_packus_epi16(_mm512_mulhrs_epi16(firstSums, rounding),
                                                                 _mm512_mulhrs_epi16(secondSums, rounding)));
  }
  resampleRowAvx2(source, next, leftOffsets + x, rightOffsets + x, weights + x * 8, quads + x / 4,
                  destination + x * 4, width - x);
}

// Half a block's columns from both rows' windows: each weighed across, then the two together, rounded.
VELT_AVX512 inline __m512i mixedHalf(__m512i topLow, __m512i topHigh, __m512i bottomLow, __m512i bottomHigh,
                                     __m512i lanes, __m512i weights, __m512i fraction) {
  const __m512i top = _mm512_maddubs_epi16(_mm512_permutex2var_epi8(topLow, lanes, topHigh), weights);
  const __m512i bottom =
      _mm512_maddubs_epi16(_mm512_permutex2var_epi8(bottomLow, lanes, bottomHigh), weights);
  return _mm512_mulhrs_epi16(
      _mm512_add_epi16(top, _mm512_mulhrs_epi16(_mm512_sub_epi16(bottom, top), fraction)),
      _mm512_set1_epi16(256));
}

// Two source rows at once, as above: both windows permuted and weighed across, then weighed together
// before rounding. The row below the lower one is fetched ahead, as when resampling one row.
VELT_AVX512 void resampleRowsAvx512(const uint8_t* upper, const uint8_t* lower, const uint8_t* next,
                                    int fraction, const int32_t* leftOffsets, const int32_t* rightOffsets,
                                    const uint8_t* weights, const BilinearScaler::ColumnQuad* quads,
                                    const BilinearScaler::ColumnBlock* blocks,
                                    const BilinearScaler::ColumnPattern* patterns, uint8_t* destination,
                                    int width) {
  const __m512i weight = _mm512_set1_epi16(short(fraction));
  PatternRegisters pattern;
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const BilinearScaler::ColumnBlock& block = blocks[x / 16];
    if (block.first < 0) {
      resampleRowsAvx2(upper, lower, next, fraction, leftOffsets + x, rightOffsets + x, weights + x * 8,
                       quads + x / 4, destination + x * 4, 16);
      continue;
    }
    pattern.use(patterns, block.pattern);
    const uint8_t* top = upper + std::ptrdiff_t(block.first) * 4;
    const uint8_t* bottom = lower + std::ptrdiff_t(block.first) * 4;
    const uint8_t* below = next + std::ptrdiff_t(block.first) * 4;
    _mm_prefetch(reinterpret_cast<const char*>(below), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(below + 64), _MM_HINT_T0);
    const __m512i topLow = _mm512_loadu_si512(top), topHigh = _mm512_loadu_si512(top + 64);
    const __m512i bottomLow = _mm512_loadu_si512(bottom), bottomHigh = _mm512_loadu_si512(bottom + 64);
    _mm512_storeu_si512(destination + x * 4,
                        _mm512_packus_epi16(mixedHalf(topLow, topHigh, bottomLow, bottomHigh,
                                                      pattern.firstLanes, pattern.firstWeights, weight),
                                            mixedHalf(topLow, topHigh, bottomLow, bottomHigh,
                                                      pattern.secondLanes, pattern.secondWeights, weight)));
  }
  resampleRowsAvx2(upper, lower, next, fraction, leftOffsets + x, rightOffsets + x, weights + x * 8,
                   quads + x / 4, destination + x * 4, width - x);
}

// Byte permutation indices for half of 16 output columns of a 3:2 reduction from a window starting at
// source pixel 3k, column 2k: each channel's two neighbours side by side, for a multiply-add. Packing works
// per 128-bit lane, so the first half holds columns 4i and 4i + 1 in lane i, the second 4i + 2 and 4i + 3.
template <int half>
constexpr std::array<uint8_t, 64> threeToTwoLanes() {
  std::array<uint8_t, 64> indices{};
  for (int i = 0; i < 64; ++i) {
    const int column = i / 16 * 4 + half * 2 + i % 16 / 8, channel = i % 8 / 2, neighbour = i % 2;
    const int left = column / 2 * 3 + column % 2;
    indices[size_t(i)] = uint8_t((left + neighbour) * 4 + channel);
  }
  return indices;
}

// Weights for such a half: even columns weigh their neighbours (3, 1), odd ones (1, 3), times scale.
template <int scale>
constexpr std::array<uint8_t, 64> threeToTwoWeights() {
  std::array<uint8_t, 64> weights{};
  for (int i = 0; i < 64; ++i) weights[size_t(i)] = uint8_t((i % 16 / 8 == i % 2 ? 3 : 1) * scale);
  return weights;
}

// The 24 source pixels from window as two registers, the second holding only the last eight.
struct ThreeToTwoWindow {
  __m512i low, high;
};

VELT_AVX512 inline ThreeToTwoWindow threeToTwoWindow(const uint8_t* window) {
  return {_mm512_loadu_si512(window),
          _mm512_zextsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + 64)))};
}

// One half's multiply-add over a window.
VELT_AVX512 inline __m512i threeToTwoHalf(const ThreeToTwoWindow& window, __m512i lanes, __m512i weights) {
  return _mm512_maddubs_epi16(_mm512_permutex2var_epi8(window.low, lanes, window.high), weights);
}

// Sixteen output columns of a heavier row's window with the lighter row's shares of both halves.
VELT_AVX512 inline void storeThreeToTwoSixteen(const ThreeToTwoWindow& window, __m512i firstLanes,
                                               __m512i secondLanes, __m512i firstShare, __m512i secondShare,
                                               uint8_t* destination) {
  static constexpr std::array<uint8_t, 64> kHeavy = threeToTwoWeights<3>();
  const __m512i heavy = _mm512_loadu_si512(kHeavy.data());
  const __m512i rounding = _mm512_set1_epi16(1 << 11);  // (sums + 8) >> 4
  const __m512i first = _mm512_add_epi16(threeToTwoHalf(window, firstLanes, heavy), firstShare);
  const __m512i second = _mm512_add_epi16(threeToTwoHalf(window, secondLanes, heavy), secondShare);
  _mm512_storeu_si512(destination, _mm512_packus_epi16(_mm512_mulhrs_epi16(first, rounding),
                                                       _mm512_mulhrs_epi16(second, rounding)));
}

// Both halves' permutation indices.
struct ThreeToTwoLanes {
  __m512i first, second;
};

// Sixteen output columns of both rows of a pair from its three rows' windows, the middle row's share
// weighed once.
VELT_AVX512 inline void drawThreeToTwoPairSixteen(const ThreeToTwoWindow& top, const ThreeToTwoWindow& middle,
                                                  const ThreeToTwoWindow& bottom,
                                                  const ThreeToTwoLanes& lanes, __m512i light,
                                                  uint8_t* upperDestination, uint8_t* lowerDestination) {
  const __m512i firstShare = threeToTwoHalf(middle, lanes.first, light);
  const __m512i secondShare = threeToTwoHalf(middle, lanes.second, light);
  storeThreeToTwoSixteen(top, lanes.first, lanes.second, firstShare, secondShare, upperDestination);
  storeThreeToTwoSixteen(bottom, lanes.first, lanes.second, firstShare, secondShare, lowerDestination);
}

// The three lines (48 pixels) of a row that 32 output columns read.
struct ThreeToTwoLines {
  __m512i first, second, third;
};

VELT_AVX512 inline ThreeToTwoLines threeToTwoLines(const uint8_t* row) {
  return {_mm512_loadu_si512(row), _mm512_loadu_si512(row + 64), _mm512_loadu_si512(row + 128)};
}

// resampleRowPairThreeToTwoAvx2 32 columns at a time, giving the same bytes: a two-register byte
// permutation gathers each half's neighbours from the 24 pixels sixteen columns read, so no load reaches
// before the first. The 48 pixels of 32 columns are three whole lines of each row: loaded once, and
// on a line where the row starts on one. The second sixteen's window starts halfway into the second
// line, so their permutation reads 32 bytes on. Columns whose window would reach past the row's end
// take sixteen at a time, then the general kernel. The three rows are fetched ahead as in the AVX2
// kernel, a line for each line read.
VELT_AVX512 void resampleRowPairThreeToTwoAvx512(
    const uint8_t* top, const uint8_t* middle, const uint8_t* bottom,
    const std::array<const uint8_t*, 3>& next, int upperFraction, int lowerFraction, int rowBytes,
    const int32_t* leftOffsets, const int32_t* rightOffsets, const uint8_t* weights,
    const BilinearScaler::ColumnQuad* quads, const BilinearScaler::ColumnBlock* blocks,
    const BilinearScaler::ColumnPattern* patterns, uint8_t* upperDestination, uint8_t* lowerDestination,
    int width) {
  static constexpr std::array<uint8_t, 64> kFirstLanes = threeToTwoLanes<0>(),
                                           kSecondLanes = threeToTwoLanes<1>();
  const ThreeToTwoLanes lanes = {_mm512_loadu_si512(kFirstLanes.data()),
                                 _mm512_loadu_si512(kSecondLanes.data())};
  const ThreeToTwoLanes halfLineOn = {_mm512_add_epi8(lanes.first, _mm512_set1_epi8(32)),
                                      _mm512_add_epi8(lanes.second, _mm512_set1_epi8(32))};
  static constexpr std::array<uint8_t, 64> kLight = threeToTwoWeights<1>();
  const __m512i light = _mm512_loadu_si512(kLight.data());
  int x = 0;
  for (; x + 32 <= width && leftOffsets[x] + 48 * 4 <= rowBytes; x += 32) {
    const std::ptrdiff_t offset = leftOffsets[x];
    for (const char* line :
         {threeToTwoAhead(top, next[0], offset, rowBytes), threeToTwoAhead(middle, next[1], offset, rowBytes),
          threeToTwoAhead(bottom, next[2], offset, rowBytes)}) {
      _mm_prefetch(line, _MM_HINT_T0);
      _mm_prefetch(line + 64, _MM_HINT_T0);
      _mm_prefetch(line + 128, _MM_HINT_T0);
    }
    const ThreeToTwoLines t = threeToTwoLines(top + offset), m = threeToTwoLines(middle + offset),
                          b = threeToTwoLines(bottom + offset);
    drawThreeToTwoPairSixteen({t.first, t.second}, {m.first, m.second}, {b.first, b.second}, lanes, light,
                              upperDestination + x * 4, lowerDestination + x * 4);
    drawThreeToTwoPairSixteen({t.second, t.third}, {m.second, m.third}, {b.second, b.third}, halfLineOn,
                              light, upperDestination + (x + 16) * 4, lowerDestination + (x + 16) * 4);
  }
  for (; x + 16 <= width && leftOffsets[x] + 24 * 4 <= rowBytes; x += 16) {
    const std::ptrdiff_t offset = leftOffsets[x];
    drawThreeToTwoPairSixteen(threeToTwoWindow(top + offset), threeToTwoWindow(middle + offset),
                              threeToTwoWindow(bottom + offset), lanes, light, upperDestination + x * 4,
                              lowerDestination + x * 4);
  }
  resampleRowsAvx512(top, middle, bottom, upperFraction, leftOffsets + x, rightOffsets + x, weights + x * 8,
                     quads + x / 4, blocks + x / 16, patterns, upperDestination + x * 4, width - x);
  resampleRowsAvx512(middle, bottom, next[0], lowerFraction, leftOffsets + x, rightOffsets + x,
                     weights + x * 8, quads + x / 4, blocks + x / 16, patterns, lowerDestination + x * 4,
                     width - x);
}

// The same, twice as wide. Unpacking and packing both work within 128-bit lanes, so bytes keep their
// places.
template <Into into>
VELT_AVX512 void interpolateAvx512(const uint8_t* upper, const uint8_t* lower, int fraction,
                                   uint8_t* destination, int bytes) {
  const __m512i weight = _mm512_set1_epi16(short(fraction));
  const __m512i zero = _mm512_setzero_si512();
  int i = 0;
  for (; i + 64 <= bytes; i += 64) {
    const __m512i a = _mm512_loadu_si512(upper + i);
    const __m512i b = _mm512_loadu_si512(lower + i);
    const __m512i aLow = _mm512_unpacklo_epi8(a, zero), aHigh = _mm512_unpackhi_epi8(a, zero);
    const __m512i low = _mm512_add_epi16(
        aLow, _mm512_mulhrs_epi16(_mm512_sub_epi16(_mm512_unpacklo_epi8(b, zero), aLow), weight));
    const __m512i high = _mm512_add_epi16(
        aHigh, _mm512_mulhrs_epi16(_mm512_sub_epi16(_mm512_unpackhi_epi8(b, zero), aHigh), weight));
    store64<into>(destination + i, _mm512_packus_epi16(low, high));
  }
  interpolateAvx2<into>(upper + i, lower + i, fraction, destination + i, bytes - i);
}

#ifndef __clang__
#pragma GCC diagnostic pop
#endif

}  // namespace

// A fraction rounding up to a whole pixel lands on the right neighbour, which then exists.
BilinearTaps bilinearColumn(int index, int source, int scaled) {
  const int64_t position = samplePosition(index, source, scaled);
  const int left = int(position >> 16);
  const int fraction = int((position + 256) >> 9) & 0x7f;
  if (fraction != 0) return {left, left + 1, fraction};
  const int pixel = ((position + 256) >> 16) > left ? left + 1 : left;
  return {pixel, pixel, 64};
}

BilinearTaps bilinearRow(int index, int source, int scaled) {
  const int64_t position = samplePosition(index, source, scaled);
  const int top = int(position >> 16);
  const int fraction = int(((position & 0xffff) + 1) >> 1);
  if (fraction == 0) return {top, top, 0};
  if (fraction == 32768) return {top + 1, top + 1, 0};
  return {top, top + 1, fraction};
}

void interpolateRows(const uint8_t* upper, const uint8_t* lower, int fraction, uint8_t* destination,
                     int bytes, Into into) {
  switch (vectorPath()) {
    case VectorPath::avx512:
      return into == Into::frame
                 ? interpolateAvx512<Into::frame>(upper, lower, fraction, destination, bytes)
                 : interpolateAvx512<Into::keptRow>(upper, lower, fraction, destination, bytes);
    case VectorPath::avx2:
      return into == Into::frame ? interpolateAvx2<Into::frame>(upper, lower, fraction, destination, bytes)
                                 : interpolateAvx2<Into::keptRow>(upper, lower, fraction, destination, bytes);
    case VectorPath::portable:
      return interpolatePortable(upper, lower, fraction, destination, bytes);
  }
}

void BilinearScaler::use(const Source& source) {
  if (source == source_) return;
  const bool reshaped = !(source.geometry == source_.geometry);
  source_ = source;
  if (reshaped) prepareTaps();
  rowIndex_ = {-1, -1};
  pairedIndex_ = -1;
}

void BilinearScaler::prepareTaps() {
  const Geometry& g = source_.geometry;
  rowTaps_.resize(size_t(g.scaledHeight));
  for (int y = 0; y < g.scaledHeight; ++y)
    rowTaps_[size_t(y)] = bilinearRow(y, g.sourceHeight, g.scaledHeight);
  columnsUnscaled_ = source_.geometry.sourceWidth == source_.geometry.scaledWidth;
  const int width = source_.geometry.clipWidth;
  leftOffsets_.resize(size_t(width));
  rightOffsets_.resize(size_t(width));
  columnWeights_.resize(size_t(width) * 8);
  for (int x = 0; x < width; ++x) {
    const BilinearTaps taps = bilinearColumn(source_.geometry.clipX + x, source_.geometry.sourceWidth,
                                             source_.geometry.scaledWidth);
    leftOffsets_[x] = taps.first * 4;
    rightOffsets_[x] = taps.second * 4;
    for (int c = 0; c < 4; ++c) {
      columnWeights_[x * 8 + c * 2] = uint8_t(128 - taps.weight);
      columnWeights_[x * 8 + c * 2 + 1] = uint8_t(taps.weight);
    }
  }
  prepareQuads();
  prepareBlocks();
  // A source with more rows than the picture would have most of its rows resampled across and
  // kept for one output row only.
  rowsTogether_ = !columnsUnscaled_ && source_.geometry.sourceHeight > source_.geometry.scaledHeight;
  // From an even column on, output column pairs start on every third source pixel.
  threeToTwo_ =
      2 * g.sourceWidth == 3 * g.scaledWidth && 2 * g.sourceHeight == 3 * g.scaledHeight && g.clipX % 2 == 0;
}

// Neighbours more than seven pixels apart (a source reduced by more than half) are weighed one
// column at a time.
void BilinearScaler::prepareQuads() {
  const int sourceWidth = source_.geometry.sourceWidth;
  columnQuads_.resize(size_t(source_.geometry.clipWidth) / 4);
  for (size_t q = 0; q < columnQuads_.size(); ++q) {
    ColumnQuad& quad = columnQuads_[q];
    quad.first = std::min(leftOffsets_[q * 4] / 4, sourceWidth - 8);
    for (int k = 0; k < 4; ++k) {
      const int left = leftOffsets_[q * 4 + k] / 4 - quad.first;
      const int right = rightOffsets_[q * 4 + k] / 4 - quad.first;
      if (sourceWidth < 8 || left < 0 || right > 7) quad.first = -1;
      quad.lanes[k * 2] = left;
      quad.lanes[k * 2 + 1] = right;
    }
  }
}

// Neighbours spanning more than 32 pixels (sources reduced by more than half) take the narrower path.
// Packing works per 128-bit lane, so lane g of the first half holds columns 4g and 4g + 1, of the
// second 4g + 2 and 4g + 3.
void BilinearScaler::prepareBlocks() {
  const int sourceWidth = source_.geometry.sourceWidth;
  columnBlocks_.resize(size_t(source_.geometry.clipWidth) / 16);
  columnPatterns_.clear();
  for (size_t b = 0; b < columnBlocks_.size(); ++b) {
    ColumnBlock& block = columnBlocks_[b];
    ColumnPattern pattern;
    block.first = std::min(leftOffsets_[b * 16] / 4, sourceWidth - 32);
    for (int k = 0; k < 16; ++k) {
      const size_t x = b * 16 + size_t(k);
      const int left = leftOffsets_[x] / 4 - block.first;
      const int right = rightOffsets_[x] / 4 - block.first;
      if (sourceWidth < 32 || left < 0 || right > 31) block.first = -1;
      const int place = (k % 4 < 2 ? 0 : 64) + k / 4 * 16 + k % 2 * 8;
      for (int c = 0; c < 4; ++c) {
        pattern.lanes[place + c * 2] = uint8_t(left * 4 + c);
        pattern.lanes[place + c * 2 + 1] = uint8_t(right * 4 + c);
      }
      std::memcpy(pattern.weights + place, &columnWeights_[x * 8], 8);
    }
    if (columnPatterns_.empty() || !(columnPatterns_.back() == pattern)) columnPatterns_.push_back(pattern);
    block.pattern = int32_t(columnPatterns_.size()) - 1;
  }
}

const uint8_t* BilinearScaler::row(int scaledRow, uint8_t* scratch) {
  const BilinearTaps taps = rowTaps_[size_t(scaledRow)];
  const int bytes = source_.geometry.clipWidth * 4;
  if (taps.weight == 0) {
    // Kept rows are overwritten by later calls; the source's own stay.
    const uint8_t* kept = resampledRow(taps.first);
    if (columnsUnscaled_) return kept;
    std::memcpy(scratch, kept, size_t(bytes));
    return scratch;
  }
  if (rowsTogether_) {
    if (scaledRow == pairedIndex_) return pairedRow_.data();
    if (!resampleRowPair(scaledRow, scratch))
      resampleRows(sourceRow(taps.first), sourceRow(taps.second), belowRow(taps.second), taps.weight,
                   scratch);
    return scratch;
  }
  // Upper first: resampling a row fetches the one below it ahead.
  const uint8_t* upper = resampledRow(taps.first);
  interpolateRows(upper, resampledRow(taps.second), taps.weight, scratch, bytes, Into::keptRow);
  return scratch;
}

const uint8_t* BilinearScaler::sourceRow(int index) const {
  return source_.pixels + std::ptrdiff_t(index) * source_.stride;
}

// The row below, or the last row itself.
const uint8_t* BilinearScaler::belowRow(int index) const {
  return sourceRow(std::min(index + 1, source_.geometry.sourceHeight - 1));
}

const uint8_t* BilinearScaler::resampledRow(int index) {
  const uint8_t* sourceRowStart = sourceRow(index);
  if (columnsUnscaled_) return sourceRowStart + std::ptrdiff_t(source_.geometry.clipX) * 4;
  const int slot = index & 1;
  CacheLineBytes& kept = rows_[slot];
  if (rowIndex_[slot] != index) {
    kept.resize(size_t(source_.geometry.clipWidth) * 4);
    resample(sourceRowStart, belowRow(index), kept.data());
    rowIndex_[slot] = index;
  }
  return kept.data();
}

void BilinearScaler::resample(const uint8_t* row, const uint8_t* next, uint8_t* destination) const {
  switch (vectorPath()) {
    case VectorPath::avx512:
      return resampleRowAvx512(row, next, leftOffsets_.data(), rightOffsets_.data(), columnWeights_.data(),
                               columnQuads_.data(), columnBlocks_.data(), columnPatterns_.data(), destination,
                               source_.geometry.clipWidth);
    case VectorPath::avx2:
      return resampleRowAvx2(row, next, leftOffsets_.data(), rightOffsets_.data(), columnWeights_.data(),
                             columnQuads_.data(), destination, source_.geometry.clipWidth);
    case VectorPath::portable:
      return resampleRowPortable(row, leftOffsets_.data(), rightOffsets_.data(), columnWeights_.data(),
                                 destination, source_.geometry.clipWidth);
  }
}

// Rows scaledRow and scaledRow + 1 at once where they weigh a source row alike and this path has a
// kernel for it: the first into destination, the second kept for the next call.
bool BilinearScaler::resampleRowPair(int scaledRow, uint8_t* destination) {
  const Geometry& g = source_.geometry;
  const VectorPath path = vectorPath();
  if (!threeToTwo_ || path == VectorPath::portable || scaledRow + 1 >= g.scaledHeight) return false;
  const BilinearTaps upper = rowTaps_[size_t(scaledRow)], lower = rowTaps_[size_t(scaledRow) + 1];
  if (upper.second != lower.first || upper.weight >= 16384 || lower.weight <= 16384) return false;
  pairedRow_.resize(size_t(g.clipWidth) * 4);
  const uint8_t *top = sourceRow(upper.first), *middle = sourceRow(upper.second),
                *bottom = sourceRow(lower.second);
  const std::array<const uint8_t*, 3> next = {belowRow(lower.second), belowRow(lower.second + 1),
                                              belowRow(lower.second + 2)};
  if (path == VectorPath::avx512)
    resampleRowPairThreeToTwoAvx512(top, middle, bottom, next, upper.weight, lower.weight, g.sourceWidth * 4,
                                    leftOffsets_.data(), rightOffsets_.data(), columnWeights_.data(),
                                    columnQuads_.data(), columnBlocks_.data(), columnPatterns_.data(),
                                    destination, pairedRow_.data(), g.clipWidth);
  else
    resampleRowPairThreeToTwoAvx2(top, middle, bottom, next, upper.weight, lower.weight, g.sourceWidth * 4,
                                  leftOffsets_.data(), rightOffsets_.data(), columnWeights_.data(),
                                  columnQuads_.data(), destination, pairedRow_.data(), g.clipWidth);
  pairedIndex_ = scaledRow + 1;
  return true;
}

void BilinearScaler::resampleRows(const uint8_t* upper, const uint8_t* lower, const uint8_t* next,
                                  int fraction, uint8_t* destination) const {
  switch (vectorPath()) {
    case VectorPath::avx512:
      return resampleRowsAvx512(upper, lower, next, fraction, leftOffsets_.data(), rightOffsets_.data(),
                                columnWeights_.data(), columnQuads_.data(), columnBlocks_.data(),
                                columnPatterns_.data(), destination, source_.geometry.clipWidth);
    case VectorPath::avx2:
      if (threeToTwo_)
        return resampleRowsThreeToTwoAvx2(upper, lower, next, fraction, source_.geometry.sourceWidth * 4,
                                          leftOffsets_.data(), rightOffsets_.data(), columnWeights_.data(),
                                          columnQuads_.data(), destination, source_.geometry.clipWidth);
      return resampleRowsAvx2(upper, lower, next, fraction, leftOffsets_.data(), rightOffsets_.data(),
                              columnWeights_.data(), columnQuads_.data(), destination,
                              source_.geometry.clipWidth);
    case VectorPath::portable:
      return resampleRowsPortable(upper, lower, fraction, leftOffsets_.data(), rightOffsets_.data(),
                                  columnWeights_.data(), destination, source_.geometry.clipWidth);
  }
}

}  // namespace velt::platform
