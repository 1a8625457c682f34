// Cost of an overlay change: reading and decoding the caption PNG into the compositor's form.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "platform-linux/testing/PngWriter.h"
#include "platform/ImageIO.h"

namespace {

namespace fs = std::filesystem;

// A caption as the host renders one: transparent, with a band of anti-aliased text-like strokes.
velt::platform::testing::PngPicture captionPicture(uint32_t width, uint32_t height) {
  // PNG colour type 6 at bit depth 8 is RGBA with one byte per sample, hence the four samples per
  // pixel below.
  velt::platform::testing::PngPicture picture{width, height, 6, 8};
  // The zero fill leaves every pixel the loop skips fully transparent.
  picture.samples.assign(size_t(width) * height * 4, 0);
  for (uint32_t y = height / 4; y < height * 3 / 4; ++y)
    for (uint32_t x = width / 10; x < width * 9 / 10; ++x) {
      // On row 75, x = 207 gives (69 + 15) % 7 = 0 and is painted. x = 192 gives 79 % 7 = 2 but
      // lies in a gap, since 192 / 40 = 4.
      const bool stroke = (x / 3 + y / 5) % 7 < 3 && (x / 40) % 5 != 4;
      if (!stroke) continue;
      uint8_t* pixel = &picture.samples[(size_t(y) * width + x) * 4];
      const uint8_t edge = (x % 3 == 0) ? 128 : 255;
      pixel[0] = 255, pixel[1] = 255, pixel[2] = 255, pixel[3] = edge;
    }
  return picture;
}

void overlay_change_decode_1920x300(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "velt-bench-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs the string's own writable buffer.
  const fs::path dir = ::mkdtemp(pattern.data());
  const fs::path path = dir / "camera-overlay-image.png";
  const auto png = velt::platform::testing::encodePng(captionPicture(1920, 300));
  velt::platform::testing::writeFileBytes(path, png);
  const NSURL url = NSURL::fileURLWithPath(path);
  for (auto _ : state) {
    // The source is made anew each time round, so no iteration starts from an image already
    // decoded.
    CGImageRef image = CGImageSourceCreateImageAtIndex(CGImageSourceCreateWithURL(url, nullptr), 0, nullptr);
    if (!image) state.SkipWithError("the caption did not decode");
    benchmark::DoNotOptimize(image);
  }
  state.counters["file_bytes"] = double(png.size());
  fs::remove_all(dir);
}
BENCHMARK(overlay_change_decode_1920x300)->Unit(benchmark::kMillisecond);

}  // namespace
