// What a published node says about itself: its properties and its one NV12 video format, and the
// PipeWire params (EnumFormat, Buffers, Meta) built from them.
#pragma once

#include <spa/pod/builder.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/CoreMediaIO.h"

namespace velt::platform::pw {

// NV12: a full-size Y plane, then interleaved CbCr at half height, both with stride = width.
struct VideoFormat {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t framerateNumerator = 0;
  uint32_t framerateDenominator = 1;

  uint32_t stride() const { return width; }
  size_t lumaSize() const { return size_t(width) * height; }
  size_t chromaRows() const { return (height + 1) / 2; }
  size_t frameSize() const { return lumaSize() + size_t(stride()) * chromaRows(); }
};

// One stream of the provider as a node: filled on the callback queue, read-only afterwards.
struct NodeDescription {
  CMIOExtensionStreamRef stream;
  std::string description;  // the device's localized name
  std::string vendor;       // the provider's manufacturer; empty when it gives none
  std::string product;      // the device's model; empty when it gives none
  VideoFormat format;
};

// The most buffers a node offers.
inline constexpr uint32_t kMaxBuffers = 8;

// The params live in the builder's memory.
const spa_pod* buildEnumFormat(spa_pod_builder& builder, const VideoFormat& format);
const spa_pod* buildBuffers(spa_pod_builder& builder, const VideoFormat& format);
const spa_pod* buildMetaHeader(spa_pod_builder& builder);

}  // namespace velt::platform::pw
