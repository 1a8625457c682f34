// Choosing the real camera: the first discovered device that is neither virtual nor our own.
#include "VeltCameraExtensionProvider.h"

namespace {
// Runs a fresh discovery on each call and returns the first match, or null, on which the capture
// start builds no session. The transport type and the name are checked separately, so either alone
// rules a device out.
constexpr std::string_view kOwnDeviceNameMarker = "Velt Camera";
}  // namespace

AVCaptureDeviceRef VeltCameraExtensionDeviceSource::preferredCamera() {
  std::vector<AVCaptureDeviceType> deviceTypes = {AVCaptureDeviceTypeBuiltInWideAngleCamera};
  if (NSProcessInfo::processInfo().isOperatingSystemAtLeastVersion({14, 0, 0})) {
    deviceTypes.push_back(AVCaptureDeviceTypeExternal);
    deviceTypes.push_back(AVCaptureDeviceTypeContinuityCamera);
  }
  auto discovery = AVCaptureDeviceDiscoverySession::discoverySessionWithDeviceTypes(
      deviceTypes, AVMediaTypeVideo, AVCaptureDevicePosition::unspecified);
  for (const auto& candidate : discovery->devices()) {
    if (candidate->transportType() == kAVCaptureDeviceTransportTypeVirtual) continue;
    // A substring match: "Velt Camera 2" is skipped too, whatever transport it reports.
    if (candidate->localizedName().find(kOwnDeviceNameMarker) != std::string::npos) continue;
    return candidate;
  }
  return nullptr;
}
