// Bilinear resampling of BGRA pixels, a clipped part of the scaled picture a few rows at a time.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace velt::platform {

// Samples where libyuv's bilinear ARGB scaler does (corners aligned when enlarging, centres when
// reducing) and weighs horizontal neighbours as it does, so frames look as they did when it drew
// them; its horizontal filter is the costly part of a camera frame, so that part is ours.
// Each source row is resampled across once per frame and kept while the rows below need it.
// One thread at a time.
class BilinearScaler {
 public:
  struct Geometry {
    int sourceWidth = 0;
    int sourceHeight = 0;
    int scaledWidth = 0;
    int scaledHeight = 0;
    int clipX = 0;  // the columns of the scaled picture that are drawn
    int clipWidth = 0;
    friend bool operator==(const Geometry&, const Geometry&) = default;
  };

  // Four neighbouring columns read from one load of eight source pixels: the first of them (-1
  // when the columns' neighbours lie further apart), and each column's left and right neighbour.
  struct ColumnQuad {
    int32_t first = -1;
    uint8_t lanes[8] = {};
  };

  // Starts drawing a source; frame changes whenever its pixels may have.
  void use(const Geometry& geometry, const uint8_t* source, int sourceStride, uint64_t frame);
  // Rows [firstRow, firstRow + count) of the scaled picture, clipped columns only.
  void drawRows(int firstRow, int count, uint8_t* destination, int destinationStride);

 private:
  void prepareColumns();
  void prepareQuads();
  const uint8_t* resampledRow(int sourceRow);

  Geometry geometry_;
  const uint8_t* source_ = nullptr;
  int sourceStride_ = 0;
  uint64_t frame_ = 0;
  // Whole-number steps (libyuv averages whole blocks there) and one-pixel-wide sources are drawn
  // by libyuv itself.
  bool leftToLibyuv_ = false;
  bool columnsUnscaled_ = false;
  int64_t columnStep_ = 0;
  int64_t rowStart_ = 0;  // 16.16 fixed point, as libyuv steps
  int64_t rowStep_ = 0;
  std::vector<int32_t> columnOffsets_;  // byte offset of each column's left neighbour
  std::vector<uint8_t> columnWeights_;  // per column, 8 bytes: (left, right) weight per channel
  std::vector<ColumnQuad> columnQuads_;
  std::array<std::vector<uint8_t>, 2> rows_;  // source rows resampled across, by row parity
  std::array<int, 2> rowIndex_ = {-1, -1};
};

// ARGBScaleClip takes the origin of the whole scaled picture and offsets it by the clip itself, so
// the origin may lie outside the memory; integer arithmetic keeps that well-defined.
uint8_t* scaledPictureOrigin(uint8_t* clipOrigin, int stride, int clipX, int clipY);

}  // namespace velt::platform
