// Decoded images: straight-alpha RGBA in, premultiplied B,G,R,A kept.
#include <libyuv.h>

#include "platform/CoreGraphics.h"

std::shared_ptr<const CGImage> CGImage::createWithRGBA8(size_t width, size_t height, const uint8_t* rgba) {
  std::vector<uint8_t> pixels(width * height * 4);
  if (!pixels.empty()) {
    const int stride = static_cast<int>(width * 4);
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    // libyuv names formats by little-endian words: "ABGR" is R,G,B,A in memory, "ARGB" is B,G,R,A.
    libyuv::ABGRToARGB(rgba, stride, pixels.data(), stride, w, h);
    libyuv::ARGBAttenuate(pixels.data(), stride, pixels.data(), stride, w, h);
  }
  return std::shared_ptr<const CGImage>(new CGImage(width, height, std::move(pixels)));
}
