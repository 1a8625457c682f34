// Composing row pairs and writing them into the target.
#include "platform-linux/imaging/BandCompositor.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "platform-linux/imaging/FrameStores.h"
#include "platform-linux/imaging/Nv12Rows.h"
#include "platform-linux/imaging/SourceOver.h"
#include "platform-linux/imaging/VectorPath.h"

namespace velt::platform {
namespace {

void fillRow(CacheLineBytes& row, int width, uint32_t value) {
  row.resize(size_t(width) * 4);
  for (int x = 0; x < width; ++x) std::memcpy(row.data() + size_t(x) * 4, &value, 4);
}

bool covers(const PixelRect& rect, int y) { return y >= rect.y && y < rect.bottom(); }

// How many row pairs ahead the frame's pages are touched (see writeNv12).
constexpr int kPagesAhead = 4;

// Asks for bytes [begin, end) of row to be brought into cache.
void fetchAhead(const uint8_t* row, size_t begin, size_t end) {
  for (size_t at = begin / 64 * 64; at < end; at += 64)
    _mm_prefetch(reinterpret_cast<const char*>(row + at), _MM_HINT_T0);
}

// A kept image's row that is transparent throughout changes nothing under it.
bool transparentRow(const ScaledImage* image, int partRow) {
  return image && image->rowRuns[size_t(partRow)] == image->rowRuns[size_t(partRow) + 1];
}

}  // namespace

void BandCompositor::draw(const std::vector<Layer>& layers, CVPixelBuffer& target, uint64_t frame) {
  width_ = int(target.width());
  frame_ = frame;
  for (auto& row : rows_) row.resize(size_t(width_) * 4);
  layerRow_.resize(size_t(width_) * 4);
  clearRow_.assign(size_t(width_) * 4, 0);
  const bool intoNv12 = target.pixelFormatType() == kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
  prepare(layers, intoNv12);
  if (intoNv12)
    writeNv12(target);
  else
    writeBgra(target);
  finishFrameStores();
}

// Images over a scaled pixel buffer may be blended with its '420v' samples (see writeConvertedPair), so
// they are kept in over form too, paired as the target's row pairs cover them.
void BandCompositor::prepare(const std::vector<Layer>& layers, bool intoNv12) {
  prepared_.resize(layers.size());
  images_.holdAtLeast(size_t(std::count_if(layers.begin(), layers.end(), [](const Layer& layer) {
    return std::holds_alternative<ImageRecipe::BitmapSource>(layer.source->node);
  })));
  size_t scaled = 0;
  for (size_t i = 0; i < layers.size(); ++i) {
    const Layer& layer = layers[i];
    Prepared& p = prepared_[i];
    p = {&layer};
    if (const auto* color = std::get_if<ImageRecipe::Color>(&layer.source->node)) {
      p.color = premultipliedBGRA(color->color);
    } else if (std::holds_alternative<ImageRecipe::BitmapSource>(layer.source->node)) {
      const bool overScaled = intoNv12 && i > 0 && prepared_[0].scaler;
      p.image = &images_.scaled(layer, overScaled ? layer.visible.y % 2 : -1);
    } else {
      p.samples = i == 0 && intoNv12 ? sourceSamples(*layer.source) : nullptr;
      p.pixels = p.samples ? SourcePixels{nullptr, 0, int(p.samples->planes[0].width),
                                          int(p.samples->planes[0].height)}
                           : sourcePixels(*layer.source);
      // Samples at their own size are drawn through nv12Scaler_ too: no BGRA for them either.
      if (!p.samples && layer.placed.width == p.pixels.width && layer.placed.height == p.pixels.height)
        continue;
      p.scaler = &scalers_[std::min(scaled++, scalers_.size() - 1)];
      if (!p.samples) p.scaler->use(scalerSource(p));
    }
  }
  scalersShared_ = scaled > scalers_.size();
  convertsBottom_ = intoNv12 && bottomConvertedAcross();
  if (convertsBottom_)
    nv12Scaler_.use(scalerSource(prepared_[0]));
  else if (!prepared_.empty() && prepared_[0].samples)
    makePixels(prepared_[0]);
  // A colour at the bottom is one row, and one chroma row, repeated.
  if (!prepared_.empty() && prepared_[0].isColor()) {
    fillRow(baseRow_, width_, prepared_[0].color);
    const Nv12Sample sample = nv12Sample(prepared_[0].color);
    baseChroma_.resize(size_t(width_ + 1) / 2 * 2);
    for (size_t x = 0; x < baseChroma_.size(); x += 2) {
      baseChroma_[x] = sample.cb;
      baseChroma_[x + 1] = sample.cr;
    }
  }
}

// A pixel-buffer layer drawn at another size, as its scaler sees it: its samples until its pixels are
// made.
BilinearScaler::Source BandCompositor::scalerSource(const Prepared& p) const {
  const Layer& layer = *p.layer;
  BilinearScaler::Source source = {{p.pixels.width, p.pixels.height, layer.placed.width, layer.placed.height,
                                    layer.visible.x - layer.placed.x, layer.visible.width},
                                   p.pixels.data,
                                   p.pixels.stride,
                                   frame_};
  if (!p.pixels.data) {
    const CVPixelBuffer::Plane& luma = p.samples->planes[0];
    const CVPixelBuffer::Plane& chroma = p.samples->planes[1];
    source.pixels = luma.baseAddress;
    source.stride = int(luma.bytesPerRow);
    source.samples = p.samples->format;
    source.chroma = chroma.baseAddress;
    source.chromaStride = int(chroma.bytesPerRow);
  }
  return source;
}

// The pixels of a layer drawn from its samples so far (see Prepared::samples).
void BandCompositor::makePixels(Prepared& p) {
  p.pixels = sourcePixels(*p.layer->source);
  if (p.scaler) p.scaler->use(scalerSource(p));
}

// The layer's pixels on target row y across its visible columns: its own memory where it has them
// ready, else scratch filled.
const uint8_t* BandCompositor::layerRow(Prepared& p, int y, uint8_t* scratch) {
  const Layer& layer = *p.layer;
  if (p.image) return p.image->row(y - layer.visible.y);
  if (p.samples && !p.pixels.data) makePixels(p);
  if (!p.pixels.data) {
    if (&p == &prepared_[0]) return baseRow_.data();
    fillRow(colorRow_, layer.visible.width, p.color);
    return colorRow_.data();
  }
  if (!p.scaler)
    return p.pixels.data + std::ptrdiff_t(y - layer.placed.y) * p.pixels.stride +
           std::ptrdiff_t(layer.visible.x - layer.placed.x) * 4;
  // A scaler that several layers share is set to this one's source for each of its rows.
  if (scalersShared_) p.scaler->use(scalerSource(p));
  return p.scaler->row(y - layer.placed.y, scratch);
}

// Composes target row y into row, or finds it ready elsewhere; returns where it lies.
const uint8_t* BandCompositor::composeRow(int y, uint8_t* row) {
  const uint8_t* result = nullptr;
  for (size_t i = 0; i < prepared_.size(); ++i) {
    Prepared& p = prepared_[i];
    const PixelRect& visible = p.layer->visible;
    if (!covers(visible, y)) continue;
    if (i > 0) {
      if (transparentRow(p.image, y - visible.y)) continue;
      blendLayer(p, y, result ? result : clearRow_.data(), row);
      result = row;
      continue;
    }
    uint8_t* into = row + std::ptrdiff_t(visible.x) * 4;
    const uint8_t* pixels = layerRow(p, y, into);
    if (visible.x == 0 && visible.width == width_) {
      result = pixels;
      continue;
    }
    if (pixels != into) std::memcpy(into, pixels, size_t(visible.width) * 4);
    std::memset(row, 0, size_t(visible.x) * 4);
    std::memset(row + std::ptrdiff_t(visible.right()) * 4, 0, size_t(width_ - visible.right()) * 4);
    result = row;
  }
  return result ? result : clearRow_.data();
}

// The row so far may lie elsewhere (a pixel buffer's own memory, a colour's row): what the layer
// leaves unchanged is then copied, and what it changes is blended straight from there.
void BandCompositor::blendLayer(Prepared& p, int y, const uint8_t* below, uint8_t* row) {
  const PixelRect& visible = p.layer->visible;
  const bool elsewhere = below != row;
  if (elsewhere) {
    std::memcpy(row, below, size_t(visible.x) * 4);
    std::memcpy(row + std::ptrdiff_t(visible.right()) * 4, below + std::ptrdiff_t(visible.right()) * 4,
                size_t(width_ - visible.right()) * 4);
  }
  const uint8_t* under = below + std::ptrdiff_t(visible.x) * 4;
  uint8_t* out = row + std::ptrdiff_t(visible.x) * 4;
  if (!p.image) {
    if (p.isColor() && p.color >> 24 == 255) {
      fillRow(colorRow_, visible.width, p.color);
      std::memcpy(out, colorRow_.data(), size_t(visible.width) * 4);
      return;
    }
    blendSourceOverRow(layerRow(p, y, layerRow_.data()), under, out, visible.width);
    return;
  }
  // A kept image's runs: what is opaque is the result already, what is transparent changes nothing.
  const ScaledImage& image = *p.image;
  const size_t partRow = size_t(y - visible.y);
  const uint8_t* over = image.row(int(partRow));
  // A kept image's rows are read once a frame, long after the last: the hardware's prefetch, busy
  // with the camera's rows and the frame's, leaves them to miss. Each run fetches the next row's
  // columns under it, which its runs mostly share.
  const uint8_t* next = partRow + 1 < size_t(image.part.height) ? image.row(int(partRow) + 1) : nullptr;
  int unchanged = 0;  // the first column not written yet
  const auto keepUpTo = [&](int end) {
    if (elsewhere && end > unchanged)
      std::memcpy(out + unchanged * 4, under + unchanged * 4, size_t(end - unchanged) * 4);
  };
  for (size_t i = image.rowRuns[partRow]; i < image.rowRuns[partRow + 1]; ++i) {
    const ScaledImage::Run& run = image.runs[i];
    if (next) fetchAhead(next, size_t(run.begin) * 4, size_t(run.end) * 4);
    keepUpTo(run.begin);
    const size_t bytes = size_t(run.end - run.begin) * 4;
    if (run.opaque)
      std::memcpy(out + run.begin * 4, over + run.begin * 4, bytes);
    else
      blendSourceOverRow(over + run.begin * 4, under + run.begin * 4, out + run.begin * 4,
                         run.end - run.begin);
    unchanged = run.end;
  }
  keepUpTo(visible.width);
}

// Whether the bottom layer is a pixel buffer across the whole target whose rows may go through
// nv12Scaler_. That pays where its vector kernels run, and where the source has no more pixels to
// convert than the target or keeps samples, which need no converting. Samples reduced across by more
// than 3:2 are not: the AVX2 kernels' 16-byte lane windows would no longer hold a chroma row's taps.
bool BandCompositor::bottomConvertedAcross() const {
  if (prepared_.empty() || !prepared_[0].scaler || vectorPath() == VectorPath::portable) return false;
  const Layer& layer = *prepared_[0].layer;
  if (layer.visible.x != 0 || layer.visible.width != width_) return false;
  const SourcePixels& source = prepared_[0].pixels;
  if (prepared_[0].samples) return int64_t(layer.placed.width) * 3 >= int64_t(source.width) * 2;
  return int64_t(layer.placed.width) * layer.placed.height >= int64_t(source.width) * source.height;
}

// How many layers above the bottom one change row y or, if pair, y + 1; last is set to the topmost.
int BandCompositor::shownAbove(int y, bool pair, const Prepared** last) const {
  int shown = 0;
  for (size_t i = 1; i < prepared_.size(); ++i) {
    const PixelRect& visible = prepared_[i].layer->visible;
    for (int row = y; row <= (pair ? y + 1 : y); ++row)
      if (covers(visible, row) && !transparentRow(prepared_[i].image, row - visible.y)) {
        ++shown;
        *last = &prepared_[i];
        break;
      }
  }
  return shown;
}

// Rows y and y + 1 (if pair) from the bottom layer's samples (see bottomConvertedAcross), if they can be:
// where it shows alone, or under one kept image across the target covering either row, which is then
// blended with them and the pair needs no BGRA.
bool BandCompositor::writeConvertedPair(int y, bool pair, uint8_t* lumaUpper, uint8_t* lumaLower,
                                        uint8_t* chroma) {
  if (!convertsBottom_) return false;
  const Layer& bottom = *prepared_[0].layer;
  if (!covers(bottom.visible, y) || (pair && !covers(bottom.visible, y + 1))) return false;
  const Prepared* over = nullptr;
  const int shown = shownAbove(y, pair, &over);
  const int scaledRow = y - bottom.placed.y;
  if (shown == 0) {
    nv12Scaler_.writeRowPair(scaledRow, lumaUpper, lumaLower, chroma);
    return true;
  }
  if (shown > 1 || !pair || !over->image) return false;
  const PixelRect& visible = over->layer->visible;
  if (visible.x != 0 || visible.width != width_) return false;
  const ScaledImage& image = *over->image;
  const auto row = [&](int target) { return image.overRow(target - visible.y); };
  const Nv12OverPair rows = {row(y), row(y + 1), row(y + 2), row(y + 3), image.overPairAlike(y - visible.y)};
  if (!rows.upper.own || !rows.lower.own) return false;
  nv12Scaler_.writeRowPairUnder(scaledRow, rows, lumaUpper, lumaLower, chroma);
  return true;
}

// A pair of rows showing only a bottom colour is written as that colour's samples.
void BandCompositor::writeNv12(CVPixelBuffer& target) {
  const CVPixelBuffer::Plane& luma = target.plane(0);
  const CVPixelBuffer::Plane& chroma = target.plane(1);
  const int height = int(target.height());
  const bool colorBase = !prepared_.empty() && prepared_[0].isColor();
  const uint8_t* solid = colorBase ? baseRow_.data() : nullptr;
  for (int y = 0; y < height; y += 2) {
    const bool pair = y + 1 < height;
    uint8_t* lumaUpper = luma.baseAddress + size_t(y) * luma.bytesPerRow;
    uint8_t* lumaLower = pair ? lumaUpper + luma.bytesPerRow : nullptr;
    uint8_t* chromaRow = chroma.baseAddress + size_t(y / 2) * chroma.bytesPerRow;
    // The frame's buffer was last written frames ago, and its pages' translations are no longer
    // cached: a streaming store into a page waits for its walk, and no hardware prefetch walks
    // ahead of stores. A prefetch does: one a few rows ahead in each plane has the next page ready.
    if (y + 2 * kPagesAhead < height) {
      _mm_prefetch(reinterpret_cast<const char*>(lumaUpper + size_t(2 * kPagesAhead) * luma.bytesPerRow),
                   _MM_HINT_NTA);
      _mm_prefetch(reinterpret_cast<const char*>(chromaRow + size_t(kPagesAhead) * chroma.bytesPerRow),
                   _MM_HINT_NTA);
    }
    if (writeConvertedPair(y, pair, lumaUpper, lumaLower, chromaRow)) continue;
    const uint8_t* upper = composeRow(y, rows_[0].data());
    const uint8_t* lower = pair ? composeRow(y + 1, rows_[1].data()) : upper;
    if (solid && upper == solid && lower == solid) {
      const uint8_t value = nv12Sample(prepared_[0].color).y;
      std::memset(lumaUpper, value, size_t(width_));
      if (lumaLower) std::memset(lumaLower, value, size_t(width_));
      std::memcpy(chromaRow, baseChroma_.data(), baseChroma_.size());
      continue;
    }
    writeNv12RowPair(upper, lower, lumaUpper, lumaLower, chromaRow, width_);
  }
}

void BandCompositor::writeBgra(CVPixelBuffer& target) {
  const CVPixelBuffer::Plane& plane = target.plane(0);
  for (int y = 0; y < int(target.height()); ++y) {
    uint8_t* out = plane.baseAddress + size_t(y) * plane.bytesPerRow;
    const uint8_t* row = composeRow(y, rows_[0].data());
    if (row != out) std::memcpy(out, row, size_t(width_) * 4);
  }
}

}  // namespace velt::platform
