// Camera frames to BGRA: each format's colours against an independent BT.601 reference, and the
// frames a converter must refuse rather than read past.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform-linux/capture/FrameConversion.h"
#include "platform-linux/testing/FakeCameras.h"
#include "platform-linux/testing/JpegWriter.h"

namespace velt::platform {
namespace {

// Drives one FrameConverter per test through tables of cases and checks either the pixels it
// writes or its refusal. For raw formats a solid frame is laid out byte by byte, converted, and
// compared with a colour from separate floating-point arithmetic or from the table. MJPEG cases
// encode a colour and expect it back. Where a format has a kept-sample form, the same input is
// converted a second time into such a buffer and must meet the same expectation. Single-colour
// frames let one expected value cover the whole picture, padding and odd edges included.
struct Rgb {
  int red, green, blue;
};

// Rounds before clamping, since saturated colours land slightly outside the byte range. Red as Y
// 81, U 90, V 240 gives about 254.4, -0.5 and -1.0, which become 254, 0 and 0.
int clamp255(double value) { return std::clamp(int(std::lround(value)), 0, 255); }

// BT.601 video range, the matrix webcams' raw YUV uses.
Rgb fromVideoRangeYuv(int y, int u, int v) {
  // Video range puts black at 16 and white at 235, so Y 16 gives 0 and Y 235 gives 1.164 * 219 =
  // 254.9, rounded to 255.
  const double luma = 1.164 * (y - 16);
  return {clamp255(luma + 1.596 * (v - 128)), clamp255(luma - 0.813 * (v - 128) - 0.391 * (u - 128)),
          clamp255(luma + 2.018 * (u - 128))};
}

// A frame of one colour in the camera's layout, rows padded to `stride`.
std::vector<uint8_t> solidFrame(const CameraFrameLayout& layout, int y, int u, int v,
                                const uint8_t (&rgbx)[4]) {
  // Chroma rows round up, so a frame 5 rows high has 3 and its last one serves a single luma row.
  const size_t h = layout.height, chromaRows = (h + 1) / 2, stride = layout.stride;
  // The 0x55 filler stays in the row padding, so a converter that took padding for pixels would
  // produce a visibly different colour.
  std::vector<uint8_t> frame(layout.minimumSize(), 0x55);
  switch (layout.format) {
    case CameraPixelFormat::yuy2:
      for (size_t row = 0; row < h; ++row)
        for (size_t x = 0; x + 1 < size_t(layout.width) + 1; x += 2) {
          // Four bytes hold two pixels: a Y for each, with U and V shared. A width of 6 takes
          // three such groups, at x 0, 2 and 4.
          uint8_t* at = &frame[row * stride + x * 2];
          at[0] = uint8_t(y), at[1] = uint8_t(u), at[2] = uint8_t(y), at[3] = uint8_t(v);
        }
      break;
    case CameraPixelFormat::nv12:
      for (size_t row = 0; row < h; ++row) std::fill_n(&frame[row * stride], layout.width, y);
      // The interleaved chroma plane follows all h luma rows and uses the same stride. A width of
      // 5 needs three U, V pairs, so the stride must be at least 6 bytes.
      for (size_t row = 0; row < chromaRows; ++row)
        for (size_t x = 0; x < (layout.width + 1) / 2; ++x) {
          frame[stride * h + row * stride + x * 2] = uint8_t(u);
          frame[stride * h + row * stride + x * 2 + 1] = uint8_t(v);
        }
      break;
    case CameraPixelFormat::i420: {
      for (size_t row = 0; row < h; ++row) std::fill_n(&frame[row * stride], layout.width, y);
      // U and V are separate planes with half the luma stride, V directly after U. For width 7
      // each chroma row fills 4 bytes, so the luma stride must be at least 8 or the rows would
      // overlap.
      const size_t chromaStride = stride / 2, uAt = stride * h, vAt = uAt + chromaStride * chromaRows;
      for (size_t row = 0; row < chromaRows; ++row) {
        std::fill_n(&frame[uAt + row * chromaStride], (layout.width + 1) / 2, u);
        std::fill_n(&frame[vAt + row * chromaStride], (layout.width + 1) / 2, v);
      }
      break;
    }
    default:
      // The four-byte RGB formats take the case's bytes unchanged, already in camera order; y, u
      // and v are ignored.
      for (size_t row = 0; row < h; ++row)
        for (size_t x = 0; x < layout.width; ++x) std::copy(rgbx, rgbx + 4, &frame[row * stride + x * 4]);
  }
  return frame;
}

CVPixelBufferRef bgraBuffer(uint32_t width, uint32_t height) {
  CVPixelBufferRef buffer;
  // An EXPECT is used because a fatal ASSERT can't return from a function that returns a value.
  EXPECT_EQ(CVPixelBufferCreate(width, height, kCVPixelFormatType_32BGRA, nullptr, &buffer),
            kCVReturnSuccess);
  return buffer;
}

// Every pixel is within `tolerance` of the colour and opaque.
void expectSolid(const CVPixelBuffer& buffer, Rgb expected, int tolerance, const std::string& what) {
  const auto& plane = buffer.plane(0);
  // Only the largest channel difference and one opacity flag are kept, so a bad frame reports at
  // most two failures rather than one per pixel.
  int worst = 0;
  bool opaque = true;
  for (size_t row = 0; row < plane.height; ++row)
    for (size_t x = 0; x < plane.width; ++x) {
      const uint8_t* bgra = plane.baseAddress + row * plane.bytesPerRow + x * 4;
      worst = std::max({worst, std::abs(bgra[2] - expected.red), std::abs(bgra[1] - expected.green),
                        std::abs(bgra[0] - expected.blue)});
      opaque = opaque && bgra[3] == 0xff;
    }
  EXPECT_LE(worst, tolerance) << what;
  EXPECT_TRUE(opaque) << what;
}

TEST(FrameConversionTest, ConvertsEachCameraFormatToItsColours) {
  struct Case {
    CameraPixelFormat format;
    uint32_t width, height, padding;
    int y, u, v;             // for the YUV formats
    // The fourth byte varies (0, 7, 1) and must not reach the output, whose alpha has to be 0xff.
    uint8_t camera[4];       // for the RGB formats, in the camera's byte order
    // Its presence also selects exact comparison: RGB input is only reordered, while YUV input is
    // allowed 3 levels.
    std::optional<Rgb> rgb;  // for the RGB formats
  } cases[] = {
      {CameraPixelFormat::yuy2, 640, 480, 0, 81, 90, 240, {}, {}},   // red
      {CameraPixelFormat::yuy2, 6, 3, 8, 235, 128, 128, {}, {}},     // white, padded rows
      {CameraPixelFormat::nv12, 640, 480, 0, 145, 54, 34, {}, {}},   // green
      {CameraPixelFormat::nv12, 5, 3, 3, 41, 240, 110, {}, {}},      // blue, odd size
      {CameraPixelFormat::i420, 640, 480, 0, 16, 128, 128, {}, {}},  // black
      {CameraPixelFormat::i420, 7, 5, 2, 126, 128, 128, {}, {}},     // grey, odd size
      {CameraPixelFormat::bgrx, 4, 2, 0, 0, 0, 0, {10, 20, 30, 0}, Rgb{30, 20, 10}},
      {CameraPixelFormat::bgra, 4, 2, 8, 0, 0, 0, {10, 20, 30, 7}, Rgb{30, 20, 10}},
      {CameraPixelFormat::rgbx, 4, 2, 0, 0, 0, 0, {10, 20, 30, 0}, Rgb{10, 20, 30}},
      {CameraPixelFormat::rgba, 3, 3, 4, 0, 0, 0, {200, 100, 0, 1}, Rgb{200, 100, 0}},
  };
  // Shared by all cases, so anything it retained from one format or size would show up in the
  // next.
  FrameConverter converter;
  for (const auto& c : cases) {
    CameraFrameLayout layout{c.format, c.width, c.height, 0};
    layout.stride = CameraFrameLayout::packedStride(c.format, c.width) + c.padding;
    auto frame = solidFrame(layout, c.y, c.u, c.v, c.camera);
    const std::string what =
        std::string(name(c.format)) + " " + std::to_string(c.width) + "x" + std::to_string(c.height);
    for (const bool samples : {false, true}) {
      const CVPixelBuffer::SampleFormat kept = keptSampleFormat(c.format);
      // A format without a kept-sample form is checked through the BGRA buffer alone.
      if (samples && kept == CVPixelBuffer::SampleFormat::none) continue;
      auto buffer =
          samples ? testing::keptSamplesBuffer(c.width, c.height, kept) : bgraBuffer(c.width, c.height);
      ASSERT_TRUE(converter.convert(layout, frame.data(), frame.size(), *buffer)) << what;
      // libyuv's fixed-point YUV rows round differently from the float reference by a level or two.
      expectSolid(*buffer, c.rgb ? *c.rgb : fromVideoRangeYuv(c.y, c.u, c.v), c.rgb ? 0 : 3,
                  what + (samples ? ", its samples kept" : ""));
    }
  }
}

// JFIF is full range: read as video range, grey 128 would come out 130 and dark colours darker.
TEST(FrameConversionTest, DecodesMjpegFramesInFullRange) {
  // Grey misread as 130 would still be within the tolerance of 2, so the coloured cases are the
  // ones that expose a wrong range. Red 30 in the first case would fall to about 17.
  struct Case {
    uint32_t width, height;
    Rgb colour;
  } cases[] = {
      {640, 480, {30, 60, 90}},
      {64, 48, {128, 128, 128}},
      {1280, 720, {200, 30, 120}},
      {34, 18, {250, 250, 10}},  // not a multiple of the 16-pixel block
  };
  FrameConverter converter;
  for (const auto& c : cases) {
    auto jpeg = testing::encodeSolidJpeg(c.width, c.height, uint8_t(c.colour.red), uint8_t(c.colour.green),
                                         uint8_t(c.colour.blue));
    ASSERT_FALSE(jpeg.empty());
    for (const bool samples : {false, true}) {
      auto buffer =
          samples ? testing::keptSamplesBuffer(c.width, c.height, CVPixelBuffer::SampleFormat::nv12FullRange)
                  : bgraBuffer(c.width, c.height);
      // Compressed data has no rows, so the stride is 0 and the byte count alone bounds the input.
      const CameraFrameLayout layout{CameraPixelFormat::mjpg, c.width, c.height, 0};
      ASSERT_TRUE(converter.convert(layout, jpeg.data(), jpeg.size(), *buffer));
      expectSolid(*buffer, c.colour, 2,
                  "MJPG " + std::to_string(c.width) + (samples ? ", its samples kept" : ""));
    }
  }
}

TEST(FrameConversionTest, RefusesFramesItWouldReadPastOrCannotDecode) {
  auto jpeg = testing::encodeSolidJpeg(64, 48, 1, 2, 3);
  const std::vector<uint8_t> junk(4096, 0x42);
  // Large enough for every raw case. The short ones understate `size` instead of shrinking the
  // memory, so the converter must judge by the size it is given.
  const std::vector<uint8_t> big(640 * 480 * 4, 0);
  // Each case breaks one condition. YUY2 needs 1280 * 480 bytes and gets 479 rows; I420 at 5/4 of
  // the luma size has Y and U but no V. The BGRx stride of 2000 is below the 2560 bytes of a row,
  // although the data is long enough for 480 such rows.
  struct Case {
    const char* what;
    CameraFrameLayout layout;
    const uint8_t* data;
    size_t size;
    uint32_t bufferWidth, bufferHeight;
  } cases[] = {
      {"YUY2 one row short", {CameraPixelFormat::yuy2, 640, 480, 1280}, big.data(), 1280 * 479, 640, 480},
      {"NV12 without its chroma", {CameraPixelFormat::nv12, 640, 480, 640}, big.data(), 640 * 480, 640, 480},
      {"I420 without its V plane",
       {CameraPixelFormat::i420, 640, 480, 640},
       big.data(),
       640 * 480 * 5 / 4,
       640,
       480},
      {"BGRx stride below a row",
       {CameraPixelFormat::bgrx, 640, 480, 2000},
       big.data(),
       big.size(),
       640,
       480},
      {"buffer of another size", {CameraPixelFormat::bgrx, 640, 480, 2560}, big.data(), big.size(), 320, 240},
      {"empty frame", {CameraPixelFormat::yuy2, 0, 0, 0}, big.data(), big.size(), 1, 1},
      {"MJPG truncated", {CameraPixelFormat::mjpg, 64, 48, 0}, jpeg.data(), jpeg.size() / 2, 64, 48},
      {"MJPG of junk", {CameraPixelFormat::mjpg, 64, 48, 0}, junk.data(), junk.size(), 64, 48},
      {"MJPG of another size", {CameraPixelFormat::mjpg, 128, 96, 0}, jpeg.data(), jpeg.size(), 128, 96},
  };
  FrameConverter converter;
  for (const auto& c : cases) {
    // Sized from the case rather than the layout, so that a mismatch between frame and buffer can
    // be tested.
    auto buffer = bgraBuffer(c.bufferWidth, c.bufferHeight);
    EXPECT_FALSE(converter.convert(c.layout, c.data, c.size, *buffer)) << c.what;
    const CVPixelBuffer::SampleFormat kept = keptSampleFormat(c.layout.format);
    if (kept == CVPixelBuffer::SampleFormat::none) continue;
    auto keeping = testing::keptSamplesBuffer(c.bufferWidth, c.bufferHeight, kept);
    // The kept-sample destination must refuse the same input, so a new check has to hold for both
    // kinds of buffer.
    EXPECT_FALSE(converter.convert(c.layout, c.data, c.size, *keeping)) << c.what << ", its samples kept";
  }
}

}  // namespace
}  // namespace velt::platform
