// Converting then resampling, rounding to a level after each step as BilinearScaler does for a source it
// enlarges: across, luma from 128ths and chroma from 256ths (its taps sum to 256); down, luma
// interpolated like BilinearScaler's rows and chroma from the sum of its (up to four) rows' 16-bit
// products with their weights (which sum to 2^16), each in 256ths of a level rounded down.
#include "platform-linux/imaging/Nv12Scaler.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "platform-linux/imaging/Nv12Rows.h"
#include "platform-linux/imaging/VectorPath.h"

namespace velt::platform {
namespace {

using ChromaColumn = Nv12Scaler::ChromaColumn;
using Window = Nv12Scaler::Window;

void resampleLumaPortable(const uint8_t* row, const BilinearTaps* columns, uint8_t* out, int begin, int end) {
  for (int x = begin; x < end; ++x) {
    const BilinearTaps& c = columns[x];
    out[x] = uint8_t((row[c.first] * (128 - c.weight) + row[c.second] * c.weight + 64) >> 7);
  }
}

void resampleChromaPortable(const uint8_t* row, const ChromaColumn* columns, uint8_t* out, int begin,
                            int end) {
  for (int j = begin; j < end; ++j)
    for (int channel = 0; channel < 2; ++channel) {
      int sum = 128;
      for (size_t k = 0; k < 4; ++k) sum += row[columns[j].columns[k] * 2 + channel] * columns[j].weights[k];
      out[j * 2 + channel] = uint8_t(sum >> 8);
    }
}

// The source rows a chroma row weighs, each once, with their weights in 2^16ths (summing to 2^16).
// Rows the two scaled rows share are weighed once, so most chroma rows of an enlarged source read two
// rows, not four.
struct ChromaTaps {
  std::array<const uint8_t*, 4> rows = {};
  std::array<uint32_t, 4> weights = {};
  size_t count = 0;

  void add(const uint8_t* row, uint32_t weight) {
    if (weight == 0) return;
    for (size_t k = 0; k < count; ++k)
      if (rows[k] == row) {
        weights[k] += weight;
        return;
      }
    rows[count] = row;
    weights[count++] = weight;
  }
};

void writeChromaPortable(const ChromaTaps& taps, uint8_t* out, int begin, int end) {
  for (int i = begin; i < end; ++i) {
    int sum = 128;
    for (size_t k = 0; k < taps.count; ++k) sum += (taps.rows[k][i] << 8) * taps.weights[k] >> 16;
    out[i] = uint8_t(sum >> 8);
  }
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

// 32 columns' luma: the rounding multiply by 2^8 shifts right by 7, rounded.
VELT_AVX512 inline __m512i lumaWords(const uint8_t* row, const Window& window) {
  const uint8_t* at = row + window.base;
  const __m512i sums = weighedWindow(_mm512_loadu_si512(at), _mm512_loadu_si512(at + 64), window);
  return _mm512_mulhrs_epi16(sums, _mm512_set1_epi16(256));
}

VELT_AVX512 void resampleLumaAvx512(const uint8_t* row, const BilinearTaps* columns, const Window* windows,
                                    uint8_t* out, int width) {
  int x = 0;
  for (; x + 64 <= width; x += 64) {
    const Window* pair = windows + x / 32;
    if (pair[0].base < 0 || pair[1].base < 0)
      resampleLumaPortable(row, columns, out, x, x + 64);
    else
      storeBytes(lumaWords(row, pair[0]), lumaWords(row, pair[1]), out + x);
  }
  resampleLumaPortable(row, columns, out, x, width);
}

// 16 samples' chroma: each channel sums two windows' words (the sum fits 16 bits unsigned).
VELT_AVX512 inline __m512i chromaWords(const uint8_t* row, const Window* pair) {
  const __m512i low = _mm512_loadu_si512(row + pair[0].base);
  const __m512i high = _mm512_loadu_si512(row + pair[0].base + 64);
  const __m512i sums =
      _mm512_add_epi16(_mm512_add_epi16(weighedWindow(low, high, pair[0]), _mm512_set1_epi16(128)),
                       weighedWindow(low, high, pair[1]));
  return _mm512_srli_epi16(sums, 8);
}

VELT_AVX512 void resampleChromaAvx512(const uint8_t* row, const ChromaColumn* columns, const Window* windows,
                                      uint8_t* out, int samples) {
  int j = 0;
  for (; j + 32 <= samples; j += 32) {
    const Window* pairs = windows + j / 16 * 2;
    if (pairs[0].base < 0 || pairs[2].base < 0)
      resampleChromaPortable(row, columns, out, j, j + 32);
    else
      storeBytes(chromaWords(row, pairs), chromaWords(row, pairs + 2), out + j * 2);
  }
  resampleChromaPortable(row, columns, out, j, samples);
}

// Bytes widened into words' upper halves, so the high half of the product is in 256ths of a level.
// Unpacking and packing both work within 128-bit lanes, so bytes keep their places.
VELT_AVX512 void writeChromaAvx512(const ChromaTaps& taps, uint8_t* out, int count) {
  const __m512i zero = _mm512_setzero_si512();
  int i = 0;
  for (; i + 64 <= count; i += 64) {
    __m512i low = _mm512_set1_epi16(128), high = low;
    for (size_t k = 0; k < taps.count; ++k) {
      const __m512i bytes = _mm512_loadu_si512(taps.rows[k] + i);
      const __m512i weight = _mm512_set1_epi16(short(taps.weights[k]));
      low = _mm512_add_epi16(low, _mm512_mulhi_epu16(_mm512_unpacklo_epi8(zero, bytes), weight));
      high = _mm512_add_epi16(high, _mm512_mulhi_epu16(_mm512_unpackhi_epi8(zero, bytes), weight));
    }
    _mm512_storeu_si512(out + i, _mm512_packus_epi16(_mm512_srli_epi16(low, 8), _mm512_srli_epi16(high, 8)));
  }
  writeChromaPortable(taps, out, i, count);
}

#ifndef __clang__
#pragma GCC diagnostic pop
#endif

// The lowest byte any of words taps reads.
template <typename Taps>
int lowestByte(int words, const Taps& taps) {
  int lowest = taps(0).first;
  for (int k = 1; k < words; ++k) lowest = std::min(lowest, taps(k).first);
  return lowest;
}

// The window from base whose k-th word weighs bytes (first, second) of taps(k) by (128 - weight,
// weight); none when a byte lies beyond it.
template <typename Taps>
Window window(int words, const Taps& taps, int base) {
  Window result;
  for (int k = 0; k < words; ++k) {
    const BilinearTaps t = taps(k);
    if (t.second - base > 127) return Window{};
    result.pairs[size_t(k) * 2] = uint8_t(t.first - base);
    result.pairs[size_t(k) * 2 + 1] = uint8_t(t.second - base);
    result.weights[size_t(k) * 2] = int8_t(128 - t.weight);
    result.weights[size_t(k) * 2 + 1] = int8_t(t.weight);
  }
  result.base = base;
  return result;
}

}  // namespace

void Nv12Scaler::use(const BilinearScaler::Source& source) {
  if (source == source_) return;
  const bool reshaped = !(source.geometry == source_.geometry);
  source_ = source;
  if (reshaped) prepareTaps();
  for (Resampled& kept : kept_) kept.row = -1;
}

// A last odd column counts twice in its chroma sample, as in writeNv12RowPair.
void Nv12Scaler::prepareTaps() {
  rows_.resize(size_t(source_.geometry.scaledHeight));
  for (int y = 0; y < source_.geometry.scaledHeight; ++y)
    rows_[size_t(y)] = bilinearRow(y, source_.geometry.sourceHeight, source_.geometry.scaledHeight);
  const int width = source_.geometry.clipWidth;
  lumaColumns_.resize(size_t(width));
  for (int x = 0; x < width; ++x)
    lumaColumns_[size_t(x)] = bilinearColumn(source_.geometry.clipX + x, source_.geometry.sourceWidth,
                                             source_.geometry.scaledWidth);
  chromaColumns_.resize(size_t(width + 1) / 2);
  for (size_t j = 0; j < chromaColumns_.size(); ++j) {
    const BilinearTaps& a = lumaColumns_[j * 2];
    const BilinearTaps& b = lumaColumns_[std::min(j * 2 + 1, size_t(width) - 1)];
    chromaColumns_[j] = {
        {a.first, a.second, b.first, b.second},
        {uint8_t(128 - a.weight), uint8_t(a.weight), uint8_t(128 - b.weight), uint8_t(b.weight)}};
  }
  lumaWindows_.resize(size_t(width) / 32);
  for (size_t w = 0; w < lumaWindows_.size(); ++w) {
    const auto taps = [&](int k) { return lumaColumns_[w * 32 + size_t(k)]; };
    lumaWindows_[w] = window(32, taps, lowestByte(32, taps));
  }
  // Word k of a chroma window: sample k / 2's channel k % 2, at byte column * 2 + channel. Both windows
  // of a sample block read from one load.
  chromaWindows_.resize(chromaColumns_.size() / 16 * 2);
  for (size_t w = 0; w < chromaWindows_.size(); w += 2) {
    const auto taps = [&](size_t tap) {
      return [this, w, tap](int k) {
        const ChromaColumn& c = chromaColumns_[w / 2 * 16 + size_t(k) / 2];
        return BilinearTaps{c.columns[tap] * 2 + k % 2, c.columns[tap + 1] * 2 + k % 2, c.weights[tap + 1]};
      };
    };
    const int base = std::min(lowestByte(32, taps(0)), lowestByte(32, taps(2)));
    chromaWindows_[w] = window(32, taps(0), base);
    chromaWindows_[w + 1] = window(32, taps(2), base);
    if (chromaWindows_[w + 1].base < 0) chromaWindows_[w].base = -1;
  }
  lumaRow_.assign(size_t(source_.geometry.sourceWidth) + 128, 0);
  chromaRow_.assign(size_t(source_.geometry.sourceWidth) * 2 + 128, 0);
}

void Nv12Scaler::writeRowPair(int scaledRow, uint8_t* lumaUpper, uint8_t* lumaLower, uint8_t* chroma) {
  const BilinearTaps upper = rows_[size_t(scaledRow)];
  const BilinearTaps lower = lumaLower ? rows_[size_t(scaledRow) + 1] : upper;
  const auto rows = resampled({upper.first, upper.second, lower.first, lower.second});
  const int width = source_.geometry.clipWidth;
  interpolateRows(rows[0]->luma.data(), rows[1]->luma.data(), upper.weight, lumaUpper, width);
  if (lumaLower) interpolateRows(rows[2]->luma.data(), rows[3]->luma.data(), lower.weight, lumaLower, width);
  ChromaTaps taps;
  taps.add(rows[0]->chroma.data(), 32768 - upper.weight);
  taps.add(rows[1]->chroma.data(), upper.weight);
  taps.add(rows[2]->chroma.data(), 32768 - lower.weight);
  taps.add(rows[3]->chroma.data(), lower.weight);
  const int chromaBytes = int(chromaColumns_.size()) * 2;
  // One row weighing 2^16 is itself; the kernels' 16-bit weights could not hold it.
  if (taps.count == 1)
    std::memcpy(chroma, taps.rows[0], size_t(chromaBytes));
  else if (vectorPath() == VectorPath::avx512)
    writeChromaAvx512(taps, chroma, chromaBytes);
  else
    writeChromaPortable(taps, chroma, 0, chromaBytes);
}

// Kept rows not asked for make room for those missing.
std::array<const Nv12Scaler::Resampled*, 4> Nv12Scaler::resampled(const std::array<int, 4>& rows) {
  std::array<const Resampled*, 4> found = {};
  for (size_t k = 0; k < rows.size(); ++k)
    for (const Resampled& kept : kept_)
      if (kept.row == rows[k]) found[k] = &kept;
  for (size_t k = 0; k < rows.size(); ++k) {
    if (found[k]) continue;
    Resampled& free = *std::find_if(kept_.begin(), kept_.end(), [&](const Resampled& kept) {
      return std::find(rows.begin(), rows.end(), kept.row) == rows.end();
    });
    resample(rows[k], free);
    for (size_t same = k; same < rows.size(); ++same)
      if (rows[same] == rows[k]) found[same] = &free;
  }
  return found;
}

void Nv12Scaler::resample(int sourceRow, Resampled& into) {
  writeYCbCrRow(source_.pixels + std::ptrdiff_t(sourceRow) * source_.stride, lumaRow_.data(),
                chromaRow_.data(), source_.geometry.sourceWidth);
  into.luma.resize(lumaColumns_.size());
  into.chroma.resize(chromaColumns_.size() * 2);
  const int width = int(lumaColumns_.size()), samples = int(chromaColumns_.size());
  if (vectorPath() == VectorPath::avx512) {
    resampleLumaAvx512(lumaRow_.data(), lumaColumns_.data(), lumaWindows_.data(), into.luma.data(), width);
    resampleChromaAvx512(chromaRow_.data(), chromaColumns_.data(), chromaWindows_.data(), into.chroma.data(),
                         samples);
  } else {
    resampleLumaPortable(lumaRow_.data(), lumaColumns_.data(), into.luma.data(), 0, width);
    resampleChromaPortable(chromaRow_.data(), chromaColumns_.data(), into.chroma.data(), 0, samples);
  }
  into.row = sourceRow;
}

}  // namespace velt::platform
