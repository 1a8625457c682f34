// Which kind of camera a PipeWire node is, from the properties its monitor or client gave it.
#include <gtest/gtest.h>

#include "platform-linux/capture/CameraClassification.h"

namespace velt::platform {
namespace {

// Tables of node properties go through classifyCamera and cameraName, and each row is checked
// against one expected answer. A kind pairs a transport type with a device type, so rows with
// equal kinds are indistinguishable to callers.
const CameraKind kVirtual{kAVCaptureDeviceTransportTypeVirtual, AVCaptureDeviceTypeExternal};
const CameraKind kBuiltIn{kAVCaptureDeviceTransportTypeBuiltIn, AVCaptureDeviceTypeBuiltInWideAngleCamera};
const CameraKind kUsb{kAVCaptureDeviceTransportTypeUSB, AVCaptureDeviceTypeExternal};
// The fallback: an application's stream has neither a virtual mark nor a bus, form factor or
// location to go by.
const CameraKind kOther{kAVCaptureDeviceTransportTypeUnknown, AVCaptureDeviceTypeContinuityCamera};

// The order of the checks matters. v4l2loopback and the SoC camera both have bus info starting
// with "platform:", so the driver name has to decide before that prefix does. In the same way
// node.virtual "1" beats device.bus "usb", while "false" leaves the bus to decide.
TEST(CameraClassificationTest, ClassifiesNodesByTheirProperties) {
  struct Case {
    const char* what;
    NodeProperties properties;
    CameraKind kind;
  } cases[] = {
      {"our own camera", {{"node.virtual", "true"}, {"node.name", "velt-camera"}}, kVirtual},
      {"GStreamer's boolean", {{"node.virtual", "TRUE"}}, kVirtual},
      {"v4l2loopback",
       {{"api.v4l2.cap.driver", "v4l2 loopback"}, {"api.v4l2.cap.bus_info", "platform:v4l2loopback-000"}},
       kVirtual},
      {"virtual wins over a bus", {{"node.virtual", "1"}, {"device.bus", "usb"}}, kVirtual},
      {"not virtual when false", {{"node.virtual", "false"}, {"device.bus", "usb"}}, kUsb},
      {"UVC webcam",
       {{"api.v4l2.cap.driver", "uvcvideo"}, {"api.v4l2.cap.bus_info", "usb-0000:00:14.0-1"}},
       kUsb},
      {"USB by device.bus", {{"device.bus", "usb"}}, kUsb},
      {"laptop camera on PCI", {{"api.v4l2.cap.bus_info", "PCI:0000:00:05.0"}}, kBuiltIn},
      {"SoC camera", {{"api.v4l2.cap.bus_info", "platform:fe801000.csi"}}, kBuiltIn},
      {"internal form factor", {{"device.form-factor", "internal"}}, kBuiltIn},
      {"libcamera front", {{"api.libcamera.location", "front"}}, kBuiltIn},
      {"libcamera external", {{"api.libcamera.location", "external"}}, kUsb},
      {"an application's stream", {{"client.id", "35"}, {"node.name", "gst-launch-1.0"}}, kOther},
  };
  for (const auto& c : cases) EXPECT_EQ(classifyCamera(c.properties), c.kind) << c.what;
}

// Description comes before nick, and nick before node name. Each row leaves out the better
// properties, so the next one down has to be used.
TEST(CameraClassificationTest, NamesTheCameraByTheBestPropertyItHas) {
  struct Case {
    NodeProperties properties;
    std::string name;
  } cases[] = {
      {{{"node.description", "Integrated Camera (V4L2)"}, {"node.nick", "nick"}}, "Integrated Camera (V4L2)"},
      {{{"node.nick", "nick"}, {"node.name", "v4l2_input.pci"}}, "nick"},
      {{{"node.name", "v4l2_input.pci"}}, "v4l2_input.pci"},
  };
  for (const auto& c : cases) EXPECT_EQ(cameraName(c.properties), c.name);
}

}  // namespace
}  // namespace velt::platform
