// The caption image, any bytes: decoding never crashes or allocates past the size limits, and a
// decoded image is within them and properly premultiplied.
#include <cstdio>
#include <cstdlib>

#include "platform/ImageIO.h"

namespace {

void require(bool condition, const char* what) {
  if (condition) return;
  fprintf(stderr, "png fuzzer: %s\n", what);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  auto source = std::make_shared<const CGImageSource>(std::vector<uint8_t>(bytes, bytes + size));
  CGImageRef image = CGImageSourceCreateImageAtIndex(source, 0, nullptr);
  if (!image) return 0;

  const size_t width = CGImageGetWidth(image);
  const size_t height = CGImageGetHeight(image);
  require(width > 0 && height > 0, "an image without pixels");
  require(width <= kCGImageSourceMaximumSide && height <= kCGImageSourceMaximumSide, "a side over the limit");
  require(uint64_t(width) * height <= kCGImageSourceMaximumPixels, "more pixels than the limit");

  // Every byte is read (ASan sees a short buffer); the compositor's blend relies on colour never
  // exceeding alpha.
  const uint8_t* pixel = image->premultipliedBGRA();
  for (size_t i = 0; i < width * height; ++i, pixel += 4)
    require(pixel[0] <= pixel[3] && pixel[1] <= pixel[3] && pixel[2] <= pixel[3],
            "colour above alpha in a premultiplied pixel");
  return 0;
}
