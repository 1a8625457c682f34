// Encoding test pictures with libspng.
#include "platform-linux/testing/PngWriter.h"

#include <spng.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <utility>

namespace velt::platform::testing {
namespace {

// libspng encodes whole pictures, while a small chunk writer and CRC routine serve the special
// files: a header without image data, and a picture whose compressed stream is damaged. Both carry
// matching CRCs, so a decoder gets past the checksums and meets the intended problem. In encodePng
// a unique_ptr owns the context, so the early returns free it too.
struct ContextDeleter {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

// CRC-32 as PNG chunks use it, lowest bit first. 0u - (crc & 1u) is all ones or zero, so the
// polynomial is applied only when the bit shifted out is 1.
uint32_t crc32(const uint8_t* data, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void appendBigEndian(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(uint8_t(value >> shift));
}

// The length field counts the data alone, but the CRC covers type and data: an empty IEND has
// length 0 and a CRC over four bytes.
void appendChunk(std::vector<uint8_t>& bytes, const char (&type)[5], const std::vector<uint8_t>& data) {
  appendBigEndian(bytes, uint32_t(data.size()));
  const size_t typeAt = bytes.size();
  bytes.insert(bytes.end(), type, type + 4);
  bytes.insert(bytes.end(), data.begin(), data.end());
  appendBigEndian(bytes, crc32(&bytes[typeAt], 4 + data.size()));
}

}  // namespace

std::vector<uint8_t> encodePng(const PngPicture& picture) {
  std::unique_ptr<spng_ctx, ContextDeleter> context(spng_ctx_new(SPNG_CTX_ENCODER));
  // Must be set before encoding, so that the finished file can be fetched with
  // spng_get_png_buffer.
  spng_set_option(context.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr header{};
  header.width = picture.width;
  header.height = picture.height;
  header.bit_depth = picture.bitDepth;
  header.color_type = picture.colorType;
  if (spng_set_ihdr(context.get(), &header)) return {};
  if (!picture.palette.empty()) {
    spng_plte plte{};
    plte.n_entries = uint32_t(picture.palette.size());
    for (size_t i = 0; i < picture.palette.size(); ++i)
      plte.entries[i] = {picture.palette[i][0], picture.palette[i][1], picture.palette[i][2], 0};
    if (spng_set_plte(context.get(), &plte)) return {};
  }
  if (!picture.paletteAlpha.empty()) {
    spng_trns trns{};
    trns.n_type3_entries = uint32_t(picture.paletteAlpha.size());
    std::memcpy(trns.type3_alpha, picture.paletteAlpha.data(), picture.paletteAlpha.size());
    if (spng_set_trns(context.get(), &trns)) return {};
  }
  // libspng takes 16-bit samples in host order; the picture holds them as the file does.
  std::vector<uint8_t> samples = picture.samples;
  // Swapping works on the copy: the sample 0x1234, stored as 12 34, becomes 34 12, which a
  // little-endian host reads as 0x1234.
  if (picture.bitDepth == 16 && std::endian::native == std::endian::little)
    for (size_t i = 0; i + 1 < samples.size(); i += 2) std::swap(samples[i], samples[i + 1]);
  if (spng_encode_image(context.get(), samples.data(), samples.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE))
    return {};
  size_t length = 0;
  int error = 0;
  // The caller owns the buffer libspng returns, so it is freed separately from the context.
  std::unique_ptr<void, decltype(&std::free)> buffer(spng_get_png_buffer(context.get(), &length, &error),
                                                     &std::free);
  if (!buffer || error) return {};
  const auto* bytes = static_cast<const uint8_t*>(buffer.get());
  return std::vector<uint8_t>(bytes, bytes + length);
}

std::vector<uint8_t> pngHeaderOnly(uint32_t width, uint32_t height) {
  std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  appendBigEndian(ihdr, width);
  appendBigEndian(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, adaptive filter, no interlace
  appendChunk(bytes, "IHDR", ihdr);
  appendChunk(bytes, "IEND", {});
  return bytes;
}

void corruptImageData(std::vector<uint8_t>& png) {
  // Chunks start after the 8-byte signature and take 12 bytes besides their data, for length, type
  // and CRC. A 13-byte IHDR therefore moves at from 8 to 33.
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length =
        uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
    if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) {
      uint8_t* data = &png[at + 8];
      // The first third stays, so the stream still begins as valid zlib data; with length 90,
      // bytes 30 to 59 are replaced.
      for (uint32_t i = length / 3; i < length * 2 / 3; ++i) data[i] = uint8_t(0xA5 ^ i);
      const uint32_t crc = crc32(&png[at + 4], 4 + length);
      for (int i = 0; i < 4; ++i) png[at + 8 + length + i] = uint8_t(crc >> (24 - 8 * i));
      return;
    }
    at += 12 + length;
  }
}

void writeFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace velt::platform::testing
