// PNG files decoded with libspng into CGImage, within fixed size limits.
#include <spng.h>

#include <memory>

#include "platform/ImageIO.h"

namespace {

struct ContextDeleter {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

// Text and metadata chunks of a caption image are small; a larger one is refused rather than
// buffered (libspng then fails the whole decode).
constexpr size_t kMaximumAncillaryChunk = size_t(1) << 20;

// Deflate expands at most 1032-fold (a 258-byte match in two bits).
constexpr uint64_t kDeflateMaximumExpansion = 1032;

// Whether a file this long could hold the pixels its header declares. A header that lies about
// the size of a short file is refused before the decoder's output is allocated for it: within the
// size limits that would still be 256 MiB for a file of a few dozen bytes.
bool canHoldPixels(const spng_ihdr& header, size_t fileLength) {
  uint64_t channels = 1;  // grey, palette
  if (header.color_type == SPNG_COLOR_TYPE_TRUECOLOR) channels = 3;
  if (header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA) channels = 2;
  if (header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA) channels = 4;
  const uint64_t rowBytes = (uint64_t(header.width) * channels * header.bit_depth + 7) / 8;
  return rowBytes * header.height <= kDeflateMaximumExpansion * fileLength;
}

// A context reading the bytes, with the limits set before the header is read.
Context contextFor(const std::vector<uint8_t>& data) {
  Context context(spng_ctx_new(0));
  if (!context) return nullptr;
  if (spng_set_image_limits(context.get(), kCGImageSourceMaximumSide, kCGImageSourceMaximumSide) ||
      spng_set_chunk_limits(context.get(), kMaximumAncillaryChunk, kMaximumAncillaryChunk) ||
      spng_set_png_buffer(context.get(), data.data(), data.size()))
    return nullptr;
  return context;
}

CGImageRef decode(spng_ctx* context, size_t fileLength) {
  spng_ihdr header;
  if (spng_get_ihdr(context, &header)) return nullptr;
  if (uint64_t(header.width) * header.height > kCGImageSourceMaximumPixels) return nullptr;
  if (!canHoldPixels(header, fileLength)) return nullptr;
  size_t length = 0;
  if (spng_decoded_image_size(context, SPNG_FMT_RGBA8, &length)) return nullptr;
  std::vector<uint8_t> rgba(length);
  // Without SPNG_DECODE_TRNS, palette and colour-key transparency would come out opaque. A failed
  // decode may have written part of the buffer: it is dropped.
  if (spng_decode_image(context, rgba.data(), rgba.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS)) return nullptr;
  return CGImage::createWithRGBA8(header.width, header.height, rgba.data());
}

}  // namespace

CGImageSourceRef CGImageSourceCreateWithURL(const NSURL& url, CFDictionaryRef) {
  auto data = NSData::dataWithContentsOfURL(url);
  if (!data) return nullptr;
  return std::make_shared<const CGImageSource>(std::move(*data));
}

CGImageRef CGImageSourceCreateImageAtIndex(const CGImageSourceRef& source, size_t index, CFDictionaryRef) {
  if (!source || index != 0) return nullptr;
  Context context = contextFor(source->data());
  return context ? decode(context.get(), source->data().size()) : nullptr;
}
