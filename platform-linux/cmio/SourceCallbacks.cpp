// Runs the provider's source callbacks on the service's own serial queue.
#include "platform-linux/cmio/SourceCallbacks.h"

#include <future>

#include "platform/OSLog.h"

namespace velt::platform::pw {
namespace {

// A provider without a source and one that reports no manufacturer both come out as an empty
// string, so a missing vendor keeps no stream from being published.
std::string manufacturerOf(const CMIOExtensionProvider& provider) {
  auto source = provider.source();
  if (!source) return {};
  return source->providerProperties({CMIOExtensionPropertyProviderManufacturer}).manufacturer.value_or("");
}

std::string modelOf(const CMIOExtensionDevice& device) {
  auto source = device.source();
  if (!source) return {};
  return source->deviceProperties({CMIOExtensionPropertyDeviceModel}).model.value_or("");
}

// The stream's first format as an NV12 node format; none for anything else.
std::optional<VideoFormat> publishedFormatOf(const CMIOExtensionStream& stream) {
  auto source = stream.source();
  if (!source) return std::nullopt;
  const auto formats = source->formats();
  // Just the first format counts, even when a later one would fit. Both checks have to come before
  // the dereference below.
  if (formats.empty() || !formats[0]->formatDescription()) return std::nullopt;
  const auto& description = *formats[0]->formatDescription();
  const CMTime frameDuration = formats[0]->minFrameDuration();
  // Sizes and duration must be positive before the unsigned casts below: a width of -1 would
  // become 4294967295, and a zero duration value would end up as the rate's denominator.
  if (description.mediaSubType() != kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange ||
      description.width() <= 0 || description.height() <= 0 || !CMTIME_IS_VALID(frameDuration) ||
      frameDuration.value <= 0 || frameDuration.timescale <= 0)
    return std::nullopt;
  // The rate is the inverse of the shortest frame duration: 1/30 s gives 30/1.
  return VideoFormat{uint32_t(description.width()), uint32_t(description.height()),
                     uint32_t(frameDuration.timescale), uint32_t(frameDuration.value)};
}

}  // namespace

SourceCallbacks::SourceCallbacks(CMIOExtensionProviderRef provider)
    : provider_(std::move(provider)),
      queue_(std::make_unique<DispatchQueue>("velt.cmio.callbacks", DispatchQoS::userInitiated)) {}

SourceCallbacks::~SourceCallbacks() = default;

// `done` runs in the same queue item as the source calls, so later posts wait until it returns. If
// the queue shuts down before the item's turn, `done` is dropped uncalled.
void SourceCallbacks::describe(std::function<void(std::vector<NodeDescription>)> done) {
  queue_->async([this, done = std::move(done)] { done(describeStreams()); });
}

void SourceCallbacks::connectClient(CMIOExtensionClientRef client) {
  queue_->async([this, client = std::move(client)] {
    auto source = provider_->source();
    if (!source) return;
    // A refusal is logged and not reported to the poster; start() still asks the source to
    // authorize the client for each stream it starts.
    if (auto error = source->connect(client))
      os_log_error(OS_LOG_DEFAULT, "PipeWire: the provider refused the client: %{public}@",
                   error->localizedDescription);
  });
}

void SourceCallbacks::disconnectClient(CMIOExtensionClientRef client) {
  queue_->async([this, client = std::move(client)] {
    // Leaves started_ alone: a stream this client was using stays started until stopStream is
    // posted for it.
    if (auto source = provider_->source()) source->disconnect(client);
  });
}

void SourceCallbacks::startStream(CMIOExtensionStreamRef stream, CMIOExtensionClientRef client) {
  queue_->async([this, stream = std::move(stream), client = std::move(client)] { start(*stream, client); });
}

void SourceCallbacks::stopStream(CMIOExtensionStreamRef stream) {
  queue_->async([this, stream = std::move(stream)] { stop(*stream); });
}

void SourceCallbacks::drain() {
  // Owned by the work: a closed runtime drops it unrun, and the broken promise ends the wait too.
  auto drained = std::make_shared<std::promise<void>>();
  auto done = drained->get_future();
  // The queue is serial, so when this item sets the value, the items posted before it have
  // finished; later ones may still be waiting.
  queue_->async([drained] { drained->set_value(); });
  done.wait();
}

// Vendor is asked once and product once per device, then copied into each stream's description. A
// device with two streams, one of them without a usable format, yields one description; the result
// may be empty.
std::vector<NodeDescription> SourceCallbacks::describeStreams() {
  std::vector<NodeDescription> descriptions;
  const std::string vendor = manufacturerOf(*provider_);
  for (const auto& device : provider_->devices()) {
    const std::string product = modelOf(*device);
    for (const auto& stream : device->streams()) {
      auto format = publishedFormatOf(*stream);
      if (!format) {
        os_log_error(OS_LOG_DEFAULT, "PipeWire: stream %{public}@ has no NV12 format to publish",
                     stream->localizedName());
        continue;
      }
      // Positional, so the order must follow NodeDescription's fields: three neighbouring ones are
      // strings, and swapping them would still compile.
      descriptions.push_back({stream, device->localizedName(), vendor, product, *format});
    }
  }
  return descriptions;
}

void SourceCallbacks::start(const CMIOExtensionStream& stream, const CMIOExtensionClientRef& client) {
  auto source = stream.source();
  // started_ holds a stream once and keeps no count: after two starts, one stop erases it and a
  // second stop does nothing.
  if (!source || started_.contains(&stream)) return;
  // A refusal returns before started_ changes, so a later attempt asks again and a stop in between
  // does not reach the source.
  if (!source->authorizedToStartStream(client)) {
    os_log_error(OS_LOG_DEFAULT, "PipeWire: the stream did not authorize the client");
    return;
  }
  os_log_info(OS_LOG_DEFAULT, "PipeWire: stream started");
  // Recorded before the call, so a start that fails still counts: stop() will reach the source,
  // and further starts are ignored until then.
  started_.insert(&stream);
  if (auto error = source->startStream())
    os_log_error(OS_LOG_DEFAULT, "PipeWire: the stream failed to start: %{public}@",
                 error->localizedDescription);
}

void SourceCallbacks::stop(const CMIOExtensionStream& stream) {
  auto source = stream.source();
  // Only a stream whose start reached its source gets a stop.
  if (!source || started_.erase(&stream) == 0) return;
  os_log_info(OS_LOG_DEFAULT, "PipeWire: stream stopped");
  // The entry is already erased, so after a failed stop the next start goes to the source again.
  if (auto error = source->stopStream())
    os_log_error(OS_LOG_DEFAULT, "PipeWire: the stream failed to stop: %{public}@",
                 error->localizedDescription);
}

}  // namespace velt::platform::pw
