// A V4L2-only application reaches the camera through pw-v4l2 as README.md tells users to: the
// node's serial from `pw-cli info velt-camera` in PIPEWIRE_V4L2_TARGET, then V4L2 clients
// (GStreamer's v4l2src), one after another, receive the camera's frames with the host's caption in
// them, and a PipeWire consumer still does after them.
#include <unistd.h>

#include <cstdlib>

#include "IntegrationSupport.h"

namespace velt::integration {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 3 / 2;

// scripts/example-host's caption is 100 rows high along the bottom edge, with an opaque white
// stripe in its rows 40-59 from x 128 to 1151; white is 235 in video-range luma.
bool hasExampleCaptionStripe(const std::string& frame) {
  if (frame.size() != kFrameBytes) return false;
  for (int y = kHeight - 100 + 42; y < kHeight - 100 + 58; ++y)
    for (int x = 136; x < 1144; ++x)
      if (uint8_t(frame[size_t(y) * kWidth + x]) < 225) return false;
  return true;
}

// What README.md gives users to find the node's serial.
std::string cameraSerial() {
  std::string serial;
  runShell(R"sh(pw-cli info velt-camera | sed -n 's/.*object\.serial = "\([0-9]*\)".*/\1/p')sh", &serial);
  while (!serial.empty() && serial.back() == '\n') serial.pop_back();
  return serial;
}

}  // namespace

class V4l2ClientTest : public ExtensionTest {
 protected:
  void SetUp() override {
    ExtensionTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const char* ci = std::getenv("CI");
    std::string why;
    if (runShell("command -v pw-v4l2 >/dev/null") != 0)
      why = "pw-v4l2 is missing (package pipewire-v4l2)";
    else if (!std::filesystem::exists("/dev/video0") && geteuid() != 0)
      why = "no /dev/video0, and creating one in a private mount namespace needs root";
    if (why.empty()) return;
    if (ci && std::string(ci) == "true") FAIL() << why;
    GTEST_SKIP() << why;
  }

  // pw-v4l2 stands in for the opening of /dev/videoN, but clients check that the node exists
  // first; on a machine without one, a node is made in an overlay of /dev that only this client
  // sees.
  std::string withVideoDeviceNode(const std::string& command) {
    if (std::filesystem::exists("/dev/video0")) return command;
    const auto overlay = dir_ / "dev-overlay";
    std::filesystem::create_directories(overlay / "upper");
    std::filesystem::create_directories(overlay / "work");
    return "unshare --mount --propagation private sh -c 'mount -t overlay overlay -o "
           "lowerdir=/dev,upperdir=" +
           (overlay / "upper").string() + ",workdir=" + (overlay / "work").string() +
           " /dev && { [ -e /dev/video0 ] || mknod /dev/video0 c 81 0; } && " + command + "'";
  }
};

TEST_F(V4l2ClientTest, ThroughPwV4l2WithTheSerialAsTargetClientsInTurnGetTheCameraWithItsCaption) {
  startExtension();
  const std::string serial = cameraSerial();
  ASSERT_FALSE(serial.empty()) << "pw-cli info velt-camera shows no object.serial";
  ASSERT_EQ(runShell("XDG_DATA_HOME=" + (dir_ / "data").string() +
                     " " VELT_SOURCE_DIR "/scripts/example-host >/dev/null"),
            0);

  const auto clientLog = dir_ / "v4l2-client.log";
  const std::string client =
      withVideoDeviceNode("PIPEWIRE_V4L2_TARGET=" + serial +
                          " timeout 10 pw-v4l2 gst-launch-1.0 -q v4l2src device=/dev/video0 num-buffers=5"
                          " ! video/x-raw,format=NV12,width=1280,height=720 ! multifilesink location=" +
                          (dir_ / "v4l2-%02d.nv12").string());
  std::string lastFrame;
  const auto clientGetsCaption = [&] {
    for (int i = 0; i < 5; ++i) std::filesystem::remove(dir_ / ("v4l2-0" + std::to_string(i) + ".nv12"));
    if (runShell(client + " >/dev/null 2>" + clientLog.string()) != 0) return false;
    lastFrame = readFile(dir_ / "v4l2-04.nv12");
    return hasExampleCaptionStripe(lastFrame);
  };
  // The caption shows from the first frame after the notification; until then, frames without it.
  ASSERT_TRUE(waitUntil(clientGetsCaption, 15s))
      << "no V4L2 client got the caption; the last frame was " << lastFrame.size() << " bytes (a frame is "
      << kFrameBytes << "); the client: " << client << "\n"
      << readFile(clientLog);
  // The V4L2 emulation holds on to buffers it was sent; the camera must go on serving the next
  // clients, V4L2 and PipeWire alike.
  for (int next = 1; next <= 2; ++next)
    EXPECT_TRUE(clientGetsCaption()) << "V4L2 client " << next + 1 << " got no captioned frame:\n"
                                     << readFile(clientLog) << "\nthe extension's log:\n"
                                     << extension_->log();
  const auto pipewireFrames = dir_ / "pipewire-frames";
  ASSERT_EQ(runShell(frameConsumerCommand(pipewireFrames, 1)), 0)
      << "a PipeWire consumer after the V4L2 clients gets no frame; the extension's log:\n"
      << extension_->log();
  const auto frames = framesIn(pipewireFrames);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(hasExampleCaptionStripe(readFile(frames[0])));
}

}  // namespace velt::integration
