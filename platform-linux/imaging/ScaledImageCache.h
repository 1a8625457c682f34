// CGImages kept at the size they are drawn, with what of them is transparent or opaque.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform-linux/imaging/CacheLineBytes.h"
#include "platform-linux/imaging/LayerPlan.h"
#include "platform-linux/imaging/Nv12Over.h"

namespace velt::platform {

// The visible part of a CGImage scaled (box filter: done once, so quality is worth its cost).
struct ScaledImage {
  // Weak: never keeps an image alive, and a new image never matches it.
  std::weak_ptr<const CGImage> image;
  int scaledWidth = 0;
  int scaledHeight = 0;
  PixelRect part;         // relative to the scaled image
  CacheLineBytes pixels;  // part.width x part.height, premultiplied BGRA, rows packed
  // Each row's stretches worth drawing over other layers: opaque ones are copied, the rest
  // blended; fully transparent pixels are left out.
  struct Run {
    int begin;
    int end;
    bool opaque;
  };
  std::vector<Run> runs;
  std::vector<size_t> rowRuns;  // row r's runs are runs[rowRuns[r]] up to runs[rowRuns[r + 1]]
  // The rows in Nv12Over.h's over form, once asked for, with where each group is read (into over, which
  // moves with the entry, or the transparent group): whole pairs from row -overPairsFrom (overPairsFrom
  // 0 or 1) on, a transparent row padding a pair that the first or the last row would leave alone.
  CacheLineBytes over;
  std::vector<const uint8_t*> overGroups;
  std::vector<bool> overPairsAlike;  // per pair, whether its blocks leave alike (blocksLeaveAlike)
  int overPairsFrom = -1;
  uint64_t lastUse = 0;

  ScaledImage() = default;
  // Moved, never copied: overGroups points into over.
  ScaledImage(ScaledImage&&) = default;
  ScaledImage& operator=(ScaledImage&&) = default;

  const uint8_t* row(int partRow) const { return pixels.data() + size_t(partRow) * size_t(part.width) * 4; }
  // None for a row outside the padded pairs.
  Nv12OverRow overRow(int partRow) const;
  // Whether the pair partRow begins leaves alike; false outside the padded pairs.
  bool overPairAlike(int partRow) const;
};

// CGImages never change, so a scaled one stays valid for as long as the same image is drawn at the
// same size; the least recently used entry makes room. Thread-bound: its renderer's thread (in the
// camera, the frame timer's queue).
class ScaledImageCache {
 public:
  // Room for a frame of this many images, so none of them evicts another: call before taking any
  // of the frame's images (it may move the entries).
  void holdAtLeast(size_t images);
  // The layer's image (a BitmapSource layer) at its placed size, visible part only; with its over form
  // too if overPairsFrom is 0 or 1, its rows paired from that one on.
  const ScaledImage& scaled(const Layer& layer, int overPairsFrom);

 private:
  ScaledImage& entryFor(const Layer& layer);
  static void findRuns(ScaledImage& entry);
  void writeOverForm(ScaledImage& entry, int overPairsFrom);

  std::vector<ScaledImage> entries_ = std::vector<ScaledImage>(2);
  uint64_t uses_ = 0;
  CacheLineBytes clearRow_;  // transparent, padding the over form
};

bool sameImage(const std::weak_ptr<const CGImage>& kept, const CGImageRef& image);

}  // namespace velt::platform
