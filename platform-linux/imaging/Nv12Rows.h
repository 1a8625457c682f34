// BGRA rows to '420v' rows (BT.601, video range), BGRA rows to their full-resolution YCbCr, and rows of
// camera samples split into luma and chroma, or written as they are.
#pragma once

#include <cstdint>

#include "platform-linux/imaging/FrameStores.h"

namespace velt::platform {

// Two rows of BGRA (alpha ignored: a premultiplied picture shows as if over black) into their two
// luma rows and the chroma row they share, each chroma sample from the average of its 2x2 pixels
// (a last odd column counts twice), within two levels of the exact values. lumaLower may be null
// for a picture's last odd row, whose lower is then its upper. Reentrant.
void writeNv12RowPair(const uint8_t* upper, const uint8_t* lower, uint8_t* lumaUpper, uint8_t* lumaLower,
                      uint8_t* chroma, int width);

// One BGRA row's luma samples and its chroma at full resolution, a Cb, Cr pair per pixel, each as
// writeNv12RowPair writes a 2x2 block of that pixel. ahead, unless null, is a row to be converted
// later: fetched while this one is. Reentrant.
void writeYCbCrRow(const uint8_t* bgra, const uint8_t* ahead, uint8_t* luma, uint8_t* chroma, int width);
// A row of packed 4:2:2 samples (Y0, Cb, Y1, Cr), already BT.601 video range, split into its luma row and
// its chroma row, a Cb, Cr pair per two pixels (a last odd pixel has one of its own). ahead, unless
// null, is a row to be split later: fetched while this one is. Reentrant.
void splitYuy2Row(const uint8_t* yuy2, const uint8_t* ahead, uint8_t* luma, uint8_t* chroma, int width);
// The planes of 4:2:0 samples.
enum class Nv12Plane { luma, chroma };
// The first `bytes` of a row of one plane of 4:2:0 samples, copied, or mapped into video range when
// fullRange (the samples are full range, as JPEG codes them) within half a level, into a row kept for a
// later step or into the frame being drawn. Reentrant.
void writeNv12PlaneRow(const uint8_t* samples, uint8_t* out, int bytes, Nv12Plane plane, bool fullRange,
                       Into into);

// The luma and chroma samples of one colour, as writeNv12RowPair writes them.
struct Nv12Sample {
  uint8_t y, cb, cr;
};
Nv12Sample nv12Sample(uint32_t bgra);

}  // namespace velt::platform
