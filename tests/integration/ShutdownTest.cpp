// Ending the extension while it is still letting go of the camera.
#include "EndToEndSupport.h"

namespace velt::integration {
namespace {

using ShutdownTest = ExtensionTest;

// A consumer killed and the extension told to end at once: the camera's capture stream is being
// closed on its queue while the process exits. Each round is one chance to meet that race.
TEST_F(ShutdownTest, EndsCleanlyWhileTheLastConsumerIsLeaving) {
  if (IsSkipped() || HasFatalFailure()) return;
  auto camera = startCameraNode(dir_, "Test Camera", 0xffff0000);
  ASSERT_TRUE(waitUntil([] { return sourceNodeListed("Test Camera"); }, 15s))
      << readFile(dir_ / "Test Camera.err");
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    startExtension();
    if (HasFatalFailure()) return;
    const auto frames = dir_ / ("round" + std::to_string(round));
    auto consumer = startLongConsumer(frames, "90");
    ASSERT_TRUE(waitUntil([&] { return newestFrameIndex(frames) >= 0; }, 15s))
        << extension_->log();
    consumer.reset();
    ASSERT_TRUE(extension_->stop()) << "the extension did not end cleanly ("
                                    << extension_->ending() << "); its log:\n"
                                    << extension_->log();
  }
}

}  // namespace
}  // namespace velt::integration
