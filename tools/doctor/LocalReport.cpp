// What the extension would find on this machine, through the platform and the extension's own
// decoding: the real camera a stream start would choose, the host's overlay files, and the bus.
#include <systemd/sd-bus.h>

#include <cstring>
#include <iomanip>
#include <iostream>
#include <memory>

#include "Doctor.h"
#include "VeltCameraExtensionProvider.h"
#include "platform/AVFoundation.h"
#include "platform/ImageIO.h"

namespace velt::doctor {
namespace {

// Reports on the local side: the camera a stream start would take, the overlay container with its
// two files, and whether the session bus answers a ping. The three report functions share no state
// and can run in any order. Only reportOverlay leads further, handing file URLs to reportState and
// reportImage once the container is known to exist. Overlay verdicts come from
// CameraOverlayStateFile, OverlayStore and the image source calls, whereas the camera rule is
// written out again in reportCameraChoice and has to be kept in step with the extension's.
constexpr std::string_view kAppGroupIdentifier = VELT_APP_GROUP_IDENTIFIER;
constexpr std::string_view kOwnCameraName = "Velt Camera";

void reportState(const NSURL& file) {
  std::cout << "overlay state: ";
  const auto data = NSData::dataWithContentsOfURL(file);
  if (!data) {
    std::cout << "no readable " << OverlayStore::stateFileName << " (no caption)\n";
    return;
  }
  const auto state = CameraOverlayStateFile::decode(*data);
  if (!state) {
    std::cout << "rejected: not a JSON object with a boolean \"active\" and, if present, a numeric "
                 "\"updatedAt\"\n";
    return;
  }
  std::cout << "valid, " << (state->active ? "active" : "inactive");
  if (state->updatedAt) {
    // Both times are seconds since 1970, so updatedAt 1000 read at 1012.4 prints "12 s ago"; a
    // timestamp in the future prints a negative age. The age is for display only, as isStale makes
    // the decision.
    const double age = NSDate::date().timeIntervalSince1970() - *state->updatedAt;
    std::cout << ", updated " << std::fixed << std::setprecision(0) << age << " s ago, "
              << (OverlayStore::isStale(*state) ? "stale (the caption is dropped)" : "fresh");
  } else {
    std::cout << ", no updatedAt (never stale)";
  }
  std::cout << "\n";
}

void reportImage(const NSURL& file) {
  std::cout << "overlay image: ";
  CGImageSourceRef source = CGImageSourceCreateWithURL(file, nullptr);
  if (!source) {
    std::cout << "no readable " << OverlayStore::imageFileName << "\n";
    return;
  }
  CGImageRef image = CGImageSourceCreateImageAtIndex(source, 0, nullptr);
  if (!image) {
    // The shift divides by 1048576 and drops any remainder, so a limit of 67108864 pixels would
    // print as 64 megapixels.
    std::cout << "does not load: not a whole valid PNG, or larger than " << kCGImageSourceMaximumSide
              << " pixels a side or " << (kCGImageSourceMaximumPixels >> 20) << " megapixels\n";
    return;
  }
  std::cout << image->width() << "x" << image->height() << "\n";
}

struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};

}  // namespace

void reportCameraChoice() {
  // The extension's rule, applied to what the platform's discovery finds: the first camera that is
  // neither virtual nor named like our own.
  const auto discovery = AVCaptureDeviceDiscoverySession::discoverySessionWithDeviceTypes(
      {AVCaptureDeviceTypeBuiltInWideAngleCamera, AVCaptureDeviceTypeExternal,
       AVCaptureDeviceTypeContinuityCamera},
      AVMediaTypeVideo, AVCaptureDevicePosition::unspecified);
  AVCaptureDeviceRef chosen;
  for (const auto& camera : discovery->devices()) {
    // The order of the tests picks the reason shown: a virtual camera that also carries our name
    // is reported as virtual. The name test is a substring search, so "Velt Camera 2" is skipped
    // too. The loop runs on after a choice so that later skipped cameras are still listed, while
    // further usable ones print nothing.
    if (camera->transportType() == kAVCaptureDeviceTransportTypeVirtual)
      std::cout << "camera skipped: \"" << camera->localizedName() << "\" (a virtual camera)\n";
    else if (camera->localizedName().find(kOwnCameraName) != std::string::npos)
      std::cout << "camera skipped: \"" << camera->localizedName() << "\" (named like our own camera)\n";
    else if (!chosen)
      chosen = camera;
  }
  if (chosen)
    std::cout << "camera: a stream start would capture \"" << chosen->localizedName() << "\"\n";
  else
    std::cout << "camera: none usable; frames show the background\n";
}

void reportOverlay() {
  const auto container =
      NSFileManager::defaultManager().containerPathForApplicationGroupIdentifier(kAppGroupIdentifier);
  if (!container) {
    std::cout << "overlay container: none (neither XDG_DATA_HOME nor HOME is set)\n";
    return;
  }
  std::error_code error;
  // With the error_code overload a failed lookup does not throw; it counts as a directory that
  // does not exist.
  const bool exists = std::filesystem::is_directory(container->path(), error);
  std::cout << "overlay container: " << container->path() << (exists ? "" : " (does not exist)") << "\n";
  if (!exists) return;
  reportState(container->URLByAppendingPathComponent(OverlayStore::stateFileName));
  reportImage(container->URLByAppendingPathComponent(OverlayStore::imageFileName));
}

void reportSessionBus() {
  sd_bus* raw = nullptr;
  int result = sd_bus_open_user(&raw);
  std::unique_ptr<sd_bus, BusDeleter> bus(raw);
  // A failed open skips the ping and keeps its own error, so the single check below covers both
  // steps. sd-bus returns negative errno values, hence the sign change before strerror.
  if (result >= 0)
    result = sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr, "");
  if (result >= 0)
    std::cout << "D-Bus session bus: reachable\n";
  else
    std::cout << "D-Bus session bus: not reachable (" << std::strerror(-result)
              << "); captions change only when the extension starts\n";
}

}  // namespace velt::doctor
