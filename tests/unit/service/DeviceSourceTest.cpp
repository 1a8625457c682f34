// The device source: device properties, and a pool that cannot be made.
#include "support/ExtensionTest.h"

namespace velt::testing {
namespace {

// Leaves starting the extension to each test, because a pool fault has to be in place before the
// start.
class DeviceSourceTest : public ExtensionTest {};

// A key that was not asked for leaves its field empty, and keys that belong to the provider or are
// unknown are passed over without an error.
TEST_F(DeviceSourceTest, AnswersTheRequestedDeviceKeysOnly) {
  startExtension();
  struct Case {
    CMIOExtensionPropertySet requested;
    std::optional<uint32_t> transportType;
    std::optional<std::string> model;
  } cases[] = {
      {{CMIOExtensionPropertyDeviceTransportType, CMIOExtensionPropertyDeviceModel},
       0x76697274u,
       "Velt Camera"},
      {{CMIOExtensionPropertyDeviceTransportType}, 0x76697274u, std::nullopt},
      {{CMIOExtensionPropertyDeviceModel}, std::nullopt, "Velt Camera"},
      {{}, std::nullopt, std::nullopt},
      {{CMIOExtensionPropertyProviderManufacturer, "unknown.key"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto answer = deviceSource().deviceProperties(c.requested);
    EXPECT_EQ(answer.transportType, c.transportType) << c.requested.size() << " keys";
    EXPECT_EQ(answer.model, c.model) << c.requested.size() << " keys";
  }
  EXPECT_EQ(
      deviceSource().availableProperties(),
      (CMIOExtensionPropertySet{CMIOExtensionPropertyDeviceTransportType, CMIOExtensionPropertyDeviceModel}));
  // An empty result means no error: the change is accepted and then has no effect, as the next
  // line shows.
  EXPECT_FALSE(deviceSource().setDeviceProperties({.transportType = 1, .model = "Other"}));
  EXPECT_EQ(deviceSource().deviceProperties({CMIOExtensionPropertyDeviceModel}).model, "Velt Camera");
}

TEST_F(DeviceSourceTest, WithoutAPoolTheCameraIsListedButEveryStartIsRefused) {
  // Set before the start, since the pool is created while the extension starts up.
  platform.mediaFaults().pixelBufferPoolCreation = kCVReturnAllocationFailed;
  startExtension();
  EXPECT_EQ(logged(),
            (std::vector<LoggedMessage>{
                {OS_LOG_TYPE_FAULT,
                 "Velt Camera: pixel buffer pool creation failed (-6662); no frames can be produced"}}));
  EXPECT_EQ(host().device()->streams().size(), 1u);
  EXPECT_EQ(deviceSource().deviceProperties({CMIOExtensionPropertyDeviceModel}).model, "Velt Camera");

  // Drops the start-up fault so that the counts below cover the refused starts alone.
  platform.log().clear();
  host().startStream();
  host().startStream();
  // Time enough for ten frames, had either start been let through.
  advanceFrames(10);
  EXPECT_EQ(frameCount(), 0u);
  const std::string refusal = "Velt Camera: startStreaming with no buffer pool; the stream will stay black";
  EXPECT_EQ(countLogged(OS_LOG_TYPE_FAULT, refusal), 2u);
  // Two starts, two messages: the frames that pass in between log nothing.
  EXPECT_EQ(logged().size(), 2u);

  // No start was counted, so one stop leaves nothing running and a later start is refused again.
  host().stopStream();
  host().startStream();
  advanceFrames(3);
  EXPECT_EQ(frameCount(), 0u);
  // The log was not cleared again, so this is the earlier two plus one for the new start. The stop
  // in between must not have upset the count of running streams.
  EXPECT_EQ(countLogged(OS_LOG_TYPE_FAULT, refusal), 3u);
}

}  // namespace
}  // namespace velt::testing
