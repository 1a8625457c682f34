// Bilinear resampling against a floating-point reference with the same sampling positions.
#include "platform-linux/imaging/BilinearScaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "VectorPaths.h"

namespace {

using velt::platform::BilinearScaler;

struct Case {
  int sourceWidth, sourceHeight, scaledWidth, scaledHeight;
  int clipX, clipY, clipWidth, clipHeight;
};

// Corners aligned when enlarging, centres when reducing.
double samplePosition(int index, int source, int scaled) {
  const double position = scaled > source ? (source < 2 ? 0.0 : double(index) * (source - 1) / (scaled - 1))
                                          : (index + 0.5) * source / scaled - 0.5;
  return std::clamp(position, 0.0, double(source - 1));
}

double sampled(const std::vector<uint8_t>& source, const Case& c, int x, int y, int channel) {
  const double px = samplePosition(x, c.sourceWidth, c.scaledWidth);
  const double py = samplePosition(y, c.sourceHeight, c.scaledHeight);
  const int x0 = int(px), y0 = int(py);
  const int x1 = std::min(x0 + 1, c.sourceWidth - 1), y1 = std::min(y0 + 1, c.sourceHeight - 1);
  auto at = [&](int sx, int sy) { return double(source[(size_t(sy) * c.sourceWidth + sx) * 4 + channel]); };
  const double fx = px - x0, fy = py - y0;
  const double top = at(x0, y0) * (1 - fx) + at(x1, y0) * fx;
  const double bottom = at(x0, y1) * (1 - fx) + at(x1, y1) * fx;
  return top * (1 - fy) + bottom * fy;
}

const Case kCases[] = {
    {640, 360, 1280, 720, 0, 0, 1280, 720},     // a 4:3 webcam's middle, doubled
    {640, 480, 1280, 960, 0, 120, 1280, 720},   // the same, cropped by the clip
    {1280, 720, 1280, 720, 0, 0, 1280, 720},    // unscaled
    {1920, 1080, 1280, 720, 0, 0, 1280, 720},   // reduced by 2/3
    {48, 30, 32, 20, 0, 0, 32, 20},             // the same, small: the last columns too near the edge
    {48, 30, 32, 20, 2, 1, 27, 18},             // the same from an even column, ending inside a step
    {48, 30, 32, 20, 3, 0, 25, 20},             // the same from an odd column
    {72, 30, 48, 20, 0, 0, 48, 20},             // the same, 32 columns at a time, then 16
    {2560, 1440, 1280, 720, 0, 0, 1280, 720},   // halved
    {480, 640, 1280, 1707, 0, 493, 1280, 720},  // portrait
    {641, 479, 1283, 959, 1, 119, 1280, 720},   // odd sizes
    {320, 240, 1280, 960, 100, 130, 500, 77},   // a small window of a fourfold enlargement
    {1, 1, 1280, 720, 0, 0, 1280, 720},         // one pixel
    {2, 3, 17, 5, 0, 0, 17, 5},
    {1280, 1, 1280, 720, 0, 0, 1280, 720},  // one row
    {3, 700, 1280, 720, 0, 0, 1280, 720},
    {7000, 9, 1280, 720, 0, 0, 1280, 720},  // far apart neighbours
    {2590, 9, 1280, 4, 0, 0, 1280, 4},  // reduced by just over half: some column runs fit a load, some not
    {33, 5, 1013, 7, 5, 1, 1000, 5},    // a narrow source widened, the clip ending off a whole run
    {1921, 1083, 1280, 721, 7, 1, 1258, 720},  // reduced, the clip starting and ending inside rows
    {333, 500, 1280, 377, 90, 40, 1001, 300},  // widened but fewer rows
};

TEST(BilinearScalerTest, MatchesBilinearReferenceWhateverTheGeometry) {
  std::mt19937 random(7);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.sourceWidth << "x" << c.sourceHeight << " -> " << c.scaledWidth
                                    << "x" << c.scaledHeight << " clip " << c.clipX << "," << c.clipY);
    std::vector<uint8_t> source(size_t(c.sourceWidth) * c.sourceHeight * 4);
    for (uint8_t& byte : source) byte = uint8_t(random());
    velt::testing::onEachVectorPath([&] {
      BilinearScaler scaler;
      scaler.use({{c.sourceWidth, c.sourceHeight, c.scaledWidth, c.scaledHeight, c.clipX, c.clipWidth},
                  source.data(),
                  c.sourceWidth * 4,
                  1});
      std::vector<uint8_t> scratch(size_t(c.clipWidth) * 4);
      double worst = 0;
      for (int y = 0; y < c.clipHeight; ++y) {
        const uint8_t* row = scaler.row(c.clipY + y, scratch.data());
        for (int x = 0; x < c.clipWidth; ++x)
          for (int channel = 0; channel < 4; ++channel)
            worst = std::max(worst, std::abs(row[x * 4 + channel] -
                                             sampled(source, c, c.clipX + x, c.clipY + y, channel)));
      }
      // Weights in 128ths across and 2^15ths down, each rounded.
      EXPECT_LE(worst, 2.5);
    });
  }
}

// The rows a case draws, on the vector path in force.
std::vector<uint8_t> drawn(const Case& c, const std::vector<uint8_t>& source) {
  BilinearScaler scaler;
  scaler.use({{c.sourceWidth, c.sourceHeight, c.scaledWidth, c.scaledHeight, c.clipX, c.clipWidth},
              source.data(),
              c.sourceWidth * 4,
              1});
  std::vector<uint8_t> scratch(size_t(c.clipWidth) * 4), rows;
  for (int y = 0; y < c.clipHeight; ++y) {
    const uint8_t* row = scaler.row(c.clipY + y, scratch.data());
    rows.insert(rows.end(), row, row + scratch.size());
  }
  return rows;
}

// So the reference checks above cover every path exactly.
TEST(BilinearScalerTest, VectorPathDrawsThePortableBytes) {
  using velt::platform::VectorPath;
  velt::platform::forceVectorPath(std::nullopt);
  if (velt::platform::vectorPath() == VectorPath::portable) GTEST_SKIP() << "no vector path";
  std::mt19937 random(3);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.sourceWidth << "x" << c.sourceHeight << " -> " << c.scaledWidth
                                    << "x" << c.scaledHeight);
    std::vector<uint8_t> source(size_t(c.sourceWidth) * c.sourceHeight * 4);
    for (uint8_t& byte : source) byte = uint8_t(random());
    velt::platform::forceVectorPath(VectorPath::portable);
    const std::vector<uint8_t> portable = drawn(c, source);
    velt::testing::onEachVectorPath([&] { EXPECT_EQ(drawn(c, source), portable); });
  }
}

// Row 301 follows row 300, which the scaler may have drawn it with (a 3:2 reduction does).
TEST(BilinearScalerTest, ANewFrameShowsTheSourcesNewPixels) {
  const BilinearScaler::Geometry geometries[] = {{640, 360, 1280, 720, 0, 1280},
                                                 {1920, 1080, 1280, 720, 0, 1280}};
  for (const BilinearScaler::Geometry& geometry : geometries) {
    SCOPED_TRACE(testing::Message() << geometry.sourceWidth << "x" << geometry.sourceHeight);
    velt::testing::onEachVectorPath([&] {
      std::vector<uint8_t> source(size_t(geometry.sourceWidth) * geometry.sourceHeight * 4, 40);
      std::vector<uint8_t> scratch(1280 * 4);
      BilinearScaler scaler;
      scaler.use({geometry, source.data(), geometry.sourceWidth * 4, 1});
      EXPECT_EQ(scaler.row(300, scratch.data())[400], 40);

      std::fill(source.begin(), source.end(), 200);
      scaler.use({geometry, source.data(), geometry.sourceWidth * 4, 2});
      EXPECT_EQ(scaler.row(301, scratch.data())[400], 200);
    });
  }
}

}  // namespace
