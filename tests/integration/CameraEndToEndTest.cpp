// The real camera behind the virtual one, end to end: GStreamer camera nodes in the graph, the
// extension choosing and capturing one, and what a real consumer of velt-camera then receives.
#include <signal.h>

#include <fstream>

#include "EndToEndSupport.h"

namespace velt::integration {
namespace {

constexpr uint32_t kRedArgb = 0xffff0000, kGreenArgb = 0xff00ff00, kBlueArgb = 0xff0000ff;
const Yuv kRed = bt601VideoRange(255, 0, 0);
const Yuv kBlue = bt601VideoRange(0, 0, 255);
// Through the camera's YUY2, BGRA and the renderer's NV12: a few levels off at most.
constexpr int kCameraTolerance = 10;
constexpr int kBackgroundTolerance = 3;
// The outermost pixels may blend with what lies outside the scaled picture.
constexpr int kBorder = 4;

constexpr const char* kStopped = "PipeWire: stream stopped";

// The whole frame, all but a thin border, is the colour: a 640x480 picture scaled to cover
// 1280x720 and centred fills it edge to edge.
std::function<std::string(const Nv12Frame&)> filledWith(Yuv colour, int tolerance) {
  return [=](const Nv12Frame& frame) {
    return frame.mismatchIn(kBorder, kBorder, Nv12Frame::kWidth - kBorder, Nv12Frame::kHeight - kBorder,
                            colour, tolerance);
  };
}

bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidField, name, state;
  return stat >> pidField >> name >> state && state != "Z";
}

class CameraEndToEndTest : public ExtensionTest {
 protected:
  void TearDown() override {
    // Consumers first, as closing applications; then the extension; the cameras last.
    for (auto& consumer : consumers_) consumer.reset();
    ExtensionTest::TearDown();
    cameras_.clear();
  }

  // Starts a camera node and waits until the graph lists it, so that cameras started one after
  // another are listed in that order.
  void startCamera(const std::string& description, uint32_t argb,
                   const std::vector<std::string>& extraProperties = {}) {
    cameras_.push_back(startCameraNode(dir_, description, argb, extraProperties));
    ASSERT_TRUE(waitUntil([&] { return sourceNodeListed(description); }, 15s))
        << description << " never appeared: " << readFile(dir_ / (description + ".err"));
  }

  // A consumer of velt-camera that runs until stopped, writing into its own directory.
  std::filesystem::path startConsumer(const std::string& name) {
    const auto frameDir = dir_ / name;
    consumers_.push_back(startLongConsumer(frameDir, "90"));
    return frameDir;
  }

  // Ends a consumer as a closing application does, and waits for the stream to notice.
  void stopConsumer(size_t index) {
    consumers_[index]->signal(SIGINT);
    ASSERT_NE(consumers_[index]->waitForExit(10s), -1) << "consumer " << index << " did not end";
    consumers_[index].reset();
  }

  void expectFrame(const std::filesystem::path& frameDir,
                   const std::function<std::string(const Nv12Frame&)>& check, const char* what) {
    std::string why;
    EXPECT_TRUE(waitForFrame(frameDir, check, 15s, &why))
        << what << ": " << why << "\nconsumer: " << readFile(frameDir / "consumer.err") << "\nextension:\n"
        << extension_->log();
  }

  std::vector<std::unique_ptr<ChildProcess>> cameras_;
  std::vector<std::unique_ptr<ChildProcess>> consumers_;
};

TEST_F(CameraEndToEndTest, VirtualAndOwnNodesListedFirstArePassedOverForTheRealCamera) {
  if (HasFatalFailure() || IsSkipped()) return;
  startCamera("Test Virtual Camera", kGreenArgb, {"node.virtual=true"});
  if (HasFatalFailure()) return;
  startCamera("My Velt Camera Clone", kBlueArgb);
  if (HasFatalFailure()) return;
  startCamera("Test Camera", kRedArgb);
  if (HasFatalFailure()) return;
  startExtension();
  if (HasFatalFailure()) return;

  const auto frameDir = startConsumer("consumer");
  expectFrame(frameDir, filledWith(kRed, kCameraTolerance), "the real camera's red, edge to edge");
}

TEST_F(CameraEndToEndTest, DeadCameraGivesTheBackgroundAndTheNextStreamStartTakesANewCamera) {
  if (HasFatalFailure() || IsSkipped()) return;
  startCamera("Test Camera", kRedArgb);
  if (HasFatalFailure()) return;
  startExtension();
  if (HasFatalFailure()) return;
  const auto first = startConsumer("first");
  expectFrame(first, filledWith(kRed, kCameraTolerance), "the camera's red");
  if (HasFailure()) return;

  cameras_[0].reset();  // SIGKILL to its process group: the camera vanishes without a word
  expectFrame(first, filledWith(backgroundColour(), kBackgroundTolerance),
              "the background once the camera is gone");
  // Still streaming: new frames keep coming, and the process is alive.
  const long seen = newestFrameIndex(first);
  EXPECT_TRUE(waitUntil([&] { return newestFrameIndex(first) > seen + 10; }, 10s))
      << "frames stopped after the camera died";
  EXPECT_TRUE(alive(extension_->pid())) << extension_->log();

  // A camera that appears mid-stream is not taken up by the running stream...
  startCamera("Second Camera", kBlueArgb);
  if (HasFatalFailure()) return;
  EXPECT_EQ(mismatchOverPeriod(first, filledWith(backgroundColour(), kBackgroundTolerance), 1s), "");
  // ...but by the next stream start.
  stopConsumer(0);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(extension_->waitForLog(kStopped, 1, 10s)) << extension_->log();
  const auto second = startConsumer("second");
  expectFrame(second, filledWith(kBlue, kCameraTolerance), "the new camera's blue");

  const std::string log = extension_->log();
  EXPECT_EQ(countOccurrences(log, "fault:"), 0u) << log;
}

TEST_F(CameraEndToEndTest, CaptureStreamLeavesTheGraphWithTheLastConsumer) {
  if (HasFatalFailure() || IsSkipped()) return;
  startCamera("Test Camera", kRedArgb);
  if (HasFatalFailure()) return;
  startExtension();
  if (HasFatalFailure()) return;
  const pid_t pid = extension_->pid();
  EXPECT_EQ(captureStreamsOf(pid), 0u) << "capturing before anyone streams";

  const auto first = startConsumer("first");
  expectFrame(first, filledWith(kRed, kCameraTolerance), "the camera's red");
  const auto second = startConsumer("second");
  expectFrame(second, filledWith(kRed, kCameraTolerance), "the camera's red, second consumer");
  if (HasFailure()) return;
  EXPECT_EQ(captureStreamsOf(pid), 1u) << "one capture stream while two consumers stream";

  // One consumer left: the camera stays in use.
  stopConsumer(0);
  if (HasFatalFailure()) return;
  const long seen = newestFrameIndex(second);
  ASSERT_TRUE(waitUntil([&] { return newestFrameIndex(second) > seen + 10; }, 10s));
  expectFrame(second, filledWith(kRed, kCameraTolerance), "the camera's red, one consumer left");
  EXPECT_EQ(captureStreamsOf(pid), 1u);

  stopConsumer(1);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(extension_->waitForLog(kStopped, 1, 10s)) << extension_->log();
  EXPECT_TRUE(waitUntil([&] { return captureStreamsOf(pid) == 0; }, 10s))
      << "the capture stream outlived the last consumer";
  EXPECT_TRUE(sourceNodeListed("Test Camera")) << "the camera itself should stay";
}

}  // namespace
}  // namespace velt::integration
