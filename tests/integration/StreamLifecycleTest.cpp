// Consumers coming and going: the stream starts with the first and stops with the last, once
// each, also when the last one is killed.
#include <signal.h>

#include "IntegrationSupport.h"

namespace velt::integration {
namespace {

using StreamLifecycleTest = ExtensionTest;

constexpr const char* kStarted = "PipeWire: stream started";
constexpr const char* kStopped = "PipeWire: stream stopped";

bool receiving(const std::filesystem::path& frameDir) {
  return waitUntil([&] { return newestFrameIndex(frameDir) >= 0; }, 10s);
}

// The consumer goes on getting frames: its newest frame index moves on.
bool stillReceiving(const std::filesystem::path& frameDir) {
  const long seen = newestFrameIndex(frameDir);
  return waitUntil([&] { return newestFrameIndex(frameDir) > seen + 2; }, 10s);
}

TEST_F(StreamLifecycleTest, ConsumersOneAfterAnotherEachReceiveFrames) {
  startExtension();
  for (int consumer = 1; consumer <= 3; ++consumer) {
    const auto frameDir = dir_ / ("consumer-" + std::to_string(consumer));
    ASSERT_EQ(runShell(frameConsumerCommand(frameDir, 3)), 0) << "consumer " << consumer;
    EXPECT_EQ(framesIn(frameDir).size(), 3u) << "consumer " << consumer;
    EXPECT_TRUE(extension_->waitForLog(kStopped, consumer, 10s)) << extension_->log();
  }
  EXPECT_EQ(countOccurrences(extension_->log(), kStarted), 3u) << extension_->log();
}

TEST_F(StreamLifecycleTest, TwoConsumersThenOneThenNoneGiveOneStartAndOneStop) {
  startExtension();
  auto first = startLongConsumer(dir_ / "first", "60");
  ASSERT_TRUE(receiving(dir_ / "first")) << readFile(dir_ / "first" / "consumer.err");
  auto second = startLongConsumer(dir_ / "second", "60");
  ASSERT_TRUE(receiving(dir_ / "second")) << readFile(dir_ / "second" / "consumer.err");

  second->signal(SIGINT);
  ASSERT_NE(second->waitForExit(10s), -1);
  EXPECT_TRUE(stillReceiving(dir_ / "first"));

  first->signal(SIGINT);
  ASSERT_NE(first->waitForExit(10s), -1);
  ASSERT_TRUE(extension_->waitForLog(kStopped, 1, 10s)) << extension_->log();
  // Stopping drains the callback queue, so every start and stop posted is in the log by then.
  ASSERT_TRUE(extension_->stop()) << extension_->log();
  const std::string log = extension_->log();
  EXPECT_EQ(countOccurrences(log, kStarted), 1u) << log;
  EXPECT_EQ(countOccurrences(log, kStopped), 1u) << log;
  EXPECT_LT(log.find(kStarted), log.find(kStopped)) << log;
}

TEST_F(StreamLifecycleTest, KilledConsumerEndsStreamingAndTheNextOneStillGetsFrames) {
  startExtension();
  // timeout delivers the SIGKILL: the consumer dies holding buffers, without a word to PipeWire.
  auto killed = startLongConsumer(dir_ / "killed", "3", "KILL");
  ASSERT_TRUE(receiving(dir_ / "killed"));
  ASSERT_NE(killed->waitForExit(10s), -1);
  ASSERT_TRUE(extension_->waitForLog(kStopped, 1, 10s)) << extension_->log();

  // Frames a dead consumer held must not starve the next one.
  const auto frameDir = dir_ / "next";
  ASSERT_EQ(runShell(frameConsumerCommand(frameDir, 30)), 0) << extension_->log();
  EXPECT_EQ(framesIn(frameDir).size(), 30u);
  EXPECT_TRUE(extension_->waitForLog(kStopped, 2, 10s)) << extension_->log();
  EXPECT_EQ(countOccurrences(extension_->log(), kStarted), 2u) << extension_->log();
}

}  // namespace
}  // namespace velt::integration
