// The seam under the capture API: where cameras are found and opened. PipeWire unless a test
// installed fake cameras.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AVFoundation.h"

namespace velt::platform {

// One session run, from startRunning to stopRunning; deliveries check it before they reach the
// delegate. Thread-safe.
struct CaptureRun {
  std::atomic<bool> live{true};
};

struct CaptureRequest {
  // Frames are converted and delivered here, one at a time, newest only.
  std::shared_ptr<DispatchQueue> queue;
  // Runs on the queue with each BGRA frame and its arrival on the host clock.
  std::function<void(CVPixelBufferRef pixelBuffer, uint64_t hostTimeNanoseconds)> deliver;
  AVCaptureSessionPreset preset;
};

// One opened camera. Thread-bound: started and stopped by its session's thread; destroying it stops
// it.
class CameraCapture {
 public:
  virtual ~CameraCapture() = default;
  virtual void start(CaptureRequest request) = 0;
  virtual void stop() = 0;
};

// Thread-safe.
class CaptureBackend {
 public:
  virtual ~CaptureBackend() = default;
  // Every camera present now, in discovery order; the types are what the caller will keep.
  virtual std::vector<AVCaptureDeviceRef> discover(const std::vector<AVCaptureDeviceType>& types) = 0;
  // nullptr and the reason when the camera is gone or refuses to open.
  virtual std::unique_ptr<CameraCapture> open(const AVCaptureDevice& device,
                                              std::optional<NSError>& error) = 0;
  virtual AVAuthorizationStatus authorizationStatus() = 0;
  virtual void requestAccess(std::function<void(bool)> completionHandler) = 0;
  virtual NSOperatingSystemVersion operatingSystemVersion() = 0;
  // A session came to be; fakes keep it for the test to look at.
  virtual void sessionCreated(std::weak_ptr<AVCaptureSession> session) = 0;
};

CaptureBackend& captureBackend();
// nullptr: back to PipeWire. Only while no capture object exists.
void installCaptureBackend(CaptureBackend* backend);

// The error deviceInputWithDevice reports, in the capture error domain.
NSError captureError(int64_t code, std::string localizedDescription);
inline constexpr int64_t kCaptureErrorDeviceNotConnected = -11814;
inline constexpr int64_t kCaptureErrorDeviceCannotBeOpened = -11800;

}  // namespace velt::platform
