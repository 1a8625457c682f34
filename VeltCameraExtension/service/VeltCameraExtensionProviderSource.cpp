// The provider source: creates the provider and the one virtual camera, answers provider requests.
#include "VeltCameraExtensionProvider.h"

namespace {
// Sets up the provider with its single camera and answers what clients ask of the provider itself.
// The constructor creates the provider, then the device source, and finally registers that
// source's device; a refused registration ends the process.
constexpr std::string_view kDeviceLocalizedName = "Velt Camera";
constexpr std::string_view kManufacturer = "Velt Media";
}  // namespace

VeltCameraExtensionProviderSource::VeltCameraExtensionProviderSource(
    std::shared_ptr<DispatchQueue> clientQueue) {
  provider = std::make_shared<CMIOExtensionProvider>(weakSelf(this), std::move(clientQueue));
  deviceSource = NSObject::alloc<VeltCameraExtensionDeviceSource>(std::string(kDeviceLocalizedName));
  if (auto error = provider->addDevice(deviceSource->device))
    fatalError("Failed to add device: " + error->localizedDescription);
}

// Returning no error accepts the client; nothing about it is recorded, so disconnect has nothing
// to undo.
std::optional<NSError> VeltCameraExtensionProviderSource::connect(const CMIOExtensionClientRef&) {
  return std::nullopt;
}

void VeltCameraExtensionProviderSource::disconnect(const CMIOExtensionClientRef&) {}

CMIOExtensionPropertySet VeltCameraExtensionProviderSource::availableProperties() {
  return {CMIOExtensionPropertyProviderManufacturer};
}

// A property outside the requested set stays unset in the answer.
CMIOExtensionProviderProperties VeltCameraExtensionProviderSource::providerProperties(
    const CMIOExtensionPropertySet& properties) {
  CMIOExtensionProviderProperties answer;
  if (properties.contains(CMIOExtensionPropertyProviderManufacturer))
    answer.manufacturer = std::string(kManufacturer);
  return answer;
}

// The values are ignored and success is reported, so the manufacturer stays constant.
std::optional<NSError> VeltCameraExtensionProviderSource::setProviderProperties(
    const CMIOExtensionProviderProperties&) {
  return std::nullopt;
}
