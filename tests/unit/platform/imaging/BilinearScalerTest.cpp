// Our bilinear resampling against libyuv's, which drew every camera frame before it.
#include "platform-linux/imaging/BilinearScaler.h"

#include <gtest/gtest.h>
#include <libyuv.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using velt::platform::BilinearScaler;

struct Case {
  int sourceWidth, sourceHeight, scaledWidth, scaledHeight;
  int clipX, clipY, clipWidth, clipHeight;
};

std::vector<uint8_t> noise(int width, int height, std::mt19937& random) {
  std::vector<uint8_t> pixels(size_t(width) * height * 4);
  for (uint8_t& byte : pixels) byte = uint8_t(random());
  return pixels;
}

std::vector<uint8_t> libyuvScaled(const std::vector<uint8_t>& source, const Case& c) {
  std::vector<uint8_t> clip(size_t(c.clipWidth) * c.clipHeight * 4);
  const int stride = c.clipWidth * 4;
  libyuv::ARGBScaleClip(source.data(), c.sourceWidth * 4, c.sourceWidth, c.sourceHeight,
                        velt::platform::scaledPictureOrigin(clip.data(), stride, c.clipX, c.clipY),
                        stride, c.scaledWidth,
                        c.scaledHeight, c.clipX, c.clipY, c.clipWidth, c.clipHeight,
                        libyuv::kFilterBilinear);
  return clip;
}

TEST(BilinearScalerTest, MatchesLibyuvWithinOneLevelWhateverTheGeometry) {
  const Case cases[] = {
      {640, 360, 1280, 720, 0, 0, 1280, 720},       // a 4:3 webcam's middle, doubled
      {640, 480, 1280, 960, 0, 120, 1280, 720},     // the same, cropped by the clip
      {1280, 720, 1280, 720, 0, 0, 1280, 720},      // unscaled
      {1280, 960, 1280, 960, 0, 120, 1280, 720},    // unscaled, rows cropped
      {1920, 1080, 1280, 720, 0, 0, 1280, 720},     // reduced by 2/3
      {2560, 1440, 1280, 720, 0, 0, 1280, 720},     // halved
      {1024, 768, 1280, 960, 0, 120, 1280, 720},    // 5/4
      {480, 640, 1280, 1707, 0, 493, 1280, 720},    // portrait
      {641, 479, 1283, 959, 1, 119, 1280, 720},     // odd sizes
      {320, 240, 1280, 960, 100, 130, 500, 77},     // a small window of a fourfold enlargement
      {1, 1, 1280, 720, 0, 0, 1280, 720},           // one pixel
      {2, 3, 17, 5, 0, 0, 17, 5},
      {1280, 1, 1280, 720, 0, 0, 1280, 720},        // one row
      {3, 700, 1280, 720, 0, 0, 1280, 720},
  };
  std::mt19937 random(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sourceWidth << "x" << c.sourceHeight << " -> "
                                    << c.scaledWidth << "x" << c.scaledHeight << " clip "
                                    << c.clipX << "," << c.clipY);
    const std::vector<uint8_t> source = noise(c.sourceWidth, c.sourceHeight, random);
    const std::vector<uint8_t> expected = libyuvScaled(source, c);

    // Drawn in bands of uneven height, as the renderer draws.
    BilinearScaler scaler;
    scaler.use({c.sourceWidth, c.sourceHeight, c.scaledWidth, c.scaledHeight, c.clipX,
                c.clipWidth},
               source.data(), c.sourceWidth * 4, 1);
    std::vector<uint8_t> actual(expected.size());
    const int stride = c.clipWidth * 4;
    for (int row = 0, band = 1; row < c.clipHeight; row += band, band = band % 37 + 5) {
      const int count = std::min(band, c.clipHeight - row);
      scaler.drawRows(c.clipY + row, count, actual.data() + size_t(row) * stride, stride);
    }

    int worst = 0;
    for (size_t i = 0; i < actual.size(); ++i)
      worst = std::max(worst, std::abs(int(actual[i]) - int(expected[i])));
    EXPECT_LE(worst, 1);
  }
}

TEST(BilinearScalerTest, ANewFrameShowsTheSourcesNewPixels) {
  std::vector<uint8_t> source(640 * 360 * 4, 40);
  std::vector<uint8_t> out(1280 * 4);
  BilinearScaler scaler;
  const BilinearScaler::Geometry geometry{640, 360, 1280, 720, 0, 1280};
  scaler.use(geometry, source.data(), 640 * 4, 1);
  scaler.drawRows(300, 1, out.data(), 1280 * 4);
  EXPECT_NEAR(out[400], 40, 1);

  std::fill(source.begin(), source.end(), 200);
  scaler.use(geometry, source.data(), 640 * 4, 2);
  scaler.drawRows(300, 1, out.data(), 1280 * 4);
  EXPECT_NEAR(out[400], 200, 2);
}

}  // namespace
