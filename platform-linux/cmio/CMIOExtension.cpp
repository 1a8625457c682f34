// The framework objects: registration of devices and streams, and frame delivery to the service.
#include "platform-linux/cmio/ExtensionService.h"
#include "platform/CoreMediaIO.h"
#include "platform/Dispatch.h"

namespace {
// Holds what an extension registers, devices under a provider and streams under a device, and
// passes frames on. Registration refuses a repeated ID, and startServiceWithProvider() then hands
// the provider to whichever service is current. Frames take a separate path: the sink given to
// attachSink() receives what sendSampleBuffer() is called with, and without a sink the frame is
// dropped.
constexpr std::string_view kErrorDomain = "CMIOExtensionErrorDomain";
constexpr int64_t kErrorAlreadyAdded = -1;
}  // namespace

CMIOExtensionStream::CMIOExtensionStream(std::string localizedName, NSUUID streamID,
                                         CMIOExtensionStreamDirection direction,
                                         CMIOExtensionStreamClockType clockType,
                                         std::weak_ptr<CMIOExtensionStreamSource> source)
    : localizedName_(std::move(localizedName)),
      streamID_(streamID),
      direction_(direction),
      clockType_(clockType),
      source_(std::move(source)) {}

// Copies the sink pointer under the lock and sends outside it, so a slow send does not block
// attachSink(). The copy keeps the sink alive during the send, which also means a frame already
// under way can still reach the old sink after a new one is attached.
void CMIOExtensionStream::sendSampleBuffer(const CMSampleBufferRef& sampleBuffer, uint32_t discontinuity,
                                           uint64_t hostTimeInNanoseconds) {
  std::shared_ptr<velt::platform::StreamSink> sink;
  {
    std::lock_guard guard(sinkLock_);
    sink = sink_;
  }
  if (sink) sink->send(sampleBuffer, discontinuity, hostTimeInNanoseconds);
}

// An empty pointer detaches the sink, and later frames are dropped.
void CMIOExtensionStream::attachSink(std::shared_ptr<velt::platform::StreamSink> sink) {
  std::lock_guard guard(sinkLock_);
  sink_ = std::move(sink);
}

CMIOExtensionDevice::CMIOExtensionDevice(std::string localizedName, NSUUID deviceID,
                                         std::optional<std::string> legacyDeviceID,
                                         std::weak_ptr<CMIOExtensionDeviceSource> source)
    : localizedName_(std::move(localizedName)),
      deviceID_(deviceID),
      legacyDeviceID_(std::move(legacyDeviceID)),
      source_(std::move(source)) {}

// Success is nullopt. With streams A and B added, adding A again returns an error with code -1 and
// leaves the list as A, B.
std::optional<NSError> CMIOExtensionDevice::addStream(const CMIOExtensionStreamRef& stream) {
  // A refusal set by a test wins before the duplicate check, and nothing is added.
  if (auto refusal = velt::platform::frameworkFaults().addStream) return refusal;
  for (const auto& added : streams_) {
    if (added->streamID() == stream->streamID())
      return NSError{std::string(kErrorDomain), kErrorAlreadyAdded, "The stream was already added."};
  }
  streams_.push_back(stream);
  return std::nullopt;
}

CMIOExtensionProvider::CMIOExtensionProvider(std::weak_ptr<CMIOExtensionProviderSource> source,
                                             std::shared_ptr<DispatchQueue> clientQueue)
    : source_(std::move(source)), clientQueue_(std::move(clientQueue)) {}

std::optional<NSError> CMIOExtensionProvider::addDevice(const CMIOExtensionDeviceRef& device) {
  if (auto refusal = velt::platform::frameworkFaults().addDevice) return refusal;
  // Only deviceID is compared; two devices may share a name or a legacy ID.
  for (const auto& added : devices_) {
    if (added->deviceID() == device->deviceID())
      return NSError{std::string(kErrorDomain), kErrorAlreadyAdded, "The device was already added."};
  }
  devices_.push_back(device);
  return std::nullopt;
}

void CMIOExtensionProvider::startServiceWithProvider(const std::shared_ptr<CMIOExtensionProvider>& provider) {
  velt::platform::extensionService().start(provider);
}
