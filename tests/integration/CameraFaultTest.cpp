// The real camera leaving the graph mid-stream and coming back under the same name.
#include <signal.h>

#include "EndToEndSupport.h"

namespace velt::integration {
namespace {

using CameraFaultTest = ExtensionWithCameraTest;

// The whole frame, but for a thin border, is the colour.
std::function<std::string(const Nv12Frame&)> filledWith(Yuv colour, int tolerance) {
  return [=](const Nv12Frame& frame) {
    return frame.mismatchIn(4, 4, Nv12Frame::kWidth - 4, Nv12Frame::kHeight - 4, colour, tolerance);
  };
}

TEST_F(CameraFaultTest, CameraRemovedGivesTheBackgroundSoonAndComesBackAtTheNextStart) {
  startWithCamera("Test Camera", 0xffff0000);
  if (IsSkipped() || HasFatalFailure()) return;
  auto consumer = startLongConsumer(dir_ / "first", "90");
  std::string why;
  ASSERT_TRUE(waitForFrame(dir_ / "first", filledWith(bt601VideoRange(255, 0, 0), 10), 15s, &why))
      << why << "\n"
      << extension_->log();

  // Gone without a word (SIGKILL): frames fall back to the background half a second after the
  // camera's last one. Two seconds leave room for a loaded machine, not for a stuck frame.
  camera_.reset();
  EXPECT_TRUE(waitForFrame(dir_ / "first", filledWith(backgroundColour(), 3), 2s, &why)) << why;

  // Back under the same name (a new node, another colour), and taken at the next stream start.
  camera_ = startCameraNode(dir_, "Test Camera", 0xff0000ff);
  ASSERT_TRUE(waitUntil([] { return sourceNodeListed("Test Camera"); }, 15s));
  consumer->signal(SIGINT);
  ASSERT_NE(consumer->waitForExit(10s), -1);
  ASSERT_TRUE(extension_->waitForLog("PipeWire: stream stopped", 1, 10s)) << extension_->log();
  consumer = startLongConsumer(dir_ / "second", "90");
  EXPECT_TRUE(waitForFrame(dir_ / "second", filledWith(bt601VideoRange(0, 0, 255), 10), 15s, &why))
      << why << "\n"
      << extension_->log();
  consumer.reset();
}

}  // namespace
}  // namespace velt::integration
