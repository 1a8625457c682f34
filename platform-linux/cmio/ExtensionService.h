// The service that publishes a provider's devices to clients, and where a stream's frames go.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/CoreMediaIO.h"

namespace velt::platform {

// Where a stream's frames go. Thread-safe.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  // Thread-safe; called on the frame timer's queue.
  virtual void send(const CMSampleBufferRef& sampleBuffer, uint32_t discontinuity,
                    uint64_t hostTimeInNanoseconds) = 0;
};

class ExtensionService {
 public:
  virtual ~ExtensionService() = default;
  // Begins serving the provider's devices; returns at once.
  virtual void start(const CMIOExtensionProviderRef& provider) = 0;
  // Stops serving: no callback reaches the provider's sources afterwards.
  virtual void stop() = 0;
};

// The installed service: PipeWire unless a test installed its own.
ExtensionService& extensionService();
void installExtensionService(ExtensionService* service);

// Refusals a test can ask of the framework; empty: accept.
struct FrameworkFaults {
  std::optional<NSError> addDevice;
  std::optional<NSError> addStream;
};
FrameworkFaults& frameworkFaults();

}  // namespace velt::platform
