// Bilinear resampling of BGRA pixels, a clipped part of the scaled picture a row at a time.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform-linux/imaging/CacheLineBytes.h"
#include "platform-linux/imaging/FrameStores.h"
#include "platform/CoreVideo.h"

namespace velt::platform {

// How a column or row of a picture scaled from source to scaled pixels samples the source: its two
// neighbours and the second one's weight, in 128ths for columns and 2^15ths for rows; the first
// weighs the rest. One falling on a source pixel has it as both (columns weigh it 64 and 64).
struct BilinearTaps {
  int first = 0;
  int second = 0;
  int weight = 0;
};
BilinearTaps bilinearColumn(int index, int source, int scaled);
BilinearTaps bilinearRow(int index, int source, int scaled);

// Each byte of upper moved towards lower's by fraction in 2^15ths, rounded; the same bytes on every
// vector path. into: whether destination is a row of the frame or one kept for a later step.
// Reentrant.
void interpolateRows(const uint8_t* upper, const uint8_t* lower, int fraction, uint8_t* destination,
                     int bytes, Into into);

// Samples at pixel centres when reducing and with corners aligned when enlarging, weighing
// neighbours in 128ths. A source with no more rows than the picture has each source row resampled
// across once per frame, kept while the rows below need it, and the vertical step done per output
// row; one with more rows has each output row weigh its two source rows across and together at
// once, rounding once. Thread-bound: its renderer's thread (in the camera, the frame timer's queue).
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
  // when the columns' neighbours lie further apart), and each column's two neighbours, as the
  // permutation's 32-bit lanes.
  struct ColumnQuad {
    alignas(32) int32_t lanes[8] = {};
    int32_t first = -1;
  };
  // How sixteen neighbouring columns are weighed from a 32-pixel window: the byte permutation that
  // interleaves each column's two neighbours channel by channel, and their weights in the same
  // order. Columns are placed so that packing the two halves' results puts them back in order.
  struct ColumnPattern {
    alignas(64) uint8_t lanes[128] = {};
    uint8_t weights[128] = {};
    friend bool operator==(const ColumnPattern&, const ColumnPattern&) = default;
  };
  // Sixteen neighbouring columns: their window's first pixel (-1 when the columns' neighbours lie
  // further apart) and their pattern. Runs of columns sharing one pattern share its entry, so
  // the pattern stays in registers across them.
  struct ColumnBlock {
    int32_t first = -1;
    int32_t pattern = 0;
  };

  // What a scaler draws: the geometry and the source's pixels, whose frame changes whenever they may
  // have. Scalers start afresh when any of it changes.
  struct Source {
    Geometry geometry;
    const uint8_t* pixels = nullptr;
    int stride = 0;
    uint64_t frame = 0;
    // Nv12Scaler only: pixels are a camera's kept samples (CVPixelBuffer::keptSamples), their luma plane
    // where 4:2:0, followed by their chroma plane's.
    CVPixelBuffer::SampleFormat samples = CVPixelBuffer::SampleFormat::none;
    const uint8_t* chroma = nullptr;
    int chromaStride = 0;
    friend bool operator==(const Source&, const Source&) = default;
  };

  // Starts drawing a source.
  void use(const Source& source);
  // Row scaledRow of the scaled picture, clipped columns only: the source's own memory when its
  // columns are unscaled and the row falls on a source row, a row the scaler drew with the one asked
  // for before, or else scratch (clipWidth pixels) filled. What the scaler keeps is overwritten by
  // later calls.
  const uint8_t* row(int scaledRow, uint8_t* scratch);

 private:
  void prepareTaps();
  void prepareQuads();
  void prepareBlocks();
  const uint8_t* sourceRow(int index) const;
  const uint8_t* belowRow(int index) const;
  const uint8_t* resampledRow(int index);
  bool resampleRowPair(int scaledRow, uint8_t* destination);
  void resample(const uint8_t* row, const uint8_t* next, uint8_t* destination) const;
  void resampleRows(const uint8_t* upper, const uint8_t* lower, const uint8_t* next, int fraction,
                    uint8_t* destination) const;

  Source source_;
  std::vector<BilinearTaps> rowTaps_;  // per scaled row
  bool columnsUnscaled_ = false;
  // Byte offsets of each column's two neighbours: the same pixel twice where a column falls on one.
  std::vector<int32_t> leftOffsets_;
  std::vector<int32_t> rightOffsets_;
  CacheLineBytes columnWeights_;  // per column, 8 bytes: (left, right) weight per channel
  std::vector<ColumnQuad> columnQuads_;
  std::vector<ColumnBlock> columnBlocks_;
  std::vector<ColumnPattern> columnPatterns_;
  std::array<CacheLineBytes, 2> rows_;  // source rows resampled across, by row parity
  std::array<int, 2> rowIndex_ = {-1, -1};
  bool rowsTogether_ = false;  // each output row weighs its two source rows at once, keeping no source row
  bool threeToTwo_ = false;    // reduced by 3:2 both ways, drawn from an even column
  CacheLineBytes pairedRow_;   // drawn with the row above it
  int pairedIndex_ = -1;       // the scaled row pairedRow_ holds
};

}  // namespace velt::platform
