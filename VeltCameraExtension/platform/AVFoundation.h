// Capturing from the machine's cameras: finding them, asking for access, and running one into a
// delegate that receives BGRA sample buffers on its queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CoreFoundation.h"
#include "platform/CoreMedia.h"
#include "platform/Dispatch.h"
#include "platform/Foundation.h"

namespace velt::platform {
class CameraCapture;
struct CaptureRun;
}

using AVMediaType = std::string_view;
inline constexpr AVMediaType AVMediaTypeVideo = "vide";

enum AVAuthorizationStatus : int {
  AVAuthorizationStatusNotDetermined = 0,
  AVAuthorizationStatusRestricted = 1,
  AVAuthorizationStatusDenied = 2,
  AVAuthorizationStatusAuthorized = 3,
};

using AVCaptureDeviceType = std::string_view;
inline constexpr AVCaptureDeviceType AVCaptureDeviceTypeBuiltInWideAngleCamera =
    "AVCaptureDeviceTypeBuiltInWideAngleCamera";
inline constexpr AVCaptureDeviceType AVCaptureDeviceTypeExternal = "AVCaptureDeviceTypeExternal";
inline constexpr AVCaptureDeviceType AVCaptureDeviceTypeContinuityCamera =
    "AVCaptureDeviceTypeContinuityCamera";

enum class AVCaptureDevicePosition : int { unspecified = 0, back = 1, front = 2 };

// Transport types of cameras; the extension tells virtual cameras (its own among them) apart by
// kAVCaptureDeviceTransportTypeVirtual.
inline constexpr int32_t kAVCaptureDeviceTransportTypeVirtual = int32_t(fourCharCode("virt"));
inline constexpr int32_t kAVCaptureDeviceTransportTypeBuiltIn = int32_t(fourCharCode("bltn"));
inline constexpr int32_t kAVCaptureDeviceTransportTypeUSB = int32_t(fourCharCode("usb "));
inline constexpr int32_t kAVCaptureDeviceTransportTypeUnknown = 0;

// One camera as a discovery saw it. Immutable, so thread-safe.
class AVCaptureDevice : public NSObject {
 public:
  AVCaptureDevice(std::string uniqueID, std::string localizedName, int32_t transportType,
                  AVCaptureDeviceType deviceType)
      : uniqueID_(std::move(uniqueID)),
        localizedName_(std::move(localizedName)),
        transportType_(transportType),
        deviceType_(deviceType) {}

  const std::string& localizedName() const { return localizedName_; }
  int32_t transportType() const { return transportType_; }
  AVCaptureDeviceType deviceType() const { return deviceType_; }
  const std::string& uniqueID() const { return uniqueID_; }

  // On Linux the session's user may always use the cameras: Authorized.
  static AVAuthorizationStatus authorizationStatusForMediaType(AVMediaType mediaType);
  // Returns at once. The handler runs later on another thread (on Linux with true), or never when
  // the process ends first.
  static void requestAccessForMediaType(AVMediaType mediaType, std::function<void(bool)> completionHandler);

 private:
  std::string uniqueID_;
  std::string localizedName_;
  int32_t transportType_;
  AVCaptureDeviceType deviceType_;
};
using AVCaptureDeviceRef = std::shared_ptr<AVCaptureDevice>;

// The cameras of the given types, looked up afresh when the discovery session is made. Immutable.
class AVCaptureDeviceDiscoverySession : public NSObject {
 public:
  static std::shared_ptr<AVCaptureDeviceDiscoverySession> discoverySessionWithDeviceTypes(
      std::vector<AVCaptureDeviceType> deviceTypes, AVMediaType mediaType, AVCaptureDevicePosition position);

  explicit AVCaptureDeviceDiscoverySession(std::vector<AVCaptureDeviceRef> devices)
      : devices_(std::move(devices)) {}
  // In discovery order.
  const std::vector<AVCaptureDeviceRef>& devices() const { return devices_; }

 private:
  std::vector<AVCaptureDeviceRef> devices_;
};

class AVCaptureInput : public NSObject {};

// A camera opened for a session. Thread-bound: its session's thread (in the camera, the capture
// queue).
class AVCaptureDeviceInput : public AVCaptureInput {
 public:
  // nullptr and an error saying why when the camera is gone or cannot be opened.
  static std::shared_ptr<AVCaptureDeviceInput> deviceInputWithDevice(const AVCaptureDeviceRef& device,
                                                                     std::optional<NSError>& error);

  AVCaptureDeviceInput(AVCaptureDeviceRef device, std::unique_ptr<velt::platform::CameraCapture> capture);
  ~AVCaptureDeviceInput() override;

  const AVCaptureDeviceRef& device() const { return device_; }
  velt::platform::CameraCapture& capture() { return *capture_; }

 private:
  AVCaptureDeviceRef device_;
  std::unique_ptr<velt::platform::CameraCapture> capture_;
};

// Where a session's frames go with their output.
class AVCaptureConnection {};

class AVCaptureOutput : public NSObject {
 public:
  AVCaptureConnection& connection() { return connection_; }

 private:
  AVCaptureConnection connection_;
};

// Receives a running session's frames. Called on the queue given with the delegate.
class AVCaptureVideoDataOutputSampleBufferDelegate {
 public:
  virtual ~AVCaptureVideoDataOutputSampleBufferDelegate() = default;
  virtual void captureOutput(AVCaptureOutput& output, const CMSampleBufferRef& sampleBuffer,
                             AVCaptureConnection& connection) = 0;
};

// Frames as BGRA sample buffers, timed on the host clock. Thread-bound: configured on its session's
// thread before the session starts; frames reach the delegate on the queue given with it.
class AVCaptureVideoDataOutput : public AVCaptureOutput {
 public:
  // kCVPixelBufferPixelFormatTypeKey must be kCVPixelFormatType_32BGRA (uint32), the one format
  // offered; anything else is ignored.
  void setVideoSettings(CFDictionaryRef videoSettings);
  // Accepted for the API's sake: only the newest frame ever waits for the delegate, so late frames
  // are always discarded.
  void setAlwaysDiscardsLateVideoFrames(bool discards);
  void setSampleBufferDelegate(std::weak_ptr<AVCaptureVideoDataOutputSampleBufferDelegate> delegate,
                               std::shared_ptr<DispatchQueue> queue);

 private:
  friend class AVCaptureSession;
  // On the delegate's queue: wraps the frame and hands it over while the run is live.
  void deliver(const velt::platform::CaptureRun& run, CVPixelBufferRef pixelBuffer,
               uint64_t hostTimeNanoseconds);

  std::weak_ptr<AVCaptureVideoDataOutputSampleBufferDelegate> delegate_;
  std::shared_ptr<DispatchQueue> queue_;
  CMVideoFormatDescriptionRef format_;  // the last frame's; deliver()'s alone
};

using AVCaptureSessionPreset = std::string_view;
inline constexpr AVCaptureSessionPreset AVCaptureSessionPresetHigh = "AVCaptureSessionPresetHigh";
inline constexpr AVCaptureSessionPreset AVCaptureSessionPreset1280x720 = "AVCaptureSessionPreset1280x720";

// Runs one camera input into one video data output. Thread-bound: one thread or queue (in the
// camera, the capture queue); starting and stopping return at once. Releasing the session stops it.
//
// Idle --startRunning (input and output added)--> Running --stopRunning--> Idle
class AVCaptureSession : public NSObject {
 public:
  AVCaptureSession();
  ~AVCaptureSession() override;

  void beginConfiguration() {}
  void commitConfiguration() {}
  // High and 1280x720.
  bool canSetSessionPreset(AVCaptureSessionPreset preset) const;
  void setSessionPreset(AVCaptureSessionPreset preset);
  AVCaptureSessionPreset sessionPreset() const { return preset_; }

  // One camera input and one video data output per session, added while it is idle.
  bool canAddInput(const std::shared_ptr<AVCaptureInput>& input) const;
  void addInput(const std::shared_ptr<AVCaptureInput>& input);
  bool canAddOutput(const std::shared_ptr<AVCaptureOutput>& output) const;
  void addOutput(const std::shared_ptr<AVCaptureOutput>& output);
  const std::shared_ptr<AVCaptureDeviceInput>& input() const { return input_; }
  const std::shared_ptr<AVCaptureVideoDataOutput>& output() const { return output_; }

  // Runs only with an input and an output that has its delegate and queue.
  void startRunning();
  // No delivery begins afterwards; one already running finishes.
  void stopRunning();
  bool isRunning() const { return run_ != nullptr; }

 private:
  AVCaptureSessionPreset preset_ = AVCaptureSessionPresetHigh;
  std::shared_ptr<AVCaptureDeviceInput> input_;
  std::shared_ptr<AVCaptureVideoDataOutput> output_;
  std::shared_ptr<velt::platform::CaptureRun> run_;  // while running
};

struct NSOperatingSystemVersion {
  int64_t majorVersion = 0;
  int64_t minorVersion = 0;
  int64_t patchVersion = 0;
};

// Facts about the running system. Thread-safe.
class NSProcessInfo {
 public:
  static NSProcessInfo& processInfo();
  // Linux answers for the capture features it offers, which are those of 14.0.0.
  bool isOperatingSystemAtLeastVersion(NSOperatingSystemVersion version) const;
};
