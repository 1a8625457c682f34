// Extent arithmetic of image recipes and the rectangle/transform functions behind it.
#include <gtest/gtest.h>

#include <vector>

#include "platform/CoreImage.h"

namespace {

// Extents are checked by building images from blank sources, chaining crops, transforms and
// composites on them, and comparing the resulting rectangle; no pixel is drawn. The two helpers
// supply finite sources whose extent starts at the origin, while a plain colour supplies an
// infinite one. The geometry tests then check rectangle intersection and transform order directly,
// so a failure there helps to explain one in the extents.
CVPixelBufferRef makeBuffer(size_t width, size_t height) {
  CVPixelBufferRef buffer;
  // This is EXPECT because the fatal ASSERT macros can be used only in functions that return void.
  EXPECT_EQ(CVPixelBufferCreate(width, height, kCVPixelFormatType_32BGRA, nullptr, &buffer),
            kCVReturnSuccess);
  return buffer;
}

CGImageRef makeImage(size_t width, size_t height) {
  // Four bytes of 255 a pixel make opaque white; the extent depends only on the width and height.
  std::vector<uint8_t> rgba(width * height * 4, 255);
  return CGImage::createWithRGBA8(width, height, rgba.data());
}

struct ExtentCase {
  const char* name;
  CIImage image;
  CGRect expected;
};

TEST(ImageExtentTest, FollowsEachOperation) {
  const CIImage camera(makeBuffer(640, 480));
  const CIImage caption(makeImage(640, 100));
  const CIImage color(CIColor::colorWithRed(0.1, 0.2, 0.3));
  // The overlapping crop spans x 600 to 700 and y -10 to 40, of which the 640x480 camera leaves
  // 600 to 640 and 0 to 40. The order of transforms shows in y: doubling and then moving gives
  // -120, but moving first doubles the shift to -240. The moved caption spans x 100 to 740 and y
  // 600 to 700, so its union with the camera is 740x700. An empty image must add nothing to a
  // union, or the last case would stretch towards 900,900.
  const ExtentCase cases[] = {
      {"pixel buffer", camera, CGRectMake(0, 0, 640, 480)},
      {"CGImage", caption, CGRectMake(0, 0, 640, 100)},
      {"crop inside", camera.imageByCroppingToRect(CGRectMake(10, 20, 30, 40)), CGRectMake(10, 20, 30, 40)},
      {"crop overlapping", camera.imageByCroppingToRect(CGRectMake(600, -10, 100, 50)),
       CGRectMake(600, 0, 40, 40)},
      {"crop disjoint", camera.imageByCroppingToRect(CGRectMake(700, 0, 10, 10)), CGRect{}},
      {"crop colour", color.imageByCroppingToRect(CGRectMake(0, 0, 1280, 720)), CGRectMake(0, 0, 1280, 720)},
      {"scale then translate",
       camera.imageByApplyingTransform(CGAffineTransformMakeScale(2, 2))
           .imageByApplyingTransform(CGAffineTransformMakeTranslation(0, -120)),
       CGRectMake(0, -120, 1280, 960)},
      {"translate then scale",
       camera.imageByApplyingTransform(CGAffineTransformMakeTranslation(0, -120))
           .imageByApplyingTransform(CGAffineTransformMakeScale(2, 2)),
       CGRectMake(0, -240, 1280, 960)},
      {"composite is the union",
       caption.imageByApplyingTransform(CGAffineTransformMakeTranslation(100, 600))
           .imageByCompositingOverImage(camera),
       CGRectMake(0, 0, 740, 700)},
      {"composite over empty",
       caption.imageByCompositingOverImage(camera.imageByCroppingToRect(CGRectMake(900, 900, 1, 1))),
       CGRectMake(0, 0, 640, 100)},
  };
  for (const ExtentCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.image.extent(), c.expected);
  }
}

TEST(ImageExtentTest, ColourIsInfiniteUntilCropped) {
  const CIImage color(CIColor::colorWithRed(0.1, 0.2, 0.3));
  const CIImage caption(makeImage(640, 100));
  // A composite is infinite when either operand is, whichever lies on top, and cropping to the
  // infinite rectangle bounds nothing.
  const CIImage infinite[] = {
      color,
      color.imageByApplyingTransform(CGAffineTransformMakeScale(2, 3)),
      color.imageByApplyingTransform(CGAffineTransformMakeTranslation(5, -7)),
      caption.imageByCompositingOverImage(color),
      color.imageByCompositingOverImage(caption),
      color.imageByCroppingToRect(CGRectInfinite),
  };
  for (const CIImage& image : infinite) {
    EXPECT_TRUE(CGRectIsInfinite(image.extent()));
    EXPECT_FALSE(CGRectIsEmpty(image.extent()));
  }
  EXPECT_FALSE(CGRectIsInfinite(color.imageByCroppingToRect(CGRectMake(0, 0, 1, 1)).extent()));
}

TEST(GeometryTest, IntersectionHandlesFlippedAndDisjointRects) {
  struct Case {
    // A negative size extends back from the origin: the second row's first rectangle covers 0 to
    // 10 on both axes, just as in the first row. Rectangles that only touch, as at x = 10, share
    // no area and give the zero rectangle.
    CGRect a, b, expected;
  } cases[] = {
      {CGRectMake(0, 0, 10, 10), CGRectMake(5, 5, 10, 10), CGRectMake(5, 5, 5, 5)},
      {CGRectMake(10, 10, -10, -10), CGRectMake(5, 5, 10, 10), CGRectMake(5, 5, 5, 5)},
      {CGRectMake(0, 0, 10, 10), CGRectMake(10, 0, 10, 10), CGRect{}},
      {CGRectInfinite, CGRectMake(1, 2, 3, 4), CGRectMake(1, 2, 3, 4)},
      {CGRectMake(1, 2, 3, 4), CGRectInfinite, CGRectMake(1, 2, 3, 4)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CGRectIntersection(c.a, c.b), c.expected);
    EXPECT_EQ(CGRectIsEmpty(CGRectIntersection(c.a, c.b)), CGRectIsEmpty(c.expected));
  }
}

TEST(GeometryTest, ConcatAppliesFirstThenSecond) {
  const CGAffineTransform scale = CGAffineTransformMakeScale(2, 3);
  const CGAffineTransform move = CGAffineTransformMakeTranslation(10, 20);
  const CGRect unit = CGRectMake(1, 1, 1, 1);
  // Scaling first gives x = 1 * 2 + 10 = 12 and y = 1 * 3 + 20 = 23. Moving first gives (1 + 10) *
  // 2 = 22 and (1 + 20) * 3 = 63. The size is 2x3 either way, as a translation leaves it alone.
  EXPECT_EQ(CGRectApplyAffineTransform(unit, CGAffineTransformConcat(scale, move)), CGRectMake(12, 23, 2, 3));
  EXPECT_EQ(CGRectApplyAffineTransform(unit, CGAffineTransformConcat(move, scale)), CGRectMake(22, 63, 2, 3));
  // A quarter turn maps the rectangle onto its bounding box.
  const CGAffineTransform quarterTurn{0, 1, -1, 0, 0, 0};
  // The matrix sends (x, y) to (-y, x). So x from 1 to 4 becomes the new y range, and y from 2 to
  // 6 becomes x from -6 to -2, which swaps width and height.
  EXPECT_EQ(CGRectApplyAffineTransform(CGRectMake(1, 2, 3, 4), quarterTurn), CGRectMake(-6, 1, 4, 3));
}

}  // namespace
