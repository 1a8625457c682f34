// PNG headers that declare far more pixels than their file holds: refused before memory is taken
// for the pixels, as a host could otherwise make every reload allocate the whole size limit.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform-linux/testing/PngWriter.h"
#include "platform/ImageIO.h"

namespace {

using velt::platform::testing::pngHeaderOnly;

// The kernel's peak resident size of this process, reset to the present; none where the kernel
// offers no reset.
class PeakResidentMemory {
 public:
  bool reset() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
  }
  void markBase() { base_ = peakKiB(); }
  size_t growthSinceResetKiB() const { return peakKiB() - base_; }

 private:
  static size_t peakKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
    return 0;
  }

  size_t base_ = 0;
};

// A header of the given size, then an IDAT chunk holding a valid zlib stream of 64 zero bytes.
std::vector<uint8_t> headerWithTinyData(uint32_t width, uint32_t height) {
  static constexpr uint8_t kIdat[] = {0x00, 0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x78, 0xDA, 0x63, 0x60,
                                      0xA0, 0x0C, 0x00, 0x00, 0x00, 0x40, 0x00, 0x01, 0x89, 0xC9, 0xAF, 0x43};
  std::vector<uint8_t> png = pngHeaderOnly(width, height);
  png.insert(png.end() - 12, std::begin(kIdat), std::end(kIdat));  // before IEND
  return png;
}

TEST(ImageSourceLyingHeaderTest, RefusesWithoutTakingMemoryForTheDeclaredPixels) {
  PeakResidentMemory peak;
  if (!peak.reset()) GTEST_SKIP() << "the kernel cannot reset the peak resident size here";
  constexpr size_t kAllowanceKiB = 16 * 1024;

  // The probe sees an allocation of the size at stake at all.
  peak.markBase();
  {
    std::vector<uint8_t> touched(64 << 20, 1);
    ASSERT_GT(peak.growthSinceResetKiB(), kAllowanceKiB);
  }

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"the largest allowed size, no image data", pngHeaderOnly(8192, 8192)},
      {"the largest allowed size, a few bytes of image data", headerWithTinyData(8192, 8192)},
      {"the widest allowed row", headerWithTinyData(kCGImageSourceMaximumSide, 4096)},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(peak.reset());
    peak.markBase();
    auto source = std::make_shared<const CGImageSource>(c.bytes);
    EXPECT_FALSE(CGImageSourceCreateImageAtIndex(source, 0, nullptr)) << c.name;
    EXPECT_LT(peak.growthSinceResetKiB(), kAllowanceKiB) << c.name;
  }
}

}  // namespace
