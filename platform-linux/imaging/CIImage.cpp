// Images as recipe nodes; each operation wraps the previous recipe and works out its extent.
#include <algorithm>

#include "platform-linux/imaging/ImageRecipe.h"
#include "platform-linux/media/BlockRecycler.h"
#include "platform/CoreImage.h"

using velt::platform::ImageRecipe;

namespace {

// The tests come before the arithmetic because an infinite rectangle's max edge is NaN and an
// empty one must not stretch the result: an empty one at (0, 0) with a 5x5 one at (10, 10) gives
// the 5x5 one back, not 15x15 from the origin.
CGRect rectUnion(const CGRect& a, const CGRect& b) {
  if (CGRectIsInfinite(a) || CGRectIsInfinite(b)) return CGRectInfinite;
  if (CGRectIsEmpty(a)) return b;
  if (CGRectIsEmpty(b)) return a;
  CGFloat minX = std::min(CGRectGetMinX(a), CGRectGetMinX(b));
  CGFloat minY = std::min(CGRectGetMinY(a), CGRectGetMinY(b));
  CGFloat maxX = std::max(CGRectGetMaxX(a), CGRectGetMaxX(b));
  CGFloat maxY = std::max(CGRectGetMaxY(a), CGRectGetMaxY(b));
  return CGRectMake(minX, minY, maxX - minX, maxY - minY);
}

// A frame's picture is a handful of recipe nodes made and let go every frame: their memory is kept
// for the next frame's.
std::shared_ptr<const ImageRecipe> makeRecipe(ImageRecipe recipe) {
  static const auto memory = std::make_shared<velt::platform::BlockRecycler>(32);
  return std::allocate_shared<const ImageRecipe>(
      velt::platform::RecyclingAllocator<const ImageRecipe>(memory), std::move(recipe));
}

}  // namespace

// The extent sits at the origin with one unit per pixel. The buffer is dereferenced here, so it
// must not be null.
CIImage::CIImage(CVPixelBufferRef pixelBuffer)
    : recipe_(makeRecipe({ImageRecipe::PixelBufferSource{pixelBuffer},
                          CGRectMake(0, 0, CGFloat(pixelBuffer->width()), CGFloat(pixelBuffer->height()))})) {
}

CIImage::CIImage(CGImageRef image)
    : recipe_(makeRecipe({ImageRecipe::BitmapSource{image},
                          CGRectMake(0, 0, CGFloat(image->width()), CGFloat(image->height()))})) {}

// A colour has no edges: its extent stays infinite until a crop bounds it.
CIImage::CIImage(const CIColor& color) : recipe_(makeRecipe({ImageRecipe::Color{color}, CGRectInfinite})) {}

CGRect CIImage::extent() const { return recipe_->extent; }

// The node keeps rect as given and only the extent is intersected, so cropping a plain colour
// gives rect itself as the extent.
CIImage CIImage::imageByCroppingToRect(const CGRect& rect) const {
  return CIImage(makeRecipe({ImageRecipe::Crop{recipe_, rect}, CGRectIntersection(recipe_->extent, rect)}));
}

// Any transform is accepted and the extent becomes the box around the moved corners, but
// planLayers draws nothing beneath one that rotates, skews or flips.
CIImage CIImage::imageByApplyingTransform(const CGAffineTransform& transform) const {
  return CIImage(makeRecipe(
      {ImageRecipe::Transform{recipe_, transform}, CGRectApplyAffineTransform(recipe_->extent, transform)}));
}

CIImage CIImage::imageByCompositingOverImage(const CIImage& background) const {
  return CIImage(makeRecipe({ImageRecipe::Composite{recipe_, background.recipe_},
                             rectUnion(recipe_->extent, background.recipe_->extent)}));
}
