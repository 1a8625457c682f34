// The camera across daemon faults: PipeWire missing at start, PipeWire restarted, WirePlumber
// restarted. The process stays up and serves again once the daemons are back.
#include "IntegrationSupport.h"

namespace velt::integration {
namespace {

using DaemonFaultTest = ExtensionTest;

constexpr const char* kStopped = "PipeWire: stream stopped";

void expectFramesFlow(const std::filesystem::path& frameDir, const Extension& extension) {
  ASSERT_TRUE(waitForNode()) << extension.log();
  ASSERT_EQ(runShell(frameConsumerCommand(frameDir, 5)), 0) << extension.log();
  EXPECT_EQ(framesIn(frameDir).size(), 5u);
}

// Once, under its name: a node left over from before the fault would be a second one.
size_t cameraNodesListed() {
  std::string nodes;
  runShell("timeout 5 pw-cli ls Node", &nodes);
  return countOccurrences(nodes, "node.name = \"velt-camera\"");
}

TEST_F(DaemonFaultTest, ExtensionStartedWithoutPipeWireServesOnceItArrives) {
  ASSERT_EQ(runShell("kill -KILL \"$(cat \"$VELT_DAEMONS_DIR/pids/pipewire\")\""), 0);
  ASSERT_TRUE(waitUntil([] { return runShell("timeout 2 pw-cli info 0 >/dev/null 2>&1") != 0; }, 10s));
  launchExtension();
  ASSERT_TRUE(extension_->waitForLog("error: PipeWire: cannot reach", 1, 10s)) << extension_->log();

  ASSERT_EQ(daemonsCall("velt_daemons_restart_pipewire"), 0);
  expectFramesFlow(dir_ / "frames", *extension_);
  EXPECT_EQ(countOccurrences(extension_->log(), "PipeWire: cannot reach"), 1u) << extension_->log();
}

TEST_F(DaemonFaultTest, PipeWireRestartEndsStreamingAndRepublishesTheCamera) {
  startExtension();
  auto consumer = startLongConsumer(dir_ / "before", "60");
  ASSERT_TRUE(extension_->waitForLog("PipeWire: stream started", 1, 10s)) << extension_->log();

  ASSERT_EQ(daemonsCall("velt_daemons_restart_pipewire"), 0);
  // The extension retries every 250 ms: published again well within 2 s of the daemons' return.
  EXPECT_TRUE(waitForNode(2s)) << extension_->log();
  EXPECT_TRUE(extension_->waitForLog(kStopped, 1, 10s)) << extension_->log();
  EXPECT_TRUE(extension_->waitForLog("PipeWire: reconnected", 1, 10s)) << extension_->log();
  consumer.reset();  // it lost its daemon too
  expectFramesFlow(dir_ / "after", *extension_);
  EXPECT_EQ(cameraNodesListed(), 1u);
}

TEST_F(DaemonFaultTest, WirePlumberDeathEndsStreamingAndConsumersComeBackWithIt) {
  startExtension();
  auto consumer = startLongConsumer(dir_ / "before", "60");
  ASSERT_TRUE(extension_->waitForLog("PipeWire: stream started", 1, 10s)) << extension_->log();

  // Its links die with it, so the node pauses: a stop, though PipeWire itself stays.
  ASSERT_EQ(runShell("kill -KILL \"$(cat \"$VELT_DAEMONS_DIR/pids/wireplumber\")\""), 0);
  EXPECT_TRUE(extension_->waitForLog(kStopped, 1, 10s)) << extension_->log();
  consumer.reset();
  ASSERT_EQ(daemonsCall("velt_daemons_restart_wireplumber"), 0);
  expectFramesFlow(dir_ / "after", *extension_);
  EXPECT_EQ(cameraNodesListed(), 1u);  // the node never left PipeWire
  EXPECT_EQ(countOccurrences(extension_->log(), "PipeWire: reconnected"), 0u) << extension_->log();
}

}  // namespace
}  // namespace velt::integration
