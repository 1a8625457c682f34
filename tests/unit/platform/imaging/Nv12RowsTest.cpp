// Row pairs into '420v' samples against BT.601 video range computed in floating point.
#include "platform-linux/imaging/Nv12Rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "VectorPaths.h"
#include "support/Nv12.h"

namespace {

// Feeds seeded random rows to three kernels: one turning BGRA row pairs into 4:2:0, one splitting
// packed 4:2:2 rows, and one copying or range-mapping single plane rows. Inputs are drawn before
// the vector paths are run through, so every path works on the same bytes. The results are held
// against floating-point BT.601, the portable path's bytes, or the source samples themselves. The
// choice of vector path is state shared by the whole process, so a test that needs a certain path
// has to force it first.
TEST(Nv12RowsTest, EverySampleIsWithinTwoLevelsOfBT601VideoRange) {
  std::mt19937 random(5);
  for (int width : {1, 2, 3, 31, 32, 33, 63, 64, 65, 1280, 1281}) {
    SCOPED_TRACE(width);
    std::vector<uint8_t> upper(size_t(width) * 4), lower(upper.size());
    for (uint8_t& byte : upper) byte = uint8_t(random());
    for (uint8_t& byte : lower) byte = uint8_t(random());
    const int chromaWidth = (width + 1) / 2;
    for (bool lastOddRow : {false, true}) {
      SCOPED_TRACE(lastOddRow ? "one row" : "two rows");
      // With one row left, the upper row stands in as its own lower neighbour, so chroma counts it
      // twice, while the null lower luma pointer below stands for the row that isn't there.
      const std::vector<uint8_t>& below = lastOddRow ? upper : lower;
      velt::testing::onEachVectorPath([&] {
        std::vector<uint8_t> lumaUpper(width), lumaLower(width, 7), chroma(size_t(chromaWidth) * 2);
        velt::platform::writeNv12RowPair(upper.data(), below.data(), lumaUpper.data(),
                                         lastOddRow ? nullptr : lumaLower.data(), chroma.data(), width);
        int worst = 0;
        for (int x = 0; x < width; ++x) {
          const uint8_t* p = &upper[size_t(x) * 4];
          // Pixels lie in memory as B, G, R, A and the reference takes red first, hence the
          // indices 2, 1, 0.
          worst =
              std::max(worst, std::abs(lumaUpper[x] - velt::testing::bt601VideoRange(p[2], p[1], p[0]).y));
          const uint8_t* q = &below[size_t(x) * 4];
          if (!lastOddRow)
            worst =
                std::max(worst, std::abs(lumaLower[x] - velt::testing::bt601VideoRange(q[2], q[1], q[0]).y));
          else
            EXPECT_EQ(lumaLower[x], 7);
        }
        for (int c = 0; c < chromaWidth; ++c) {
          // A last odd column is paired with itself: at width 3, block 1 has left 2 and right
          // min(3, 2) = 2.
          const int left = c * 2, right = std::min(c * 2 + 1, width - 1);
          double sums[3] = {};
          for (int channel = 0; channel < 3; ++channel)
            sums[channel] = (upper[left * 4 + channel] + upper[right * 4 + channel] +
                             below[left * 4 + channel] + below[right * 4 + channel]) /
                            4.0;
          // Averaging the colours before converting is as good as averaging chroma, because BT.601
          // is affine.
          const auto expected = velt::testing::bt601VideoRange(sums[2], sums[1], sums[0]);
          worst = std::max(worst, std::abs(chroma[c * 2] - expected.cb));
          worst = std::max(worst, std::abs(chroma[c * 2 + 1] - expected.cr));
        }
        EXPECT_LE(worst, 2);
      });
    }
  }
}

// Each vector path must give the portable path's bytes, so the checks against floating point cover
// them all: every width around their 32- and 64-pixel steps, rows at any byte offset, extremes among the
// pixels.
TEST(Nv12RowsTest, VectorPathWritesThePortableBytes) {
  using velt::platform::VectorPath;
  // Dropping any forced path first lets the next line see the path chosen without forcing.
  velt::platform::forceVectorPath(std::nullopt);
  if (velt::platform::vectorPath() == VectorPath::portable) GTEST_SKIP() << "no vector path";
  std::mt19937 random(9);
  for (int width : {1, 2, 31, 32, 33, 63, 64, 65, 95, 96, 97, 127, 128, 129, 1279, 1280, 1281}) {
    for (int offset : {0, 1, 4, 7}) {
      SCOPED_TRACE(testing::Message() << width << " wide at offset " << offset);
      std::vector<uint8_t> upper(size_t(width) * 4 + offset), lower(upper.size());
      for (size_t i = 0; i < upper.size(); ++i) {
        // Runs of 64 bytes, 16 pixels, are extreme and the next two runs random. Bytes 0 to 63 put
        // 255 over 0, since 0 / 128 is even; bytes 192 to 255 put 255 over 255, since 192 / 128 is
        // 1.
        const bool extreme = i / 64 % 3 == 0;
        upper[i] = extreme ? 255 : uint8_t(random());
        lower[i] = extreme ? uint8_t(i / 128 % 2 * 255) : uint8_t(random());
      }
      for (bool lastOddRow : {false, true}) {
        SCOPED_TRACE(lastOddRow ? "one row" : "two rows");
        const uint8_t* below = (lastOddRow ? upper : lower).data() + offset;
        auto written = [&] {
          // One buffer holds the offset, both luma rows and the chroma row, with no slack at its
          // end: width 3 at offset 1 takes 6 + 4 + 1 = 11 bytes. Comparing it whole also shows
          // stray writes into the offset or a lower luma row that should still hold 3.
          std::vector<uint8_t> out(size_t(width) * 2 + size_t(width + 1) / 2 * 2 + offset, 3);
          uint8_t* lumaUpper = out.data() + offset;
          uint8_t* lumaLower = lastOddRow ? nullptr : lumaUpper + width;
          velt::platform::writeNv12RowPair(upper.data() + offset, below, lumaUpper, lumaLower,
                                           lumaUpper + 2 * width, width);
          return out;
        };
        velt::platform::forceVectorPath(VectorPath::portable);
        // Taken before the loop over paths, which changes the path that later calls use.
        const std::vector<uint8_t> portable = written();
        velt::testing::onEachVectorPath([&] { EXPECT_EQ(written(), portable); });
      }
    }
  }
}

// A row split: each pixel's luma is its own sample, and each pair's chroma comes once (a last odd pixel
// has a pair of its own); whole vectors and their ends alike.
TEST(Nv12RowsTest, Yuy2RowsSplitIntoLumaAndAPairsChroma) {
  std::mt19937 random(23);
  for (const int width : {1, 15, 16, 33, 641}) {
    std::vector<uint8_t> yuy2(size_t(width + 1) / 2 * 4 + 64);
    for (uint8_t& byte : yuy2) byte = uint8_t(random());
    velt::testing::onEachVectorPath([&] {
      // An odd width still needs a full chroma pair, 16 bytes for 15 pixels; the spare 64 bytes
      // cover it.
      std::vector<uint8_t> luma(size_t(width) + 64), chroma(size_t(width) + 64);
      velt::platform::splitYuy2Row(yuy2.data(), nullptr, luma.data(), chroma.data(), width);
      for (int x = 0; x < width; ++x) {
        // Pixel 5 belongs to the pair at byte 8: its luma is pair[2], and its chroma goes to
        // output bytes 4 and 5.
        const uint8_t* pair = &yuy2[size_t(x / 2) * 4];
        ASSERT_EQ(luma[size_t(x)], pair[x % 2 * 2]) << "width " << width << ", pixel " << x;
        ASSERT_EQ(chroma[size_t(x / 2 * 2)], pair[1]) << "width " << width << ", pixel " << x;
        ASSERT_EQ(chroma[size_t(x / 2 * 2 + 1)], pair[3]) << "width " << width << ", pixel " << x;
      }
    });
  }
}

// 4:2:0 rows kept, or written straight into a frame: copied, or full-range samples within half a level of
// their video-range values.
TEST(Nv12RowsTest, Nv12PlaneRowsComeInVideoRange) {
  using velt::platform::Into;
  using velt::platform::Nv12Plane;
  std::mt19937 random(29);
  // Left unrounded, so the 0.5 tolerance below demands the nearest level. Full-range luma 0 and
  // 255 map to 16 and 235; chroma 128 stays put and 255 gives about 239.56.
  const auto video = [](uint8_t sample, bool fullRange, Nv12Plane plane) {
    if (!fullRange) return double(sample);
    return plane == Nv12Plane::luma ? 16 + sample * 219.0 / 255 : 128 + (sample - 128) * 224.0 / 255;
  };
  // The output array below has 704 bytes, 641 rounded up to a multiple of 64, so a longer row
  // added here needs a larger array.
  for (const int bytes : {1, 15, 16, 33, 641}) {
    std::vector<uint8_t> samples(size_t(bytes) + 64);
    for (uint8_t& byte : samples) byte = uint8_t(random());
    // With a single byte both writes hit index 0 and 255 remains.
    samples[0] = 0, samples[1 % bytes] = 255;  // the range's ends
    for (const Nv12Plane plane : {Nv12Plane::luma, Nv12Plane::chroma})
      for (const bool fullRange : {false, true})
        for (const Into into : {Into::keptRow, Into::frame}) {
          SCOPED_TRACE(testing::Message()
                       << bytes << " bytes" << (plane == Nv12Plane::luma ? ", luma" : ", chroma")
                       << (fullRange ? ", full range" : ", video range")
                       << (into == Into::frame ? ", into a frame" : ", kept"));
          velt::testing::onEachVectorPath([&] {
            // Aligned as a frame's rows are, so that a frame's rows take its streaming stores.
            alignas(64) uint8_t out[704];
            velt::platform::writeNv12PlaneRow(samples.data(), out, bytes, plane, fullRange, into);
            for (int x = 0; x < bytes; ++x)
              ASSERT_LE(std::abs(out[x] - video(samples[size_t(x)], fullRange, plane)), 0.5) << "byte " << x;
          });
        }
  }
}

}  // namespace
