// PNG decoding: the colour types a caption image may use, premultiplied on the way in, and every
// damaged or oversized file refused whole.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>

#include "platform-linux/testing/PngWriter.h"
#include "platform/ImageIO.h"

namespace {

namespace fs = std::filesystem;
using velt::platform::testing::corruptImageData;
using velt::platform::testing::encodePng;
using velt::platform::testing::pngHeaderOnly;
using velt::platform::testing::PngPicture;
using velt::platform::testing::writeFileBytes;

using BGRA = std::array<int, 4>;

// PNG bytes are written to a real file, opened through a file URL and decoded, and the tests check
// either the pixels or that no image came back. Every test has its own temporary directory, made
// by the constructor and removed with its contents by the destructor, even when a fatal assertion
// ends the test early. Within a test decodeFile reuses one file name, so its cases must run one
// after another.
class ImageSourceTest : public ::testing::Test {
 protected:
  ImageSourceTest() {
    // mkdtemp overwrites the six trailing X characters in place, so it needs a mutable string
    // rather than a literal.
    std::string pattern = (fs::temp_directory_path() / "velt-png-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  ~ImageSourceTest() override { fs::remove_all(dir_); }

  CGImageRef decodeFile(const std::vector<uint8_t>& bytes) {
    const fs::path path = dir_ / "image.png";
    writeFileBytes(path, bytes);
    CGImageSourceRef source = CGImageSourceCreateWithURL(NSURL::fileURLWithPath(path), nullptr);
    // The source is passed on unchecked: a null one gives a null image, so refusal at either step
    // looks the same to the caller.
    return CGImageSourceCreateImageAtIndex(source, 0, nullptr);
  }

  fs::path dir_;
};

// A gradient large enough that its compressed stream spans many bytes.
PngPicture gradient(uint32_t width, uint32_t height) {
  // In PNG terms this is colour type 6, RGBA, at 8 bits a channel. The samples below wrap modulo
  // 256 where they outgrow a byte.
  PngPicture picture{width, height, 6, 8};
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      picture.samples.insert(picture.samples.end(),
                             {uint8_t(x * 7), uint8_t(y * 3), uint8_t(x ^ y), uint8_t(255 - x)});
  return picture;
}

TEST_F(ImageSourceTest, DecodesEachColourTypeIntoPremultipliedBGRA) {
  struct Case {
    const char* name;
    PngPicture picture;
    // With alpha 128, red 200 becomes 200 * 128 / 255, about 100. The tRNS list covers two of
    // three palette entries, and the third stays opaque. Packed samples are read from the high
    // bits down, so 0b00010000 at 2 bits holds indexes 0 and then 1.
    std::vector<BGRA> expected;  // B, G, R, A with colour premultiplied by alpha
  } cases[] = {
      {"RGBA", {2, 1, 6, 8, {200, 100, 50, 128, 10, 20, 30, 255}}, {{25, 50, 100, 128}, {30, 20, 10, 255}}},
      {"RGB", {1, 1, 2, 8, {10, 20, 30}}, {{30, 20, 10, 255}}},
      {"palette with tRNS",
       {3, 1, 3, 8, {0, 1, 2}, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, {0, 128}},
       {{0, 0, 0, 0}, {0, 128, 0, 128}, {255, 0, 0, 255}}},
      {"2-bit palette",
       {2, 1, 3, 2, {0b0001'0000}, {{1, 2, 3}, {4, 5, 6}}},
       {{3, 2, 1, 255}, {6, 5, 4, 255}}},
      {"grey", {2, 1, 0, 8, {0, 200}}, {{0, 0, 0, 255}, {200, 200, 200, 255}}},
      {"1-bit grey", {2, 1, 0, 1, {0b1000'0000}}, {{255, 255, 255, 255}, {0, 0, 0, 255}}},
      {"grey+alpha", {1, 1, 4, 8, {200, 128}}, {{100, 100, 100, 128}}},
      {"16-bit RGBA keeps the high byte",
       {1, 1, 6, 16, {0x12, 0xFF, 0x34, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
       {{0xFF, 0x34, 0x12, 255}}},
      {"16-bit grey", {1, 1, 0, 16, {0xAB, 0xCD}}, {{0xAB, 0xAB, 0xAB, 255}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CGImageRef image = decodeFile(encodePng(c.picture));
    // Fatal, because the checks below read through the image.
    ASSERT_TRUE(image);
    ASSERT_EQ(CGImageGetWidth(image), c.picture.width);
    ASSERT_EQ(CGImageGetHeight(image), c.picture.height);
    // Every case is one row high, so i * 4 finds a pixel without a row stride. The tolerance of 1
    // leaves the rounding of the premultiplication open.
    for (size_t i = 0; i < c.expected.size(); ++i)
      for (size_t channel = 0; channel < 4; ++channel)
        EXPECT_NEAR(image->premultipliedBGRA()[i * 4 + channel], c.expected[i][channel], 1)
            << "pixel " << i << " channel " << channel;
  }
}

TEST_F(ImageSourceTest, RefusesDamagedAndOversizedFiles) {
  const std::vector<uint8_t> valid = encodePng(gradient(64, 64));
  // The undamaged file must decode first; otherwise the refusals below could come from the
  // encoder's output rather than from the damage.
  ASSERT_TRUE(decodeFile(valid));
  std::vector<uint8_t> truncated(valid.begin(), valid.begin() + long(valid.size() / 2));
  std::vector<uint8_t> corrupt = valid;
  corruptImageData(corrupt);
  std::vector<uint8_t> badHeaderCrc = valid;
  // Offset 29 follows the 8-byte signature, the chunk's 4-byte length and 4-byte type, and its 13
  // bytes of data. Flipping every bit of a byte guarantees a mismatch.
  badHeaderCrc[29] ^= 0xFF;  // the IHDR chunk's CRC
  const std::string text = "{\"active\": true}";

  // The 4x4 header is well within the size limits, so only its lack of image data can get it
  // refused.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"not a PNG", std::vector<uint8_t>(text.begin(), text.end())},
      {"signature only", std::vector<uint8_t>(valid.begin(), valid.begin() + 8)},
      {"truncated", truncated},
      {"corrupt image data", corrupt},
      {"bad header CRC", badHeaderCrc},
      {"wider than the limit", pngHeaderOnly(kCGImageSourceMaximumSide + 1, 10)},
      {"far wider than the limit", pngHeaderOnly(20000, 10)},
      {"taller than the limit", pngHeaderOnly(10, 20000)},
      {"more pixels than the limit", pngHeaderOnly(9000, 9000)},
      {"header without image data", pngHeaderOnly(4, 4)},
  };
  for (const auto& c : cases) EXPECT_FALSE(decodeFile(c.bytes)) << c.name;
}

TEST_F(ImageSourceTest, OneImageFromAReadableFile) {
  const fs::path path = dir_ / "image.png";
  writeFileBytes(path, encodePng(gradient(4, 4)));
  CGImageSourceRef source = CGImageSourceCreateWithURL(NSURL::fileURLWithPath(path), nullptr);
  ASSERT_TRUE(source);
  EXPECT_TRUE(CGImageSourceCreateImageAtIndex(source, 0, nullptr));
  EXPECT_FALSE(CGImageSourceCreateImageAtIndex(source, 1, nullptr));
  EXPECT_FALSE(CGImageSourceCreateImageAtIndex(nullptr, 0, nullptr));
  EXPECT_FALSE(CGImageSourceCreateWithURL(NSURL::fileURLWithPath(dir_ / "missing.png"), nullptr));
  // A directory exists but cannot be read as a file, so it is refused as early as a missing path.
  EXPECT_FALSE(CGImageSourceCreateWithURL(NSURL::fileURLWithPath(dir_), nullptr));
}

}  // namespace
