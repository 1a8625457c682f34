// The real camera's capture session: started on stream start, stopped with the last client; each
// frame replaces the latest-frame record.
#include <mutex>

#include "VeltCameraExtensionProvider.h"
#include "platform/OSLog.h"
#include "platform/QuartzCore.h"

// Keeps at most one capture session and stores its newest pixel buffer with an arrival time for
// the frame timer's queue to read. Start, stop and frame delivery share the capture queue, so
// _captureSession needs no lock; only the latest-frame pair crosses queues, under _frameLock. A
// start that finds no camera or cannot open it leaves _captureSession null, so the next start
// tries again.
void VeltCameraExtensionDeviceSource::startCaptureIfNeeded() {
  if (_captureSession) return;

  if (AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo) ==
      AVAuthorizationStatusNotDetermined)
    AVCaptureDevice::requestAccessForMediaType(AVMediaTypeVideo, [](bool) {});

  AVCaptureDeviceRef camera = preferredCamera();
  if (!camera) {
    os_log_info(OS_LOG_DEFAULT, "Velt Camera: no real camera found; rendering a solid background");
    return;
  }

  auto session = NSObject::alloc<AVCaptureSession>();
  session->beginConfiguration();
  if (session->canSetSessionPreset(AVCaptureSessionPreset1280x720))
    session->setSessionPreset(AVCaptureSessionPreset1280x720);

  std::optional<NSError> error;
  auto input = AVCaptureDeviceInput::deviceInputWithDevice(camera, error);
  if (!input) {
    os_log_error(OS_LOG_DEFAULT, "Velt Camera: camera input failed: %{public}@",
                 error ? error->localizedDescription : std::string());
    session->commitConfiguration();
    return;
  }
  if (session->canAddInput(input)) session->addInput(input);

  auto output = NSObject::alloc<AVCaptureVideoDataOutput>();
  auto videoSettings = std::make_shared<CFDictionary>();
  videoSettings->entries = {{std::string(kCVPixelBufferPixelFormatTypeKey), kCVPixelFormatType_32BGRA}};
  output->setVideoSettings(videoSettings);
  output->setAlwaysDiscardsLateVideoFrames(true);
  // The delegate is held weakly because this object owns the session; a strong reference would
  // form a cycle and keep both alive.
  output->setSampleBufferDelegate(weakSelf(this), _captureQueue);
  if (session->canAddOutput(output)) session->addOutput(output);

  session->commitConfiguration();
  session->startRunning();
  _captureSession = std::move(session);
}

void VeltCameraExtensionDeviceSource::stopCapture() {
  if (_captureSession) _captureSession->stopRunning();
  _captureSession = nullptr;
  // Cleared only after stopRunning, since no delivery begins after that and so none can refill
  // _latestFrame.
  std::lock_guard guard(_frameLock);
  _latestFrame = nullptr;
}

void VeltCameraExtensionDeviceSource::captureOutput(AVCaptureOutput&, const CMSampleBufferRef& sampleBuffer,
                                                    AVCaptureConnection&) {
  CVImageBufferRef pixelBuffer = CMSampleBufferGetImageBuffer(sampleBuffer);
  if (!pixelBuffer) return;
  std::lock_guard guard(_frameLock);
  _latestFrame = std::move(pixelBuffer);
  // Arrival time, on the clock currentWebcamFrame reads: a frame stored at 10.0 is used until just
  // before 10.5.
  _latestFrameAt = CACurrentMediaTime();
}
