// The camera extension's object graph: the provider source, the one virtual camera (device
// source) with the state frame production shares, and its one stream source.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AVFoundation.h"
#include "platform/CoreFoundation.h"
#include "platform/CoreImage.h"
#include "platform/CoreMedia.h"
#include "platform/CoreMediaIO.h"
#include "platform/CoreVideo.h"
#include "platform/Dispatch.h"
#include "platform/Foundation.h"
#include "platform/NSJSONSerialization.h"

class VeltCameraExtensionDeviceSource;
class VeltCameraExtensionStreamSource;

// The host application's overlay state, decoded from "camera-overlay-caption.json". A plain value.
struct CameraOverlayStateFile {
  bool active = false;
  std::optional<double> updatedAt;  // seconds since 1970 UTC; absent: never goes stale

  // The record, or none when the bytes are not a JSON object with a boolean "active" and, if
  // present and not null, a numeric "updatedAt". Of duplicate keys the last one counts.
  static std::optional<CameraOverlayStateFile> decode(const std::vector<uint8_t>& data);
  // The written form: an object with "active" always and "updatedAt" only when there is a stamp.
  JSONValue encode() const;

  friend bool operator==(const CameraOverlayStateFile&, const CameraOverlayStateFile&) = default;
};

// The caption overlay image and the state it was loaded under. Thread-safe: reload runs on the main
// thread at construction and then on the notification center's delivery thread (the bus thread);
// snapshot runs on the frame timer's queue. `lock` guards `current` and `overlayImage` and is held
// for field accesses and one clock read only, never across file or image work.
class OverlayStore {
 public:
  OverlayStore();
  ~OverlayStore();  // unregisters, so no notification reaches a store that is gone

  // The overlay for the frame being rendered, or none; drops a state that has gone stale.
  CGImageRef snapshot();
  void reload();
  static bool isStale(const CameraOverlayStateFile& state);

  // The host's files in the shared container, by name.
  static constexpr std::string_view stateFileName = "camera-overlay-caption.json";
  static constexpr std::string_view imageFileName = "camera-overlay-image.png";

 private:
  static std::optional<NSURL> containerURL();
  static std::optional<NSURL> fileURL();
  static std::optional<NSURL> imageURL();
  static CGImageRef loadOverlayImage();

  NSLock lock;
  std::optional<CameraOverlayStateFile> current VELT_GUARDED_BY(lock);
  CGImageRef overlayImage VELT_GUARDED_BY(lock);  // only while current is active
};

// The root of the graph. Thread-bound: made on the main thread, then called only on the framework's
// callback thread; it touches no shared state.
class VeltCameraExtensionProviderSource final : public CMIOExtensionProviderSource {
 public:
  explicit VeltCameraExtensionProviderSource(std::shared_ptr<DispatchQueue> clientQueue);

  std::optional<NSError> connect(const CMIOExtensionClientRef& client) override;
  void disconnect(const CMIOExtensionClientRef& client) override;
  CMIOExtensionPropertySet availableProperties() override;
  CMIOExtensionProviderProperties providerProperties(const CMIOExtensionPropertySet& properties) override;
  std::optional<NSError> setProviderProperties(const CMIOExtensionProviderProperties& properties) override;

  CMIOExtensionProviderRef provider;

 private:
  std::shared_ptr<VeltCameraExtensionDeviceSource> deviceSource;
};

// The virtual camera, and the real camera's delegate. Thread-safe: each member is thread-bound to
// one thread or queue below, or guarded by a lock. Threads:
// - main thread: construction, which takes no lock;
// - framework callback thread: the property callbacks (constants only), startStreaming and
//   stopStreaming, which alone touch _streamingCounter and _timer and rely on the framework calling
//   them one at a time;
// - _timerQueue: every frame tick, render, compositeOverlay and webcamCIImage; _frameFailureLogged
//   and _ciContext belong to it; _overlay guards itself;
// - _captureQueue: startCaptureIfNeeded, stopCapture and captureOutput; _captureSession belongs to
//   it.
// _frameLock guards _latestFrame and _latestFrameAt, always together, between _captureQueue and
// _timerQueue. Every other field is set during construction and never changes.
class VeltCameraExtensionDeviceSource final : public CMIOExtensionDeviceSource,
                                              public AVCaptureVideoDataOutputSampleBufferDelegate {
 public:
  explicit VeltCameraExtensionDeviceSource(const std::string& localizedName);

  CMIOExtensionPropertySet availableProperties() override;
  CMIOExtensionDeviceProperties deviceProperties(const CMIOExtensionPropertySet& properties) override;
  std::optional<NSError> setDeviceProperties(const CMIOExtensionDeviceProperties& properties) override;

  void startStreaming();
  void stopStreaming();

  void render(const CVPixelBufferRef& buffer);
  CIImage compositeOverlay(const CGImageRef& overlay, const CIImage& base);

  void startCaptureIfNeeded();
  void stopCapture();
  void captureOutput(AVCaptureOutput& output, const CMSampleBufferRef& sampleBuffer,
                     AVCaptureConnection& connection) override;
  AVCaptureDeviceRef preferredCamera();
  std::optional<CIImage> webcamCIImage();
  CVPixelBufferRef currentWebcamFrame();

  CMIOExtensionDeviceRef device;

 private:
  void tick();
  void noteFrameFailure(std::string_view stage, int64_t code);
  void noteFrameSuccess();

  std::shared_ptr<VeltCameraExtensionStreamSource> _streamSource;
  uint32_t _streamingCounter = 0;
  std::shared_ptr<DispatchSourceTimer> _timer;
  const std::shared_ptr<DispatchQueue> _timerQueue;
  CMVideoFormatDescriptionRef _videoDescription;
  CVPixelBufferPoolRef _bufferPool;
  CFDictionaryRef _bufferAuxAttributes;
  const std::unique_ptr<OverlayStore> _overlay;
  CIContext _ciContext;
  const std::shared_ptr<DispatchQueue> _captureQueue;
  std::shared_ptr<AVCaptureSession> _captureSession;
  NSLock _frameLock;
  CVPixelBufferRef _latestFrame VELT_GUARDED_BY(_frameLock);
  double _latestFrameAt VELT_GUARDED_BY(_frameLock) = 0;
  bool _frameFailureLogged = false;
};

// The camera's one stream. Thread-bound: the framework's callback thread, where its callbacks
// arrive.
class VeltCameraExtensionStreamSource final : public CMIOExtensionStreamSource {
 public:
  VeltCameraExtensionStreamSource(const std::string& localizedName, const NSUUID& streamID,
                                  CMIOExtensionStreamFormatRef streamFormat, CMIOExtensionDeviceRef device);

  std::vector<CMIOExtensionStreamFormatRef> formats() override;
  CMIOExtensionPropertySet availableProperties() override;
  CMIOExtensionStreamProperties streamProperties(const CMIOExtensionPropertySet& properties) override;
  std::optional<NSError> setStreamProperties(const CMIOExtensionStreamProperties& properties) override;
  bool authorizedToStartStream(const CMIOExtensionClientRef& client) override;
  std::optional<NSError> startStream() override;
  std::optional<NSError> stopStream() override;

  int64_t activeFormatIndex() const { return activeFormatIndex_; }
  void setActiveFormatIndex(int64_t activeFormatIndex);

  CMIOExtensionStreamRef stream;
  const CMIOExtensionDeviceRef device;

 private:
  void activeFormatIndexDidChange();

  const CMIOExtensionStreamFormatRef _streamFormat;
  int64_t activeFormatIndex_ = 0;
};
