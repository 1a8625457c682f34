// The camera-extension framework: provider, device, stream and stream format, property records
// and keys, and the callback interfaces the system answers.
//
// Each callback is a virtual method named after the system's operation; the header notes the
// framework message it answers. All callbacks arrive on one framework callback thread, one at a
// time. A call that can fail returns an error, or nothing on success.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CoreMedia.h"
#include "platform/Foundation.h"

using CMIOExtensionProperty = std::string_view;
using CMIOExtensionPropertySet = std::set<CMIOExtensionProperty>;
inline constexpr CMIOExtensionProperty CMIOExtensionPropertyProviderManufacturer = "provider.manufacturer";
inline constexpr CMIOExtensionProperty CMIOExtensionPropertyDeviceTransportType = "device.transportType";
inline constexpr CMIOExtensionProperty CMIOExtensionPropertyDeviceModel = "device.model";
inline constexpr CMIOExtensionProperty CMIOExtensionPropertyStreamActiveFormatIndex =
    "stream.activeFormatIndex";
inline constexpr CMIOExtensionProperty CMIOExtensionPropertyStreamFrameDuration = "stream.frameDuration";

// The records start empty (initWithDictionary: with an empty dictionary); a set value reaches the
// client, an unset one is not answered.
struct CMIOExtensionProviderProperties {
  std::optional<std::string> manufacturer;
};
struct CMIOExtensionDeviceProperties {
  std::optional<uint32_t> transportType;
  std::optional<std::string> model;
};
struct CMIOExtensionStreamProperties {
  std::optional<int64_t> activeFormatIndex;
  std::optional<CMTime> frameDuration;
};

// A connected client. The system never inspects one.
class CMIOExtensionClient {
 public:
  explicit CMIOExtensionClient(NSUUID clientID) : clientID_(clientID) {}
  const NSUUID& clientID() const { return clientID_; }

 private:
  NSUUID clientID_;
};
using CMIOExtensionClientRef = std::shared_ptr<CMIOExtensionClient>;

class CMIOExtensionStreamFormat {
 public:
  CMIOExtensionStreamFormat(CMFormatDescriptionRef formatDescription, CMTime maxFrameDuration,
                            CMTime minFrameDuration, std::optional<std::vector<CMTime>> validFrameDurations)
      : formatDescription_(std::move(formatDescription)),
        maxFrameDuration_(maxFrameDuration),
        minFrameDuration_(minFrameDuration),
        validFrameDurations_(std::move(validFrameDurations)) {}
  const CMFormatDescriptionRef& formatDescription() const { return formatDescription_; }
  CMTime maxFrameDuration() const { return maxFrameDuration_; }
  CMTime minFrameDuration() const { return minFrameDuration_; }
  const std::optional<std::vector<CMTime>>& validFrameDurations() const { return validFrameDurations_; }

 private:
  CMFormatDescriptionRef formatDescription_;
  CMTime maxFrameDuration_;
  CMTime minFrameDuration_;
  std::optional<std::vector<CMTime>> validFrameDurations_;
};
using CMIOExtensionStreamFormatRef = std::shared_ptr<CMIOExtensionStreamFormat>;

// Callback interfaces.
class CMIOExtensionProviderSource : public NSObject {
 public:
  virtual std::optional<NSError> connect(const CMIOExtensionClientRef& client) = 0;  // connectClient:error:
  virtual void disconnect(const CMIOExtensionClientRef& client) = 0;                 // disconnectClient:
  virtual CMIOExtensionPropertySet availableProperties() = 0;
  virtual CMIOExtensionProviderProperties providerProperties(
      const CMIOExtensionPropertySet& properties) = 0;  // providerPropertiesForProperties:error:
  virtual std::optional<NSError> setProviderProperties(
      const CMIOExtensionProviderProperties& properties) = 0;  // setProviderProperties:error:
};

class CMIOExtensionDeviceSource : public NSObject {
 public:
  virtual CMIOExtensionPropertySet availableProperties() = 0;
  virtual CMIOExtensionDeviceProperties deviceProperties(
      const CMIOExtensionPropertySet& properties) = 0;  // devicePropertiesForProperties:error:
  virtual std::optional<NSError> setDeviceProperties(
      const CMIOExtensionDeviceProperties& properties) = 0;  // setDeviceProperties:error:
};

class CMIOExtensionStreamSource : public NSObject {
 public:
  virtual std::vector<CMIOExtensionStreamFormatRef> formats() = 0;
  virtual CMIOExtensionPropertySet availableProperties() = 0;
  virtual CMIOExtensionStreamProperties streamProperties(
      const CMIOExtensionPropertySet& properties) = 0;  // streamPropertiesForProperties:error:
  virtual std::optional<NSError> setStreamProperties(
      const CMIOExtensionStreamProperties& properties) = 0;  // setStreamProperties:error:
  virtual bool authorizedToStartStream(
      const CMIOExtensionClientRef& client) = 0;     // authorizedToStartStreamForClient:
  virtual std::optional<NSError> startStream() = 0;  // startStreamAndReturnError:
  virtual std::optional<NSError> stopStream() = 0;   // stopStreamAndReturnError:
};

enum class CMIOExtensionStreamDirection : int { source = 0, sink = 1 };
enum class CMIOExtensionStreamClockType : int { hostTime = 0, linkedCoreAudioDeviceUID = 1, custom = 2 };
enum CMIOExtensionStreamDiscontinuityFlags : uint32_t { CMIOExtensionStreamDiscontinuityFlagNone = 0 };

namespace velt::platform {
class StreamSink;
}

// Framework objects hold their source weakly: the source owns them, never the reverse.
//
// Thread-safe: sinkLock_ guards sink_, which the service attaches from its own thread while frames
// are sent on the frame timer's queue; every other field is fixed at construction.
class CMIOExtensionStream {
 public:
  CMIOExtensionStream(std::string localizedName, NSUUID streamID, CMIOExtensionStreamDirection direction,
                      CMIOExtensionStreamClockType clockType,
                      std::weak_ptr<CMIOExtensionStreamSource> source);

  const std::string& localizedName() const { return localizedName_; }
  const NSUUID& streamID() const { return streamID_; }
  CMIOExtensionStreamDirection direction() const { return direction_; }
  CMIOExtensionStreamClockType clockType() const { return clockType_; }
  std::shared_ptr<CMIOExtensionStreamSource> source() const { return source_.lock(); }

  // Delivers the frame to the streaming clients; dropped while the service has no client.
  // Thread-safe.
  void sendSampleBuffer(const CMSampleBufferRef& sampleBuffer, uint32_t discontinuity,
                        uint64_t hostTimeInNanoseconds);

  // The service attaches where frames go while it publishes the stream.
  void attachSink(std::shared_ptr<velt::platform::StreamSink> sink);

 private:
  std::string localizedName_;
  NSUUID streamID_;
  CMIOExtensionStreamDirection direction_;
  CMIOExtensionStreamClockType clockType_;
  std::weak_ptr<CMIOExtensionStreamSource> source_;
  NSLock sinkLock_;
  std::shared_ptr<velt::platform::StreamSink> sink_ VELT_GUARDED_BY(sinkLock_);
};
using CMIOExtensionStreamRef = std::shared_ptr<CMIOExtensionStream>;

// Thread-bound: built on the main thread before the service starts; read-only afterwards, from any
// thread.
class CMIOExtensionDevice {
 public:
  CMIOExtensionDevice(std::string localizedName, NSUUID deviceID, std::optional<std::string> legacyDeviceID,
                      std::weak_ptr<CMIOExtensionDeviceSource> source);

  const std::string& localizedName() const { return localizedName_; }
  const NSUUID& deviceID() const { return deviceID_; }
  std::shared_ptr<CMIOExtensionDeviceSource> source() const { return source_.lock(); }
  const std::vector<CMIOExtensionStreamRef>& streams() const { return streams_; }

  // Fails for a stream already added, or when the framework refuses it.
  std::optional<NSError> addStream(const CMIOExtensionStreamRef& stream);

 private:
  std::string localizedName_;
  NSUUID deviceID_;
  std::optional<std::string> legacyDeviceID_;
  std::weak_ptr<CMIOExtensionDeviceSource> source_;
  std::vector<CMIOExtensionStreamRef> streams_;
};
using CMIOExtensionDeviceRef = std::shared_ptr<CMIOExtensionDevice>;

class DispatchQueue;

// Thread-bound: built on the main thread before the service starts; read-only afterwards, from any
// thread.
class CMIOExtensionProvider {
 public:
  CMIOExtensionProvider(std::weak_ptr<CMIOExtensionProviderSource> source,
                        std::shared_ptr<DispatchQueue> clientQueue);

  std::shared_ptr<CMIOExtensionProviderSource> source() const { return source_.lock(); }
  const std::vector<CMIOExtensionDeviceRef>& devices() const { return devices_; }

  // Fails for a device already added (same identifier), or when the framework refuses it.
  std::optional<NSError> addDevice(const CMIOExtensionDeviceRef& device);

  // Starts serving clients: publishes the provider's devices through the installed service
  // (PipeWire unless a test installed its own host). Returns at once.
  static void startServiceWithProvider(const std::shared_ptr<CMIOExtensionProvider>& provider);

 private:
  std::weak_ptr<CMIOExtensionProviderSource> source_;
  std::shared_ptr<DispatchQueue> clientQueue_;
  std::vector<CMIOExtensionDeviceRef> devices_;
};
using CMIOExtensionProviderRef = std::shared_ptr<CMIOExtensionProvider>;
