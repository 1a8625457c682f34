// The newest-frame slot between a camera's thread and the delivery queue: one conversion waits at
// most, it converts the newest frame, and nothing is converted after close.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform-linux/capture/FrameStaging.h"
#include "platform-linux/testing/ManualPlatform.h"

namespace velt::platform {
namespace {

struct Delivered {
  uint8_t blue;
  uint64_t hostTime;
};

class FrameStagingTest : public ::testing::Test {
 protected:
  // A 2x2 BGRx frame whose blue bytes are `blue`.
  void stage(uint8_t blue, uint64_t hostTime) {
    const std::vector<uint8_t> frame(16, blue);
    staging->stage({CameraPixelFormat::bgrx, 2, 2, 8}, frame.data(), frame.size(), hostTime);
  }

  testing::ManualPlatform platform;
  std::shared_ptr<DispatchQueue> queue =
      std::make_shared<DispatchQueue>("delivery", DispatchQoS::userInitiated);
  std::vector<Delivered> delivered;
  std::shared_ptr<FrameStaging> staging = std::make_shared<FrameStaging>(
      queue,
      [this](CVPixelBufferRef buffer, uint64_t hostTime) {
        delivered.push_back({buffer->plane(0).baseAddress[0], hostTime});
      },
      "Test Camera");
};

TEST_F(FrameStagingTest, DeliversOnlyTheNewestOfTheFramesThatWaited) {
  stage(1, 100);
  stage(2, 200);
  stage(3, 300);
  EXPECT_TRUE(delivered.empty());  // nothing on the camera's thread
  platform.runtime().runUntilIdle();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].blue, 3);
  EXPECT_EQ(delivered[0].hostTime, 300u);

  stage(4, 400);
  platform.runtime().runUntilIdle();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1].blue, 4);
}

TEST_F(FrameStagingTest, ConvertsNothingAfterClose) {
  stage(1, 100);
  staging->close();
  stage(2, 200);
  platform.runtime().runUntilIdle();
  EXPECT_TRUE(delivered.empty());
}

TEST_F(FrameStagingTest, LogsAFrameItCannotConvertOnce) {
  const std::vector<uint8_t> shortFrame(3, 0);
  for (int frame = 0; frame < 2; ++frame) {
    staging->stage({CameraPixelFormat::bgrx, 2, 2, 8}, shortFrame.data(), shortFrame.size(), 1);
    platform.runtime().runUntilIdle();
  }
  EXPECT_TRUE(delivered.empty());
  EXPECT_EQ(platform.log().messages().size(), 1u);
}

}  // namespace
}  // namespace velt::platform
