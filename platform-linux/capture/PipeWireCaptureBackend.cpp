// Discovery, opening and access for PipeWire cameras.
#include "platform-linux/capture/PipeWireCaptureBackend.h"

#include <algorithm>

#include "platform-linux/capture/CameraClassification.h"
#include "platform-linux/capture/PipeWireCameraCapture.h"
#include "platform-linux/capture/PipeWireCameraDiscovery.h"

namespace velt::platform {
namespace {

// Answers capture requests from the graph's current Video/Source nodes, keeping no device list
// between calls. Both discover() and open() go through sources(), which makes a fresh pass over
// the registry each time. A node's serial becomes the device's unique ID in discover(), and open()
// looks for that same serial again before it makes a capture. No answer from PipeWire reads as an
// empty list in discover() but as an error in open().
class PipeWireCaptureBackend final : public CaptureBackend {
 public:
  std::vector<AVCaptureDeviceRef> discover(const std::vector<AVCaptureDeviceType>&) override {
    std::vector<AVCaptureDeviceRef> devices;
    // value_or returns a vector by value, so the range loop keeps it alive after the optional it
    // came from is gone.
    for (const auto& node : sources().value_or(std::vector<pw::VideoSourceNode>())) {
      const CameraKind kind = classifyCamera(node.properties);
      devices.push_back(NSObject::alloc<AVCaptureDevice>(node.serial, cameraName(node.properties),
                                                         kind.transportType, kind.deviceType));
    }
    return devices;
  }

  std::unique_ptr<CameraCapture> open(const AVCaptureDevice& device, std::optional<NSError>& error) override {
    auto nodes = sources();
    if (!nodes) {
      error = captureError(
          kCaptureErrorDeviceCannotBeOpened,
          "The camera “" + device.localizedName() + "” cannot be opened: PipeWire does not answer.");
      return nullptr;
    }
    // The device may date from an earlier discovery, so its serial must still be listed now.
    const bool present = std::any_of(nodes->begin(), nodes->end(),
                                     [&](const auto& node) { return node.serial == device.uniqueID(); });
    if (!present) {
      error = captureError(kCaptureErrorDeviceNotConnected,
                           "The camera “" + device.localizedName() + "” is no longer connected.");
      return nullptr;
    }
    // Dereferencing shared() is sound here: sources() gives a list only when the loop and its
    // context exist.
    return std::make_unique<pw::PipeWireCameraCapture>(*pw::CaptureLoop::shared(), device.uniqueID(),
                                                       device.localizedName());
  }

  // Whoever may talk to PipeWire may use its cameras; the desktop portal, where there is one,
  // asks the user before it hands an application the connection.
  AVAuthorizationStatus authorizationStatus() override { return AVAuthorizationStatusAuthorized; }

  void requestAccess(std::function<void(bool)> completionHandler) override {
    static const auto answers =
        std::make_shared<DispatchQueue>("com.veltmedia.capture.access", DispatchQoS::utility);
    answers->async([handler = std::move(completionHandler)] { handler(true); });
  }

  NSOperatingSystemVersion operatingSystemVersion() override { return {14, 0, 0}; }

  void sessionCreated(std::weak_ptr<AVCaptureSession>) override {}

 private:
  static std::optional<std::vector<pw::VideoSourceNode>> sources() {
    pw::CaptureLoop* loop = pw::CaptureLoop::shared();
    // The context is null once the shared loop has been stopped, and a discovery needs it to
    // connect.
    return loop && loop->context() ? pw::discoverVideoSources(*loop) : std::nullopt;
  }
};

}  // namespace

CaptureBackend& pipeWireCaptureBackend() {
  static PipeWireCaptureBackend backend;
  return backend;
}

}  // namespace velt::platform
