// Cameras for unit tests: a list of fake devices that deliver frames when the test says, stall,
// vanish or refuse to open, with a record of what the system asked of them. Installed by
// ManualPlatform as the capture backend.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform-linux/capture/CaptureBackend.h"

namespace velt::platform::testing {

// One B,G,R,A pixel.
struct BgraColor {
  uint8_t blue = 0, green = 0, red = 0, alpha = 0xff;
  friend bool operator==(const BgraColor&, const BgraColor&) = default;
};

// A fake camera. Thread-bound to the test's thread, where the manual runtime also runs the queues.
class FakeCamera {
 public:
  FakeCamera(std::string uniqueID, std::string name, int32_t transportType, AVCaptureDeviceType deviceType);

  AVCaptureDeviceRef device() const;
  const std::string& uniqueID() const { return uniqueID_; }

  // What its frames look like: 640x480 mid-grey until set.
  void setFrame(uint32_t width, uint32_t height, BgraColor color);
  // While its session runs and it is not stalled, posts one frame to the delegate's queue; the
  // delegate gets it when the test runs queued work. Returns whether a frame was posted.
  bool deliverFrame();
  void setStalled(bool stalled) { stalled_ = stalled; }
  // Leaves every later discovery; opening it then fails as not connected.
  void vanish() { vanished_ = true; }
  bool vanished() const { return vanished_; }
  // Opening it fails with this description.
  void refuseInput(std::string localizedDescription) { refusal_ = std::move(localizedDescription); }

  // The record: inputs made for it, whether a session runs it, and the preset it was last
  // started with.
  int inputsOpened() const { return inputsOpened_; }
  bool running() const { return running_ != nullptr; }
  std::optional<AVCaptureSessionPreset> lastPreset() const { return lastPreset_; }

  std::unique_ptr<CameraCapture> open(std::optional<NSError>& error);

 private:
  class Capture;
  void started(CaptureRequest request);
  void stopped() { running_.reset(); }

  const std::string uniqueID_;
  const std::string name_;
  const int32_t transportType_;
  const AVCaptureDeviceType deviceType_;
  uint32_t width_ = 640;
  uint32_t height_ = 480;
  BgraColor color_{0x80, 0x80, 0x80, 0xff};
  bool stalled_ = false;
  bool vanished_ = false;
  std::optional<std::string> refusal_;
  int inputsOpened_ = 0;
  std::unique_ptr<CaptureRequest> running_;  // the running session's request
  std::optional<AVCaptureSessionPreset> lastPreset_;
};

// The fake capture backend. Thread-bound to the test's thread.
class FakeCameras final : public CaptureBackend {
 public:
  // A camera at the end of the discovery order.
  FakeCamera& add(std::string name, int32_t transportType = kAVCaptureDeviceTransportTypeUSB,
                  AVCaptureDeviceType deviceType = AVCaptureDeviceTypeExternal);
  FakeCamera& camera(size_t index) { return *cameras_.at(index); }

  // Authorized until set.
  void setAuthorizationStatus(AVAuthorizationStatus status) { status_ = status; }
  // Requests wait until answered; the test's thread runs their handlers.
  size_t accessRequestCount() const { return accessRequests_; }
  void answerAccessRequests(bool granted);
  // The device types each discovery asked for, in order.
  const std::vector<std::vector<AVCaptureDeviceType>>& discoveries() const { return discoveries_; }
  // 14.0.0, the level Linux answers for, until set.
  void setOperatingSystemVersion(NSOperatingSystemVersion version) { version_ = version; }
  // The sessions still alive, in the order they were made.
  std::vector<std::shared_ptr<AVCaptureSession>> sessions() const;

  std::vector<AVCaptureDeviceRef> discover(const std::vector<AVCaptureDeviceType>& types) override;
  std::unique_ptr<CameraCapture> open(const AVCaptureDevice& device, std::optional<NSError>& error) override;
  AVAuthorizationStatus authorizationStatus() override { return status_; }
  void requestAccess(std::function<void(bool)> completionHandler) override;
  NSOperatingSystemVersion operatingSystemVersion() override { return version_; }
  void sessionCreated(std::weak_ptr<AVCaptureSession> session) override;

 private:
  std::vector<std::unique_ptr<FakeCamera>> cameras_;
  AVAuthorizationStatus status_ = AVAuthorizationStatusAuthorized;
  size_t accessRequests_ = 0;
  std::vector<std::function<void(bool)>> waitingHandlers_;
  std::vector<std::vector<AVCaptureDeviceType>> discoveries_;
  NSOperatingSystemVersion version_{14, 0, 0};
  std::vector<std::weak_ptr<AVCaptureSession>> sessions_;
};

// A BGRA pixel buffer keeping samples, as the frames of a camera delivering them come: write its
// keptSamples() before reading its pixels.
CVPixelBufferRef keptSamplesBuffer(uint32_t width, uint32_t height, CVPixelBuffer::SampleFormat format);

}  // namespace velt::platform::testing
