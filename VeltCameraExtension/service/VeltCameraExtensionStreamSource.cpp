// The stream source: the stream's format and properties, and its starts and stops.
#include "VeltCameraExtensionProvider.h"
#include "platform/OSLog.h"

namespace {
// Describes the camera's one stream and passes its starts and stops on to the device source,
// reached through the device given at construction. The frame duration reported here repeats the
// constant the device source builds the stream format from, so the two must change together.
constexpr CMTime kFrameDuration = CMTimeMake(1, 30);
}

VeltCameraExtensionStreamSource::VeltCameraExtensionStreamSource(const std::string& localizedName,
                                                                 const NSUUID& streamID,
                                                                 CMIOExtensionStreamFormatRef streamFormat,
                                                                 CMIOExtensionDeviceRef streamDevice)
    : device(std::move(streamDevice)), _streamFormat(std::move(streamFormat)) {
  stream =
      std::make_shared<CMIOExtensionStream>(localizedName, streamID, CMIOExtensionStreamDirection::source,
                                            CMIOExtensionStreamClockType::hostTime, weakSelf(this));
}

// A single entry, so 0 is the only valid format index.
std::vector<CMIOExtensionStreamFormatRef> VeltCameraExtensionStreamSource::formats() {
  return {_streamFormat};
}

CMIOExtensionPropertySet VeltCameraExtensionStreamSource::availableProperties() {
  return {CMIOExtensionPropertyStreamActiveFormatIndex, CMIOExtensionPropertyStreamFrameDuration};
}

CMIOExtensionStreamProperties VeltCameraExtensionStreamSource::streamProperties(
    const CMIOExtensionPropertySet& properties) {
  CMIOExtensionStreamProperties answer;
  // The one format is always the active one, whatever a client stored.
  if (properties.contains(CMIOExtensionPropertyStreamActiveFormatIndex)) answer.activeFormatIndex = 0;
  if (properties.contains(CMIOExtensionPropertyStreamFrameDuration)) answer.frameDuration = kFrameDuration;
  return answer;
}

// Only the format index is taken over; a frame duration in the request is ignored, and the call
// reports success either way.
std::optional<NSError> VeltCameraExtensionStreamSource::setStreamProperties(
    const CMIOExtensionStreamProperties& properties) {
  if (properties.activeFormatIndex) setActiveFormatIndex(*properties.activeFormatIndex);
  return std::nullopt;
}

bool VeltCameraExtensionStreamSource::authorizedToStartStream(const CMIOExtensionClientRef&) { return true; }

// The cast gives null both for a source of another class and for no source at all, and either one
// stops the process. No error is ever returned to the framework from here.
std::optional<NSError> VeltCameraExtensionStreamSource::startStream() {
  auto deviceSource = std::dynamic_pointer_cast<VeltCameraExtensionDeviceSource>(device->source());
  if (!deviceSource) fatalError("Unexpected device source type");
  deviceSource->startStreaming();
  return std::nullopt;
}

std::optional<NSError> VeltCameraExtensionStreamSource::stopStream() {
  auto deviceSource = std::dynamic_pointer_cast<VeltCameraExtensionDeviceSource>(device->source());
  if (!deviceSource) fatalError("Unexpected device source type");
  deviceSource->stopStreaming();
  return std::nullopt;
}

// Stores first and checks afterwards, so an index of 2 is kept and logged as an error while
// streamProperties still answers 0.
void VeltCameraExtensionStreamSource::setActiveFormatIndex(int64_t activeFormatIndex) {
  activeFormatIndex_ = activeFormatIndex;
  activeFormatIndexDidChange();
}

void VeltCameraExtensionStreamSource::activeFormatIndexDidChange() {
  if (activeFormatIndex_ > 0) os_log_error(OS_LOG_DEFAULT, "Invalid active format index");
}
