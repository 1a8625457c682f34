// Scaling CGImages once for as long as they are drawn at one size.
#include "platform-linux/imaging/ScaledImageCache.h"

#include <libyuv.h>

#include <algorithm>

#include "platform-linux/imaging/Nv12Over.h"

namespace velt::platform {
namespace {

// ARGBScaleClip takes the origin of the whole scaled picture and offsets it by the clip itself, so
// the origin may lie outside the memory; integer arithmetic keeps that well-defined.
uint8_t* scaledPictureOrigin(uint8_t* clipOrigin, int stride, int clipX, int clipY) {
  // With a 40-byte stride and a clip at (3, 2), offset is 2 * 40 + 3 * 4 = 92: the origin lies 92
  // bytes before the buffer, and the scaler's own offset brings its first write back to
  // clipOrigin.
  const auto offset = std::ptrdiff_t(clipY) * stride + std::ptrdiff_t(clipX) * 4;
  return reinterpret_cast<uint8_t*>(reinterpret_cast<std::uintptr_t>(clipOrigin) - offset);
}

}  // namespace

// Compares owners, not addresses: the weak pointer keeps its control block even after the image is
// gone, so a new image at a reused address still differs.
bool sameImage(const std::weak_ptr<const CGImage>& kept, const CGImageRef& image) {
  return !kept.owner_before(image) && !image.owner_before(kept);
}

// Only ever grows. Added entries have lastUse 0, so entryFor fills them before it evicts a used
// one.
void ScaledImageCache::holdAtLeast(size_t images) {
  if (entries_.size() < images) entries_.resize(images);
}

// Meaningful only once scaled() has written the over form. With overPairsFrom 1, row -1 is the
// padding row at index 0.
Nv12OverRow ScaledImage::overRow(int partRow) const {
  const int padded = partRow + overPairsFrom;
  const size_t rows = over.size() / nv12OverRowBytes(part.width);
  if (padded < 0 || size_t(padded) >= rows) return {};
  return {over.data() + size_t(padded) * nv12OverRowBytes(part.width),
          overGroups.data() + size_t(padded) * nv12OverGroups(part.width)};
}

bool ScaledImage::overPairAlike(int partRow) const {
  const int padded = partRow + overPairsFrom;
  // The sign is tested before halving, because -1 / 2 is 0 in C++ and would answer for the first
  // pair.
  return padded >= 0 && size_t(padded / 2) < overPairsAlike.size() && overPairsAlike[size_t(padded / 2)];
}

const ScaledImage& ScaledImageCache::scaled(const Layer& layer, int overPairsFrom) {
  ScaledImage& entry = entryFor(layer);
  // The form is written on first demand and again when the pairing changes; a negative argument
  // leaves whatever form the entry has.
  if (overPairsFrom >= 0 && entry.overPairsFrom != overPairsFrom) writeOverForm(entry, overPairsFrom);
  return entry;
}

void ScaledImageCache::writeOverForm(ScaledImage& entry, int overPairsFrom) {
  const int width = entry.part.width, height = entry.part.height;
  // Rounds up to whole pairs: height 5 gives 6 rows from either start, while height 4 gives 4 rows
  // from 0 but 6 from 1, padded at both ends.
  const int rows = (height + overPairsFrom + 1) / 2 * 2;
  const size_t rowBytes = nv12OverRowBytes(width);
  entry.over.resize(rowBytes * size_t(rows));
  clearRow_.assign(size_t(width) * 4, 0);
  const auto picture = [&](int padded) {
    const int row = padded - overPairsFrom;
    return row >= 0 && row < height ? entry.row(row) : clearRow_.data();
  };
  entry.overPairsAlike.assign(size_t(rows / 2), false);
  for (int padded = 0; padded < rows; padded += 2) {
    writeNv12OverRowPair(picture(padded), picture(padded + 1), width,
                         entry.over.data() + size_t(padded) * rowBytes,
                         entry.over.data() + size_t(padded + 1) * rowBytes);
    entry.overPairsAlike[size_t(padded / 2)] = blocksLeaveAlike(picture(padded), picture(padded + 1), width);
  }
  // Must follow the last resize of over, since the groups hold pointers into it.
  entry.overGroups.resize(nv12OverGroups(width) * size_t(rows));
  findAlikeNv12OverGroups(entry.over.data(), width, size_t(rows), entry.overGroups.data());
  entry.overPairsFrom = overPairsFrom;
}

ScaledImage& ScaledImageCache::entryFor(const Layer& layer) {
  const CGImageRef& image = std::get<ImageRecipe::BitmapSource>(layer.source->node).image;
  // A layer placed at x = -20 and visible from 0 has part.x = 20. The part belongs to the match
  // below, so a layer sliding across the target's edge is scaled anew whenever its visible part
  // changes.
  const PixelRect part{layer.visible.x - layer.placed.x, layer.visible.y - layer.placed.y,
                       layer.visible.width, layer.visible.height};
  ++uses_;
  for (ScaledImage& entry : entries_) {
    if (sameImage(entry.image, image) && entry.scaledWidth == layer.placed.width &&
        entry.scaledHeight == layer.placed.height && entry.part == part) {
      entry.lastUse = uses_;
      return entry;
    }
  }
  // Needs at least one entry, which the initial two guarantee. Reusing an entry overwrites the
  // picture behind references handed out for it earlier.
  ScaledImage& entry =
      *std::min_element(entries_.begin(), entries_.end(),
                        [](const ScaledImage& a, const ScaledImage& b) { return a.lastUse < b.lastUse; });
  entry.image = image;
  entry.scaledWidth = layer.placed.width;
  entry.scaledHeight = layer.placed.height;
  entry.part = part;
  entry.lastUse = uses_;
  // The over form still describes the previous picture; -1 makes scaled() rewrite it even for the
  // same pairing.
  entry.overPairsFrom = -1;
  entry.pixels.resize(size_t(part.width) * part.height * 4);
  const SourcePixels source = sourcePixels(*layer.source);
  const int stride = part.width * 4;
  libyuv::ARGBScaleClip(source.data, source.stride, source.width, source.height,
                        scaledPictureOrigin(entry.pixels.data(), stride, part.x, part.y), stride,
                        entry.scaledWidth, entry.scaledHeight, part.x, part.y, part.width, part.height,
                        libyuv::kFilterBox);
  findRuns(entry);
  return entry;
}

// Chunks of 16 pixels keep the runs few where antialiased text mixes opaque and blended pixels.
void ScaledImageCache::findRuns(ScaledImage& entry) {
  constexpr int kChunk = 16;
  const int width = entry.part.width;
  entry.runs.clear();
  // One more offset than rows, so a row without runs gets an empty range.
  entry.rowRuns.assign(1, 0);
  for (int row = 0; row < entry.part.height; ++row) {
    const uint8_t* pixels = entry.row(row);
    for (int begin = 0; begin < width; begin += kChunk) {
      const int end = std::min(width, begin + kChunk);
      bool transparent = true;
      bool opaque = true;
      for (int x = begin; x < end; ++x) {
        const uint8_t* pixel = pixels + x * 4;
        // All four bytes must be zero, as blending would still add colour left under a zero alpha.
        transparent = transparent && (pixel[0] | pixel[1] | pixel[2] | pixel[3]) == 0;
        opaque = opaque && pixel[3] == 255;
      }
      if (transparent) continue;
      // The first test keeps a run from continuing one of the previous row; the second stops it
      // bridging a skipped chunk. In a row 40 wide, two opaque chunks and a mixed one become 0 to
      // 32 opaque and 32 to 40 blended.
      const bool extends = entry.runs.size() > entry.rowRuns.back() && entry.runs.back().end == begin &&
                           entry.runs.back().opaque == opaque;
      if (extends)
        entry.runs.back().end = end;
      else
        entry.runs.push_back({begin, end, opaque});
    }
    entry.rowRuns.push_back(entry.runs.size());
  }
}

}  // namespace velt::platform
