// The provider source: manufacturer answers, clients, registration refusal.
#include "support/ExtensionTest.h"

namespace velt::testing {
namespace {

// Every test here begins with a running extension, which the death test below does without by
// using the base fixture.
class ProviderSourceTest : public ExtensionTest {
 protected:
  void SetUp() override { startExtension(); }
};

// Other keys in the same request neither suppress the manufacturer nor cause an error; without its
// key the field stays empty.
TEST_F(ProviderSourceTest, AnswersOnlyTheManufacturerAmongRequestedKeys) {
  struct Case {
    CMIOExtensionPropertySet requested;
    std::optional<std::string> manufacturer;
  } cases[] = {
      {{}, std::nullopt},
      {{CMIOExtensionPropertyProviderManufacturer}, "Velt Media"},
      {{CMIOExtensionPropertyProviderManufacturer, CMIOExtensionPropertyDeviceModel, "unknown.key"},
       "Velt Media"},
      {{CMIOExtensionPropertyDeviceModel}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(providerSource->providerProperties(c.requested).manufacturer, c.manufacturer)
        << c.requested.size() << " keys";
  }
  EXPECT_EQ(providerSource->availableProperties(),
            CMIOExtensionPropertySet{CMIOExtensionPropertyProviderManufacturer});
}

TEST_F(ProviderSourceTest, AcceptsEveryClientAndIgnoresPropertyChanges) {
  // connect() returns an optional error, so false means the client was accepted.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(providerSource->connect(host().connectClient()));
  // This client never connected; disconnecting it must be harmless and, like the rest of this
  // test, log nothing.
  auto stranger = std::make_shared<CMIOExtensionClient>(
      *NSUUID::initWithUUIDString("11111111-2222-4333-8444-555555555555"));
  providerSource->disconnect(stranger);

  // Reports no error, yet the manufacturer read back below is unchanged.
  EXPECT_FALSE(providerSource->setProviderProperties({.manufacturer = "Someone Else"}));
  EXPECT_EQ(providerSource->providerProperties({CMIOExtensionPropertyProviderManufacturer}).manufacturer,
            "Velt Media");
  EXPECT_TRUE(logged().empty());
}

// The identifiers are spelled out as literals, so a change to either one fails here even if the
// code stays consistent with itself.
TEST_F(ProviderSourceTest, RegistersTheOneCameraWithItsStream) {
  ASSERT_EQ(providerSource->provider->devices().size(), 1u);
  EXPECT_EQ(host().device()->localizedName(), "Velt Camera");
  EXPECT_EQ(host().device()->deviceID().UUIDString(), "9A3C4B7E-6C4A-4E2B-9F5D-1B8A2C3D4E5F");
  ASSERT_EQ(host().device()->streams().size(), 1u);
  EXPECT_EQ(host().stream()->localizedName(), "Velt Camera Stream");
  EXPECT_EQ(host().stream()->streamID().UUIDString(), "5D2E8F1A-3B6C-4D7E-8A9B-0C1D2E3F4A5B");
  EXPECT_EQ(host().stream()->direction(), CMIOExtensionStreamDirection::source);
  EXPECT_EQ(host().stream()->clockType(), CMIOExtensionStreamClockType::hostTime);
}

TEST_F(ProviderSourceTest, EveryStartOfTheProcessUsesTheSameIdentifiers) {
  // A second provider source in the same process stands in for another start. It builds its own
  // device and stream, so equal identifiers show that they are fixed and not generated on each
  // construction.
  auto second = NSObject::alloc<VeltCameraExtensionProviderSource>(nullptr);
  const auto& device = second->provider->devices().at(0);
  EXPECT_EQ(device->deviceID(), host().device()->deviceID());
  EXPECT_EQ(device->streams().at(0)->streamID(), host().stream()->streamID());
}

using ProviderSourceDeathTest = ExtensionTest;

TEST_F(ProviderSourceDeathTest, RefusedRegistrationsStopTheProcessWithTheirMessages) {
  // In this style the child process runs the test again from the top, so the faults set before
  // each EXPECT_DEATH are set there too. It avoids forking a process that may have other threads
  // running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  platform.frameworkFaults().addDevice = NSError{"test", 1, "The device is not welcome."};
  // The construction takes place only in the child, whose error output must match the pattern; the
  // parent carries on to the second case.
  EXPECT_DEATH(NSObject::alloc<VeltCameraExtensionProviderSource>(nullptr),
               "Failed to add device: The device is not welcome\\.");
  // Clears the device fault, so that the stream's refusal is the only thing that can stop the
  // second construction.
  platform.frameworkFaults() = {};
  platform.frameworkFaults().addStream = NSError{"test", 2, "The stream is not welcome."};
  EXPECT_DEATH(NSObject::alloc<VeltCameraExtensionProviderSource>(nullptr),
               "Failed to add stream: The stream is not welcome\\.");
}

}  // namespace
}  // namespace velt::testing
