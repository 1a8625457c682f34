// Ending the extension while it is busy: every thread is joined before the graph is freed, so it
// ends with status 0 and, on the sanitized builds, without a report. Each round is one more
// chance to end it with a queue, the capture loop or the bus thread in the middle of their work.
#include "EndToEndSupport.h"

namespace velt::integration {
namespace {

class ShutdownTest : public CaptionTest {
 protected:
  static constexpr int kRounds = 10;

  void startCamera() {
    camera_ = startCameraNode(dir_, "Test Camera", 0xffff0000);
    ASSERT_TRUE(waitUntil([] { return sourceNodeListed("Test Camera"); }, 15s))
        << readFile(dir_ / "Test Camera.err");
  }

  // A fresh extension and a consumer that has received more than `frames` frames from it.
  std::unique_ptr<ChildProcess> startStreaming(int round, long frames) {
    startExtension();
    if (HasFatalFailure()) return nullptr;
    const auto frameDir = dir_ / ("round" + std::to_string(round));
    auto consumer = startLongConsumer(frameDir, "90");
    EXPECT_TRUE(waitUntil([&] { return newestFrameIndex(frameDir) >= frames; }, 15s)) << extension_->log();
    return consumer;
  }

  void expectCleanEnd() {
    EXPECT_TRUE(extension_->stop()) << "the extension did not end cleanly (" << extension_->ending()
                                    << "); its log:\n"
                                    << extension_->log();
  }

  std::unique_ptr<ChildProcess> camera_;
};

// A consumer killed and the extension told to end at once: the camera's capture stream is being
// closed on its queue while the process exits.
TEST_F(ShutdownTest, EndsCleanlyWhileTheLastConsumerIsLeaving) {
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_NO_FATAL_FAILURE(startCamera());
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    SCOPED_TRACE(round);
    auto consumer = startStreaming(round, 0);
    consumer.reset();
    expectCleanEnd();
  }
}

// Ended in the middle of a call, with the camera, a caption and a consumer all running: the last
// reference to the device may be let go by whichever queue holds it while the process exits.
TEST_F(ShutdownTest, EndsCleanlyWithCameraCaptionAndConsumerRunning) {
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_NO_FATAL_FAILURE(startCamera());
  writeCaption(imageFile(), 1280, 100, {30, 200, 30});
  writeState(stateFile(), activeCaptionState(epochSeconds()));
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    SCOPED_TRACE(round);
    auto consumer = startStreaming(round, 5);
    expectCleanEnd();
  }
}

}  // namespace
}  // namespace velt::integration
