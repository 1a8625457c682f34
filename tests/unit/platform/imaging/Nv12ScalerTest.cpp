// Converting then resampling, against BT.601 video range of the bilinear picture computed in floating
// point.
#include "platform-linux/imaging/Nv12Scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "VectorPaths.h"
#include "platform-linux/imaging/Nv12Over.h"
#include "platform-linux/imaging/Nv12Rows.h"
#include "support/Nv12.h"

namespace {

using velt::platform::BilinearScaler;
using velt::platform::Nv12Scaler;

// One window of a scaled picture. The rows wanted stand beside the geometry because the scaler
// takes them call by call, while the columns belong to its setup. In the first case 640x480
// doubles to 1280x960, and the window starts at row (960 - 720) / 2 = 120.
struct Case {
  BilinearScaler::Geometry geometry;
  int clipY, clipHeight;
};

const Case kCases[] = {
    {{640, 480, 1280, 960, 0, 1280}, 120, 720},   // a 4:3 webcam filling 16:9, doubled
    {{1920, 1080, 1280, 720, 0, 1280}, 0, 720},   // reduced by 2/3
    {{2560, 1440, 1280, 720, 0, 1280}, 0, 720},   // halved
    {{480, 640, 1280, 1707, 0, 1280}, 493, 720},  // portrait
    {{641, 479, 1283, 959, 1, 1281}, 119, 721},   // odd sizes
    {{320, 240, 1280, 960, 100, 501}, 131, 77},   // a small odd window of a fourfold enlargement
    {{1, 1, 1280, 720, 0, 1280}, 0, 720},         // one pixel
    {{2, 3, 17, 5, 0, 17}, 0, 5},
    {{3, 700, 1280, 720, 0, 1280}, 0, 720},
    {{64, 2000, 1280, 300, 0, 1280}, 0, 300},  // a pair's rows span more than four source rows
    {{7000, 9, 1280, 720, 0, 1280}, 0, 720},   // far apart neighbours
    // Taps just about fitting the narrowest vector windows, so blocks that do and blocks that don't
    // alternate: chroma of a slight enlargement, luma of a little less than halving.
    {{1128, 9, 1280, 10, 0, 1280}, 0, 10},
    {{2590, 9, 1280, 4, 0, 1280}, 0, 4},
};

struct Samples {
  std::vector<uint8_t> luma, chroma;
};

Samples drawn(Nv12Scaler& scaler, const Case& c, const BilinearScaler::Source& source) {
  const BilinearScaler::Geometry& g = c.geometry;
  scaler.use(source);
  const size_t chromaBytes = size_t(g.clipWidth + 1) / 2 * 2;
  Samples samples{std::vector<uint8_t>(size_t(g.clipWidth) * size_t(c.clipHeight)),
                  std::vector<uint8_t>(chromaBytes * size_t(c.clipHeight + 1) / 2)};
  for (int y = 0; y < c.clipHeight; y += 2)
    scaler.writeRowPair(c.clipY + y, &samples.luma[size_t(y) * size_t(g.clipWidth)],
                        y + 1 < c.clipHeight ? &samples.luma[size_t(y + 1) * size_t(g.clipWidth)] : nullptr,
                        &samples.chroma[size_t(y) / 2 * chromaBytes]);
  return samples;
}

Samples converted(const Case& c, const std::vector<uint8_t>& source) {
  Nv12Scaler scaler;
  return drawn(scaler, c, {c.geometry, source.data(), c.geometry.sourceWidth * 4, 1});
}

// Corners aligned when enlarging, centres when reducing.
double samplePosition(int index, int source, int scaled) {
  // Enlarging 640 to 1280 puts index 1279 exactly on source 639. Reducing 1920 to 1280 puts index
  // 0 at 0.5 * 1.5 - 0.5 = 0.25. Equal sizes take the second formula, which then gives back the
  // index itself.
  const double position = scaled > source ? (source < 2 ? 0.0 : double(index) * (source - 1) / (scaled - 1))
                                          : (index + 0.5) * source / scaled - 0.5;
  // Keeps rounding, or an index outside the scaled picture, from giving a position outside the
  // source.
  return std::clamp(position, 0.0, double(source - 1));
}

// B, G, R of the bilinear picture at scaled pixel (x, y).
std::array<double, 3> sampled(const std::vector<uint8_t>& source, const BilinearScaler::Geometry& g, int x,
                              int y) {
  const double px = samplePosition(x, g.sourceWidth, g.scaledWidth);
  const double py = samplePosition(y, g.sourceHeight, g.scaledHeight);
  const int x0 = int(px), y0 = int(py);
  // On the last column or row the neighbour is the pixel itself, so a source one pixel wide or
  // high is never read past its end.
  const int x1 = std::min(x0 + 1, g.sourceWidth - 1), y1 = std::min(y0 + 1, g.sourceHeight - 1);
  const double fx = px - x0, fy = py - y0;
  std::array<double, 3> result;
  for (size_t channel = 0; channel < 3; ++channel) {
    // Source rows are packed at four bytes a pixel. The fourth byte takes no part in the
    // reference.
    auto at = [&](int sx, int sy) { return double(source[(size_t(sy) * g.sourceWidth + sx) * 4 + channel]); };
    result[channel] =
        (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
  }
  return result;
}

using Picture = std::function<std::array<double, 3>(int x, int y)>;

// The worst distance of samples (width x height) from BT.601 video range of picture (B, G, R at each
// pixel), chroma from each 2x2 block's average (a last odd row or column counting twice).
int worstFromReference(int width, int height, const Picture& picture, const Samples& samples) {
  const size_t chromaBytes = size_t(width + 1) / 2 * 2;
  int worst = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const auto p = picture(x, y);
      const int luma = samples.luma[size_t(y) * size_t(width) + size_t(x)];
      worst = std::max(worst, std::abs(luma - velt::testing::bt601VideoRange(p[2], p[1], p[0]).y));
      if (y % 2 || x % 2) continue;
      std::array<double, 3> sums = {};
      for (int dy : {0, 1})
        for (int dx : {0, 1}) {
          const auto q = picture(std::min(x + dx, width - 1), std::min(y + dy, height - 1));
          for (size_t channel = 0; channel < 3; ++channel) sums[channel] += q[channel] / 4;
        }
      const auto expected = velt::testing::bt601VideoRange(sums[2], sums[1], sums[0]);
      const uint8_t* chroma = &samples.chroma[size_t(y) / 2 * chromaBytes + size_t(x)];
      worst = std::max({worst, std::abs(chroma[0] - expected.cb), std::abs(chroma[1] - expected.cr)});
    }
  return worst;
}

int worstFromReference(const Case& c, const std::vector<uint8_t>& source, const Samples& samples) {
  const BilinearScaler::Geometry& g = c.geometry;
  return worstFromReference(
      g.clipWidth, c.clipHeight, [&](int x, int y) { return sampled(source, g, g.clipX + x, c.clipY + y); },
      samples);
}

// Draws from the caller's generator, so cases get different pixels while the fixed seed repeats
// them from run to run. The fourth bytes are random too, which would show up if they leaked into
// the result.
std::vector<uint8_t> randomPixels(const Case& c, std::mt19937& random) {
  std::vector<uint8_t> source(size_t(c.geometry.sourceWidth) * size_t(c.geometry.sourceHeight) * 4);
  for (uint8_t& byte : source) byte = uint8_t(random());
  return source;
}

// A premultiplied picture to lay over a clip's row pairs: stretches of opaque, transparent and random
// alphas, some changing within a 2x2 block, and wide transparent and translucent stretches whose groups
// the vector paths read from one place; every third row pair like a backdrop, each 2x2 block of one
// random alpha.
std::vector<uint8_t> overPicture(const Case& c, std::mt19937& random) {
  const int width = c.geometry.clipWidth;
  std::vector<uint8_t> pixels(size_t(width) * size_t(c.clipHeight / 2 * 2) * 4);
  std::vector<uint8_t> blockAlphas(size_t(width + 1) / 2);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    const size_t x = i / 4 % size_t(width), stretch = x / 5 % 3, y = i / 4 / size_t(width);
    if (y / 2 % 3 == 1) {
      if (x == 0 && y % 2 == 0)
        for (uint8_t& alpha : blockAlphas) alpha = uint8_t(random());
      const uint8_t alpha = blockAlphas[x / 2];
      for (size_t channel = 0; channel < 3; ++channel) pixels[i + channel] = uint8_t(random() % (alpha + 1u));
      pixels[i + 3] = alpha;
      continue;
    }
    if (x % 400 >= 200 && x % 400 < 300) {
      const uint8_t backdrop[4] = {40, 30, 20, 204};
      std::copy(std::begin(backdrop), std::end(backdrop), &pixels[i]);
      continue;
    }
    const uint8_t alpha = x % 400 >= 300 ? 0 : stretch == 0 ? 255 : stretch == 1 ? 0 : uint8_t(random());
    for (size_t channel = 0; channel < 3; ++channel) pixels[i + channel] = uint8_t(random() % (alpha + 1u));
    pixels[i + 3] = alpha;
  }
  return pixels;
}

Samples convertedUnder(const Case& c, const std::vector<uint8_t>& source, const std::vector<uint8_t>& over) {
  const BilinearScaler::Geometry& g = c.geometry;
  const int height = c.clipHeight / 2 * 2;
  const size_t overBytes = velt::platform::nv12OverRowBytes(g.clipWidth);
  velt::platform::CacheLineBytes form(overBytes * size_t(height));
  for (int y = 0; y < height; y += 2)
    velt::platform::writeNv12OverRowPair(&over[size_t(y) * size_t(g.clipWidth) * 4],
                                         &over[size_t(y + 1) * size_t(g.clipWidth) * 4], g.clipWidth,
                                         &form[size_t(y) * overBytes], &form[size_t(y + 1) * overBytes]);
  const size_t groups = velt::platform::nv12OverGroups(g.clipWidth);
  std::vector<const uint8_t*> read(groups * size_t(height));
  velt::platform::findAlikeNv12OverGroups(form.data(), g.clipWidth, size_t(height), read.data());
  Nv12Scaler scaler;
  scaler.use({g, source.data(), g.sourceWidth * 4, 1});
  const size_t chromaBytes = size_t(g.clipWidth + 1) / 2 * 2;
  Samples samples{std::vector<uint8_t>(size_t(g.clipWidth) * size_t(height)),
                  std::vector<uint8_t>(chromaBytes * size_t(height) / 2)};
  for (int y = 0; y < height; y += 2)
    scaler.writeRowPairUnder(
        c.clipY + y,
        {{&form[size_t(y) * overBytes], &read[size_t(y) * groups]},
         {&form[size_t(y + 1) * overBytes], &read[size_t(y + 1) * groups]},
         {},
         {},
         velt::platform::blocksLeaveAlike(&over[size_t(y) * size_t(g.clipWidth) * 4],
                                          &over[size_t(y + 1) * size_t(g.clipWidth) * 4], g.clipWidth)},
        &samples.luma[size_t(y) * size_t(g.clipWidth)], &samples.luma[size_t(y + 1) * size_t(g.clipWidth)],
        &samples.chroma[size_t(y) / 2 * chromaBytes]);
  return samples;
}

// Alone, and under a picture laid over it.
TEST(Nv12ScalerTest, MatchesBT601OfTheBilinearPictureAndOfACompositionOverItWithinTwoLevels) {
  std::mt19937 random(13);
  for (const Case& c : kCases) {
    const BilinearScaler::Geometry& g = c.geometry;
    SCOPED_TRACE(testing::Message() << g.sourceWidth << "x" << g.sourceHeight << " -> " << g.scaledWidth
                                    << "x" << g.scaledHeight);
    const std::vector<uint8_t> source = randomPixels(c, random);
    velt::testing::onEachVectorPath(
        [&] { EXPECT_LE(worstFromReference(c, source, converted(c, source)), 2); });
    const std::vector<uint8_t> over = overPicture(c, random);
    const auto composed = [&](int x, int y) {
      std::array<double, 3> below = sampled(source, g, g.clipX + x, c.clipY + y);
      const uint8_t* top = &over[(size_t(y) * size_t(g.clipWidth) + size_t(x)) * 4];
      for (size_t channel = 0; channel < 3; ++channel)
        below[channel] = top[channel] + below[channel] * (255 - top[3]) / 255.0;
      return below;
    };
    velt::testing::onEachVectorPath([&] {
      EXPECT_LE(
          worstFromReference(g.clipWidth, c.clipHeight / 2 * 2, composed, convertedUnder(c, source, over)),
          2);
    });
  }
}

// So the comparison above covers every path exactly.
TEST(Nv12ScalerTest, VectorPathWritesThePortableBytes) {
  using velt::platform::VectorPath;
  std::mt19937 random(17);
  for (const Case& c : kCases) {
    const BilinearScaler::Geometry& g = c.geometry;
    SCOPED_TRACE(testing::Message() << g.sourceWidth << "x" << g.sourceHeight << " -> " << g.scaledWidth
                                    << "x" << g.scaledHeight);
    const std::vector<uint8_t> source = randomPixels(c, random);
    const std::vector<uint8_t> over = overPicture(c, random);
    velt::platform::forceVectorPath(VectorPath::portable);
    const Samples portable = converted(c, source);
    const Samples portableUnder = convertedUnder(c, source, over);
    velt::testing::onEachVectorPath([&] {
      const Samples actual = converted(c, source);
      EXPECT_EQ(actual.luma, portable.luma);
      EXPECT_EQ(actual.chroma, portable.chroma);
      const Samples under = convertedUnder(c, source, over);
      EXPECT_EQ(under.luma, portableUnder.luma);
      EXPECT_EQ(under.chroma, portableUnder.chroma);
    });
  }
}

// A camera's kept samples of random bytes: packed 4:2:2 rows, or a 4:2:0 luma plane and its chroma plane,
// with the slack the kernels' loads may read past their last row.
struct KeptSamples {
  std::vector<uint8_t> bytes;
  BilinearScaler::Source source;
};

KeptSamples keptSamples(const BilinearScaler::Geometry& g, CVPixelBuffer::SampleFormat format,
                        std::mt19937& random) {
  const bool packed = format == CVPixelBuffer::SampleFormat::yuy2;
  const int stride = packed ? (g.sourceWidth + 1) / 2 * 4 : g.sourceWidth;
  const int chromaStride = (g.sourceWidth + 1) / 2 * 2;
  const size_t lumaBytes = size_t(stride) * size_t(g.sourceHeight);
  const size_t chromaBytes = packed ? 0 : size_t(chromaStride) * size_t(g.sourceHeight + 1) / 2;
  KeptSamples kept;
  kept.bytes.resize(lumaBytes + chromaBytes + CVPixelBuffer::Samples::kLoadSlack);
  for (uint8_t& byte : kept.bytes) byte = uint8_t(random());
  kept.source = {g,
                 kept.bytes.data(),
                 stride,
                 1,
                 format,
                 packed ? nullptr : kept.bytes.data() + lumaBytes,
                 packed ? 0 : chromaStride};
  return kept;
}

// Where a row's bytes lie depends on the samples' format, not only on the geometry.
TEST(Nv12ScalerTest, SamplesOfAnotherFormatAtTheSameSizeAreDrawnAsByANewScaler) {
  using SampleFormat = CVPixelBuffer::SampleFormat;
  const Case c = {{640, 480, 1280, 960, 0, 1280}, 120, 720};
  std::mt19937 random(23);
  const KeptSamples packed = keptSamples(c.geometry, SampleFormat::yuy2, random);
  const KeptSamples planar = keptSamples(c.geometry, SampleFormat::nv12, random);
  // The samples drawn first, then those drawn again by a new scaler and by the one that drew the first.
  using Order = std::pair<const KeptSamples*, const KeptSamples*>;
  for (const Order& order : {Order{&packed, &planar}, Order{&planar, &packed}})
    velt::testing::onEachVectorPath([&] {
      Nv12Scaler fresh, reused;
      drawn(reused, c, order.first->source);
      const Samples expected = drawn(fresh, c, order.second->source);
      const Samples actual = drawn(reused, c, order.second->source);
      EXPECT_EQ(actual.luma, expected.luma);
      EXPECT_EQ(actual.chroma, expected.chroma);
    });
}

// Address, geometry and row stay the same between the two frames. Apart from the pixels, just the
// last argument of use changes, from 1 to 2.
TEST(Nv12ScalerTest, ANewFrameShowsTheSourcesNewPixels) {
  std::vector<uint8_t> source(640 * 360 * 4, 40);
  std::vector<uint8_t> luma(1280 * 2), chroma(1280);
  const BilinearScaler::Geometry geometry{640, 360, 1280, 720, 0, 1280};
  Nv12Scaler scaler;
  scaler.use({geometry, source.data(), 640 * 4, 1});
  scaler.writeRowPair(300, luma.data(), luma.data() + 1280, chroma.data());
  // 0x28 is 40, the value of each source byte. Interpolating between equal pixels gives the same
  // pixel, so the result can be compared exactly.
  const velt::platform::Nv12Sample before = velt::platform::nv12Sample(0x28282828);
  EXPECT_EQ(luma[400], before.y);

  std::fill(source.begin(), source.end(), 200);
  scaler.use({geometry, source.data(), 640 * 4, 2});
  scaler.writeRowPair(300, luma.data(), luma.data() + 1280, chroma.data());
  const velt::platform::Nv12Sample after = velt::platform::nv12Sample(0xc8c8c8c8);
  // The second frame is checked in the pair's other luma row and in the chroma pair of columns 400
  // and 401.
  EXPECT_EQ(luma[1280 + 400], after.y);
  EXPECT_EQ(chroma[400], after.cb);
  EXPECT_EQ(chroma[401], after.cr);
}

}  // namespace
