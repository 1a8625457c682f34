// Encodes test JPEGs into memory with libjpeg.
#include "platform-linux/testing/JpegWriter.h"

#include <cstdio>
#include <cstdlib>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace velt::platform::testing {

// One libjpeg pass turns packed RGB rows into a JPEG byte vector; the solid-colour function fills
// a uniform picture and sends it through that same pass at quality 95.
std::vector<uint8_t> encodeJpeg(uint32_t width, uint32_t height, const uint8_t* rgb, int quality) {
  jpeg_compress_struct compressor{};
  jpeg_error_mgr errors{};
  compressor.err = jpeg_std_error(&errors);
  jpeg_create_compress(&compressor);
  unsigned char* memory = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&compressor, &memory, &size);
  compressor.image_width = width;
  compressor.image_height = height;
  compressor.input_components = 3;
  compressor.in_color_space = JCS_RGB;
  jpeg_set_defaults(&compressor);
  jpeg_set_quality(&compressor, quality, TRUE);
  jpeg_start_compress(&compressor, TRUE);
  while (compressor.next_scanline < height) {
    // JSAMPROW is not const, though compression only reads the row. Widening to size_t before
    // multiplying keeps the offset from wrapping in 32 bits: in a picture 640 wide, row 2 starts
    // at byte 2 * 640 * 3 = 3840.
    JSAMPROW rows[] = {const_cast<JSAMPROW>(rgb + size_t(compressor.next_scanline) * width * 3)};
    jpeg_write_scanlines(&compressor, rows, 1);
  }
  jpeg_finish_compress(&compressor);
  jpeg_destroy_compress(&compressor);
  // size is final only after jpeg_finish_compress. Destroying the compressor leaves this malloc'd
  // buffer to the caller, so it is copied and then freed.
  std::vector<uint8_t> jpeg(memory, memory + size);
  std::free(memory);
  return jpeg;
}

std::vector<uint8_t> encodeSolidJpeg(uint32_t width, uint32_t height, uint8_t red, uint8_t green,
                                     uint8_t blue) {
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  for (size_t at = 0; at < rgb.size(); at += 3) {
    rgb[at] = red;
    rgb[at + 1] = green;
    rgb[at + 2] = blue;
  }
  return encodeJpeg(width, height, rgb.data(), 95);
}

}  // namespace velt::platform::testing
