// Consumers that misbehave: one that stops taking frames and keeps every buffer it was sent, and
// one killed mid-stream while the real camera runs behind the virtual one.
#include <signal.h>

#include <cstring>
#include <ostream>

#include "EndToEndSupport.h"

namespace velt::integration {
namespace {

constexpr const char* kOverwriting = "PipeWire: a consumer holds every buffer";
constexpr const char* kBuffersFree = "PipeWire: buffers are free again";
constexpr const char* kStopped = "PipeWire: stream stopped";

// The consumer goes on getting frames: its newest frame index moves on by a second's worth.
bool keepsReceiving(const std::filesystem::path& frameDir) {
  const long seen = newestFrameIndex(frameDir);
  return waitUntil([&] { return newestFrameIndex(frameDir) > seen + 30; }, 10s);
}

// How a consumer ends up holding buffers: what follows pipewiresrc in its pipeline.
struct StuckConsumer {
  const char* name;
  std::vector<std::string> tail;
};

void PrintTo(const StuckConsumer& consumer, std::ostream* out) { *out << consumer.name; }

const StuckConsumer kStuckConsumers[] = {
    // Its streaming thread sleeps on the first frame, so nothing is taken from the stream: every
    // frame sent to it waits there, holding its buffer.
    {"BlockedStreamingThread", {"identity", "sleep-time=100000000", "!", "fakesink"}},
    // An unbounded queue takes every frame and the sink behind it never drains it.
    {"UnboundedQueueBeforeABlockedSink",
     {"queue", "max-size-buffers=0", "max-size-bytes=0", "max-size-time=0", "!", "identity",
      "sleep-time=100000000", "!", "fakesink"}},
};

class StuckConsumerTest : public ExtensionTest, public ::testing::WithParamInterface<StuckConsumer> {
 protected:
  std::unique_ptr<ChildProcess> startStuckConsumer() {
    std::vector<std::string> argv{"timeout",
                                  "-s",
                                  "KILL",
                                  "90",
                                  "gst-launch-1.0",
                                  "-q",
                                  "pipewiresrc",
                                  "target-object=velt-camera",
                                  "!",
                                  "video/x-raw,format=NV12,width=1280,height=720",
                                  "!"};
    argv.insert(argv.end(), GetParam().tail.begin(), GetParam().tail.end());
    return std::make_unique<ChildProcess>(argv, dir_ / "stuck.out", dir_ / "stuck.err");
  }
};

TEST_P(StuckConsumerTest, OthersKeepReceivingAndTheOverwritingIsLoggedOnce) {
  startExtension();
  if (HasFatalFailure()) return;
  const auto healthy = dir_ / "healthy";
  auto healthyConsumer = startLongConsumer(healthy, "90");
  ASSERT_TRUE(waitUntil([&] { return newestFrameIndex(healthy) >= 0; }, 10s))
      << readFile(healthy / "consumer.err");

  auto stuck = startStuckConsumer();
  // Every buffer is held by the stuck consumer within a few frames.
  ASSERT_TRUE(extension_->waitForLog(kOverwriting, 1, 10s)) << readFile(dir_ / "stuck.err") << "\n"
                                                            << extension_->log();
  EXPECT_TRUE(keepsReceiving(healthy)) << "the stuck consumer starved the healthy one\n" << extension_->log();
  // Logged once for the whole time it has been stuck, not once a frame.
  EXPECT_EQ(countOccurrences(extension_->log(), kOverwriting), 1u) << extension_->log();
  // A consumer that joins meanwhile gets its frames too.
  const auto joining = dir_ / "joining";
  ASSERT_EQ(runShell(frameConsumerCommand(joining, 30)), 0) << extension_->log();
  EXPECT_EQ(framesIn(joining).size(), 30u);

  // Killed, it never gives its buffers back.
  stuck.reset();
  EXPECT_TRUE(keepsReceiving(healthy)) << extension_->log();
  EXPECT_TRUE(extension_->waitForLog(kBuffersFree, 1, 10s)) << extension_->log();

  healthyConsumer->signal(SIGINT);
  ASSERT_NE(healthyConsumer->waitForExit(10s), -1);
  ASSERT_TRUE(extension_->stop()) << extension_->log();  // nothing blocked the shutdown
  // A consumer starting up may hold every buffer for a frame or two as well: a run of its own,
  // but every run is logged once and ends with the recovery.
  const std::string log = extension_->log();
  std::string runs;
  for (size_t at = log.find("PipeWire: "); at != std::string::npos; at = log.find("PipeWire: ", at + 1)) {
    if (log.compare(at, std::strlen(kOverwriting), kOverwriting) == 0) runs += 'O';
    if (log.compare(at, std::strlen(kBuffersFree), kBuffersFree) == 0) runs += 'F';
  }
  EXPECT_TRUE(runs.size() >= 2 && runs.size() % 2 == 0 && runs.find("OO") == std::string::npos &&
              runs.find("FF") == std::string::npos && runs.front() == 'O' && runs.back() == 'F')
      << runs << "\n"
      << log;
  EXPECT_EQ(countOccurrences(log, "dropping frames"), 0u) << log;
}

INSTANTIATE_TEST_SUITE_P(Pipelines, StuckConsumerTest, ::testing::ValuesIn(kStuckConsumers),
                         [](const auto& test) { return std::string(test.param.name); });

using KilledConsumerTest = ExtensionWithCameraTest;

// The whole frame, but for a thin border, is the colour.
std::function<std::string(const Nv12Frame&)> filledWith(Yuv colour) {
  return [=](const Nv12Frame& frame) {
    return frame.mismatchIn(4, 4, Nv12Frame::kWidth - 4, Nv12Frame::kHeight - 4, colour, 10);
  };
}

TEST_F(KilledConsumerTest, KilledLastConsumerReleasesTheCameraAndTheNextOneGetsItBack) {
  startWithCamera("Test Camera", 0xffff0000);
  if (IsSkipped() || HasFatalFailure()) return;
  const pid_t pid = extension_->pid();
  const Yuv red = bt601VideoRange(255, 0, 0);

  auto killed = startLongConsumer(dir_ / "killed", "90");
  std::string why;
  ASSERT_TRUE(waitForFrame(dir_ / "killed", filledWith(red), 15s, &why)) << why;
  ASSERT_EQ(captureStreamsOf(pid), 1u);
  // SIGKILL to its process group: it dies mid-stream holding buffers, without a word to PipeWire.
  killed.reset();
  EXPECT_TRUE(extension_->waitForLog(kStopped, 1, 10s)) << extension_->log();
  EXPECT_TRUE(waitUntil([&] { return captureStreamsOf(pid) == 0; }, 10s))
      << "the camera is still captured with no consumer left";
  EXPECT_TRUE(sourceNodeListed("Test Camera"));

  auto next = startLongConsumer(dir_ / "next", "90");
  EXPECT_TRUE(waitForFrame(dir_ / "next", filledWith(red), 15s, &why))
      << why << "\ncapture streams: " << captureStreamsOf(pid)
      << "\ncamera: " << readFile(dir_ / "Test Camera.err") << "\n"
      << extension_->log();
  EXPECT_EQ(captureStreamsOf(pid), 1u);
  next.reset();
  EXPECT_TRUE(extension_->waitForLog(kStopped, 2, 10s)) << extension_->log();
}

}  // namespace
}  // namespace velt::integration
