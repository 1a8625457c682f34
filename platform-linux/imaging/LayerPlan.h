// What a recipe draws: its sources bottom to top, each placed on the target's pixels.
//
// Geometry: a source's transformed extent is rounded edge-wise to whole pixels (halves round up)
// and the source is resampled into exactly that rectangle; crops and bounds are rounded the same
// way. Transforms other than a positive scale plus translation draw nothing, and so do pictures
// scaled to more than 32768 pixels a side (no sensible picture comes near it; a 1x400 caption
// stretched to the frame's width would).
#pragma once

#include <cstdint>
#include <vector>

#include "platform-linux/imaging/ImageRecipe.h"

namespace velt::platform {

// Whole pixels of the target, rows counted from the top.
struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  int right() const { return x + width; }
  int bottom() const { return y + height; }
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// Premultiplied B,G,R,A bytes as a little-endian word.
uint32_t premultipliedBGRA(const CIColor& color);

// A source's own premultiplied BGRA pixels; empty for a colour or a pixel buffer of a format that
// cannot be drawn. A pixel buffer holding YUY2 samples makes its pixels from them here.
struct SourcePixels {
  const uint8_t* data = nullptr;
  int stride = 0;
  int width = 0;
  int height = 0;
};
SourcePixels sourcePixels(const ImageRecipe& source);
// A pixel buffer's kept samples (CVPixelBuffer::keptSamples); null for any other source.
const CVPixelBuffer::Samples* sourceSamples(const ImageRecipe& source);

struct Layer {
  const ImageRecipe* source;  // a Color, PixelBufferSource or BitmapSource node, borrowed
  PixelRect placed;           // where the whole source lands once scaled
  PixelRect visible;          // the part of placed that shows, never empty
};

// The layers, bottom first, of the bounds of a recipe drawn over a width x height target.
// Reentrant; layers keeps its capacity between calls.
void planLayers(const ImageRecipe& recipe, int width, int height, const CGRect& bounds,
                std::vector<Layer>& layers);

}  // namespace velt::platform
