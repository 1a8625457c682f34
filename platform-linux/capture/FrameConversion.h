// Converting a camera's frames (the pixel formats webcams deliver) into BGRA pixel buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/CoreVideo.h"

namespace velt::platform {

// Byte orders as in memory: bgrx is B,G,R,x.
enum class CameraPixelFormat { yuy2, nv12, i420, mjpg, bgrx, bgra, rgbx, rgba };

std::string_view name(CameraPixelFormat format);

// One frame's geometry. For the planar formats the planes follow each other in one block, each
// chroma row half as long as a luma row, as V4L2 cameras deliver them.
struct CameraFrameLayout {
  CameraPixelFormat format = CameraPixelFormat::yuy2;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;  // bytes per (luma) row; unused for mjpg

  // The tightest stride of the format; 0 for mjpg.
  static uint32_t packedStride(CameraPixelFormat format, uint32_t width);
  // Bytes a frame of this layout must have; 0 for mjpg, whose size varies.
  size_t minimumSize() const;
};

// The samples a BGRA buffer for frames of this format keeps (CVPixelBuffer::keptSamples): YCbCr frames'
// own, so that they are converted only where a reader needs BGRA. None for the RGB formats.
CVPixelBuffer::SampleFormat keptSampleFormat(CameraPixelFormat format);

// Converts frames into BGRA buffers of the same size, reusing its scratch memory. Into a buffer that
// keeps the frame's samples (keptSampleFormat) they are copied, or decoded, and its pixels are made when
// first read. Thread-bound: the thread that converts (in the camera, the capture context's
// PipeWire data thread).
class FrameConverter {
 public:
  // False, leaving the output undefined, when the data is too short or does not decode. YUV
  // formats are read as BT.601 video range; JPEG as BT.601 full range, as JFIF defines it. Alpha
  // comes out opaque whatever the camera wrote.
  bool convert(const CameraFrameLayout& layout, const uint8_t* data, size_t size, CVPixelBuffer& out);

 private:
  bool convertJpeg(const CameraFrameLayout& layout, const uint8_t* data, size_t size, CVPixelBuffer& out);
  static void keepSamples(const CameraFrameLayout& layout, const uint8_t* data,
                          const CVPixelBuffer::Samples& samples);
  void makeOpaque(const CVPixelBuffer::Plane& plane);

  std::vector<uint8_t> i420_;       // decoded JPEG planes
  std::vector<uint8_t> opaqueRow_;  // 255s, a row long
};

}  // namespace velt::platform
