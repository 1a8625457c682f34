// The capture API over the installed backend: discovery filtering, the session's state machine and
// the wrapping of frames for the delegate.
#include "platform/AVFoundation.h"

#include <algorithm>
#include <tuple>

#include "platform-linux/capture/CaptureBackend.h"

using velt::platform::captureBackend;
using velt::platform::CaptureRequest;
using velt::platform::CaptureRun;

// The media type is ignored: the backend has one answer for every type.
AVAuthorizationStatus AVCaptureDevice::authorizationStatusForMediaType(AVMediaType) {
  return captureBackend().authorizationStatus();
}

void AVCaptureDevice::requestAccessForMediaType(AVMediaType, std::function<void(bool)> completionHandler) {
  captureBackend().requestAccess(std::move(completionHandler));
}

std::shared_ptr<AVCaptureDeviceDiscoverySession>
AVCaptureDeviceDiscoverySession::discoverySessionWithDeviceTypes(std::vector<AVCaptureDeviceType> deviceTypes,
                                                                 AVMediaType, AVCaptureDevicePosition) {
  // Linux knows no camera positions: every camera is unspecified, so the position filters nothing.
  std::vector<AVCaptureDeviceRef> matching;
  // The backend is given the wanted types, but its answer is filtered again here, so a camera of
  // another type never reaches the caller. The backend's order is kept, and an empty list of types
  // matches nothing.
  for (auto& device : captureBackend().discover(deviceTypes)) {
    if (std::find(deviceTypes.begin(), deviceTypes.end(), device->deviceType()) != deviceTypes.end())
      matching.push_back(std::move(device));
  }
  return NSObject::alloc<AVCaptureDeviceDiscoverySession>(std::move(matching));
}

std::shared_ptr<AVCaptureDeviceInput> AVCaptureDeviceInput::deviceInputWithDevice(
    const AVCaptureDeviceRef& device, std::optional<NSError>& error) {
  // Cleared first, so that an error left from an earlier call is not taken for this one's.
  error.reset();
  // Checked before the open below, which dereferences the device.
  if (!device) {
    error =
        velt::platform::captureError(velt::platform::kCaptureErrorDeviceNotConnected, "No camera was given.");
    return nullptr;
  }
  // The backend receives the caller's error to fill in, and a failed open makes no input. On
  // success the input owns the opened capture.
  auto capture = captureBackend().open(*device, error);
  if (!capture) return nullptr;
  return NSObject::alloc<AVCaptureDeviceInput>(device, std::move(capture));
}

AVCaptureDeviceInput::AVCaptureDeviceInput(AVCaptureDeviceRef device,
                                           std::unique_ptr<velt::platform::CameraCapture> capture)
    : device_(std::move(device)), capture_(std::move(capture)) {}

// Defined here, where CameraCapture is a complete type, as the unique_ptr needs in order to delete
// it.
AVCaptureDeviceInput::~AVCaptureDeviceInput() = default;

void AVCaptureVideoDataOutput::setVideoSettings(CFDictionaryRef) {
  // BGRA is the only format this output produces, whatever was asked.
}

void AVCaptureVideoDataOutput::setAlwaysDiscardsLateVideoFrames(bool) {}

void AVCaptureVideoDataOutput::setSampleBufferDelegate(
    std::weak_ptr<AVCaptureVideoDataOutputSampleBufferDelegate> delegate,
    std::shared_ptr<DispatchQueue> queue) {
  // Held weakly, so the output does not keep its delegate alive. Once the delegate is gone,
  // deliver drops the frames.
  delegate_ = std::move(delegate);
  queue_ = std::move(queue);
}

void AVCaptureVideoDataOutput::deliver(const CaptureRun& run, CVPixelBufferRef pixelBuffer,
                                       uint64_t hostTimeNanoseconds) {
  // A frame may arrive after stopRunning has ended its run, and it is dropped here. The flag
  // belongs to one run, so starting again does not let old frames through.
  if (!run.live.load()) return;
  auto delegate = delegate_.lock();
  if (!delegate) return;
  // Frames of one size share their description.
  const auto width = int32_t(pixelBuffer->width()), height = int32_t(pixelBuffer->height());
  // A change from 1280x720 to 640x480 makes a new description, and later 640x480 frames reuse it.
  if (!format_ || format_->width() != width || format_->height() != height) {
    format_ = nullptr;
    if (CMVideoFormatDescriptionCreate(kCVPixelFormatType_32BGRA, width, height, nullptr, &format_) != 0)
      return;
  }
  // Only the presentation time is set, in nanoseconds: 33,000,000 over a timescale of
  // 1,000,000,000 is 0.033 s.
  const CMSampleTimingInfo timing{kCMTimeInvalid, CMTimeMake(int64_t(hostTimeNanoseconds), 1'000'000'000),
                                  kCMTimeInvalid};
  CMSampleBufferRef sample;
  if (CMSampleBufferCreateForImageBuffer(std::move(pixelBuffer), true, nullptr, nullptr, format_, &timing,
                                         &sample) != 0)
    return;
  delegate->captureOutput(*this, sample, connection());
}

// The backend gets only a weak reference, so being registered does not prolong the session's life.
AVCaptureSession::AVCaptureSession() { captureBackend().sessionCreated(weakSelf(this)); }

// Ends a run still in progress, so the camera does not go on capturing for a session that is gone.
AVCaptureSession::~AVCaptureSession() { stopRunning(); }

bool AVCaptureSession::canSetSessionPreset(AVCaptureSessionPreset preset) const {
  return preset == AVCaptureSessionPresetHigh || preset == AVCaptureSessionPreset1280x720;
}

void AVCaptureSession::setSessionPreset(AVCaptureSessionPreset preset) {
  // An unsupported preset is ignored and the earlier one stays. The preset is read in
  // startRunning, so a change during a run waits for the next start.
  if (canSetSessionPreset(preset)) preset_ = preset;
}

bool AVCaptureSession::canAddInput(const std::shared_ptr<AVCaptureInput>& input) const {
  // One input at most, and none while running. The cast also turns away null and other kinds of
  // input.
  return !run_ && !input_ && std::dynamic_pointer_cast<AVCaptureDeviceInput>(input);
}

void AVCaptureSession::addInput(const std::shared_ptr<AVCaptureInput>& input) {
  if (canAddInput(input)) input_ = std::dynamic_pointer_cast<AVCaptureDeviceInput>(input);
}

bool AVCaptureSession::canAddOutput(const std::shared_ptr<AVCaptureOutput>& output) const {
  return !run_ && !output_ && std::dynamic_pointer_cast<AVCaptureVideoDataOutput>(output);
}

void AVCaptureSession::addOutput(const std::shared_ptr<AVCaptureOutput>& output) {
  if (canAddOutput(output)) output_ = std::dynamic_pointer_cast<AVCaptureVideoDataOutput>(output);
}

void AVCaptureSession::startRunning() {
  // Starting twice is harmless, as the second call returns here. The output needs its queue
  // beforehand, because the request takes a copy of it.
  if (run_ || !input_ || !output_ || !output_->queue_) return;
  // Each start gets a fresh run, so a flag cleared by stopRunning is never set again.
  run_ = std::make_shared<CaptureRun>();
  // The callback holds the output weakly and locks it for the length of one delivery, but it
  // shares ownership of the run, whose flag must stay readable after the session lets go of it.
  std::weak_ptr<AVCaptureVideoDataOutput> output = output_;
  input_->capture().start(
      CaptureRequest{output_->queue_,
                     [output, run = run_](CVPixelBufferRef pixelBuffer, uint64_t hostTime) {
                       if (auto live = output.lock()) live->deliver(*run, std::move(pixelBuffer), hostTime);
                     },
                     preset_});
}

void AVCaptureSession::stopRunning() {
  if (!run_) return;
  // Cleared before the capture is stopped, so that frames arriving while it winds down are
  // dropped.
  run_->live = false;
  run_.reset();
  // The input is present here, since a run starts only with one and addInput never replaces it.
  input_->capture().stop();
}

NSProcessInfo& NSProcessInfo::processInfo() {
  static NSProcessInfo info;
  return info;
}

bool NSProcessInfo::isOperatingSystemAtLeastVersion(NSOperatingSystemVersion version) const {
  const NSOperatingSystemVersion current = captureBackend().operatingSystemVersion();
  auto key = [](const NSOperatingSystemVersion& v) {
    return std::tuple(v.majorVersion, v.minorVersion, v.patchVersion);
  };
  // Tuples compare major first, then minor, then patch, so 1.10.0 is at least 1.9.5.
  return key(current) >= key(version);
}
