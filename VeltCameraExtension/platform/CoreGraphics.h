// Geometry, colour spaces and decoded images.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

using CGFloat = double;

struct CGPoint {
  CGFloat x = 0, y = 0;
};
struct CGSize {
  CGFloat width = 0, height = 0;
};
// A rectangle in a plane whose origin is the lower-left corner, y upward.
struct CGRect {
  CGPoint origin;
  CGSize size;
  friend bool operator==(const CGRect& a, const CGRect& b) {
    return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
           a.size.height == b.size.height;
  }
};
inline constexpr CGFloat kCGFloatInfinity = INFINITY;
// The rectangle of an image that covers the whole plane (a colour).
inline const CGRect CGRectInfinite{{-kCGFloatInfinity / 2, -kCGFloatInfinity / 2},
                                   {kCGFloatInfinity, kCGFloatInfinity}};

constexpr CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
  return {{x, y}, {width, height}};
}
inline CGFloat CGRectGetWidth(const CGRect& rect) { return std::fabs(rect.size.width); }
inline CGFloat CGRectGetHeight(const CGRect& rect) { return std::fabs(rect.size.height); }
inline CGFloat CGRectGetMinX(const CGRect& rect) { return rect.origin.x; }
inline CGFloat CGRectGetMinY(const CGRect& rect) { return rect.origin.y; }
inline CGFloat CGRectGetMaxX(const CGRect& rect) { return rect.origin.x + rect.size.width; }
inline CGFloat CGRectGetMaxY(const CGRect& rect) { return rect.origin.y + rect.size.height; }
bool CGRectIsInfinite(const CGRect& rect);
bool CGRectIsEmpty(const CGRect& rect);
CGRect CGRectIntersection(const CGRect& a, const CGRect& b);  // empty (zero) when disjoint

// x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct CGAffineTransform {
  CGFloat a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};
constexpr CGAffineTransform CGAffineTransformMakeScale(CGFloat sx, CGFloat sy) {
  return {sx, 0, 0, sy, 0, 0};
}
constexpr CGAffineTransform CGAffineTransformMakeTranslation(CGFloat tx, CGFloat ty) {
  return {1, 0, 0, 1, tx, ty};
}
// first, then second.
CGAffineTransform CGAffineTransformConcat(const CGAffineTransform& first, const CGAffineTransform& second);
CGRect CGRectApplyAffineTransform(const CGRect& rect, const CGAffineTransform& transform);

// Rendering writes device RGB values as they are; no colour matching happens.
struct CGColorSpace {};
using CGColorSpaceRef = std::shared_ptr<const CGColorSpace>;
CGColorSpaceRef CGColorSpaceCreateDeviceRGB();

// A decoded image, immutable, kept in the form the compositor draws from: B,G,R,A bytes with alpha
// premultiplied, rows packed (stride width·4).
class CGImage {
 public:
  // From straight-alpha R,G,B,A rows (stride width·4); premultiplies once here.
  static std::shared_ptr<const CGImage> createWithRGBA8(size_t width, size_t height, const uint8_t* rgba);

  size_t width() const { return width_; }
  size_t height() const { return height_; }
  const uint8_t* premultipliedBGRA() const { return pixels_.data(); }

 private:
  CGImage(size_t width, size_t height, std::vector<uint8_t> pixels)
      : width_(width), height_(height), pixels_(std::move(pixels)) {}
  size_t width_;
  size_t height_;
  std::vector<uint8_t> pixels_;
};
using CGImageRef = std::shared_ptr<const CGImage>;
inline size_t CGImageGetWidth(const CGImageRef& image) { return image->width(); }
inline size_t CGImageGetHeight(const CGImageRef& image) { return image->height(); }
