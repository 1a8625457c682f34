// Rectangle and affine-transform arithmetic, and the one colour space.
#include <algorithm>

#include "platform-linux/media/BlockRecycler.h"
#include "platform/CoreGraphics.h"

namespace {

// Positive width and height; the plane allows rectangles drawn from any corner.
CGRect standardized(const CGRect& rect) {
  CGRect result = rect;
  if (result.size.width < 0) {
    result.origin.x += result.size.width;
    result.size.width = -result.size.width;
  }
  if (result.size.height < 0) {
    result.origin.y += result.size.height;
    result.size.height = -result.size.height;
  }
  return result;
}

CGPoint apply(const CGAffineTransform& t, CGFloat x, CGFloat y) {
  return {t.a * x + t.c * y + t.tx, t.b * x + t.d * y + t.ty};
}

}  // namespace

bool CGRectIsInfinite(const CGRect& rect) {
  return std::isinf(rect.size.width) && std::isinf(rect.size.height);
}

bool CGRectIsEmpty(const CGRect& rect) {
  // Written so that NaN sizes count as empty too.
  return !(std::fabs(rect.size.width) > 0 && std::fabs(rect.size.height) > 0);
}

CGRect CGRectIntersection(const CGRect& a, const CGRect& b) {
  // The infinite rectangle's max edge is NaN (-inf + inf), so it cannot take part in min/max.
  if (CGRectIsInfinite(a)) return b;
  if (CGRectIsInfinite(b)) return a;
  CGRect r1 = standardized(a);
  CGRect r2 = standardized(b);
  CGFloat minX = std::max(r1.origin.x, r2.origin.x);
  CGFloat minY = std::max(r1.origin.y, r2.origin.y);
  CGFloat maxX = std::min(CGRectGetMaxX(r1), CGRectGetMaxX(r2));
  CGFloat maxY = std::min(CGRectGetMaxY(r1), CGRectGetMaxY(r2));
  if (!(maxX > minX && maxY > minY)) return CGRect{};
  return CGRectMake(minX, minY, maxX - minX, maxY - minY);
}

CGAffineTransform CGAffineTransformConcat(const CGAffineTransform& first, const CGAffineTransform& second) {
  return {first.a * second.a + first.b * second.c,
          first.a * second.b + first.b * second.d,
          first.c * second.a + first.d * second.c,
          first.c * second.b + first.d * second.d,
          first.tx * second.a + first.ty * second.c + second.tx,
          first.tx * second.b + first.ty * second.d + second.ty};
}

CGRect CGRectApplyAffineTransform(const CGRect& rect, const CGAffineTransform& transform) {
  if (CGRectIsInfinite(rect)) return CGRectInfinite;
  CGRect r = standardized(rect);
  const CGPoint corners[] = {
      apply(transform, r.origin.x, r.origin.y), apply(transform, CGRectGetMaxX(r), r.origin.y),
      apply(transform, r.origin.x, CGRectGetMaxY(r)), apply(transform, CGRectGetMaxX(r), CGRectGetMaxY(r))};
  CGFloat minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
  for (const CGPoint& p : corners) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  return CGRectMake(minX, minY, maxX - minX, maxY - minY);
}

// A new object per call, as the name says: nothing shared outlives its users at exit. The renderer
// asks for one every frame, so their memory is kept for the next.
CGColorSpaceRef CGColorSpaceCreateDeviceRGB() {
  static const auto memory = std::make_shared<velt::platform::BlockRecycler>(4);
  return std::allocate_shared<const CGColorSpace>(
      velt::platform::RecyclingAllocator<const CGColorSpace>(memory));
}
