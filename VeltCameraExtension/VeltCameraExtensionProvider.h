// The camera extension's object graph: the provider source, the one virtual camera (device
// source) with the state frame production shares, and its one stream source.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/CoreFoundation.h"
#include "platform/CoreImage.h"
#include "platform/CoreMedia.h"
#include "platform/CoreMediaIO.h"
#include "platform/CoreVideo.h"
#include "platform/Dispatch.h"
#include "platform/Foundation.h"

class VeltCameraExtensionDeviceSource;
class VeltCameraExtensionStreamSource;

// The root of the graph. Made on the main thread; its callbacks arrive on the framework's callback
// thread and touch no shared state.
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

// The virtual camera. Threads:
// - main thread: construction, which takes no lock;
// - framework callback thread: the property callbacks (constants only), startStreaming and
//   stopStreaming, which alone touch _streamingCounter and _timer and rely on the framework calling
//   them one at a time;
// - _timerQueue: every frame tick, render and compositeOverlay; _frameFailureLogged and _ciContext
//   belong to it.
// Every other field is set during construction and never changes.
class VeltCameraExtensionDeviceSource final : public CMIOExtensionDeviceSource {
 public:
  explicit VeltCameraExtensionDeviceSource(const std::string& localizedName);

  CMIOExtensionPropertySet availableProperties() override;
  CMIOExtensionDeviceProperties deviceProperties(const CMIOExtensionPropertySet& properties) override;
  std::optional<NSError> setDeviceProperties(const CMIOExtensionDeviceProperties& properties) override;

  void startStreaming();
  void stopStreaming();

  void render(const CVPixelBufferRef& buffer);
  CIImage compositeOverlay(const CGImageRef& overlay, const CIImage& base);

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
  CIContext _ciContext;
  bool _frameFailureLogged = false;
};

// The camera's one stream. Its callbacks arrive on the framework's callback thread.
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
