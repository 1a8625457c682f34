// Classifies camera nodes by the properties PipeWire, WirePlumber and the device monitors set.
#include "platform-linux/capture/CameraClassification.h"

#include <strings.h>

#include <string_view>

namespace velt::platform {
namespace {

// An absent key reads as an empty value, so callers need no separate check. The view points into
// the map, which must outlive it.
std::string_view property(const NodeProperties& properties, std::string_view key) {
  auto entry = properties.find(key);
  return entry == properties.end() ? std::string_view() : std::string_view(entry->second);
}

bool equalsIgnoringCase(std::string_view text, std::string_view expected) {
  // The lengths are compared first because strncasecmp alone would accept a longer text that
  // merely begins with the expected one.
  return text.size() == expected.size() && strncasecmp(text.data(), expected.data(), text.size()) == 0;
}

bool startsIgnoringCase(std::string_view text, std::string_view prefix) {
  // substr stops at the end of a short text, so "pc" against "pci:" fails on length instead of
  // reading past it.
  return equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// GStreamer writes booleans as TRUE, PipeWire as true or 1.
bool isTrue(std::string_view value) { return equalsIgnoringCase(value, "true") || value == "1"; }

// The driver name has to match exactly, while node.virtual may be written in any of the forms
// isTrue accepts.
bool isVirtual(const NodeProperties& properties) {
  return isTrue(property(properties, "node.virtual")) ||
         property(properties, "api.v4l2.cap.driver") == "v4l2 loopback";
}

// Any one sign is enough: a bus_info of "PCI:0000:00:14.0" makes the camera built-in even with no
// other property set.
bool isBuiltIn(const NodeProperties& properties) {
  const auto bus = property(properties, "device.bus");
  const auto busInfo = property(properties, "api.v4l2.cap.bus_info");
  const auto location = property(properties, "api.libcamera.location");
  return property(properties, "device.form-factor") == "internal" || bus == "pci" || bus == "platform" ||
         startsIgnoringCase(busInfo, "pci:") || startsIgnoringCase(busInfo, "platform:") ||
         location == "front" || location == "back";
}

bool isExternal(const NodeProperties& properties) {
  return property(properties, "device.bus") == "usb" ||
         startsIgnoringCase(property(properties, "api.v4l2.cap.bus_info"), "usb-") ||
         property(properties, "device.form-factor") == "webcam" ||
         property(properties, "api.libcamera.location") == "external";
}

}  // namespace

CameraKind classifyCamera(const NodeProperties& properties) {
  // The order decides when signs conflict: a virtual node that also reports a usb bus stays
  // virtual.
  if (isVirtual(properties)) return {kAVCaptureDeviceTransportTypeVirtual, AVCaptureDeviceTypeExternal};
  // Tested before the external signs, so a laptop camera with form-factor internal on device.bus
  // usb counts as built-in.
  if (isBuiltIn(properties))
    return {kAVCaptureDeviceTransportTypeBuiltIn, AVCaptureDeviceTypeBuiltInWideAngleCamera};
  if (isExternal(properties)) return {kAVCaptureDeviceTransportTypeUSB, AVCaptureDeviceTypeExternal};
  return {kAVCaptureDeviceTransportTypeUnknown, AVCaptureDeviceTypeContinuityCamera};
}

std::string cameraName(const NodeProperties& properties) {
  // An empty value is passed over like a missing one, and the fixed name at the end keeps the
  // result from ever being empty.
  for (const char* key : {"node.description", "node.nick", "node.name"}) {
    auto value = property(properties, key);
    if (!value.empty()) return std::string(value);
  }
  return "Camera";
}

}  // namespace velt::platform
