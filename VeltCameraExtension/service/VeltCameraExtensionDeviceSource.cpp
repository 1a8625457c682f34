// The device source: the virtual camera's identity, output format, buffer pool and stream.
#include "VeltCameraExtensionProvider.h"
#include "platform/OSLog.h"

namespace {

// Builds one virtual camera and answers property requests about it from constants. The constructor
// works in dependency order: the device comes first, then the video description that both the
// buffer pool and the stream format are derived from, then the stream source, whose stream is
// added to the device. Starts and stops arrive later from that stream source, which finds this
// object again through the device.
constexpr std::string_view kHostBundleIdentifier = VELT_HOST_BUNDLE_IDENTIFIER;
constexpr int32_t kOutputWidth = 1280;
constexpr int32_t kOutputHeight = 720;
constexpr FourCharCode kPixelFormat = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
constexpr CMTime kFrameDuration = CMTimeMake(1, 30);
constexpr int32_t kPoolAllocationThreshold = 5;
// Fixed, so the camera keeps the same identity from one launch to the next. The constructor
// dereferences the parsed result unchecked, so both identifiers must stay in canonical
// 36-character form.
constexpr std::string_view kDeviceIdentifier = "9A3C4B7E-6C4A-4E2B-9F5D-1B8A2C3D4E5F";
constexpr std::string_view kStreamIdentifier = "5D2E8F1A-3B6C-4D7E-8A9B-0C1D2E3F4A5B";
constexpr std::string_view kStreamName = "Velt Camera Stream";
constexpr std::string_view kDeviceModel = "Velt Camera";

std::shared_ptr<DispatchQueue> makeSerialQueue(std::string_view suffix) {
  return std::make_shared<DispatchQueue>(std::string(kHostBundleIdentifier) + std::string(suffix),
                                         DispatchQoS::userInteractive);
}

}  // namespace

VeltCameraExtensionDeviceSource::VeltCameraExtensionDeviceSource(const std::string& localizedName)
    : _timerQueue(makeSerialQueue(".cameraTimer")),
      _overlay(std::make_unique<OverlayStore>()),
      _captureQueue(makeSerialQueue(".cameraCapture")) {
  NSUUID deviceID = *NSUUID::initWithUUIDString(kDeviceIdentifier);
  // The stream source later casts the device's source back to this class, so this object must be
  // the one passed here.
  device = std::make_shared<CMIOExtensionDevice>(localizedName, deviceID, std::nullopt, weakSelf(this));

  // Constant arguments: creation is taken to succeed.
  CMVideoFormatDescriptionCreate(kPixelFormat, kOutputWidth, kOutputHeight, nullptr, &_videoDescription);

  // The pixel format is read back from the description, so that pooled buffers match the format
  // the stream advertises.
  auto pixelBufferAttributes = std::make_shared<CFDictionary>();
  pixelBufferAttributes->entries = {
      {std::string(kCVPixelBufferWidthKey), kOutputWidth},
      {std::string(kCVPixelBufferHeightKey), kOutputHeight},
      {std::string(kCVPixelBufferPixelFormatTypeKey), CMFormatDescriptionGetMediaSubType(_videoDescription)},
      {std::string(kCVPixelBufferIOSurfacePropertiesKey), std::make_shared<const CFDictionary>()},
  };
  // A failed pool is logged but not fatal: construction goes on and the stream is still
  // registered.
  CVReturn status = CVPixelBufferPoolCreate(nullptr, pixelBufferAttributes, &_bufferPool);
  if (!_bufferPool)
    os_log_fault(OS_LOG_DEFAULT,
                 "Velt Camera: pixel buffer pool creation failed (%d); no frames can be produced", status);

  auto auxAttributes = std::make_shared<CFDictionary>();
  auxAttributes->entries = {
      {std::string(kCVPixelBufferPoolAllocationThresholdKey), kPoolAllocationThreshold}};
  _bufferAuxAttributes = auxAttributes;

  // The same duration serves as both bounds, which fixes the rate at 30 frames per second.
  auto streamFormat = std::make_shared<CMIOExtensionStreamFormat>(_videoDescription, kFrameDuration,
                                                                  kFrameDuration, std::nullopt);
  NSUUID streamID = *NSUUID::initWithUUIDString(kStreamIdentifier);
  _streamSource = NSObject::alloc<VeltCameraExtensionStreamSource>(std::string(kStreamName), streamID,
                                                                   streamFormat, device);
  if (auto error = device->addStream(_streamSource->stream))
    fatalError("Failed to add stream: " + error->localizedDescription);
}

CMIOExtensionPropertySet VeltCameraExtensionDeviceSource::availableProperties() {
  return {CMIOExtensionPropertyDeviceTransportType, CMIOExtensionPropertyDeviceModel};
}

// Fills in only what was asked for: a request for the model alone leaves the transport type unset.
CMIOExtensionDeviceProperties VeltCameraExtensionDeviceSource::deviceProperties(
    const CMIOExtensionPropertySet& properties) {
  CMIOExtensionDeviceProperties answer;
  if (properties.contains(CMIOExtensionPropertyDeviceTransportType))
    answer.transportType = uint32_t(kAVCaptureDeviceTransportTypeVirtual);
  if (properties.contains(CMIOExtensionPropertyDeviceModel)) answer.model = std::string(kDeviceModel);
  return answer;
}

std::optional<NSError> VeltCameraExtensionDeviceSource::setDeviceProperties(
    const CMIOExtensionDeviceProperties&) {
  return std::nullopt;
}
