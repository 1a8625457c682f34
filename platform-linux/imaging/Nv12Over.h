// Source-over of a kept premultiplied picture straight onto '420v' samples of a scaled picture.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velt::platform {

// BT.601 is affine, so source-over commutes with it: over a pixel, a picture's pixel leaves (255 - alpha)
// 255ths of the luma and chroma below and adds its own premultiplied luma and chroma (its colour's
// times alpha). A kept picture is converted once into that form, and the pixels below need no BGRA
// at all. Chroma is blended per pixel before each 2x2 block is averaged, so blocks where alpha and
// the picture below both vary come out as exactly as the rest; a row pair whose blocks each have one
// alpha has its chroma blended once per block from the chroma samples below instead.
//
// Both forms come in groups of 64 pixels, columns past the end repeating the last: the over form per
// pixel row (its chroma per row pair), and the pixel chroma (Cb, Cr per pixel) of rows below, even
// pixels then odd ones.

// Bytes of one over-form row, and of one pixel-chroma row, of width pixels.
size_t nv12OverRowBytes(int width);
size_t pixelChromaRowBytes(int width);
// Where pixel x's Cb (channel 0) or Cr (1) lies in a pixel-chroma row.
size_t pixelChromaByte(int x, int channel);
// The pixel-chroma row of width pixels whose chroma comes a Cb, Cr pair per two pixels: both pixels of a
// pair take its chroma. Reentrant.
void writePixelChromaOfPairs(const uint8_t* pairs, int width, uint8_t* pixelChroma);

// Two rows of a premultiplied BGRA picture in the over form: the chroma is the pair's, so the form
// holds for row pairs from one parity on. Reentrant.
void writeNv12OverRowPair(const uint8_t* upper, const uint8_t* lower, int width, uint8_t* overUpper,
                          uint8_t* overLower);

// A scaled row below: fraction (in 2^15ths) of the way from one row resampled across to the next, as
// luma rows and pixel-chroma rows.
struct Nv12RowBelow {
  const uint8_t* luma[2];
  const uint8_t* pixelChroma[2];
  int fraction;
};

// One over-form row: its groups as written, and where the vector paths read each. Groups alike are
// read from one place, the first of them, and every transparent one from a group kept for them all: a
// kept picture is read once a frame, long after the last, and would come from memory, but a caption's
// backdrop repeats a few groups across and down its rows, which then stay cached.
struct Nv12OverRow {
  const uint8_t* own = nullptr;
  const uint8_t* const* groups = nullptr;
};

// Groups in one over-form row of width pixels.
size_t nv12OverGroups(int width);
// Where each group of `rows` over-form rows of width pixels, packed from form on, is read: a pointer
// per group, row by row, into groups.
void findAlikeNv12OverGroups(const uint8_t* form, int width, size_t rows, const uint8_t** groups);

// Whether each 2x2 block of two rows of a premultiplied picture leaves one share of what is below: its
// four pixels have one alpha (a last odd column's block is its two pixels). So do a caption's backdrop
// away from its text and its transparent and opaque stretches. Reentrant.
bool blocksLeaveAlike(const uint8_t* upper, const uint8_t* lower, int width);

// The over-form rows laid over a row pair, and those of the pair drawn next (none where none is),
// which are fetched ahead: a kept picture's rows are read once a frame, long after the last, and would
// miss. alikeBlocks: the pair's blocks each leave one share (blocksLeaveAlike).
struct Nv12OverPair {
  Nv12OverRow upper, lower, nextUpper, nextLower;
  bool alikeBlocks = false;
};

// Rows upper and lower with over's rows laid over them, into two luma rows and their chroma row.
// Reentrant.
void blendNv12OverRowPair(const Nv12RowBelow& upper, const Nv12RowBelow& lower, const Nv12OverPair& over,
                          uint8_t* lumaUpper, uint8_t* lumaLower, uint8_t* chroma, int width);

// The rows of chroma samples (Cb, Cr pairs) a row pair's chroma row weighs, each once, with their
// weights in 2^16ths summing to 2^16. Rows the pair's two rows share are weighed once, so most chroma
// rows of an enlarged source read two rows, not four.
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

// The same where over.alikeBlocks, the chroma below being the samples that taps weigh (each weight
// under 2^16; upper's and lower's pixel chroma are not read): a block leaving one share of its four
// pixels' chroma leaves that of their average, so only the luma is blended per pixel. Reentrant.
void blendNv12OverRowPairOfAlikeBlocks(const Nv12RowBelow& upper, const Nv12RowBelow& lower,
                                       const ChromaTaps& taps, const Nv12OverPair& over, uint8_t* lumaUpper,
                                       uint8_t* lumaLower, uint8_t* chroma, int width);

}  // namespace velt::platform
