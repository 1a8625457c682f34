// Flattening recipes into layers, composing them in premultiplied BGRA and writing the target.
//
// Geometry: a bitmap's transformed extent is rounded edge-wise to whole pixels (halves round up)
// and the bitmap is resampled into exactly that rectangle; crops and bounds are rounded the same
// way. Transforms other than a positive scale plus translation draw nothing, and so do pictures
// scaled to more than 32768 pixels a side.
// Filters: bilinear for pixel buffers (camera frames, resampled every frame), box for CGImages
// (scaled once and cached, so quality is worth the cost).
#include "platform-linux/imaging/Renderer.h"

#include <libyuv.h>

#include <algorithm>
#include <cstring>

#include "platform-linux/imaging/SourceOver.h"

namespace velt::platform {
namespace {

// Rows composed and written at a time: a band of scratch stays in cache from drawing to output.
constexpr int kBandRows = 32;

// Larger coordinates cannot be resampled and would overflow int.
constexpr double kMaxCoordinate = 1 << 28;

// libyuv's scalers write outside their rows for pictures scaled to some hundred thousand rows (a
// 1x400 caption stretched to the frame's width); no sensible picture comes near this.
constexpr int kMaxScaledSide = 1 << 15;

bool isScaleAndTranslate(const CGAffineTransform& t) {
  return t.b == 0 && t.c == 0 && t.a > 0 && t.d > 0;
}

uint32_t premultipliedBGRA(const CIColor& color) {
  const double alpha = std::clamp(color.alpha, 0.0, 1.0);
  auto byte = [](double c) { return uint32_t(std::lround(std::clamp(c, 0.0, 1.0) * 255)); };
  return byte(color.blue * alpha) | byte(color.green * alpha) << 8 |
         byte(color.red * alpha) << 16 | byte(alpha) << 24;
}

// The source's own pixels; empty for a colour or a pixel buffer of a format we cannot draw.
struct SourceBitmap {
  const uint8_t* data = nullptr;
  int stride = 0;
  int width = 0;
  int height = 0;
};

SourceBitmap sourceBitmap(const ImageRecipe& source) {
  if (const auto* buffer = std::get_if<ImageRecipe::PixelBufferSource>(&source.node)) {
    if (buffer->buffer->pixelFormatType() != kCVPixelFormatType_32BGRA) return {};
    const CVPixelBuffer::Plane& plane = buffer->buffer->plane(0);
    return {plane.baseAddress, int(plane.bytesPerRow), int(plane.width), int(plane.height)};
  }
  if (const auto* bitmap = std::get_if<ImageRecipe::BitmapSource>(&source.node)) {
    const CGImage& image = *bitmap->image;
    return {image.premultipliedBGRA(), int(image.width() * 4), int(image.width()),
            int(image.height())};
  }
  return {};
}

size_t planeRowBytes(const CVPixelBuffer& buffer, size_t plane) {
  const size_t bytesPerPixel =
      buffer.pixelFormatType() == kCVPixelFormatType_32BGRA ? 4 : plane == 0 ? 1 : 2;
  return buffer.plane(plane).width * bytesPerPixel;
}

bool sameImage(const std::weak_ptr<const CGImage>& cached, const CGImageRef& image) {
  return !cached.owner_before(image) && !image.owner_before(cached);
}

}  // namespace

void Renderer::render(const ImageRecipe& recipe, CVPixelBuffer& target, const CGRect& bounds) {
  const FourCharCode format = target.pixelFormatType();
  if (format != kCVPixelFormatType_32BGRA &&
      format != kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange)
    return;
  if (CGRectIsEmpty(bounds) || CGRectIsInfinite(bounds)) return;
  ++frames_;
  width_ = int(target.width());
  height_ = int(target.height());
  keepsAlpha_ = format == kCVPixelFormatType_32BGRA;
  scratch_.resize(size_t(width_) * std::min(height_, kBandRows) * 4);

  layers_.clear();
  const CGAffineTransform boundsToTarget = CGAffineTransformConcat(
      CGAffineTransformMakeTranslation(-CGRectGetMinX(bounds), -CGRectGetMinY(bounds)),
      CGAffineTransformMakeScale(width_ / CGRectGetWidth(bounds),
                                 height_ / CGRectGetHeight(bounds)));
  collect(recipe, boundsToTarget, CGRectInfinite);
  const bool still = describeStill(stillLayers_);
  if (still && showsStill(stillLayers_, target)) {
    copyStill(target);
    return;
  }

  const bool directBase = !layers_.empty() && writesDirectly(layers_.front());
  const auto [rowBegin, rowEnd] = composedRows(directBase);
  for (int row = rowBegin; row < rowEnd; row += kBandRows) {
    const int bandEnd = std::min(rowEnd, row + kBandRows);
    compose(row, bandEnd);
    writeRows(target, scratchAt(0, row), width_ * 4, row, bandEnd);
  }
  if (directBase) writeBase(target, layers_.front(), rowBegin, rowEnd);
  if (still) keepStill(target);
}

// The layers of a frame that only changes when they do; false when a pixel buffer is among them,
// and for colours alone, which are written faster than copied.
bool Renderer::describeStill(std::vector<StillLayer>& still) const {
  const bool drawsImage = std::any_of(layers_.begin(), layers_.end(), [](const Layer& layer) {
    return std::holds_alternative<ImageRecipe::BitmapSource>(layer.source->node);
  });
  if (!drawsImage) return false;
  still.resize(layers_.size());
  for (size_t i = 0; i < layers_.size(); ++i) {
    const auto& node = layers_[i].source->node;
    StillLayer& layer = still[i];
    if (const auto* color = std::get_if<ImageRecipe::Color>(&node)) {
      layer.color = premultipliedBGRA(color->color);
      layer.image.reset();
    } else if (const auto* bitmap = std::get_if<ImageRecipe::BitmapSource>(&node)) {
      layer.color = 0;
      layer.image = bitmap->image;
    } else {
      return false;
    }
    layer.placed = layers_[i].placed;
    layer.visible = layers_[i].visible;
  }
  return true;
}

bool Renderer::showsStill(const std::vector<StillLayer>& still, const CVPixelBuffer& target) const {
  if (still_.format != target.pixelFormatType() || still_.width != width_ ||
      still_.height != height_ || still_.layers.size() != still.size())
    return false;
  for (size_t i = 0; i < still.size(); ++i) {
    const StillLayer& kept = still_.layers[i];
    const StillLayer& now = still[i];
    // Colour layers hold no image, and a CGImage never matches one.
    if (kept.color != now.color || !sameImage(kept.image, now.image.lock()) || kept.placed != now.placed || kept.visible != now.visible) return false;
  }
  return true;
}

void Renderer::copyStill(CVPixelBuffer& target) const {
  for (size_t i = 0; i < target.planeCount(); ++i) {
    const CVPixelBuffer::Plane& plane = target.plane(i);
    const size_t rowBytes = planeRowBytes(target, i);
    libyuv::CopyPlane(still_.planes[i].data(), int(rowBytes), plane.baseAddress,
                      int(plane.bytesPerRow), int(rowBytes), int(plane.height));
  }
}

void Renderer::keepStill(const CVPixelBuffer& target) {
  still_.layers.swap(stillLayers_);
  still_.format = target.pixelFormatType();
  still_.width = width_;
  still_.height = height_;
  for (size_t i = 0; i < target.planeCount(); ++i) {
    const CVPixelBuffer::Plane& plane = target.plane(i);
    const size_t rowBytes = planeRowBytes(target, i);
    still_.planes[i].resize(rowBytes * plane.height);
    libyuv::CopyPlane(plane.baseAddress, int(plane.bytesPerRow), still_.planes[i].data(),
                      int(rowBytes), int(rowBytes), int(plane.height));
  }
}

void Renderer::collect(const ImageRecipe& recipe, const CGAffineTransform& toTarget,
                       const CGRect& clip) {
  if (const auto* crop = std::get_if<ImageRecipe::Crop>(&recipe.node)) {
    const CGRect narrowed =
        CGRectIntersection(clip, CGRectApplyAffineTransform(crop->rect, toTarget));
    if (!CGRectIsEmpty(narrowed)) collect(*crop->input, toTarget, narrowed);
  } else if (const auto* transform = std::get_if<ImageRecipe::Transform>(&recipe.node)) {
    if (isScaleAndTranslate(transform->transform))
      collect(*transform->input, CGAffineTransformConcat(transform->transform, toTarget), clip);
  } else if (const auto* composite = std::get_if<ImageRecipe::Composite>(&recipe.node)) {
    collect(*composite->bottom, toTarget, clip);
    collect(*composite->top, toTarget, clip);
  } else {
    addLayer(recipe, toTarget, clip);
  }
}

void Renderer::addLayer(const ImageRecipe& source, const CGAffineTransform& toTarget,
                        const CGRect& clip) {
  const PixelRect clipped =
      toPixels(CGRectIntersection(clip, CGRectMake(0, 0, width_, height_)));
  if (clipped.empty()) return;
  if (std::holds_alternative<ImageRecipe::Color>(source.node)) {
    layers_.push_back({&source, clipped, clipped});
    return;
  }
  if (!sourceBitmap(source).data) return;
  const PixelRect placed = toPixels(CGRectApplyAffineTransform(source.extent, toTarget));
  if (placed.width > kMaxScaledSide || placed.height > kMaxScaledSide) return;
  const int left = std::max(placed.x, clipped.x);
  const int top = std::max(placed.y, clipped.y);
  const int right = std::min(placed.x + placed.width, clipped.x + clipped.width);
  const int bottom = std::min(placed.y + placed.height, clipped.y + clipped.height);
  const PixelRect visible{left, top, right - left, bottom - top};
  if (!placed.empty() && !visible.empty()) layers_.push_back({&source, placed, visible});
}

// From the target's picture space (y upward) to whole pixels counted from the top row.
Renderer::PixelRect Renderer::toPixels(const CGRect& rect) const {
  const double minX = std::floor(CGRectGetMinX(rect) + 0.5);
  const double maxX = std::floor(CGRectGetMaxX(rect) + 0.5);
  const double minY = std::floor(CGRectGetMinY(rect) + 0.5);
  const double maxY = std::floor(CGRectGetMaxY(rect) + 0.5);
  for (double edge : {minX, maxX, minY, maxY})
    if (!(std::fabs(edge) < kMaxCoordinate)) return {};
  return {int(minX), height_ - int(maxY), int(maxX - minX), int(maxY - minY)};
}

// A base covering the whole target that needs no resampling can go to the target row by row
// without passing through the scratch.
bool Renderer::writesDirectly(const Layer& base) const {
  if (base.visible != PixelRect{0, 0, width_, height_}) return false;
  if (std::holds_alternative<ImageRecipe::Color>(base.source->node)) return true;
  const SourceBitmap bitmap = sourceBitmap(*base.source);
  return base.placed.width == bitmap.width && base.placed.height == bitmap.height;
}

// The rows that need composing: all of them, or with a direct base only those the upper layers
// touch, widened to whole row pairs because '420v' chroma spans two rows.
std::pair<int, int> Renderer::composedRows(bool directBase) const {
  if (!directBase) return {0, height_};
  int rowBegin = height_;
  int rowEnd = 0;
  for (size_t i = 1; i < layers_.size(); ++i) {
    rowBegin = std::min(rowBegin, layers_[i].visible.y);
    rowEnd = std::max(rowEnd, layers_[i].visible.y + layers_[i].visible.height);
  }
  if (rowBegin >= rowEnd) return {0, 0};
  return {rowBegin & ~1, std::min(height_, (rowEnd + 1) & ~1)};
}

// Composes one band of rows into the scratch. The bottom layer lands on transparent black, so it
// is copied rather than blended.
void Renderer::compose(int rowBegin, int rowEnd) {
  bandTop_ = rowBegin;
  auto inBand = [&](const PixelRect& r) {
    const int top = std::max(r.y, rowBegin);
    const int bottom = std::min(r.y + r.height, rowEnd);
    return PixelRect{r.x, top, r.width, bottom - top};
  };
  const PixelRect baseRegion = layers_.empty() ? PixelRect{} : inBand(layers_.front().visible);
  clearAround(baseRegion, rowBegin, rowEnd);
  if (!baseRegion.empty()) drawLayer(layers_.front(), baseRegion, false);
  for (size_t i = 1; i < layers_.size(); ++i) {
    const PixelRect region = inBand(layers_[i].visible);
    if (!region.empty()) drawLayer(layers_[i], region, true);
  }
}

void Renderer::clearAround(const PixelRect& covered, int rowBegin, int rowEnd) {
  auto clear = [&](int x, int y, int width, int height) {
    if (width > 0 && height > 0)
      libyuv::ARGBRect(scratchAt(x, y), width_ * 4, 0, 0, width, height, 0);
  };
  if (covered.empty()) {
    clear(0, rowBegin, width_, rowEnd - rowBegin);
    return;
  }
  const int coveredEnd = covered.y + covered.height;
  const int coveredRight = covered.x + covered.width;
  clear(0, rowBegin, width_, covered.y - rowBegin);
  clear(0, coveredEnd, width_, rowEnd - coveredEnd);
  clear(0, covered.y, covered.x, covered.height);
  clear(coveredRight, covered.y, width_ - coveredRight, covered.height);
}

void Renderer::drawLayer(const Layer& layer, const PixelRect& region, bool over) {
  if (const auto* color = std::get_if<ImageRecipe::Color>(&layer.source->node)) {
    drawColor(color->color, region, over);
    return;
  }
  const Pixels pixels = readable(layer, region);
  if (!pixels.data) {
    scalePixelBuffer(layer, region, over);
  } else if (over && pixels.scaled) {
    blendRuns(pixels, region);
  } else if (over) {
    blendOver(pixels.data, pixels.stride, region);
  } else {
    libyuv::ARGBCopy(pixels.data, pixels.stride, scratchAt(region.x, region.y), width_ * 4,
                     region.width, region.height);
  }
}

void Renderer::drawColor(const CIColor& color, const PixelRect& region, bool over) {
  const uint32_t value = premultipliedBGRA(color);
  if (!over || value >> 24 == 255) {
    libyuv::ARGBRect(scratchAt(region.x, region.y), width_ * 4, 0, 0, region.width, region.height,
                     value);
    return;
  }
  solidRow_.resize(size_t(region.width) * 4);
  libyuv::ARGBRect(solidRow_.data(), region.width * 4, 0, 0, region.width, 1, value);
  blendOver(solidRow_.data(), 0, region);
}

// Pixel buffers are resampled every frame: their memory is recycled with new content.
void Renderer::scalePixelBuffer(const Layer& layer, const PixelRect& region, bool over) {
  const SourceBitmap source = sourceBitmap(*layer.source);
  const BilinearScaler::Geometry geometry{source.width,        source.height,
                                          layer.placed.width,  layer.placed.height,
                                          region.x - layer.placed.x, region.width};
  scaler_.use(geometry, source.data, source.stride, frames_);
  uint8_t* destination = scratchAt(region.x, region.y);
  int stride = width_ * 4;
  if (over) {
    layerTemp_.resize(size_t(region.width) * region.height * 4);
    destination = layerTemp_.data();
    stride = region.width * 4;
  }
  scaler_.drawRows(region.y - layer.placed.y, region.height, destination, stride);
  if (over) blendOver(layerTemp_.data(), stride, region);
}

// The layer's finished pixels for the region when they exist without resampling now: an
// unscaled pixel buffer, or a CGImage, kept at the size it is drawn (scaled or not) together with
// what of it is transparent.
Renderer::Pixels Renderer::readable(const Layer& layer, const PixelRect& region) {
  if (const auto* bitmap = std::get_if<ImageRecipe::BitmapSource>(&layer.source->node)) {
    const ScaledBitmap& scaled = scaledBitmap(bitmap->image, layer);
    const int stride = scaled.part.width * 4;
    const int partX = region.x - layer.visible.x;
    const int partY = region.y - layer.visible.y;
    const uint8_t* origin =
        scaled.pixels.data() + std::ptrdiff_t(partY) * stride + std::ptrdiff_t(partX) * 4;
    return {origin, stride, region.width, region.height, &scaled, partX, partY};
  }
  const SourceBitmap source = sourceBitmap(*layer.source);
  if (layer.placed.width != source.width || layer.placed.height != source.height) return {};
  const uint8_t* origin = source.data +
                          std::ptrdiff_t(region.y - layer.placed.y) * source.stride +
                          std::ptrdiff_t(region.x - layer.placed.x) * 4;
  return {origin, source.stride, region.width, region.height};
}

// CGImages never change, so a scaled one stays valid for as long as the same image is drawn at
// the same size; the least recently used entry makes room.
const Renderer::ScaledBitmap& Renderer::scaledBitmap(const CGImageRef& image, const Layer& layer) {
  const PixelRect part{layer.visible.x - layer.placed.x, layer.visible.y - layer.placed.y,
                       layer.visible.width, layer.visible.height};
  ++uses_;
  for (ScaledBitmap& entry : cache_) {
    if (sameImage(entry.image, image) && entry.scaledWidth == layer.placed.width &&
        entry.scaledHeight == layer.placed.height && entry.part == part) {
      entry.lastUse = uses_;
      return entry;
    }
  }
  ScaledBitmap& entry = *std::min_element(
      cache_.begin(), cache_.end(),
      [](const ScaledBitmap& a, const ScaledBitmap& b) { return a.lastUse < b.lastUse; });
  entry.image = image;
  entry.scaledWidth = layer.placed.width;
  entry.scaledHeight = layer.placed.height;
  entry.part = part;
  entry.lastUse = uses_;
  entry.pixels.resize(size_t(part.width) * part.height * 4);
  const SourceBitmap source = sourceBitmap(*layer.source);
  const int stride = part.width * 4;
  libyuv::ARGBScaleClip(source.data, source.stride, source.width, source.height,
                        scaledPictureOrigin(entry.pixels.data(), stride, part.x, part.y), stride,
                        entry.scaledWidth, entry.scaledHeight, part.x, part.y, part.width,
                        part.height, libyuv::kFilterBox);
  findRuns(entry);
  return entry;
}

// Chunks of 16 pixels keep the runs few where antialiased text mixes opaque and blended pixels.
void Renderer::findRuns(ScaledBitmap& entry) {
  constexpr int kChunk = 16;
  const int width = entry.part.width;
  entry.runs.clear();
  entry.rowRuns.assign(1, 0);
  for (int row = 0; row < entry.part.height; ++row) {
    const uint8_t* pixels = entry.pixels.data() + size_t(row) * width * 4;
    for (int begin = 0; begin < width; begin += kChunk) {
      const int end = std::min(width, begin + kChunk);
      bool transparent = true;
      bool opaque = true;
      for (int x = begin; x < end; ++x) {
        const uint8_t* pixel = pixels + x * 4;
        transparent = transparent && (pixel[0] | pixel[1] | pixel[2] | pixel[3]) == 0;
        opaque = opaque && pixel[3] == 255;
      }
      if (transparent) continue;
      const bool extends = entry.runs.size() > entry.rowRuns.back() &&
                           entry.runs.back().end == begin && entry.runs.back().opaque == opaque;
      if (extends)
        entry.runs.back().end = end;
      else
        entry.runs.push_back({begin, end, opaque});
    }
    entry.rowRuns.push_back(entry.runs.size());
  }
}

void Renderer::blendOver(const uint8_t* top, int topStride, const PixelRect& region) {
  for (int row = 0; row < region.height; ++row)
    blendRow(top + std::ptrdiff_t(row) * topStride, scratchAt(region.x, region.y + row),
             region.width);
}

// A CGImage's runs: what is opaque is the result already, what is transparent changes nothing.
void Renderer::blendRuns(const Pixels& pixels, const PixelRect& region) {
  const ScaledBitmap& scaled = *pixels.scaled;
  for (int row = 0; row < region.height; ++row) {
    const size_t partRow = size_t(pixels.partY + row);
    const uint8_t* top = pixels.data + std::ptrdiff_t(row) * pixels.stride;
    uint8_t* bottom = scratchAt(region.x, region.y + row);
    for (size_t i = scaled.rowRuns[partRow]; i < scaled.rowRuns[partRow + 1]; ++i) {
      const ScaledBitmap::Run& run = scaled.runs[i];
      const int begin = std::max(run.begin - pixels.partX, 0);
      const int end = std::min(run.end - pixels.partX, region.width);
      if (begin >= end) continue;
      if (run.opaque)
        std::memcpy(bottom + begin * 4, top + begin * 4, size_t(end - begin) * 4);
      else
        blendRow(top + begin * 4, bottom + begin * 4, end - begin);
    }
  }
}

// Source-over with premultiplied alpha. The row blend gets the colour right but always writes
// alpha 255, which only matters when the target keeps alpha: then alpha is redone.
void Renderer::blendRow(const uint8_t* top, uint8_t* bottom, int width) {
  if (!keepsAlpha_) {
    blendSourceOverRow(top, bottom, width);
    return;
  }
  alphaRow_.resize(size_t(width));
  for (int x = 0; x < width; ++x) alphaRow_[x] = bottom[x * 4 + 3];
  blendSourceOverRow(top, bottom, width);
  for (int x = 0; x < width; ++x) {
    const int topAlpha = top[x * 4 + 3];
    bottom[x * 4 + 3] = uint8_t(topAlpha + (alphaRow_[x] * (255 - topAlpha) + 127) / 255);
  }
}

// The rows outside the composed ones, straight from the base.
void Renderer::writeBase(CVPixelBuffer& target, const Layer& base, int rowBegin, int rowEnd) {
  auto write = [&](int from, int to) {
    if (from >= to) return;
    if (const auto* color = std::get_if<ImageRecipe::Color>(&base.source->node)) {
      writeSolid(target, premultipliedBGRA(color->color), from, to);
      return;
    }
    const Pixels pixels = readable(base, {0, from, width_, to - from});
    writeRows(target, pixels.data, pixels.stride, from, to);
  };
  write(0, rowBegin);
  write(rowEnd, height_);
}

// Converts one row pair and copies it down: the same bytes as converting every row, for the cost
// of a copy.
void Renderer::writeSolid(CVPixelBuffer& target, uint32_t value, int rowBegin, int rowEnd) {
  solidRow_.resize(size_t(width_) * 4);
  libyuv::ARGBRect(solidRow_.data(), width_ * 4, 0, 0, width_, 1, value);
  if (keepsAlpha_) {
    writeRows(target, solidRow_.data(), 0, rowBegin, rowEnd);
    return;
  }
  writeRows(target, solidRow_.data(), 0, rowBegin, std::min(rowEnd, rowBegin + 2));
  auto copyDown = [](const CVPixelBuffer::Plane& plane, size_t rowBytes, int from, int to) {
    const uint8_t* first = plane.baseAddress + size_t(from) * plane.bytesPerRow;
    for (int row = from + 1; row < to; ++row)
      std::memcpy(plane.baseAddress + size_t(row) * plane.bytesPerRow, first, rowBytes);
  };
  copyDown(target.plane(0), size_t(width_), rowBegin, rowEnd);
  copyDown(target.plane(1), target.plane(1).width * 2, rowBegin / 2, (rowEnd + 1) / 2);
}

// rowBegin is even, so '420v' chroma rows line up.
void Renderer::writeRows(CVPixelBuffer& target, const uint8_t* bgra, int stride, int rowBegin,
                         int rowEnd) {
  if (rowBegin >= rowEnd) return;
  const CVPixelBuffer::Plane& first = target.plane(0);
  if (keepsAlpha_) {
    libyuv::ARGBCopy(bgra, stride, first.baseAddress + size_t(rowBegin) * first.bytesPerRow,
                     int(first.bytesPerRow), width_, rowEnd - rowBegin);
    return;
  }
  const CVPixelBuffer::Plane& chroma = target.plane(1);
  libyuv::ARGBToNV12(bgra, stride, first.baseAddress + size_t(rowBegin) * first.bytesPerRow,
                     int(first.bytesPerRow),
                     chroma.baseAddress + size_t(rowBegin / 2) * chroma.bytesPerRow,
                     int(chroma.bytesPerRow), width_, rowEnd - rowBegin);
}

}  // namespace velt::platform
