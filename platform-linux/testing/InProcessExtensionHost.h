// The framework's client side for tests: calls the provider's sources as the service would, on the
// test's thread, and records every frame the stream sends. Thread-bound: the test's thread, except
// that frames may arrive from any thread, recorded under the sink's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform-linux/cmio/ExtensionService.h"
#include "platform-linux/foundation/Mutex.h"

namespace velt::platform::testing {

struct SentFrame {
  CMTime presentationTime;
  uint32_t discontinuity;
  uint64_t hostTimeInNanoseconds;
};

class InProcessExtensionHost final : public ExtensionService {
 public:
  void start(const CMIOExtensionProviderRef& provider) override;
  void stop() override;

  const CMIOExtensionProviderRef& provider() const { return provider_; }
  CMIOExtensionDeviceRef device() const;  // the provider's one device
  CMIOExtensionStreamRef stream() const;  // its one stream
  std::shared_ptr<CMIOExtensionProviderSource> providerSource() const { return provider_->source(); }
  std::shared_ptr<CMIOExtensionDeviceSource> deviceSource() const { return device()->source(); }
  std::shared_ptr<CMIOExtensionStreamSource> streamSource() const { return stream()->source(); }

  // A client starts or stops the stream, as the framework would ask the stream source.
  CMIOExtensionClientRef connectClient();
  void startStream();
  void stopStream();

  std::vector<SentFrame> frames();
  CMSampleBufferRef lastSampleBuffer();
  // While holding, the host keeps every sample buffer it receives (a client that never returns
  // its buffers); release lets them go.
  void holdFrames(bool hold);
  void releaseHeldFrames();
  void clearFrames();

 private:
  class Sink;
  CMIOExtensionProviderRef provider_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace velt::platform::testing
