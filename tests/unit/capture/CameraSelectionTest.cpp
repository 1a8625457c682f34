// Choosing the real camera: never a virtual one, never our own, the first eligible otherwise.
#include "support/ExtensionTest.h"

namespace velt::testing {
namespace {

// Registers devices with a fake capture backend and checks which one the device source's
// preferredCamera() returns. The table test builds a separate FakeCameras for each case, while the
// other two work on the fixture's own backend and change its devices or system version between
// calls. The extension is started before each test, because the device source is reached through
// it.
constexpr int32_t kVirtual = kAVCaptureDeviceTransportTypeVirtual;
constexpr int32_t kUSB = kAVCaptureDeviceTransportTypeUSB;

class CameraSelectionTest : public ExtensionTest {
 protected:
  void SetUp() override { startExtension(); }
};

TEST_F(CameraSelectionTest, ChoosesTheFirstDeviceThatIsNeitherVirtualNorNamedLikeUs) {
  struct Device {
    std::string name;
    int32_t transport;
  };
  // The name is matched anywhere and by case: "USB Velt Camera" is refused despite its USB
  // transport, while "velt camera" is accepted. An empty chosen stands for a null result.
  struct Case {
    std::vector<Device> devices;
    std::optional<std::string> chosen;
  } cases[] = {
      {{}, std::nullopt},
      {{{"Velt Camera", kVirtual}}, std::nullopt},
      {{{"Velt Camera", kUSB}}, std::nullopt},
      {{{"Another Virtual Cam", kVirtual}}, std::nullopt},
      {{{"Velt Camera Pro", kUSB}, {"My Velt Camera 2", kUSB}, {"USB Velt Camera", kUSB}}, std::nullopt},
      {{{"velt camera", kUSB}}, "velt camera"},
      {{{"Velt Camera", kVirtual}, {"Other Virtual", kVirtual}, {"HD Webcam", kUSB}}, "HD Webcam"},
      {{{"HD Webcam", kUSB}, {"Studio Camera", kUSB}}, "HD Webcam"},
      {{{"Studio Camera", kAVCaptureDeviceTransportTypeBuiltIn}, {"HD Webcam", kUSB}}, "Studio Camera"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    platform::testing::FakeCameras cameras;
    // A new backend for each case keeps the devices of earlier cases out of the choice.
    platform::installCaptureBackend(&cameras);
    for (const auto& device : cases[i].devices) cameras.add(device.name, device.transport);
    AVCaptureDeviceRef chosen = deviceSource().preferredCamera();
    // The fixture's backend goes back in before the local one is destroyed at the end of the
    // iteration.
    platform::installCaptureBackend(&platform.cameras());
    EXPECT_EQ(chosen ? std::optional(chosen->localizedName()) : std::nullopt, cases[i].chosen)
        << "case " << i;
  }
}

TEST_F(CameraSelectionTest, AsksForTheBuiltInTypeAloneBeforeVersion14) {
  using Types = std::vector<AVCaptureDeviceType>;
  platform.cameras().setOperatingSystemVersion({13, 6, 0});
  deviceSource().preferredCamera();
  platform.cameras().setOperatingSystemVersion({14, 0, 0});
  deviceSource().preferredCamera();
  // The whole record is compared, so two calls must make exactly two discoveries, and the types
  // must come in this order.
  EXPECT_EQ(platform.cameras().discoveries(),
            (std::vector<Types>{{AVCaptureDeviceTypeBuiltInWideAngleCamera},
                                {AVCaptureDeviceTypeBuiltInWideAngleCamera, AVCaptureDeviceTypeExternal,
                                 AVCaptureDeviceTypeContinuityCamera}}));
}

TEST_F(CameraSelectionTest, LooksAfreshOnEveryCall) {
  auto& first = platform.cameras().add("HD Webcam");
  EXPECT_EQ(deviceSource().preferredCamera()->localizedName(), "HD Webcam");
  // Neither the device found earlier nor the null that follows may be remembered by the next call.
  first.vanish();
  EXPECT_EQ(deviceSource().preferredCamera(), nullptr);
  platform.cameras().add("Document Camera");
  EXPECT_EQ(deviceSource().preferredCamera()->localizedName(), "Document Camera");
}

}  // namespace
}  // namespace velt::testing
