// Flattening a recipe's crops, transforms and composites into placed layers.
#include "platform-linux/imaging/LayerPlan.h"

#include <algorithm>
#include <cmath>

namespace velt::platform {
namespace {

// Larger coordinates cannot be resampled and would overflow int.
constexpr double kMaxCoordinate = 1 << 28;

constexpr int kMaxScaledSide = 1 << 15;

// The comparisons are exact, so the slightest shear is refused, as are mirroring, a zero scale and
// a NaN in any of these four terms.
bool isScaleAndTranslate(const CGAffineTransform& t) { return t.b == 0 && t.c == 0 && t.a > 0 && t.d > 0; }

// Whether the source has pixels to draw, without making a pixel buffer's.
bool drawable(const ImageRecipe& source) {
  // Must accept the same format as sourcePixels, or a layer could be planned that has no pixels to
  // read.
  if (const auto* buffer = std::get_if<ImageRecipe::PixelBufferSource>(&source.node))
    return buffer->buffer->pixelFormatType() == kCVPixelFormatType_32BGRA;
  return sourcePixels(source).data != nullptr;
}

// Walks the recipe tree depth first, carrying the accumulated transform and clip down to the
// leaves; rounding to pixels waits until a leaf, so nested crops don't add up rounding errors.
class Planner {
 public:
  Planner(int width, int height, std::vector<Layer>& layers)
      : width_(width), height_(height), layers_(layers) {}

  // The clip is already in the target's picture space, so a transform node passes it on unchanged
  // while a crop's rectangle has to be mapped first.
  void collect(const ImageRecipe& recipe, const CGAffineTransform& toTarget, const CGRect& clip) {
    if (const auto* crop = std::get_if<ImageRecipe::Crop>(&recipe.node)) {
      const CGRect narrowed = CGRectIntersection(clip, CGRectApplyAffineTransform(crop->rect, toTarget));
      if (!CGRectIsEmpty(narrowed)) collect(*crop->input, toTarget, narrowed);
    } else if (const auto* transform = std::get_if<ImageRecipe::Transform>(&recipe.node)) {
      // The node's own transform applies before the outer one: a scale by 2 inside a translation
      // by 10 takes x = 3 to 16.
      if (isScaleAndTranslate(transform->transform))
        collect(*transform->input, CGAffineTransformConcat(transform->transform, toTarget), clip);
    } else if (const auto* composite = std::get_if<ImageRecipe::Composite>(&recipe.node)) {
      collect(*composite->bottom, toTarget, clip);
      collect(*composite->top, toTarget, clip);
    } else {
      add(recipe, toTarget, clip);
    }
  }

 private:
  void add(const ImageRecipe& source, const CGAffineTransform& toTarget, const CGRect& clip) {
    // With no crop above it the clip is still infinite; intersecting with the target first keeps
    // its edges within what toPixels accepts.
    const PixelRect clipped = toPixels(CGRectIntersection(clip, CGRectMake(0, 0, width_, height_)));
    if (clipped.empty()) return;
    if (std::holds_alternative<ImageRecipe::Color>(source.node)) {
      // A colour has no pixels to scale, so its extent is ignored and it fills the whole clip.
      layers_.push_back({&source, clipped, clipped});
      return;
    }
    if (!drawable(source)) return;
    const PixelRect placed = toPixels(CGRectApplyAffineTransform(source.extent, toTarget));
    // Tests the whole placement, so an oversized picture is dropped even if little of it would
    // show.
    if (placed.width > kMaxScaledSide || placed.height > kMaxScaledSide) return;
    const int left = std::max(placed.x, clipped.x);
    const int top = std::max(placed.y, clipped.y);
    const int right = std::min(placed.right(), clipped.right());
    const int bottom = std::min(placed.bottom(), clipped.bottom());
    const PixelRect visible{left, top, right - left, bottom - top};
    // Rectangles that don't meet give a negative width or height here, which empty() also catches.
    if (!placed.empty() && !visible.empty()) layers_.push_back({&source, placed, visible});
  }

  // From the target's picture space (y upward) to whole pixels counted from the top row.
  PixelRect toPixels(const CGRect& rect) const {
    // Rounding edges rather than sizes lets neighbours meet without gap or overlap: 0 to 10.5 and
    // 10.5 to 20 become 0 to 11 and 11 to 20.
    const double minX = std::floor(CGRectGetMinX(rect) + 0.5);
    const double maxX = std::floor(CGRectGetMaxX(rect) + 0.5);
    const double minY = std::floor(CGRectGetMinY(rect) + 0.5);
    const double maxY = std::floor(CGRectGetMaxY(rect) + 0.5);
    // Written as a negated less-than so that NaN is refused too.
    for (double edge : {minX, maxX, minY, maxY})
      if (!(std::fabs(edge) < kMaxCoordinate)) return {};
    // The top row comes from the upper edge: on a target 100 high, y from 10 to 30 becomes row 70,
    // height 20.
    return {int(minX), height_ - int(maxY), int(maxX - minX), int(maxY - minY)};
  }

  const int width_;
  const int height_;
  std::vector<Layer>& layers_;
};

}  // namespace

// Half-transparent pure red gives 0x80800000, since 127.5 rounds to 128 for both red and alpha.
uint32_t premultipliedBGRA(const CIColor& color) {
  const double alpha = std::clamp(color.alpha, 0.0, 1.0);
  auto byte = [](double c) { return uint32_t(std::lround(std::clamp(c, 0.0, 1.0) * 255)); };
  return byte(color.blue * alpha) | byte(color.green * alpha) << 8 | byte(color.red * alpha) << 16 |
         byte(alpha) << 24;
}

const CVPixelBuffer::Samples* sourceSamples(const ImageRecipe& source) {
  const auto* buffer = std::get_if<ImageRecipe::PixelBufferSource>(&source.node);
  return buffer ? buffer->buffer->keptSamples() : nullptr;
}

SourcePixels sourcePixels(const ImageRecipe& source) {
  if (const auto* buffer = std::get_if<ImageRecipe::PixelBufferSource>(&source.node)) {
    if (buffer->buffer->pixelFormatType() != kCVPixelFormatType_32BGRA) return {};
    const CVPixelBuffer::Plane& plane = buffer->buffer->plane(0);
    return {plane.baseAddress, int(plane.bytesPerRow), int(plane.width), int(plane.height)};
  }
  if (const auto* bitmap = std::get_if<ImageRecipe::BitmapSource>(&source.node)) {
    const CGImage& image = *bitmap->image;
    return {image.premultipliedBGRA(), int(image.width() * 4), int(image.width()), int(image.height())};
  }
  return {};
}

void planLayers(const ImageRecipe& recipe, int width, int height, const CGRect& bounds,
                std::vector<Layer>& layers) {
  // Cleared before the early return, so a refused call leaves no layers from the previous one.
  layers.clear();
  if (width <= 0 || height <= 0 || CGRectIsEmpty(bounds) || CGRectIsInfinite(bounds)) return;
  const CGAffineTransform boundsToTarget = CGAffineTransformConcat(
      CGAffineTransformMakeTranslation(-CGRectGetMinX(bounds), -CGRectGetMinY(bounds)),
      CGAffineTransformMakeScale(width / CGRectGetWidth(bounds), height / CGRectGetHeight(bounds)));
  Planner(width, height, layers).collect(recipe, boundsToTarget, CGRectInfinite);
}

}  // namespace velt::platform
