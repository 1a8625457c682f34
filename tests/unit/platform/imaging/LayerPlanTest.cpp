// Recipes flattened into placed layers, from a table of the shapes frames take.
#include "platform-linux/imaging/LayerPlan.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/CoreImage.h"

namespace {

using velt::platform::Layer;
using velt::platform::PixelRect;

// Recipes built from blank sources are planned onto a 1280x720 target, and each layer's placed and
// visible rectangles are compared with a table, bottom layer first. The helpers shape pictures as
// a frame would: a camera scaled to cover the target, a caption as wide as the target, and a plain
// background. Recipes measure y upwards from the bottom and layers measure it downwards from the
// top, so a caption 200 high at y = 0 is placed at row 520.
CVPixelBufferRef frame(size_t width, size_t height, FourCharCode format = kCVPixelFormatType_32BGRA) {
  CVPixelBufferRef buffer;
  EXPECT_EQ(CVPixelBufferCreate(width, height, format, nullptr, &buffer), kCVReturnSuccess);
  return buffer;
}

CGImageRef image(size_t width, size_t height) {
  std::vector<uint8_t> rgba(width * height * 4, 255);
  return CGImage::createWithRGBA8(width, height, rgba.data());
}

// Scaled to cover 1280x720 and centred, as the frame tick conditions camera pictures.
CIImage filling(const CIImage& picture) {
  const CGRect extent = picture.extent();
  // The larger ratio covers both sides and lets the other overflow. For 640x480 it is max(2, 1.5)
  // = 2, giving 1280x960, which the translation lowers by 120.
  const CGFloat scale = std::max(1280 / extent.size.width, 720 / extent.size.height);
  // Scaling comes first because the translation is in target pixels; the other way round, it would
  // be scaled too.
  return picture.imageByApplyingTransform(CGAffineTransformMakeScale(scale, scale))
      .imageByApplyingTransform(CGAffineTransformMakeTranslation(640 - extent.size.width * scale / 2,
                                                                 360 - extent.size.height * scale / 2));
}

CIImage background() {
  // A colour has no edges of its own, so the crop gives it the frame's size.
  return CIImage(CIColor::colorWithRed(0.04, 0.04, 0.06)).imageByCroppingToRect(CGRectMake(0, 0, 1280, 720));
}

CIImage alongTheBottom(const CGImageRef& caption) {
  const CGFloat scale = 1280.0 / CGFloat(caption->width());
  return CIImage(caption).imageByApplyingTransform(CGAffineTransformMakeScale(scale, scale));
}

TEST(LayerPlanTest, PlacesEachSourceOnWholeTargetPixels) {
  // Edges are rounded, not sizes. The portrait camera is scaled by 1280 / 480 to a height of
  // 1706.67 and spans rows -493.33 to 1213.33; these round to -493 and 1213, hence 1706 rather
  // than 1707. Cropping leaves the placed rectangle whole and narrows only the visible one: y 20
  // to 60 from the bottom becomes rows 660 to 700. The 1x400 caption would be 512000 pixels tall,
  // so it is dropped and the background beneath it remains.
  const struct {
    const char* name;
    CIImage picture;
    CGRect bounds;
    std::vector<std::pair<PixelRect, PixelRect>> layers;  // placed, visible; bottom first
  } cases[] = {
      {"background", background(), CGRectMake(0, 0, 1280, 720), {{{0, 0, 1280, 720}, {0, 0, 1280, 720}}}},
      {"an infinite colour, clipped to the bounds",
       CIImage(CIColor::colorWithRed(1, 0, 0)),
       CGRectMake(0, 0, 1280, 720),
       {{{0, 0, 1280, 720}, {0, 0, 1280, 720}}}},
      {"4:3 camera fills by its middle rows",
       filling(CIImage(frame(640, 480))),
       CGRectMake(0, 0, 1280, 720),
       {{{0, -120, 1280, 960}, {0, 0, 1280, 720}}}},
      {"portrait camera",
       filling(CIImage(frame(480, 640))),
       CGRectMake(0, 0, 1280, 720),
       {{{0, -493, 1280, 1706}, {0, 0, 1280, 720}}}},
      {"odd camera, edges rounded half up",
       filling(CIImage(frame(641, 479))),
       CGRectMake(0, 0, 1280, 720),
       {{{0, -118, 1280, 956}, {0, 0, 1280, 720}}}},
      {"caption over camera",
       alongTheBottom(image(640, 100)).imageByCompositingOverImage(filling(CIImage(frame(1280, 720)))),
       CGRectMake(0, 0, 1280, 720),
       {{{0, 0, 1280, 720}, {0, 0, 1280, 720}}, {{0, 520, 1280, 200}, {0, 520, 1280, 200}}}},
      {"caption taller than the frame shows its lower part",
       alongTheBottom(image(1280, 1440)).imageByCompositingOverImage(background()),
       CGRectMake(0, 0, 1280, 720),
       {{{0, 0, 1280, 720}, {0, 0, 1280, 720}}, {{0, -720, 1280, 1440}, {0, 0, 1280, 720}}}},
      {"crop narrows what shows",
       CIImage(image(100, 100)).imageByCroppingToRect(CGRectMake(10, 20, 30, 40)),
       CGRectMake(0, 0, 1280, 720),
       {{{0, 620, 100, 100}, {10, 660, 30, 40}}}},
      {"bounds at half size double everything",
       CIImage(image(100, 50)),
       CGRectMake(0, 0, 640, 360),
       {{{0, 620, 200, 100}, {0, 620, 200, 100}}}},
      {"rotation draws nothing",
       CIImage(image(4, 4)).imageByApplyingTransform({0, 1, -1, 0, 16, 0}),
       CGRectMake(0, 0, 1280, 720),
       {}},
      {"outside the target draws nothing",
       CIImage(image(4, 4)).imageByApplyingTransform(CGAffineTransformMakeTranslation(2000, 0)),
       CGRectMake(0, 0, 1280, 720),
       {}},
      {"stretched beyond 32768 pixels draws nothing",
       alongTheBottom(image(1, 400)).imageByCompositingOverImage(background()),
       CGRectMake(0, 0, 1280, 720),
       {{{0, 0, 1280, 720}, {0, 0, 1280, 720}}}},
      {"a camera format that cannot be read draws nothing",
       CIImage(frame(64, 64, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange)),
       CGRectMake(0, 0, 1280, 720),
       {}},
  };
  // One vector serves every case, so planLayers must replace what it holds; layers left from an
  // earlier case would fail the size check.
  std::vector<Layer> layers;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    velt::platform::planLayers(c.picture.recipe(), 1280, 720, c.bounds, layers);
    // Fatal, so that the loop below cannot index past the end of the expected layers.
    ASSERT_EQ(layers.size(), c.layers.size());
    for (size_t i = 0; i < layers.size(); ++i) {
      EXPECT_EQ(layers[i].placed, c.layers[i].first) << "layer " << i;
      EXPECT_EQ(layers[i].visible, c.layers[i].second) << "layer " << i;
    }
  }
}

TEST(LayerPlanTest, EmptyOrInfiniteBoundsPlanNothing) {
  std::vector<Layer> layers;
  // Neither a zero width nor an infinite rectangle gives a usable scale onto the target. The
  // background would show in ordinary bounds, so an empty plan is due to the bounds alone.
  for (const CGRect& bounds : {CGRectMake(0, 0, 0, 720), CGRectInfinite}) {
    velt::platform::planLayers(background().recipe(), 1280, 720, bounds, layers);
    EXPECT_TRUE(layers.empty());
  }
}

}  // namespace
