// The in-process host for tests.
#include "platform-linux/testing/InProcessExtensionHost.h"

#include <cstdlib>

namespace velt::platform::testing {

// Plays the receiving end of a provider's streams. Starting attaches one shared sink to each
// stream of every device; the sink records frames under its lock, from whatever thread they come,
// and the host reads them back under the same lock. Starting must come first, since it sets the
// provider and sink the other calls use. Stopping detaches the sink but keeps it, so recorded
// frames can still be read.
class InProcessExtensionHost::Sink final : public StreamSink {
 public:
  void send(const CMSampleBufferRef& sampleBuffer, uint32_t discontinuity, uint64_t hostTime) override {
    MutexLocker guard(lock_);
    frames_.push_back({sampleBuffer->timing().presentationTimeStamp, discontinuity, hostTime});
    // Keeps the newest buffer referenced even when not holding, and after clearFrames, until the
    // next frame replaces it.
    last_ = sampleBuffer;
    if (holding_) held_.push_back(sampleBuffer);
  }

  Mutex lock_;
  std::vector<SentFrame> frames_ VELT_GUARDED_BY(lock_);
  CMSampleBufferRef last_ VELT_GUARDED_BY(lock_);
  bool holding_ VELT_GUARDED_BY(lock_) = false;
  std::vector<CMSampleBufferRef> held_ VELT_GUARDED_BY(lock_);
};

void InProcessExtensionHost::start(const CMIOExtensionProviderRef& provider) {
  provider_ = provider;
  sink_ = std::make_shared<Sink>();
  for (const auto& device : provider_->devices())
    for (const auto& stream : device->streams()) stream->attachSink(sink_);
}

void InProcessExtensionHost::stop() {
  if (!provider_) return;
  for (const auto& device : provider_->devices())
    for (const auto& stream : device->streams()) stream->attachSink(nullptr);
}

CMIOExtensionDeviceRef InProcessExtensionHost::device() const {
  // Ends the test at once rather than taking front() of an empty list.
  if (!provider_ || provider_->devices().empty()) std::abort();
  return provider_->devices().front();
}

CMIOExtensionStreamRef InProcessExtensionHost::stream() const {
  auto device = this->device();
  if (device->streams().empty()) std::abort();
  return device->streams().front();
}

CMIOExtensionClientRef InProcessExtensionHost::connectClient() {
  static uint8_t next = 0;
  // The suffix runs from 10 to 99, two digits, so the id keeps its length; the 91st client gets 10
  // again.
  std::string id = "00000000-0000-4000-8000-0000000000" + std::to_string(10 + next++ % 90);
  auto client = std::make_shared<CMIOExtensionClient>(*NSUUID::initWithUUIDString(id));
  providerSource()->connect(client);
  return client;
}

void InProcessExtensionHost::startStream() { streamSource()->startStream(); }
void InProcessExtensionHost::stopStream() { streamSource()->stopStream(); }

std::vector<SentFrame> InProcessExtensionHost::frames() {
  MutexLocker guard(sink_->lock_);
  return sink_->frames_;
}

CMSampleBufferRef InProcessExtensionHost::lastSampleBuffer() {
  MutexLocker guard(sink_->lock_);
  return sink_->last_;
}

// Turning holding off keeps the buffers already held; releaseHeldFrames lets them go.
void InProcessExtensionHost::holdFrames(bool hold) {
  MutexLocker guard(sink_->lock_);
  sink_->holding_ = hold;
}

void InProcessExtensionHost::releaseHeldFrames() {
  // Declared before the guard and so destroyed after it: the held references are dropped once the
  // sink's lock is free.
  std::vector<CMSampleBufferRef> released;
  MutexLocker guard(sink_->lock_);
  released.swap(sink_->held_);
}

void InProcessExtensionHost::clearFrames() {
  MutexLocker guard(sink_->lock_);
  sink_->frames_.clear();
}

}  // namespace velt::platform::testing
