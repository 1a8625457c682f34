// Frame composition, read back from rendered NV12 pixels: the background, and overlays laid along
// the bottom edge at full width with source-over blending.
#include <gtest/gtest.h>

#include <vector>

#include "support/ExtensionTest.h"
#include "support/Nv12.h"

namespace velt::testing {
namespace {

// The background's bytes: 0.04, 0.04, 0.06 of 255, rounded.
const YCbCr kBackground = bt601VideoRange(10, 10, 15);

struct Rgba {
  uint8_t r, g, b, a;
};

CGImageRef solidImage(size_t width, size_t height, Rgba lower, Rgba upper) {
  std::vector<uint8_t> rgba(width * height * 4);
  for (size_t row = 0; row < height; ++row) {
    const Rgba& colour = row < height / 2 ? upper : lower;  // row 0 is the image's top
    for (size_t x = 0; x < width; ++x) {
      uint8_t* pixel = &rgba[(row * width + x) * 4];
      pixel[0] = colour.r, pixel[1] = colour.g, pixel[2] = colour.b, pixel[3] = colour.a;
    }
  }
  return CGImage::createWithRGBA8(width, height, rgba.data());
}

class FrameCompositionTest : public ExtensionTest {
 protected:
  void SetUp() override {
    startExtension();
    ASSERT_EQ(
        CVPixelBufferCreate(1280, 720, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, nullptr, &buffer),
        kCVReturnSuccess);
  }

  CIImage background() {
    return CIImage(CIColor::colorWithRed(0.04, 0.04, 0.06))
        .imageByCroppingToRect(CGRectMake(0, 0, 1280, 720));
  }

  void renderComposite(const CGImageRef& overlay) {
    CIContext context;
    context.render(deviceSource().compositeOverlay(overlay, background()), buffer,
                   CGRectMake(0, 0, 1280, 720), CGColorSpaceCreateDeviceRGB());
  }

  // Whether every sampled pixel of the row has the colour; a resampled overlay may be 2 levels off.
  bool rowIs(size_t row, const YCbCr& colour, int tolerance = 2) {
    for (size_t x = 0; x < 1280; x += 7)
      if (!near(nv12At(buffer, x, row), colour, tolerance)) return false;
    return near(nv12At(buffer, 1279, row), colour, tolerance);
  }

  CVPixelBufferRef buffer;
};

TEST_F(FrameCompositionTest, WithNothingElseTheWholeFrameIsTheBackground) {
  deviceSource().render(buffer);
  for (size_t row = 0; row < 720; ++row) ASSERT_TRUE(rowIs(row, kBackground, 1)) << row;
}

TEST_F(FrameCompositionTest, OverlaysSpanTheFullWidthAlongTheBottomEdge) {
  const Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  const YCbCr redInFrame = bt601VideoRange(255, 0, 0);
  struct Case {
    size_t width, height;
    size_t coveredRows;  // counted from the frame's bottom row, the last in memory
  } cases[] = {
      {1280, 720, 720}, {1920, 1080, 720}, {640, 100, 200}, {1280, 200, 200}, {1280, 1440, 720},
  };
  for (const auto& c : cases) {
    // The image's upper half is blue: with 1280x1440 only the lower half may show.
    const bool tall = c.height * 1280 / c.width > 720;
    renderComposite(solidImage(c.width, c.height, red, tall ? blue : red));
    for (size_t row = 0; row < 720; ++row) {
      const bool covered = row >= 720 - c.coveredRows;
      ASSERT_TRUE(rowIs(row, covered ? redInFrame : kBackground))
          << c.width << "x" << c.height << " row " << row;
    }
  }
}

TEST_F(FrameCompositionTest, AnOverlayOfZeroWidthLeavesTheBase) {
  CIImage base = background();
  CIImage result =
      deviceSource().compositeOverlay(solidImage(0, 100, {255, 0, 0, 255}, {255, 0, 0, 255}), base);
  EXPECT_EQ(&result.recipe(), &base.recipe());
}

TEST_F(FrameCompositionTest, TransparentPixelsShowTheBaseAndPartialOnesBlendSourceOver) {
  struct Case {
    Rgba overlay;
    double r, g, b;  // expected, premultiplied source-over the background
  } cases[] = {
      {{255, 0, 0, 0}, 10, 10, 15},
      {{255, 0, 0, 255}, 255, 0, 0},
      {{255, 255, 255, 128}, 128 + 10 * 127 / 255.0, 128 + 10 * 127 / 255.0, 128 + 15 * 127 / 255.0},
      {{0, 0, 255, 64}, 10 * 191 / 255.0, 10 * 191 / 255.0, 64 + 15 * 191 / 255.0},
  };
  for (const auto& c : cases) {
    renderComposite(solidImage(1280, 200, c.overlay, c.overlay));
    EXPECT_TRUE(near(nv12At(buffer, 640, 700), bt601VideoRange(c.r, c.g, c.b), 2))
        << int(c.overlay.a) << ": Y " << nv12At(buffer, 640, 700).y;
    EXPECT_TRUE(rowIs(400, kBackground));
  }
}

}  // namespace
}  // namespace velt::testing
