// The row blend against premultiplied source-over computed exactly.
#include "platform-linux/imaging/SourceOver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "VectorPaths.h"

namespace {

// Tops and bottoms come from a fixed seed, so each run blends the same bytes. The widths sit on
// and around multiples of 8 and 16 pixels, where a vector loop hands over to its tail.
TEST(SourceOverTest, IsExactPremultipliedSourceOverAtEveryWidthAndAlpha) {
  std::mt19937 random(11);
  for (int width : {1, 7, 8, 9, 15, 16, 17, 24, 33, 1280}) {
    SCOPED_TRACE(width);
    std::vector<uint8_t> top(size_t(width) * 4), bottom(top.size());
    for (uint8_t& byte : bottom) byte = uint8_t(random());
    // Premultiplied tops, with alpha 0 and 255 among them, and some colours past their alpha,
    // which must saturate.
    for (int x = 0; x < width; ++x) {
      // Multiples of 3 alternate: x = 0 gives alpha 0, x = 3 gives 255, x = 6 gives 0 again.
      const uint8_t alpha = x % 3 == 0 ? uint8_t(x % 2 ? 255 : 0) : uint8_t(random());
      const int colours = x % 5 == 1 ? 256 : alpha + 1;
      for (int c = 0; c < 3; ++c) top[x * 4 + c] = uint8_t(random() % colours);
      top[x * 4 + 3] = alpha;
    }
    std::vector<uint8_t> expected(top.size());
    for (size_t i = 0; i < top.size(); ++i) {
      // The index rounds down to the pixel's alpha byte: i = 6 reads byte 7.
      const double remaining = (255 - top[i / 4 * 4 + 3]) / 255.0;
      // Top 100 with alpha 128 over bottom 200 gives 100 + round(99.6) = 200. A product over 255
      // never lands on exactly one half, so no tie-breaking rule is involved.
      expected[i] = uint8_t(std::min(255L, top[i] + std::lround(bottom[i] * remaining)));
    }
    velt::testing::onEachVectorPath([&] {
      // A fresh copy for each path, since blending in place overwrites the bottom row.
      std::vector<uint8_t> inPlace = bottom;
      velt::platform::blendSourceOverRow(top.data(), inPlace.data(), inPlace.data(), width);
      EXPECT_EQ(inPlace, expected);
      std::vector<uint8_t> elsewhere(bottom.size());
      velt::platform::blendSourceOverRow(top.data(), bottom.data(), elsewhere.data(), width);
      EXPECT_EQ(elsewhere, expected);
    });
  }
}

}  // namespace
