// What a real consumer (gst-launch pipewiresrc) receives: whole NV12 frames of the background
// colour, with rising time stamps.
#include <cmath>
#include <regex>

#include "IntegrationSupport.h"

namespace velt::integration {
namespace {

using FrameDeliveryTest = ExtensionTest;

constexpr size_t kWidth = 1280, kHeight = 720;
constexpr size_t kFrameBytes = kWidth * kHeight * 3 / 2;

struct Yuv {
  int y, cb, cr;
};

// BT.601 video range of an 8-bit RGB colour.
Yuv bt601VideoRange(double r, double g, double b) {
  return {int(std::lround(16 + 0.257 * r + 0.504 * g + 0.098 * b)),
          int(std::lround(128 - 0.148 * r - 0.291 * g + 0.439 * b)),
          int(std::lround(128 + 0.439 * r - 0.368 * g - 0.071 * b))};
}

// Every Y, Cb and Cr sample within ±2 of the colour; the first mismatch otherwise.
std::string mismatchIn(const std::string& frame, Yuv expected) {
  const size_t lumaBytes = kWidth * kHeight;
  for (size_t at = 0; at < frame.size(); ++at) {
    const int want = at < lumaBytes ? expected.y : ((at - lumaBytes) % 2 ? expected.cr : expected.cb);
    if (std::abs(int(uint8_t(frame[at])) - want) > 2)
      return "byte " + std::to_string(at) + " is " + std::to_string(uint8_t(frame[at])) + ", expected " +
             std::to_string(want);
  }
  return {};
}

TEST_F(FrameDeliveryTest, ConsumerReceivesWholeNv12FramesOfTheBackground) {
  startExtension();
  const auto frameDir = dir_ / "frames";
  ASSERT_EQ(runShell(frameConsumerCommand(frameDir, 5)), 0) << extension_->log();

  const auto frames = framesIn(frameDir);
  ASSERT_EQ(frames.size(), 5u);
  // The background: RGB 0.04, 0.04, 0.06 in 8 bits.
  const Yuv background =
      bt601VideoRange(std::lround(0.04 * 255), std::lround(0.04 * 255), std::lround(0.06 * 255));
  for (const auto& path : frames) {
    const std::string frame = readFile(path);
    ASSERT_EQ(frame.size(), kFrameBytes) << path;
    EXPECT_EQ(mismatchIn(frame, background), "") << path;
  }
}

// The cadence itself is held exactly on the manual clock (StreamingTest); here the consumer must
// see the stamps we send, each frame later than the one before.
TEST_F(FrameDeliveryTest, TimestampsReachTheConsumerRisingFrameByFrame) {
  startExtension();
  std::string output;
  ASSERT_EQ(runShell("timeout 30 gst-launch-1.0 -v pipewiresrc target-object=velt-camera "
                     "num-buffers=30 ! video/x-raw,format=NV12 ! fakesink silent=false sync=false",
                     &output),
            0);
  const std::regex stamp(R"(pts: (\d+):(\d+):(\d+)\.(\d+))");
  std::vector<int64_t> nanoseconds;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), stamp); it != std::sregex_iterator();
       ++it)
    nanoseconds.push_back(((std::stoll((*it)[1]) * 60 + std::stoll((*it)[2])) * 60 + std::stoll((*it)[3])) *
                              1'000'000'000 +
                          std::stoll((*it)[4]));
  ASSERT_EQ(nanoseconds.size(), 30u) << output.substr(0, 2000);
  for (size_t i = 1; i < nanoseconds.size(); ++i)
    EXPECT_GT(nanoseconds[i], nanoseconds[i - 1]) << "frame " << i;
}

}  // namespace
}  // namespace velt::integration
