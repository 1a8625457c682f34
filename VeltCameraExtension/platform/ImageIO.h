// Image files: PNG decoding into the compositor's image form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/CoreFoundation.h"
#include "platform/CoreGraphics.h"
#include "platform/Foundation.h"

// The bytes of an image file, read once; decoding happens when an image is asked for.
class CGImageSource {
 public:
  explicit CGImageSource(std::vector<uint8_t> data) : data_(std::move(data)) {}
  const std::vector<uint8_t>& data() const { return data_; }

 private:
  std::vector<uint8_t> data_;
};
using CGImageSourceRef = std::shared_ptr<const CGImageSource>;

// A source holding the file's bytes; none when the file cannot be read (as NSData reads files).
// Options are not read.
CGImageSourceRef CGImageSourceCreateWithURL(const NSURL& url, CFDictionaryRef options);

// Decodes a PNG on the caller's thread: the image at index 0 (a PNG holds one), or none for another
// index, no source, a file that is not a whole valid PNG, or one larger than
// kCGImageSourceMaximumSide pixels on a side or kCGImageSourceMaximumPixels in all (a hostile
// header must not exhaust memory). Transparency (tRNS) is applied, gamma is not, 16-bit samples
// keep their high byte. Options are not read.
CGImageRef CGImageSourceCreateImageAtIndex(const CGImageSourceRef& source, size_t index,
                                           CFDictionaryRef options);

inline constexpr uint32_t kCGImageSourceMaximumSide = 16384;
inline constexpr uint64_t kCGImageSourceMaximumPixels = uint64_t(64) << 20;
