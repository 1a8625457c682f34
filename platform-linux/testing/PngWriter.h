// PNG files for tests and benchmarks, encoded with libspng from raw samples.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace velt::platform::testing {

// An image in the PNG's own sample layout: packed rows, 16-bit samples big-endian.
struct PngPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t colorType = 6;  // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  uint8_t bitDepth = 8;
  std::vector<uint8_t> samples;
  std::vector<std::array<uint8_t, 3>> palette;  // PLTE, for colour type 3
  std::vector<uint8_t> paletteAlpha;            // tRNS, for colour type 3; empty: none
};

// The encoded file; empty when libspng refuses the picture.
std::vector<uint8_t> encodePng(const PngPicture& picture);

// A bare header: a valid signature and IHDR of the given size, then IEND, no image data.
std::vector<uint8_t> pngHeaderOnly(uint32_t width, uint32_t height);

// Overwrites the middle of the first IDAT chunk's data with junk and recomputes the chunk's CRC,
// so that only the compressed image stream is broken.
void corruptImageData(std::vector<uint8_t>& png);

void writeFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

}  // namespace velt::platform::testing
