// What a PipeWire Video/Source node is as a camera: its name, transport and device type, read from
// the node's full properties.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/AVFoundation.h"

namespace velt::platform {

using NodeProperties = std::map<std::string, std::string, std::less<>>;

struct CameraKind {
  int32_t transportType;
  AVCaptureDeviceType deviceType;
  friend bool operator==(const CameraKind&, const CameraKind&) = default;
};

// In this order:
// - virtual ('virt', External): node.virtual is true, or a v4l2loopback device;
// - built-in ('bltn', BuiltInWideAngle): device.form-factor internal, device.bus pci or platform,
//   a V4L2 bus_info of PCI or platform, or a libcamera location front or back;
// - external ('usb ', External): device.bus usb, a V4L2 bus_info on USB, device.form-factor webcam,
//   or a libcamera location external;
// - anything else, such as an application's stream (unknown transport, ContinuityCamera).
CameraKind classifyCamera(const NodeProperties& properties);

// node.description, else node.nick, else node.name.
std::string cameraName(const NodeProperties& properties);

}  // namespace velt::platform
