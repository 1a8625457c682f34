// Bilinear resampling: horizontal weights in 128ths that sum to 127 and truncate, vertical in
// 256ths through libyuv's row interpolation, as libyuv's own ARGB scaler weighs them.
#include "platform-linux/imaging/BilinearScaler.h"

#include <immintrin.h>
#include <libyuv.h>

#include <algorithm>
#include <cstring>

namespace velt::platform {
namespace {

// Sampling positions in 16.16 fixed point: the first one and the step between neighbours.
struct Slope {
  int64_t start = 0;
  int64_t step = 0;
};

Slope slope(int source, int scaled) {
  if (scaled > source) {
    if (source < 2) return {};
    return {0, ((int64_t(source) << 16) - 0x10001) / (scaled - 1)};
  }
  const int64_t step = (int64_t(source) << 16) / scaled;
  return {(step >> 1) - 32768, step};
}

int64_t clampedPosition(const Slope& s, int64_t index, int sourceSize) {
  return std::clamp(s.start + index * s.step, int64_t(0), int64_t(sourceSize - 1) << 16);
}

void resampleRowPortable(const uint8_t* source, const int32_t* offsets, const uint8_t* weights,
                         uint8_t* destination, int width) {
  for (int x = 0; x < width; ++x) {
    const uint8_t* left = source + offsets[x];
    const uint8_t leftWeight = weights[x * 8];
    const uint8_t rightWeight = weights[x * 8 + 1];
    for (int c = 0; c < 4; ++c) {
      const int right = rightWeight ? left[4 + c] * rightWeight : 0;
      destination[x * 4 + c] = uint8_t((left[c] * leftWeight + right) >> 7);
    }
  }
}

// Four columns from one 8-pixel load: a permutation puts each column's two neighbours side by
// side, their channels are interleaved and weighed with one multiply-add, leaving 16-bit channels.
__attribute__((target("avx2"))) inline __m256i weighedQuad(const uint8_t* source,
                                                           const BilinearScaler::ColumnQuad& quad,
                                                           const uint8_t* weights) {
  const __m256i interleave = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15,
                                              0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m256i pixels =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + std::ptrdiff_t(quad.first) * 4));
  const __m256i lanes =
      _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(quad.lanes)));
  const __m256i neighbours = _mm256_permutevar8x32_epi32(pixels, lanes);
  const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights));
  return _mm256_srli_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(neighbours, interleave), w), 7);
}

__attribute__((target("avx2"))) void resampleRowAvx2(const uint8_t* source,
                                                     const int32_t* offsets,
                                                     const uint8_t* weights,
                                                     const BilinearScaler::ColumnQuad* quads,
                                                     uint8_t* destination, int width) {
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const BilinearScaler::ColumnQuad& low = quads[x / 4];
    const BilinearScaler::ColumnQuad& high = quads[x / 4 + 1];
    if (low.first < 0 || high.first < 0) {
      resampleRowPortable(source, offsets + x, weights + x * 8, destination + x * 4, 8);
      continue;
    }
    // Packing works per 128-bit lane: columns come out as 0-1, 4-5, 2-3, 6-7.
    const __m256i packed = _mm256_packus_epi16(weighedQuad(source, low, weights + x * 8),
                                               weighedQuad(source, high, weights + x * 8 + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + x * 4),
                        _mm256_permute4x64_epi64(packed, 0xD8));
  }
  resampleRowPortable(source, offsets + x, weights + x * 8, destination + x * 4, width - x);
}

void resampleRow(const uint8_t* source, const int32_t* offsets, const uint8_t* weights,
                 const BilinearScaler::ColumnQuad* quads, uint8_t* destination, int width) {
  static const bool hasAvx2 = __builtin_cpu_supports("avx2");
  if (hasAvx2)
    resampleRowAvx2(source, offsets, weights, quads, destination, width);
  else
    resampleRowPortable(source, offsets, weights, destination, width);
}

}  // namespace

uint8_t* scaledPictureOrigin(uint8_t* clipOrigin, int stride, int clipX, int clipY) {
  const auto offset = std::ptrdiff_t(clipY) * stride + std::ptrdiff_t(clipX) * 4;
  return reinterpret_cast<uint8_t*>(reinterpret_cast<std::uintptr_t>(clipOrigin) - offset);
}

void BilinearScaler::use(const Geometry& geometry, const uint8_t* source, int sourceStride,
                         uint64_t frame) {
  if (geometry == geometry_ && source == source_ && sourceStride == sourceStride_ &&
      frame == frame_)
    return;
  if (!(geometry == geometry_)) {
    geometry_ = geometry;
    prepareColumns();
    const Slope rows = slope(geometry.sourceHeight, geometry.scaledHeight);
    rowStart_ = rows.start;
    rowStep_ = rows.step;
    leftToLibyuv_ = geometry.sourceWidth < 2 || ((rows.step | columnStep_) & 0xffff) == 0;
  }
  source_ = source;
  sourceStride_ = sourceStride;
  frame_ = frame;
  rowIndex_ = {-1, -1};
}

// A column on the last source pixel takes it as the right neighbour of the one before, with the
// whole weight, so a right neighbour is always there to read (except in a one-pixel source, whose
// right weight is 0).
void BilinearScaler::prepareColumns() {
  const Slope columns = slope(geometry_.sourceWidth, geometry_.scaledWidth);
  columnStep_ = columns.step;
  columnsUnscaled_ = columns.step == 0x10000 && columns.start == 0;
  const int width = geometry_.clipWidth;
  columnOffsets_.resize(size_t(width));
  columnWeights_.resize(size_t(width) * 8);
  for (int x = 0; x < width; ++x) {
    const int64_t position = clampedPosition(columns, geometry_.clipX + x, geometry_.sourceWidth);
    int left = int(position >> 16);
    int right = int(position >> 9) & 0x7f;
    if (left > 0 && left == geometry_.sourceWidth - 1) {
      left -= 1;
      right = 127;
    }
    columnOffsets_[x] = left * 4;
    for (int c = 0; c < 4; ++c) {
      columnWeights_[x * 8 + c * 2] = uint8_t(127 - right);
      columnWeights_[x * 8 + c * 2 + 1] = uint8_t(right);
    }
  }
  prepareQuads();
}

// Neighbours more than seven pixels apart (a source reduced by more than half) are weighed one
// column at a time.
void BilinearScaler::prepareQuads() {
  const int sourceWidth = geometry_.sourceWidth;
  columnQuads_.resize(size_t(geometry_.clipWidth) / 4);
  for (size_t q = 0; q < columnQuads_.size(); ++q) {
    ColumnQuad& quad = columnQuads_[q];
    quad.first = std::min(columnOffsets_[q * 4] / 4, sourceWidth - 8);
    for (int k = 0; k < 4; ++k) {
      const int left = columnOffsets_[q * 4 + k] / 4 - quad.first;
      if (sourceWidth < 8 || left < 0 || left + 1 > 7) quad.first = -1;
      quad.lanes[k * 2] = uint8_t(left);
      quad.lanes[k * 2 + 1] = uint8_t(left + 1);
    }
  }
}

void BilinearScaler::drawRows(int firstRow, int count, uint8_t* destination,
                              int destinationStride) {
  const int width = geometry_.clipWidth;
  if (leftToLibyuv_) {
    libyuv::ARGBScaleClip(
        source_, sourceStride_, geometry_.sourceWidth, geometry_.sourceHeight,
        scaledPictureOrigin(destination, destinationStride, geometry_.clipX, firstRow),
        destinationStride, geometry_.scaledWidth, geometry_.scaledHeight, geometry_.clipX,
        firstRow, width, count, libyuv::kFilterBilinear);
    return;
  }
  for (int row = 0; row < count; ++row) {
    const int64_t position = clampedPosition(
        {rowStart_, rowStep_}, firstRow + row, geometry_.sourceHeight);
    const int top = int(position >> 16);
    const int fraction = int(position >> 8) & 0xff;
    uint8_t* out = destination + std::ptrdiff_t(row) * destinationStride;
    const uint8_t* upper = resampledRow(top);
    if (fraction == 0) {
      std::memcpy(out, upper, size_t(width) * 4);
      continue;
    }
    const uint8_t* lower = resampledRow(top + 1);
    libyuv::ARGBInterpolate(upper, 0, lower, 0, out, 0, width, 1, fraction);
  }
}

const uint8_t* BilinearScaler::resampledRow(int sourceRow) {
  const uint8_t* sourceRowStart = source_ + std::ptrdiff_t(sourceRow) * sourceStride_;
  if (columnsUnscaled_) return sourceRowStart + std::ptrdiff_t(geometry_.clipX) * 4;
  const int slot = sourceRow & 1;
  std::vector<uint8_t>& row = rows_[slot];
  if (rowIndex_[slot] != sourceRow) {
    row.resize(size_t(geometry_.clipWidth) * 4);
    resampleRow(sourceRowStart, columnOffsets_.data(), columnWeights_.data(), columnQuads_.data(),
                row.data(), geometry_.clipWidth);
    rowIndex_[slot] = sourceRow;
  }
  return row.data();
}

}  // namespace velt::platform
