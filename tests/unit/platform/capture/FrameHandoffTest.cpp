// The newest-frame slot between a camera's thread and the delivery queue: each frame converted on
// the camera's thread, one delivery waits at most with the newest frame, nothing after close, and
// the pool's memory reused rather than allocated per frame.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "platform-linux/capture/FrameHandoff.h"
#include "platform-linux/testing/ManualPlatform.h"

namespace velt::platform {
namespace {

struct Delivered {
  uint8_t blue;
  uint64_t hostTime;
  uint64_t storageId;
};

class FrameHandoffTest : public ::testing::Test {
 protected:
  // A 2x2 BGRx frame whose blue bytes are `blue`; its memory is gone when this returns.
  void arrive(uint8_t blue, uint64_t hostTime) {
    const std::vector<uint8_t> frame(16, blue);
    handoff->convert({CameraPixelFormat::bgrx, 2, 2, 8}, frame.data(), frame.size(), hostTime);
  }

  testing::ManualPlatform platform;
  std::shared_ptr<DispatchQueue> queue =
      std::make_shared<DispatchQueue>("delivery", DispatchQoS::userInitiated);
  std::vector<Delivered> delivered;
  CVPixelBufferRef kept;  // the last frame delivered, as the capture's user keeps it
  std::shared_ptr<FrameHandoff> handoff = std::make_shared<FrameHandoff>(
      queue,
      [this](CVPixelBufferRef buffer, uint64_t hostTime) {
        delivered.push_back({buffer->plane(0).baseAddress[0], hostTime, buffer->storageId()});
        kept = std::move(buffer);
      },
      "Test Camera");
};

TEST_F(FrameHandoffTest, DeliversOnlyTheNewestOfTheFramesThatWaited) {
  arrive(1, 100);
  arrive(2, 200);
  arrive(3, 300);
  EXPECT_TRUE(delivered.empty());  // delivery is the queue's
  platform.runtime().runUntilIdle();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].blue, 3);
  EXPECT_EQ(delivered[0].hostTime, 300u);

  arrive(4, 400);
  platform.runtime().runUntilIdle();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1].blue, 4);
}

TEST_F(FrameHandoffTest, DeliversNothingAfterClose) {
  arrive(1, 100);
  handoff->close();
  arrive(2, 200);
  platform.runtime().runUntilIdle();
  EXPECT_TRUE(delivered.empty());
}

TEST_F(FrameHandoffTest, LogsAFrameItCannotConvertOnce) {
  const std::vector<uint8_t> shortFrame(3, 0);
  for (int frame = 0; frame < 2; ++frame) {
    handoff->convert({CameraPixelFormat::bgrx, 2, 2, 8}, shortFrame.data(), shortFrame.size(), 1);
    platform.runtime().runUntilIdle();
  }
  EXPECT_TRUE(delivered.empty());
  EXPECT_EQ(platform.log().messages().size(), 1u);
}

TEST_F(FrameHandoffTest, OnceStreamingNoFrameAllocatesMemory) {
  // Frames delivered one by one and frames arriving faster than the queue delivers them: the
  // pool's few buffers go round, each keeping its memory (and so its name).
  for (uint8_t frame = 1; frame <= 60; ++frame) {
    arrive(frame, frame);
    if (frame % 3 == 0) platform.runtime().runUntilIdle();
  }
  std::set<uint64_t> memory;
  for (const Delivered& frame : delivered) memory.insert(frame.storageId);
  EXPECT_EQ(delivered.size(), 20u);
  EXPECT_LE(memory.size(), 3u);
}

}  // namespace
}  // namespace velt::platform
