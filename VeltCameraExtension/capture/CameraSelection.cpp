// Choosing the real camera: the first discovered device that is neither virtual nor our own.
#include "VeltCameraExtensionProvider.h"

namespace {
constexpr int32_t kTransportTypeVirtual = 0x76697274;  // 'virt'
constexpr std::string_view kOwnDeviceNameMarker = "Velt Camera";
}  // namespace

std::vector<AVCaptureDeviceRef> VeltCameraExtensionDeviceSource::cameraCandidates() {
  std::vector<AVCaptureDeviceType> deviceTypes = {AVCaptureDeviceTypeBuiltInWideAngleCamera};
  if (NSProcessInfo::processInfo().isOperatingSystemAtLeastVersion({14, 0, 0})) {
    deviceTypes.push_back(AVCaptureDeviceTypeExternal);
    deviceTypes.push_back(AVCaptureDeviceTypeContinuityCamera);
  }
  auto discovery = AVCaptureDeviceDiscoverySession::discoverySessionWithDeviceTypes(
      deviceTypes, AVMediaTypeVideo, AVCaptureDevicePosition::unspecified);
  return discovery->devices();
}

std::optional<std::string_view> VeltCameraExtensionDeviceSource::cameraSkipReason(const AVCaptureDevice& candidate) {
  if (candidate.transportType() == kTransportTypeVirtual) return "a virtual camera";
  if (candidate.localizedName().find(kOwnDeviceNameMarker) != std::string::npos)
    return "named like our own camera";
  return std::nullopt;
}

AVCaptureDeviceRef VeltCameraExtensionDeviceSource::preferredCamera() {
  for (const auto& candidate : cameraCandidates()) {
    if (!cameraSkipReason(*candidate)) return candidate;
  }
  return nullptr;
}
