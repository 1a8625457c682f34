// Bilinear resampling of BGRA pixels or a camera's samples straight into '420v' rows: converted first,
// then resampled.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform-linux/imaging/BilinearScaler.h"
#include "platform-linux/imaging/CacheLineBytes.h"
#include "platform-linux/imaging/Nv12Over.h"

namespace velt::platform {

// Scaling and converting to BT.601 video range commute (the weights sum to one and the conversion is
// affine), so each source row is converted once into a luma row (1 byte a pixel) and a full-resolution
// chroma row, and those are resampled: far fewer bytes than resampling BGRA for every target row. Kept
// samples' chroma is a pair per two pixels, which both pixels take. YUY2 rows are resampled as they are
// (split first where a vector window of them would not fit); 4:2:0 samples from their planes as they
// are, full range mapped into video range as it is weighed. A chroma sample is the average of its 2x2 pixels'
// chroma, so its taps are its two columns' (and rows') bilinear taps averaged. Rounding after each step, as
// BilinearScaler does for a source it enlarges, samples stay within two levels of the exact ones. Source rows
// are converted and resampled across once per frame, kept while the rows below need them; 4:2:0 samples
// reduced by exactly 3:2 (a 1080p camera's) are drawn a row pair at a time from their rows, resampling none,
// and those at their own size (a 720p camera's) are written as they are. Thread-bound: its renderer's thread
// (in the camera, the frame timer's queue).
class Nv12Scaler {
 public:
  // Starts drawing a source, BGRA pixels or kept samples (whose rows need no conversion).
  void use(const BilinearScaler::Source& source);
  // Writes the samples of scaled rows scaledRow and scaledRow + 1 (clipped columns): their luma rows
  // and the chroma row they share. lumaLower is null when the lower row is not drawn; the chroma is
  // then the upper row's alone.
  void writeRowPair(int scaledRow, uint8_t* lumaUpper, uint8_t* lumaLower, uint8_t* chroma);
  // The same for both rows, with a kept picture's over-form rows laid over them.
  void writeRowPairUnder(int scaledRow, const Nv12OverPair& over, uint8_t* lumaUpper, uint8_t* lumaLower,
                         uint8_t* chroma);

  // How the kernels turn a sum of weighed bytes into a level: (sum + offset) * scale / 2^16 + base,
  // rounded down. Unless mapsRange (full range into video range), that only rounds the sum, which the
  // resampling kernels' vector paths do in one step.
  struct Levels {
    int offset, scale, base;
    bool mapsRange;
  };

  // Where a row the kernels resample holds a pixel's luma (at pixel * lumaStep) and a chroma sample's Cb
  // (at sample * chromaStep + cbAt) and Cr (crApart bytes on).
  struct RowLayout {
    int lumaStep, chromaStep, cbAt, crApart;
    friend bool operator==(const RowLayout&, const RowLayout&) = default;
  };
  // A row converted or split: luma a byte a pixel, and Cb, Cr pairs.
  static constexpr RowLayout kSplitRow = {1, 2, 0, 1};
  // YUY2's own: Y0, Cb, Y1, Cr.
  static constexpr RowLayout kPackedRow = {2, 4, 1, 2};

  // Which bytes of a row (each tap's Cb, see RowLayout) a chroma sample weighs, and how much, in
  // 128ths summing to 256.
  struct ChromaColumn {
    std::array<int32_t, 4> columns;
    std::array<uint8_t, 4> weights;
  };

  // Up to 32 output words read from one 128-byte window of a converted row starting at base (-1:
  // their bytes lie further apart, and they are weighed one at a time): per word, the two bytes of the
  // window one multiply-add weighs, and their weights. Each vector the kernels load from these tables
  // lies in one cache line (so do LaneWindows' and the BGRA scaler's).
  struct Window {
    alignas(64) std::array<uint8_t, 64> pairs = {};
    std::array<int8_t, 64> weights = {};
    int32_t base = -1;
  };

  // The AVX2 path's windows: 16 output words (which ones, see prepareWindows and prepareTaps), each
  // 128-bit lane's eight read from their own 16 bytes of a converted row, starting at that lane's base
  // (bases[0] -1: some lane's bytes lie further apart).
  struct LaneWindows {
    alignas(32) std::array<uint8_t, 32> pairs = {};
    std::array<int8_t, 32> weights = {};
    std::array<int32_t, 2> bases = {-1, -1};
  };

 private:
  // A source row's luma resampled across.
  struct KeptLuma {
    int row = -1;
    CacheLineBytes bytes;
  };
  // A source chroma row resampled across: a 4:2:0 source's rows share theirs in pairs, any other's
  // rows have their own.
  struct KeptChroma {
    int row = -1;
    CacheLineBytes samples;   // Cb, Cr pairs
    CacheLineBytes pixels;    // a Cb, Cr pair per pixel, in Nv12Over.h's order
    bool hasSamples = false;  // each only once asked for
    bool hasPixels = false;
  };
  // A source row's resampled luma and the chroma asked for.
  struct ResampledRow {
    const uint8_t* luma;
    const uint8_t* chroma;
  };

  // Output bytes each weighing two bytes of a converted row, and the vector paths' windows for them.
  struct ByteTaps {
    std::vector<BilinearTaps> columns;
    std::vector<Window> windows;           // per 32 bytes
    std::vector<LaneWindows> laneWindows;  // two per 32 bytes (see prepareWindows)
    int oneLoadFrom = 0;                   // the byte from which each lane window's lanes take one load:
    bool adjacentLanes = false;            // two neighbouring 16 bytes, or else the same 16
  };

  void prepareTaps();
  void prepareColumns(RowLayout layout);
  bool everyWindowFits() const;
  static void prepareWindows(ByteTaps& taps);
  // A source row's bytes as the kernels read them, full range or video range.
  struct ConvertedRow {
    const uint8_t* luma;
    const uint8_t* chroma;
    // Rows to be resampled later, where they are read from memory: fetched as these are resampled.
    const uint8_t* lumaAhead;
    const uint8_t* chromaAhead;
    bool fullRange;
  };

  static void resampleBytes(const uint8_t* row, const uint8_t* ahead, const ByteTaps& taps, Levels levels,
                            uint8_t* out);
  bool unscaledSamples() const;
  const uint8_t* sourceChromaRow(int sourceRow) const;
  bool sharesChromaRows() const;
  int chromaRow(int sourceRow) const;
  std::array<ResampledRow, 4> resampled(const std::array<int, 4>& rows, bool pixelChroma);
  bool threeToTwoPair(int scaledRow) const;
  void writeThreeToTwoLuma(int scaledRow, uint8_t* upper, uint8_t* lower) const;
  void writeThreeToTwoChroma(int scaledRow, uint8_t* chroma) const;
  void writeUnscaledPair(int scaledRow, uint8_t* lumaUpper, uint8_t* lumaLower, uint8_t* chroma) const;
  void resample(int sourceRow, KeptLuma* luma, KeptChroma* chroma, bool pixelChroma);
  void keepUnscaledRow(int sourceRow, KeptLuma* luma, KeptChroma* chroma, bool pixelChroma);
  void convert(int sourceRow, const uint8_t* ahead, uint8_t* luma, uint8_t* chroma) const;
  ConvertedRow converted(int sourceRow, const uint8_t* ahead);

  BilinearScaler::Source source_;
  std::vector<BilinearTaps> rows_;  // per scaled row
  RowLayout layout_ = kSplitRow;    // of the rows resampled across
  ByteTaps luma_;
  ByteTaps pixelChroma_;
  std::vector<ChromaColumn> chromaColumns_;
  std::vector<Window> chromaWindows_;           // per 16 chroma samples, two: their first and last two taps
  std::vector<LaneWindows> chromaLaneWindows_;  // per 16 chroma samples, two pairs (see prepareTaps)
  int chromaAdjacentFrom_ = 0;  // the sample from which each chroma pair's lanes read 32 neighbouring bytes
  CacheLineBytes lumaRow_;      // a source row converted, with room for vector loads past its end
  CacheLineBytes chromaRow_;    // the same row's Cb, Cr pairs, per pixel or per two (see chromaPerPair)
  // Each source row's and chroma row's in its slot: the row modulo a power of two above the rows any
  // pair spans, so that a pair's rows never take each other's slots, and those it shares with the pair
  // below stay.
  std::vector<KeptLuma> keptLuma_;
  std::vector<KeptChroma> keptChroma_;
};

}  // namespace velt::platform
