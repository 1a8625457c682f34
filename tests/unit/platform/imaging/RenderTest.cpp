// Rendering image recipes into BGRA and '420v' buffers, checked through the pixels read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include <random>

#include "VectorPaths.h"
#include "platform-linux/testing/FakeCameras.h"
#include "platform/CoreImage.h"
#include "support/Nv12.h"

namespace {

using Bgra = std::array<int, 4>;

constexpr FourCharCode kBGRA = kCVPixelFormatType_32BGRA;
constexpr FourCharCode kNV12 = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;

CVPixelBufferRef makeBuffer(size_t width, size_t height, FourCharCode format) {
  CVPixelBufferRef buffer;
  EXPECT_EQ(CVPixelBufferCreate(width, height, format, nullptr, &buffer), kCVReturnSuccess);
  return buffer;
}

// A BGRA buffer whose pixel (x, row-from-top) comes from paint.
CVPixelBufferRef paintedBuffer(size_t width, size_t height,
                               const std::function<Bgra(size_t x, size_t row)>& paint) {
  // Rows are addressed through bytesPerRow, which may be more than width * 4.
  CVPixelBufferRef buffer = makeBuffer(width, height, kBGRA);
  const CVPixelBuffer::Plane& plane = buffer->plane(0);
  for (size_t row = 0; row < height; ++row)
    for (size_t x = 0; x < width; ++x) {
      const Bgra p = paint(x, row);
      // Components are ints for easy arithmetic in the tests and are narrowed to bytes here, so
      // paint must stay within 0 to 255.
      for (int i = 0; i < 4; ++i) plane.baseAddress[row * plane.bytesPerRow + x * 4 + i] = p[i];
    }
  return buffer;
}

// A CGImage from straight-alpha R,G,B,A given per (x, row-from-top).
CGImageRef paintedImage(size_t width, size_t height,
                        const std::function<std::array<uint8_t, 4>(size_t x, size_t row)>& paint) {
  // Rows are packed and run from the top, in the order createWithRGBA8 is given them.
  std::vector<uint8_t> rgba(width * height * 4);
  for (size_t row = 0; row < height; ++row)
    for (size_t x = 0; x < width; ++x) {
      const auto p = paint(x, row);
      std::copy(p.begin(), p.end(), rgba.begin() + (row * width + x) * 4);
    }
  return CGImage::createWithRGBA8(width, height, rgba.data());
}

CGImageRef solidImage(size_t width, size_t height, std::array<uint8_t, 4> rgba) {
  return paintedImage(width, height, [&](size_t, size_t) { return rgba; });
}

// What resampling in fixed point may put between a pixel and its exact value.
constexpr int kResampled = 2;

// Counts rows from the top, as paintedBuffer does, whereas the transforms in the recipes measure y
// upward from the bottom.
Bgra pixelAt(const CVPixelBufferRef& buffer, size_t x, size_t row) {
  const CVPixelBuffer::Plane& plane = buffer->plane(0);
  const uint8_t* p = plane.baseAddress + row * plane.bytesPerRow + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

int lumaAt(const CVPixelBufferRef& buffer, size_t x, size_t row) {
  const CVPixelBuffer::Plane& plane = buffer->plane(0);
  return plane.baseAddress[row * plane.bytesPerRow + x];
}

// One Cb, Cr pair serves a 2x2 block. Pixel (17, 3) reads chroma row 1, bytes 16 and 17. Dividing
// and multiplying by 2 rounds x down to the start of its pair.
std::array<int, 2> chromaAt(const CVPixelBufferRef& buffer, size_t x, size_t row) {
  const CVPixelBuffer::Plane& plane = buffer->plane(1);
  const uint8_t* p = plane.baseAddress + row / 2 * plane.bytesPerRow + x / 2 * 2;
  return {p[0], p[1]};
}

void render(CIContext& context, const CIImage& image, const CVPixelBufferRef& buffer) {
  context.render(image, buffer, CGRectMake(0, 0, CGFloat(buffer->width()), CGFloat(buffer->height())),
                 CGColorSpaceCreateDeviceRGB());
}

void expectNear(const Bgra& actual, const Bgra& expected, int tolerance) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

// Every luma and chroma byte of two '420v' buffers of one size within tolerance.
void expectSameNV12(const CVPixelBufferRef& a, const CVPixelBufferRef& b, int tolerance) {
  // Gathers the worst difference and asserts once, as a 1280x720 frame has 921600 pixels and a
  // failing one would otherwise flood the log.
  int worst = 0;
  for (size_t row = 0; row < a->height(); ++row)
    for (size_t x = 0; x < a->width(); ++x) {
      worst = std::max(worst, std::abs(lumaAt(a, x, row) - lumaAt(b, x, row)));
      for (int i = 0; i < 2; ++i)
        worst = std::max(worst, std::abs(chromaAt(a, x, row)[i] - chromaAt(b, x, row)[i]));
    }
  EXPECT_LE(worst, tolerance);
}

// In bytes the colour is 10, 10, 15: 0.04 * 255 = 10.2 and 0.06 * 255 = 15.3. referencePicture
// starts from the same numbers. A plain colour has no edges, so the crop gives it the frame's
// size.
CIImage background(size_t width = 1280, size_t height = 720) {
  return CIImage(CIColor::colorWithRed(0.04, 0.04, 0.06))
      .imageByCroppingToRect(CGRectMake(0, 0, CGFloat(width), CGFloat(height)));
}

// A caption laid along the bottom edge of a 1280-wide picture.
CIImage caption(const CGImageRef& image) {
  // The width sets the scale for both directions: a 640x100 image becomes 1280x200. The origin is
  // at the bottom left, so it needs no translation to lie on the bottom edge.
  const CGFloat scale = 1280.0 / CGFloat(image->width());
  return CIImage(image).imageByApplyingTransform(CGAffineTransformMakeScale(scale, scale));
}

// A camera frame filling a 1280x720 picture, centred.
CIImage camera(const CVPixelBufferRef& frame) {
  const CGFloat w = CGFloat(frame->width()), h = CGFloat(frame->height());
  // The larger ratio covers the frame and lets the rest overhang. For 640x480 the ratios are 2 and
  // 1.5, giving 1280x960, and the translation is then 0 across and 360 - 480 = -120 up.
  const CGFloat scale = std::max(1280 / w, 720 / h);
  return CIImage(frame)
      .imageByApplyingTransform(CGAffineTransformMakeScale(scale, scale))
      .imageByApplyingTransform(CGAffineTransformMakeTranslation(640 - w * scale / 2, 360 - h * scale / 2));
}

TEST(RenderTest, ColourFillIntoNV12IsBT601VideoRange) {
  const std::array<double, 3> colours[] = {
      {0.04, 0.04, 0.06}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {0, 0, 0}, {0.5, 0.25, 0.75},
  };
  CIContext context;
  for (const auto& [r, g, b] : colours) {
    SCOPED_TRACE(testing::Message() << r << "," << g << "," << b);
    const CVPixelBufferRef buffer = makeBuffer(64, 36, kNV12);
    render(context, CIImage(CIColor::colorWithRed(r, g, b)), buffer);
    // A colour is first rounded to bytes, so the expected values start from what a byte can hold:
    // 0.5 becomes 128 / 255.
    const double R = std::round(r * 255) / 255, G = std::round(g * 255) / 255, B = std::round(b * 255) / 255;
    // The three luma weights add up to 219, taking white to 235. Each chroma row's weights add up
    // to 0, so greys stay at 128.
    const double y = 16 + 65.481 * R + 128.553 * G + 24.966 * B;
    const double cb = 128 - 37.797 * R - 74.203 * G + 112.0 * B;
    const double cr = 128 + 112.0 * R - 93.786 * G - 18.214 * B;
    // Corners, the middle and a pixel with odd coordinates, which shares its chroma with
    // neighbours.
    for (auto [x, row] : {std::pair<size_t, size_t>{0, 0}, {63, 35}, {31, 18}, {17, 3}}) {
      EXPECT_NEAR(lumaAt(buffer, x, row), y, 1);
      EXPECT_NEAR(chromaAt(buffer, x, row)[0], cb, 1);
      EXPECT_NEAR(chromaAt(buffer, x, row)[1], cr, 1);
    }
  }
}

TEST(RenderTest, ColourFillIntoBGRAIsRoundedComponents) {
  CIContext context;
  // Odd in both directions, and the last pixel is among those checked, so a fill that works in
  // blocks must also finish its remainder.
  const CVPixelBufferRef buffer = makeBuffer(33, 17, kBGRA);
  render(context, CIImage(CIColor::colorWithRed(0.04, 0.5, 0.998)), buffer);
  // 0.998 * 255 = 254.49 gives 254, 0.5 * 255 = 127.5 rounds up to 128, and 0.04 gives 10.
  for (auto [x, row] : {std::pair<size_t, size_t>{0, 0}, {32, 16}, {5, 9}})
    EXPECT_EQ(pixelAt(buffer, x, row), (Bgra{254, 128, 10, 255}));
}

TEST(RenderTest, UncoveredPixelsAreTransparentBlack) {
  CIContext context;
  // The buffer is shared by the cases, so pixels left by an earlier picture must be cleared by the
  // next one to pass.
  const CVPixelBufferRef buffer = makeBuffer(16, 16, kBGRA);
  const CIImage square = CIImage(solidImage(4, 4, {255, 255, 255, 255}))
                             .imageByApplyingTransform(CGAffineTransformMakeTranslation(2, 3));
  // Maps (x, y) to (16 - y, x), which would put the square at x 9 to 13, still inside the buffer.
  // Finding no covered pixel therefore means the rotated image was not drawn, and not that it fell
  // outside.
  const CGAffineTransform quarterTurn{0, 1, -1, 0, 16, 0};
  const struct {
    const char* name;
    CIImage image;
    int coveredPixels;
  } cases[] = {
      {"translated square", square, 16},
      {"cropped square", square.imageByCroppingToRect(CGRectMake(3, 3, 2, 10)), 8},
      {"rotation draws nothing", square.imageByApplyingTransform(quarterTurn), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    render(context, c.image, buffer);
    int covered = 0;
    for (size_t row = 0; row < 16; ++row)
      for (size_t x = 0; x < 16; ++x) {
        const Bgra p = pixelAt(buffer, x, row);
        // A pixel is either fully white or fully clear. Placed at whole pixels and at scale one,
        // the square must have no blended edge.
        if (p == Bgra{255, 255, 255, 255})
          ++covered;
        else
          EXPECT_EQ(p, (Bgra{0, 0, 0, 0})) << x << "," << row;
      }
    EXPECT_EQ(covered, c.coveredPixels);
  }
  // The translated square's pixels are rows 9..12 from the top: y 3..6 upward in 16 rows.
  render(context, square, buffer);
  // The square's first and last rows are covered and the rows just outside are clear, so a flip or
  // a shift by one would fail here.
  EXPECT_EQ(pixelAt(buffer, 2, 12)[3], 255);
  EXPECT_EQ(pixelAt(buffer, 2, 9)[3], 255);
  EXPECT_EQ(pixelAt(buffer, 2, 13)[3], 0);
  EXPECT_EQ(pixelAt(buffer, 2, 8)[3], 0);
}

// More images in one frame than the context kept before: each still shows its own pixels.
// Four images, kept CGImages or pixel buffers drawn at twice their size, more of them than the
// renderer keeps scalers for.
TEST(RenderTest, EveryImageOfAFrameShowsItsOwnPixels) {
  for (const bool pixelBuffers : {false, true}) {
    SCOPED_TRACE(pixelBuffers ? "pixel buffers" : "CGImages");
    CIContext context;
    const CVPixelBufferRef buffer = makeBuffer(64, 8, kBGRA);
    CIImage picture = CIImage(CIColor::colorWithRed(0, 0, 0)).imageByCroppingToRect(CGRectMake(0, 0, 64, 8));
    for (int i = 0; i < 4; ++i) {
      // Reds of 50, 100, 150 and 200, so showing a neighbour's pixels cannot go unnoticed.
      const uint8_t red = uint8_t(50 * (i + 1));
      // The sizes differ as well as the colours: buffers are 2 to 5 pixels wide before doubling,
      // CGImages 4 to 7.
      const CIImage image = pixelBuffers ? CIImage(paintedBuffer(size_t(2 + i), 4,
                                                                 [&](size_t, size_t) {
                                                                   return Bgra{0, 0, red, 255};
                                                                 }))
                                               .imageByApplyingTransform(CGAffineTransformMakeScale(2, 2))
                                         : CIImage(solidImage(size_t(4 + i), 8, {red, 0, 0, 255}));
      // Images start 16 columns apart and the widest takes 10, so none hides another.
      picture = image.imageByApplyingTransform(CGAffineTransformMakeTranslation(16 * i, 0))
                    .imageByCompositingOverImage(picture);
    }
    // The whole picture is drawn again before each check, eight times in all, so later draws meet
    // whatever the context kept from earlier ones.
    for (int frame = 0; frame < 2; ++frame)
      for (int i = 0; i < 4; ++i) {
        render(context, picture, buffer);
        // Column 3 of an image lies within even the narrowest, which is 4 pixels wide.
        EXPECT_EQ(pixelAt(buffer, size_t(16 * i + 3), 4), (Bgra{0, 0, 50 * (i + 1), 255})) << i;
      }
  }
}

TEST(RenderTest, SourceOverIsPremultiplied) {
  const struct {
    const char* name;
    std::array<uint8_t, 4> overlay;  // straight R,G,B,A
    bool opaqueBase;
  } cases[] = {
      {"opaque over base", {200, 100, 50, 255}, true},     {"transparent over base", {200, 100, 50, 0}, true},
      {"half over base", {200, 100, 50, 128}, true},       {"quarter over base", {0, 255, 255, 64}, true},
      {"opaque over nothing", {200, 100, 50, 255}, false}, {"half over nothing", {200, 100, 50, 128}, false},
  };
  // In B, G, R order: 0.6, 0.4 and 0.2 times 255.
  const Bgra base{153, 102, 51, 255};  // colour (0.2, 0.4, 0.6)
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (FourCharCode format : {kBGRA, kNV12}) {
      CIContext context;
      const CIImage overlay(solidImage(8, 8, c.overlay));
      const CIImage picture =
          c.opaqueBase
              ? overlay.imageByCompositingOverImage(CIImage(CIColor::colorWithRed(0.2, 0.4, 0.6))
                                                        .imageByCroppingToRect(CGRectMake(0, 0, 8, 8)))
              : overlay;
      const double alpha = c.overlay[3] / 255.0;
      Bgra expected;
      for (int i = 0; i < 3; ++i) {
        // The index 2 - i turns the overlay's R, G, B into the buffer's B, G, R. Half over base in
        // red: 200 * 128 / 255 = 100.4, plus 51 * 127 / 255 = 25.4, gives 126.
        const double top = c.overlay[2 - i] * alpha;
        expected[i] = int(std::lround(top + (c.opaqueBase ? base[i] : 0) * (1 - alpha)));
      }
      // Over nothing the overlay's alpha survives and its colour stays premultiplied: the half
      // case expects red 100, not 200.
      expected[3] = c.opaqueBase ? 255 : c.overlay[3];

      const CVPixelBufferRef buffer = makeBuffer(8, 8, format);
      render(context, picture, buffer);
      if (format == kBGRA) {
        expectNear(pixelAt(buffer, 3, 4), expected, 1);
        continue;
      }
      // The same premultiplied colour through the BGRA path and a colour fill must agree.
      const CVPixelBufferRef reference = makeBuffer(8, 8, kNV12);
      // '420v' has no alpha, so the expected premultiplied colour is filled in as if opaque. Over
      // nothing, that amounts to the overlay lying on black.
      render(context,
             CIImage(CIColor::colorWithRed(expected[2] / 255.0, expected[1] / 255.0, expected[0] / 255.0)),
             reference);
      expectSameNV12(buffer, reference, 1);
    }
  }
}

TEST(RenderTest, ScaledCaptionCoversExactlyTheBottomRows) {
  CIContext context;
  const CVPixelBufferRef buffer = makeBuffer(1280, 720, kNV12);
  render(context,
         caption(solidImage(640, 100, {255, 255, 255, 255})).imageByCompositingOverImage(background()),
         buffer);
  // White is 16 + 219 = 235. The background's bytes 10, 10, 15 come to about 25, well apart from
  // it, and its actual value is read from a corner the caption doesn't reach.
  const int white = 235, backgroundLuma = lumaAt(buffer, 0, 0);
  EXPECT_LT(backgroundLuma, 30);
  for (size_t x : {0, 1, 640, 1279}) {
    // 100 rows doubled are 200, so the caption begins at row 720 - 200 = 520.
    for (size_t row = 520; row < 720; ++row) ASSERT_NEAR(lumaAt(buffer, x, row), white, kResampled) << row;
    // Compared exactly up to row 519, so the scaled caption's edge may not bleed into the row
    // above it.
    for (size_t row = 0; row < 520; ++row) ASSERT_EQ(lumaAt(buffer, x, row), backgroundLuma) << row;
  }
}

TEST(RenderTest, TallImageAtScaleOneShowsItsLowerHalf) {
  // Each row records its height above the image's bottom edge: R low byte, G high byte.
  const CGImageRef tall = paintedImage(1280, 1440, [](size_t x, size_t row) {
    // The image has 1440 rows, and its bottom row records 0. Heights reach 1439, more than a byte
    // holds, hence the split over two channels.
    const size_t height = 1439 - row;
    return std::array<uint8_t, 4>{uint8_t(height & 255), uint8_t(height >> 8), uint8_t(x & 255), 255};
  });
  CIContext context;
  const CVPixelBufferRef buffer = makeBuffer(1280, 720, kBGRA);
  render(context, CIImage(tall), buffer);
  for (size_t row = 0; row < 720; ++row) {
    const Bgra p = pixelAt(buffer, 7, row);
    // The frame's top row must show height 719, stored as G = 2 and R = 207. Nothing is resampled
    // at scale one, so the comparison is exact.
    ASSERT_EQ(p[2] + 256 * p[1], int(719 - row)) << row;
    ASSERT_EQ(p[0], 7);
  }
}

TEST(RenderTest, CenteredCameraShowsOnlyItsMiddleRows) {
  const Bgra red{0, 0, 255, 255}, green{0, 255, 0, 255}, blue{255, 0, 0, 255};
  const CVPixelBufferRef frame = paintedBuffer(640, 480, [&](size_t, size_t row) {
    // Doubled, the frame is 960 rows high and loses 120 at each end, which is 60 source rows:
    // exactly the red band and the blue one. Rows 60 to 419 fill the 720 that remain.
    return row < 60 ? red : row >= 420 ? blue : green;
  });
  for (FourCharCode format : {kBGRA, kNV12}) {
    CIContext context;
    const CVPixelBufferRef buffer = makeBuffer(1280, 720, format);
    render(context, camera(frame), buffer);
    if (format == kNV12) {
      const CVPixelBufferRef reference = makeBuffer(1280, 720, kNV12);
      // A plain green fill supplies the expected luma and chroma, so the test needs no conversion
      // formula of its own.
      render(context, CIImage(CIColor::colorWithRed(0, 1, 0)), reference);
      // Bilinear filtering may pull a trace of a band into the outermost row pair.
      for (size_t row = 2; row < 718; row += 5)
        for (size_t x : {0, 639, 1279}) {
          ASSERT_NEAR(lumaAt(buffer, x, row), lumaAt(reference, x, row), kResampled) << row;
          ASSERT_NEAR(chromaAt(buffer, x, row)[0], chromaAt(reference, x, row)[0], 1) << row;
          ASSERT_NEAR(chromaAt(buffer, x, row)[1], chromaAt(reference, x, row)[1], 1) << row;
        }
      continue;
    }
    for (size_t row = 0; row < 720; ++row)
      for (size_t x : {0, 320, 1279}) {
        const Bgra p = pixelAt(buffer, x, row);
        // Holds for the outermost rows too: a trace of another band is allowed there, but green
        // must stay more than twice as strong.
        ASSERT_GT(p[1], 2 * std::max(p[0], p[2])) << row;
        // The frame's row 0 is row 120 of the enlarged picture and samples source row 120 * 479 /
        // 959 = 59.94, so about 6% of it is red. Row 1 samples 60.44, which is all green.
        if (row < 2 || row >= 718) continue;
        for (int i = 0; i < 4; ++i) ASSERT_NEAR(p[i], green[i], kResampled) << row;
      }
  }
}

// Frames drawn through the shortcuts, and the same pictures over a full opaque black layer,
// which sends every row through composition.
TEST(RenderTest, ShortcutsMatchComposedRendering) {
  // Alpha changes from pixel to pixel along both axes, so opaque, clear and partly transparent
  // pixels meet within a row.
  const CGImageRef captionImage = paintedImage(640, 100, [](size_t x, size_t row) {
    return std::array<uint8_t, 4>{uint8_t(x), uint8_t(row * 2), 200, uint8_t((x + row) % 256)};
  });
  const CVPixelBufferRef frame720 = paintedBuffer(1280, 720, [](size_t x, size_t row) {
    return Bgra{int(x % 256), int(row % 256), int((x + row) % 256), 255};
  });
  const CGImageRef tall = paintedImage(1280, 1440, [](size_t x, size_t row) {
    return std::array<uint8_t, 4>{uint8_t(row), uint8_t(x), uint8_t(row / 8), 255};
  });
  // The caption moved up by 301 covers rows 319 to 418 from the top. It starts on an odd row, so
  // its edges cut through row pairs that share chroma.
  const struct {
    const char* name;
    CIImage picture;
  } cases[] = {
      {"colour background", background()},
      {"colour background and caption", caption(captionImage).imageByCompositingOverImage(background())},
      {"camera at scale 1 and caption", caption(captionImage).imageByCompositingOverImage(camera(frame720))},
      {"odd caption height", CIImage(captionImage)
                                 .imageByApplyingTransform(CGAffineTransformMakeTranslation(0, 301))
                                 .imageByCompositingOverImage(camera(frame720))},
      {"tall image at scale 1", CIImage(tall)},
  };
  // The pictures are opaque and cover the frame, so a layer beneath them must not change what is
  // seen. It changes just the way the frame is drawn.
  const CIImage black =
      CIImage(CIColor::colorWithRed(0, 0, 0)).imageByCroppingToRect(CGRectMake(0, 0, 1280, 720));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CIContext context;
    const CVPixelBufferRef shortcut = makeBuffer(1280, 720, kNV12);
    const CVPixelBufferRef composed = makeBuffer(1280, 720, kNV12);
    render(context, c.picture, shortcut);
    render(context, c.picture.imageByCompositingOverImage(black), composed);
    // One level is allowed, as the two ways may round differently.
    expectSameNV12(shortcut, composed, 1);
  }
}

TEST(RenderTest, RepeatedFramesReuseOnlyWhatCannotChange) {
  auto captionOf = [](uint8_t red) { return solidImage(640, 100, {red, 0, 0, 255}); };
  auto frameWith = [](const CGImageRef& image) {
    return caption(image).imageByCompositingOverImage(background());
  };
  // One context lives through the whole test, because what it keeps between frames is what is
  // being tested.
  CIContext context;
  const CVPixelBufferRef first = makeBuffer(1280, 720, kBGRA);
  const CVPixelBufferRef second = makeBuffer(1280, 720, kBGRA);
  std::weak_ptr<const CGImage> gone;
  {
    // The block limits the caption's life: its last reference here goes at the closing brace. The
    // weak pointer then tells whether the context still holds the image.
    const CGImageRef redCaption = captionOf(250);
    gone = redCaption;
    render(context, frameWith(redCaption), first);
    // Same image, same recipe, another buffer: a picture kept from the first draw must give the
    // same pixels.
    render(context, frameWith(redCaption), second);
    // Steps of 7 and 13 sample the frame without checking all 921600 pixels.
    for (size_t row = 0; row < 720; row += 7)
      for (size_t x = 0; x < 1280; x += 13) ASSERT_EQ(pixelAt(first, x, row), pixelAt(second, x, row));
    // Row 700 lies within the caption, which covers rows 520 to 719. Component 2 is red.
    EXPECT_NEAR(pixelAt(first, 5, 700)[2], 250, kResampled);

    // A second image of the same size while the first is still alive: size alone must not pass for
    // identity.
    render(context, frameWith(captionOf(100)), second);
    EXPECT_NEAR(pixelAt(second, 5, 700)[2], 100, kResampled);
  }
  // Made after the first image is gone, possibly at its address: it must show its own pixels.
  ASSERT_TRUE(gone.expired());
  // Same size as the captions before it, so an entry kept under the old address would show red 250
  // or 100 here.
  render(context, frameWith(captionOf(30)), second);
  EXPECT_NEAR(pixelAt(second, 5, 700)[2], 30, kResampled);

  // Pixel buffers are recycled with new content: a changed frame must show.
  const CVPixelBufferRef cameraFrame = paintedBuffer(640, 480, [](size_t, size_t) {
    return Bgra{10, 20, 30, 255};
  });
  render(context, camera(cameraFrame), first);
  expectNear(pixelAt(first, 600, 300), Bgra{10, 20, 30, 255}, kResampled);
  const CVPixelBuffer::Plane& plane = cameraFrame->plane(0);
  // Overwrites the same buffer in place, alpha and any row padding included, which is why the
  // expected alpha is 99 as well. The buffer's address and size give no hint of the change.
  std::fill(plane.baseAddress, plane.baseAddress + plane.bytesPerRow * plane.height, 99);
  render(context, camera(cameraFrame), first);
  expectNear(pixelAt(first, 600, 300), Bgra{99, 99, 99, 99}, kResampled);
}

// The composition the frame tick asks for, computed in floating point: the camera bilinearly
// sampled to fill the frame (corners aligned when enlarging, centres when reducing), or the
// background colour; the caption's premultiplied pixels over the bottom rows; BT.601 video range,
// chroma from each 2x2 block's average.
struct Composition {
  size_t cameraWidth, cameraHeight;  // 0: no camera
  size_t captionHeight;              // 0: no caption; as wide as the frame
  bool captionAlpha;                 // partly transparent, or opaque
  // Rows of the table with four values keep this frame size, and the ones testing odd frames give
  // all six.
  size_t width = 1280, height = 720;
};

double samplePosition(int index, int source, int scaled) {
  // Halving 2560 to 1280 puts index 0 at 0.5 * 2 - 0.5 = 0.5, an even mix of two pixels. A camera
  // already at the frame's size maps each index to itself.
  const double position = scaled > source ? (source < 2 ? 0.0 : double(index) * (source - 1) / (scaled - 1))
                                          : (index + 0.5) * source / scaled - 0.5;
  return std::clamp(position, 0.0, double(source - 1));
}

// One axis of the camera's bilinear sampling: the two neighbours and how far towards the second.
struct CameraTap {
  int first, second;
  double fraction;
};

// Where target pixel (x, y) samples the camera filling the frame, across and down.
std::array<CameraTap, 2> cameraTaps(const Composition& c, int x, int y) {
  const double w = double(c.cameraWidth), h = double(c.cameraHeight);
  const double scale = std::max(double(c.width) / w, double(c.height) / h);
  const double left = double(c.width) / 2.0 - w * scale / 2, bottom = double(c.height) / 2.0 - h * scale / 2;
  auto edge = [](double e) { return int(std::floor(e + 0.5)); };
  const int x0 = edge(left), placedWidth = edge(left + w * scale) - x0;
  const int top = edge(bottom + h * scale), placedHeight = top - edge(bottom);
  const int y0 = int(c.height) - top;
  const auto tap = [](double position, int size) {
    const int first = int(position);
    return CameraTap{first, std::min(first + 1, size - 1), position - first};
  };
  return {tap(samplePosition(x - x0, int(w), placedWidth), int(w)),
          tap(samplePosition(y - y0, int(h), placedHeight), int(h))};
}

double bilinear(const std::array<CameraTap, 2>& taps, const std::function<double(int x, int y)>& at) {
  const CameraTap& across = taps[0];
  const CameraTap& down = taps[1];
  const auto row = [&](int y) {
    return at(across.first, y) * (1 - across.fraction) + at(across.second, y) * across.fraction;
  };
  return row(down.first) * (1 - down.fraction) + row(down.second) * down.fraction;
}

// Channel 0 (Y), 1 (Cb) or 2 (Cr) of source pixel (x, y) of kept samples, in video range: each pixel
// takes its pair's chroma, and a 4:2:0 row its chroma row's.
double sampleAt(const CVPixelBuffer::Samples& samples, int x, int y, size_t channel) {
  using SampleFormat = CVPixelBuffer::SampleFormat;
  const CVPixelBuffer::Plane& luma = samples.planes[0];
  if (samples.format == SampleFormat::yuy2) {
    const uint8_t* pair = luma.baseAddress + size_t(y) * luma.bytesPerRow + size_t(x / 2) * 4;
    return double(channel == 0 ? pair[x % 2 * 2] : pair[channel * 2 - 1]);
  }
  const CVPixelBuffer::Plane& chroma = samples.planes[1];
  const double sample =
      channel == 0 ? luma.baseAddress[size_t(y) * luma.bytesPerRow + size_t(x)]
                   : chroma.baseAddress[size_t(y / 2) * chroma.bytesPerRow + size_t(x / 2) * 2 + channel - 1];
  if (samples.format == SampleFormat::nv12) return sample;
  return channel == 0 ? 16 + sample * 219 / 255 : 128 + (sample - 128) * 224 / 255;
}

// Unrounded Y, Cb, Cr per pixel, rows from the top: the camera (BGRA pixels, or YUY2 samples where the
// frame holds them, each pixel taking its pair's chroma) or the background, the caption's premultiplied
// pixels laid over. BT.601 is affine, so over below's Y, Cb, Cr a pixel adds its own and leaves
// (255 - alpha) 255ths of below's distance from black.
std::vector<std::array<double, 3>> referencePicture(const Composition& c, const CVPixelBufferRef& frame,
                                                    const CGImageRef& captionImage) {
  const int width = int(c.width), height = int(c.height);
  std::vector<std::array<double, 3>> picture(size_t(width) * height,
                                             velt::testing::bt601VideoRangeExact(10, 10, 15));
  const CVPixelBuffer::Samples* samples = frame ? frame->keptSamples() : nullptr;
  for (int y = 0; frame && y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const auto taps = cameraTaps(c, x, y);
      auto& pixel = picture[size_t(y) * width + x];
      if (samples) {
        for (size_t channel = 0; channel < 3; ++channel)
          pixel[channel] =
              bilinear(taps, [&](int sx, int sy) { return sampleAt(*samples, sx, sy, channel); });
        continue;
      }
      const CVPixelBuffer::Plane& plane = frame->plane(0);
      std::array<double, 3> bgr;
      for (size_t channel = 0; channel < 3; ++channel)
        bgr[channel] = bilinear(taps, [&](int sx, int sy) {
          return double(plane.baseAddress[size_t(sy) * plane.bytesPerRow + size_t(sx) * 4 + channel]);
        });
      pixel = velt::testing::bt601VideoRangeExact(bgr[2], bgr[1], bgr[0]);
    }
  if (captionImage) {
    const std::array<double, 3> black = velt::testing::bt601VideoRangeExact(0, 0, 0);
    const uint8_t* over = captionImage->premultipliedBGRA();
    for (size_t row = 0; row < c.captionHeight; ++row)
      for (int x = 0; x < width; ++x) {
        const uint8_t* top = over + (row * c.width + size_t(x)) * 4;
        const auto added = velt::testing::bt601VideoRangeExact(top[2], top[1], top[0]);
        auto& under = picture[(c.height - c.captionHeight + row) * c.width + size_t(x)];
        for (size_t channel = 0; channel < 3; ++channel)
          under[channel] = added[channel] + (under[channel] - black[channel]) * (255 - top[3]) / 255.0;
      }
  }
  return picture;
}

CIImage composed(const Composition& c, const CVPixelBufferRef& frame, const CGImageRef& captionImage) {
  const CGFloat w = CGFloat(c.width), h = CGFloat(c.height);
  CIImage picture = background(c.width, c.height);
  if (frame) {
    const CGFloat fw = CGFloat(c.cameraWidth), fh = CGFloat(c.cameraHeight);
    const CGFloat scale = std::max(w / fw, h / fh);
    picture = CIImage(frame)
                  .imageByApplyingTransform(CGAffineTransformMakeScale(scale, scale))
                  .imageByApplyingTransform(
                      CGAffineTransformMakeTranslation(w / 2 - fw * scale / 2, h / 2 - fh * scale / 2));
  }
  if (captionImage) picture = CIImage(captionImage).imageByCompositingOverImage(picture);
  return picture;
}

// The worst distance of the rendered samples from the picture's, chroma from each 2x2 block's average.
int worstFromReference(const Composition& c, const std::vector<std::array<double, 3>>& expected,
                       const CVPixelBufferRef& rendered) {
  int worst = 0;
  for (size_t row = 0; row < c.height; ++row)
    for (size_t x = 0; x < c.width; ++x) {
      worst = std::max(worst,
                       std::abs(lumaAt(rendered, x, row) - int(std::lround(expected[row * c.width + x][0]))));
      if (row % 2 || x % 2) continue;
      double sums[3] = {};
      for (size_t dy : {0, 1})
        for (size_t dx : {0, 1}) {
          const auto& q =
              expected[std::min(row + dy, c.height - 1) * c.width + std::min(x + dx, c.width - 1)];
          for (int channel = 1; channel < 3; ++channel) sums[channel] += q[size_t(channel)] / 4;
        }
      for (int channel = 1; channel < 3; ++channel)
        worst = std::max(worst, std::abs(chromaAt(rendered, x, row)[size_t(channel - 1)] -
                                         int(std::lround(sums[channel]))));
    }
  return worst;
}

CGImageRef randomCaption(const Composition& c, std::mt19937& random) {
  if (!c.captionHeight) return nullptr;
  // Some transparent rows too, so that a row pair's rows may differ in what shows; and bands of rows
  // like a backdrop, each 2x2 block of one alpha.
  std::vector<uint8_t> blockAlphas((c.width + 1) / 2);
  for (uint8_t& alpha : blockAlphas) alpha = uint8_t(random());
  return paintedImage(c.width, c.captionHeight, [&](size_t x, size_t row) {
    const uint8_t alpha = !c.captionAlpha                     ? 255
                          : row / 8 % 3 == 1                  ? blockAlphas[x / 2]
                          : (x / 40) % 3 == 1 || row % 5 == 2 ? 0
                          : (x / 40) % 3 == 0                 ? 255
                                                              : uint8_t(random());
    return std::array<uint8_t, 4>{uint8_t(random()), uint8_t(random()), uint8_t(random()), alpha};
  });
}

TEST(RenderTest, FramesMatchTheirCompositionInFloatingPointWithinTwoLevels) {
  const Composition compositions[] = {
      {640, 480, 200, true},
      {1280, 720, 200, true},
      {1920, 1080, 200, true},
      {640, 480, 0, false},
      {1280, 720, 57, false},
      {1920, 1080, 1, true},
      {641, 479, 133, true},
      {1, 1, 200, true},
      {1000, 40, 200, false},
      {40, 1000, 719, true},
      {2560, 1440, 720, true},
      {320, 240, 0, false},
      {0, 0, 200, true},
      {0, 0, 37, false},
      {480, 640, 12, true, 33, 17},
      {640, 480, 9, true, 641, 361},
  };
  std::mt19937 random(11);
  for (const Composition& c : compositions) {
    SCOPED_TRACE(testing::Message() << "camera " << c.cameraWidth << "x" << c.cameraHeight << ", caption "
                                    << c.captionHeight << (c.captionAlpha ? " with alpha" : "") << ", frame "
                                    << c.width << "x" << c.height);
    CVPixelBufferRef frame;
    if (c.cameraWidth)
      frame = paintedBuffer(c.cameraWidth, c.cameraHeight, [&](size_t, size_t) {
        return Bgra{int(random() % 256), int(random() % 256), int(random() % 256), 255};
      });
    const CGImageRef captionImage = randomCaption(c, random);
    const auto expected = referencePicture(c, frame, captionImage);
    const CIImage picture = composed(c, frame, captionImage);
    velt::testing::onEachVectorPath([&] {
      CIContext context;
      const CVPixelBufferRef rendered = makeBuffer(c.width, c.height, kNV12);
      render(context, picture, rendered);
      EXPECT_LE(worstFromReference(c, expected, rendered), 2);
    });
  }
}

// Fills kept samples with random values whose pixels lie within BT.601's gamut (in video range; full-range
// samples are mapped into it).
void fillSamples(const CVPixelBuffer::Samples& samples, std::mt19937& random) {
  const CVPixelBuffer::Plane& luma = samples.planes[0];
  const CVPixelBuffer::Plane& chroma = samples.planes[1];
  if (samples.format == CVPixelBuffer::SampleFormat::yuy2) {
    for (size_t row = 0; row < luma.height; ++row)
      for (size_t pair = 0; pair < (luma.width + 1) / 2; ++pair) {
        uint8_t* yuyv = luma.baseAddress + row * luma.bytesPerRow + pair * 4;
        yuyv[0] = uint8_t(60 + random() % 131), yuyv[2] = uint8_t(60 + random() % 131);
        yuyv[1] = uint8_t(108 + random() % 41), yuyv[3] = uint8_t(98 + random() % 61);
      }
    return;
  }
  for (size_t row = 0; row < luma.height; ++row)
    for (size_t x = 0; x < luma.width; ++x)
      luma.baseAddress[row * luma.bytesPerRow + x] = uint8_t(60 + random() % 131);
  for (size_t row = 0; row < chroma.height; ++row)
    for (size_t pair = 0; pair < chroma.width; ++pair) {
      uint8_t* cbcr = chroma.baseAddress + row * chroma.bytesPerRow + pair * 2;
      cbcr[0] = uint8_t(108 + random() % 41), cbcr[1] = uint8_t(98 + random() % 61);
    }
}

// A camera's frames may hold its samples: where they are scaled across the frame they are drawn from
// those, and elsewhere (or in a row pair the samples cannot draw) from the pixels made of them.
// Samples within BT.601's gamut, so that both come out alike.
TEST(RenderTest, FramesFromKeptSamplesMatchTheirCompositionWithinTwoLevels) {
  using SampleFormat = CVPixelBuffer::SampleFormat;
  const Composition compositions[] = {
      {640, 480, 200, true},
      {641, 479, 133, true},  // the caption's first row ends a row pair
      {320, 240, 0, false},
      {1280, 720, 57, false},
      {1281, 721, 0, false},
      {641, 479, 133, true, 641, 479},  // at its own size, odd both ways, under a caption
      // Reduced: by 3:2, the most drawn from samples; less, and odd; 3:2 with columns cropped; 3:2 into
      // a frame whose rows end in part of a vector; just beyond 3:2, drawn from pixels.
      {1920, 1080, 200, true},
      {1601, 899, 133, true},
      {2400, 1080, 57, false},
      {1476, 831, 133, true, 984, 554},
      {1922, 1082, 200, true},
  };
  std::mt19937 random(19);
  for (const SampleFormat format : {SampleFormat::yuy2, SampleFormat::nv12, SampleFormat::nv12FullRange})
    for (const Composition& c : compositions) {
      SCOPED_TRACE(testing::Message() << "sample format " << int(format) << ", camera " << c.cameraWidth
                                      << "x" << c.cameraHeight << ", caption " << c.captionHeight);
      const CGImageRef captionImage = randomCaption(c, random);
      velt::testing::onEachVectorPath([&] {
        const CVPixelBufferRef frame = velt::platform::testing::keptSamplesBuffer(
            uint32_t(c.cameraWidth), uint32_t(c.cameraHeight), format);
        ASSERT_NE(frame, nullptr);
        fillSamples(*frame->keptSamples(), random);
        const auto expected = referencePicture(c, frame, captionImage);
        CIContext context;
        const CVPixelBufferRef rendered = makeBuffer(c.width, c.height, kNV12);
        render(context, composed(c, frame, captionImage), rendered);
        EXPECT_LE(worstFromReference(c, expected, rendered), 2);
      });
    }
}

// Full-range samples are mapped into video range as they are resampled or written: black and white land
// on video range's, enlarged, at their own size or reduced.
TEST(RenderTest, FullRangeBlackAndWhiteLandOnVideoRangesEnds) {
  for (const std::pair<int, int>& size : {std::pair{640, 480}, std::pair{1280, 720}, std::pair{1920, 1080}})
    for (const uint8_t luma : {uint8_t(0), uint8_t(255)}) {
      const int width = size.first, height = size.second;
      SCOPED_TRACE(testing::Message() << "camera " << width << "x" << height << ", luma " << int(luma));
      velt::testing::onEachVectorPath([&] {
        const CVPixelBufferRef frame = velt::platform::testing::keptSamplesBuffer(
            uint32_t(width), uint32_t(height), CVPixelBuffer::SampleFormat::nv12FullRange);
        const CVPixelBuffer::Plane* planes = frame->keptSamples()->planes;
        std::memset(planes[0].baseAddress, luma, planes[0].bytesPerRow * planes[0].height);
        std::memset(planes[1].baseAddress, 128, planes[1].bytesPerRow * planes[1].height);
        CIContext context;
        const CVPixelBufferRef rendered = makeBuffer(1280, 720, kNV12);
        render(context, composed({size_t(width), size_t(height), 0, false}, frame, nullptr), rendered);
        const uint8_t expected[2] = {uint8_t(luma ? 235 : 16), 128};
        for (size_t index = 0; index < 2; ++index) {
          const CVPixelBuffer::Plane& plane = rendered->plane(index);
          for (size_t row = 0; row < plane.height; ++row)
            for (size_t x = 0; x < plane.width * (index + 1); ++x)
              ASSERT_EQ(plane.baseAddress[row * plane.bytesPerRow + x], expected[index])
                  << "plane " << index << ", row " << row << ", byte " << x;
        }
      });
    }
}

// The buffers a pool hands out in turn while a consumer holds the last three frames.
class BufferRing {
 public:
  // Describes the frame buffers to the pool: 1280x720 in '420v'.
  BufferRing() {
    auto attributes = std::make_shared<CFDictionary>();
    attributes->entries = {{std::string(kCVPixelBufferWidthKey), int32_t(1280)},
                           {std::string(kCVPixelBufferHeightKey), int32_t(720)},
                           {std::string(kCVPixelBufferPixelFormatTypeKey), uint32_t(kNV12)}};
    EXPECT_EQ(CVPixelBufferPoolCreate(nullptr, attributes, &pool_), kCVReturnSuccess);
  }
  // Three buffers are still held when the next is taken, so at least four different memories take
  // part. The buffer returned is held as well, and is let go three calls later.
  CVPixelBufferRef next() {
    CVPixelBufferRef buffer;
    EXPECT_EQ(CVPixelBufferPoolCreatePixelBufferWithAuxAttributes(pool_, nullptr, &buffer), kCVReturnSuccess);
    held_.push_back(buffer);
    // Dropped after the new buffer has been taken, so the memory returned is never that of the
    // frame just released.
    if (held_.size() > 3) held_.erase(held_.begin());
    return buffer;
  }

 private:
  CVPixelBufferPoolRef pool_;
  std::vector<CVPixelBufferRef> held_;
};

// A luma sample no drawing writes (video range starts at 16): it survives only where nothing
// was drawn.
void mark(const CVPixelBufferRef& buffer) { buffer->plane(0).baseAddress[0] = 1; }
// Looks at the top left luma sample alone, which suffices for pictures that cover the whole frame.
bool marked(const CVPixelBufferRef& buffer) { return buffer->plane(0).baseAddress[0] == 1; }

TEST(RenderTest, AStillFrameIsDrawnOncePerMemoryAndAgainWhenAnythingChanges) {
  const CGImageRef firstCaption = solidImage(640, 100, {250, 0, 0, 200});
  const CGImageRef secondCaption = solidImage(640, 100, {0, 0, 250, 255});
  const CVPixelBufferRef cameraFrame = paintedBuffer(640, 480, [](size_t x, size_t row) {
    return Bgra{int(x % 256), int(row % 256), 90, 255};
  });
  auto still = [](const CGImageRef& image) {
    return caption(image).imageByCompositingOverImage(background());
  };
  const struct {
    const char* name;
    CIImage picture;
    // Still false for an unchanged caption on the background. With a camera it is true even when
    // nothing changed, as a pixel buffer's content can change without its recipe changing.
    bool drawnAgain;  // into memory that was drawn before
  } frames[] = {
      {"first caption", still(firstCaption), true},  // new memory
      {"first caption unchanged", still(firstCaption), false},
      {"second caption", still(secondCaption), true},
      {"second caption unchanged", still(secondCaption), false},
      {"camera comes", caption(secondCaption).imageByCompositingOverImage(camera(cameraFrame)), true},
      {"camera still there", caption(secondCaption).imageByCompositingOverImage(camera(cameraFrame)), true},
      {"camera goes", still(secondCaption), true},
      {"camera gone", still(secondCaption), false},
      {"no caption", background(), true},
      {"no caption unchanged", background(), false},
  };
  // Shared by all the frames, so it can know what it drew into each memory. The expected picture
  // comes from a fresh context, which has drawn nothing before.
  CIContext context;
  BufferRing ring;
  for (const auto& frame : frames) {
    SCOPED_TRACE(frame.name);
    CIContext fresh;
    const CVPixelBufferRef expected = makeBuffer(1280, 720, kNV12);
    render(fresh, frame.picture, expected);
    // Four turns go once round the memories: three held and one being drawn. After them, each has
    // been drawn with this picture and marked.
    for (int turn = 0; turn < 4; ++turn) {
      const CVPixelBufferRef buffer = ring.next();
      render(context, frame.picture, buffer);
      // The mark was set after the memory's previous turn. If it is still there, the draw was
      // skipped; if it is gone, the frame was written anew.
      EXPECT_EQ(marked(buffer), !frame.drawnAgain) << "turn " << turn;
      // Skipped buffers are not compared, as their first sample holds the mark instead of the
      // picture.
      if (frame.drawnAgain) expectSameNV12(buffer, expected, 0);
      // Set after the comparison, which it would otherwise spoil, and ready for this memory's next
      // turn.
      mark(buffer);
    }
  }
}

// Memory the platform names anew (as when PipeWire hands out a buffer it has just added) holds
// nothing this process drew.
TEST(RenderTest, AStillFrameIsDrawnIntoMemoryWithANewName) {
  class NamedMemory final : public CVPixelBuffer {
   public:
    // Wraps memory that the test owns, which must hold at least bytes() bytes and outlive the
    // buffer. Two objects can thus share memory and name, or share memory and differ in name.
    NamedMemory(uint8_t* memory, uint64_t storageId) : CVPixelBuffer(64, 32, kNV12, memory, storageId) {}
    static size_t bytes() { return storageSize(64, 32, kNV12); }
  };
  std::vector<uint8_t> memory(NamedMemory::bytes());
  // The caption covers the bottom 8 rows and the background the rest, so the sample used as the
  // mark belongs to the background.
  const CIImage picture =
      CIImage(solidImage(64, 8, {0, 250, 0, 255})).imageByCompositingOverImage(background(64, 32));
  CIContext context;
  const uint64_t firstName = CVPixelBuffer::newStorageId();
  const CVPixelBufferRef first = std::make_shared<NamedMemory>(memory.data(), firstName);
  // The name is new to the context, so the first render has to draw.
  render(context, picture, first);
  EXPECT_FALSE(marked(first));
  mark(first);
  // Another object with the same memory and name: the context must go by the name, not by the
  // buffer object, and leave the mark alone.
  render(context, picture, std::make_shared<NamedMemory>(memory.data(), firstName));
  EXPECT_TRUE(marked(first));
  // Same bytes at the same address, but under a new name, so the picture must be drawn again. The
  // result is read through the first buffer, which shares the memory.
  render(context, picture, std::make_shared<NamedMemory>(memory.data(), CVPixelBuffer::newStorageId()));
  EXPECT_FALSE(marked(first));
}

// Valid files a host may write, stretched to absurd heights by the frame's width: the frame shows
// the background, and the process lives.
TEST(RenderTest, PicturesStretchedBeyondAnySensibleSizeDrawNothing) {
  const CVPixelBufferRef expected = makeBuffer(1280, 720, kNV12);
  CIContext reference;
  render(reference, background(), expected);
  // Stretched to 1280 wide, 1x384 becomes 1280 * 384 = 491520 rows, 2x700 becomes 448000 and
  // 3x1000 about 426667.
  const struct { size_t width, height; } shapes[] = {{1, 384}, {2, 700}, {3, 1000}};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(testing::Message() << shape.width << "x" << shape.height);
    CIContext context;
    const CVPixelBufferRef withCaption = makeBuffer(1280, 720, kNV12);
    // White on a dark background: if any of the caption were drawn, it would show at once, as the
    // stretched image would cover the whole frame.
    render(context,
           caption(solidImage(shape.width, shape.height, {255, 255, 255, 255}))
               .imageByCompositingOverImage(background()),
           withCaption);
    expectSameNV12(withCaption, expected, 0);

    const CVPixelBufferRef withCamera = makeBuffer(1280, 720, kNV12);
    // Grey 9 differs from the background's 10, 10, 15 by little, but its luma is about 24 against
    // 25, so the comparison without tolerance tells them apart.
    const CVPixelBufferRef frame = paintedBuffer(shape.width, shape.height, [](size_t, size_t) {
      return Bgra{9, 9, 9, 255};
    });
    // The camera normally hides the background. It is laid under here so that leaving out the
    // camera has something to reveal.
    render(context, camera(frame).imageByCompositingOverImage(background()), withCamera);
    expectSameNV12(withCamera, expected, 0);
  }
}

}  // namespace
