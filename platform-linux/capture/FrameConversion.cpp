// Camera frames to BGRA with libyuv.
#include "platform-linux/capture/FrameConversion.h"

#include <libyuv.h>

#include <algorithm>

namespace velt::platform {
namespace {

// Picks the formats whose fourth byte comes straight from the camera. The YUV conversions in
// libyuv write an alpha of 255 themselves, so only these four need makeOpaque afterwards.
bool isRgb(CameraPixelFormat format) {
  return format == CameraPixelFormat::bgrx || format == CameraPixelFormat::bgra ||
         format == CameraPixelFormat::rgbx || format == CameraPixelFormat::rgba;
}

}  // namespace

std::string_view name(CameraPixelFormat format) {
  switch (format) {
    case CameraPixelFormat::yuy2:
      return "YUY2";
    case CameraPixelFormat::nv12:
      return "NV12";
    case CameraPixelFormat::i420:
      return "I420";
    case CameraPixelFormat::mjpg:
      return "MJPG";
    case CameraPixelFormat::bgrx:
      return "BGRx";
    case CameraPixelFormat::bgra:
      return "BGRA";
    case CameraPixelFormat::rgbx:
      return "RGBx";
    case CameraPixelFormat::rgba:
      return "RGBA";
  }
  // Reached only by a value outside the enumerators, since every one of them returns above.
  return "?";
}

// The fewest bytes a row of the first plane may take, which convert uses as the lower bound for
// the layout's stride. MJPG gives 0 because compressed data has no rows.
uint32_t CameraFrameLayout::packedStride(CameraPixelFormat format, uint32_t width) {
  switch (format) {
    case CameraPixelFormat::yuy2:
      return width * 2;
    case CameraPixelFormat::nv12:
    case CameraPixelFormat::i420:
      return width;
    case CameraPixelFormat::mjpg:
      return 0;
    default:
      return width * 4;
  }
}

// Counts from the stride, not the width, so row padding is included. Chroma rows round up: a
// height of 5 has 3. NV12 at 640x480 with stride 640 needs 307200 + 640 * 240 = 460800 bytes, and
// I420 comes to the same with two planes of 320 * 240.
size_t CameraFrameLayout::minimumSize() const {
  const size_t chromaRows = (height + 1) / 2;
  switch (format) {
    case CameraPixelFormat::mjpg:
      return 0;
    case CameraPixelFormat::nv12:
      return size_t(stride) * height + size_t(stride) * chromaRows;
    case CameraPixelFormat::i420:
      return size_t(stride) * height + size_t(stride / 2) * chromaRows * 2;
    default:
      return size_t(stride) * height;
  }
}

// I420 maps to nv12 because keepSamples interleaves its two chroma planes. MJPG has its own format
// because JPEG samples are full range, and the RGB formats have no YCbCr samples to keep.
CVPixelBuffer::SampleFormat keptSampleFormat(CameraPixelFormat format) {
  switch (format) {
    case CameraPixelFormat::yuy2:
      return CVPixelBuffer::SampleFormat::yuy2;
    case CameraPixelFormat::nv12:
    case CameraPixelFormat::i420:
      return CVPixelBuffer::SampleFormat::nv12;
    case CameraPixelFormat::mjpg:
      return CVPixelBuffer::SampleFormat::nv12FullRange;
    default:
      return CVPixelBuffer::SampleFormat::none;
  }
}

// Writes either the kept planes, when the buffer has some in the format this camera format maps
// to, or the BGRA plane. False means the frame was refused or libyuv failed.
bool FrameConverter::convert(const CameraFrameLayout& layout, const uint8_t* data, size_t size,
                             CVPixelBuffer& out) {
  if (out.width() != layout.width || out.height() != layout.height ||
      out.pixelFormatType() != kCVPixelFormatType_32BGRA || layout.width == 0 || layout.height == 0)
    return false;
  const CVPixelBuffer::Samples* samples = out.keptSamples();
  const bool keeps = samples && samples->format == keptSampleFormat(layout.format);
  const int w = int(layout.width), h = int(layout.height), stride = int(layout.stride);
  // Handled before the stride and size checks, which say nothing about compressed data: both
  // limits are 0 for MJPG. The decoder's result is the check instead, and it also fails when the
  // JPEG's dimensions differ from the layout's.
  if (layout.format == CameraPixelFormat::mjpg) {
    if (!keeps) return convertJpeg(layout, data, size, out);
    const CVPixelBuffer::Plane& luma = samples->planes[0];
    const CVPixelBuffer::Plane& chroma = samples->planes[1];
    return libyuv::MJPGToNV12(data, size, luma.baseAddress, int(luma.bytesPerRow), chroma.baseAddress,
                              int(chroma.bytesPerRow), w, h, w, h) == 0;
  }
  // Must come before any plane is located in the data. YUY2 at 1280x720 needs a stride of at least
  // 2560 and, at that stride, 1843200 bytes.
  if (layout.stride < CameraFrameLayout::packedStride(layout.format, layout.width) ||
      size < layout.minimumSize())
    return false;
  if (keeps) {
    keepSamples(layout, data, *samples);
    return true;
  }
  const CVPixelBuffer::Plane& dst = out.plane(0);
  const int dstStride = int(dst.bytesPerRow);
  // The second plane follows the first directly, padding included. For single-plane formats this
  // points at most one past the end of the data and goes unused.
  const uint8_t* chroma = data + size_t(stride) * layout.height;
  int result = -1;
  switch (layout.format) {
    case CameraPixelFormat::yuy2:
      result = libyuv::YUY2ToARGB(data, stride, dst.baseAddress, dstStride, w, h);
      break;
    case CameraPixelFormat::nv12:
      result = libyuv::NV12ToARGB(data, stride, chroma, stride, dst.baseAddress, dstStride, w, h);
      break;
    case CameraPixelFormat::i420: {
      // V follows U, whose rows are half the stride. At 640x480 with stride 640, U starts at
      // 307200 and V at 307200 + 320 * 240 = 384000.
      const uint8_t* v = chroma + size_t(stride / 2) * ((layout.height + 1) / 2);
      result = libyuv::I420ToARGB(data, stride, chroma, stride / 2, v, stride / 2, dst.baseAddress, dstStride,
                                  w, h);
      break;
    }
    // libyuv's "ARGB" is B,G,R,A in memory; its "ABGR" is R,G,B,A.
    case CameraPixelFormat::bgrx:
    case CameraPixelFormat::bgra:
      result = libyuv::ARGBCopy(data, stride, dst.baseAddress, dstStride, w, h);
      break;
    case CameraPixelFormat::rgbx:
    case CameraPixelFormat::rgba:
      result = libyuv::ABGRToARGB(data, stride, dst.baseAddress, dstStride, w, h);
      break;
    case CameraPixelFormat::mjpg:
      break;
  }
  // Our buffers are premultiplied and a camera's picture is opaque; its fourth byte may be junk.
  if (result == 0 && isRgb(layout.format)) makeOpaque(dst);
  return result == 0;
}

// Relies on convert having checked the stride, the size and that the kept format matches.
void FrameConverter::keepSamples(const CameraFrameLayout& layout, const uint8_t* data,
                                 const CVPixelBuffer::Samples& samples) {
  const int w = int(layout.width), h = int(layout.height), stride = int(layout.stride);
  const CVPixelBuffer::Plane& luma = samples.planes[0];
  const CVPixelBuffer::Plane& chroma = samples.planes[1];
  const uint8_t* cameraChroma = data + size_t(stride) * layout.height;
  switch (layout.format) {
    case CameraPixelFormat::yuy2:
      // Two pixels share four bytes, so a width of 5 takes 12. A packed stride of 10 is accepted
      // too, and without the minimum the last row would be read past its end.
      libyuv::CopyPlane(data, stride, luma.baseAddress, int(luma.bytesPerRow),
                        std::min(stride, (w + 1) / 2 * 4), h);
      break;
    case CameraPixelFormat::nv12:
      libyuv::NV12Copy(data, stride, cameraChroma, stride, luma.baseAddress, int(luma.bytesPerRow),
                       chroma.baseAddress, int(chroma.bytesPerRow), w, h);
      break;
    case CameraPixelFormat::i420: {
      const uint8_t* v = cameraChroma + size_t(stride / 2) * ((layout.height + 1) / 2);
      libyuv::I420ToNV12(data, stride, cameraChroma, stride / 2, v, stride / 2, luma.baseAddress,
                         int(luma.bytesPerRow), chroma.baseAddress, int(chroma.bytesPerRow), w, h);
      break;
    }
    default:
      break;
  }
}

// One row of 255s, read for every row (stride 0), as the alpha plane.
void FrameConverter::makeOpaque(const CVPixelBuffer::Plane& plane) {
  // resize fills only added elements, which is enough because the row is only ever read and the
  // older ones already hold 255.
  opaqueRow_.resize(plane.width, 0xff);
  libyuv::ARGBCopyYToAlpha(opaqueRow_.data(), 0, plane.baseAddress, int(plane.bytesPerRow), int(plane.width),
                           int(plane.height));
}

bool FrameConverter::convertJpeg(const CameraFrameLayout& layout, const uint8_t* data, size_t size,
                                 CVPixelBuffer& out) {
  const int w = int(layout.width), h = int(layout.height);
  const int chromaWidth = (w + 1) / 2, chromaHeight = (h + 1) / 2;
  const size_t lumaSize = size_t(w) * h, chromaSize = size_t(chromaWidth) * chromaHeight;
  // Scratch memory reused between frames, so one converter can't run two conversions at once.
  // Chroma sides round up: 5x5 takes 25 + 2 * 9 = 43 bytes. The plane pointers are taken after the
  // resize, which may move the memory.
  i420_.resize(lumaSize + 2 * chromaSize);
  uint8_t* y = i420_.data();
  uint8_t* u = y + lumaSize;
  uint8_t* v = u + chromaSize;
  // MJPGToARGB would read the JPEG's full-range YCbCr as video range; J420 is the full-range one.
  if (libyuv::MJPGToI420(data, size, y, w, u, chromaWidth, v, chromaWidth, w, h, w, h) != 0) return false;
  const CVPixelBuffer::Plane& dst = out.plane(0);
  return libyuv::J420ToARGB(y, w, u, chromaWidth, v, chromaWidth, dst.baseAddress, int(dst.bytesPerRow), w,
                            h) == 0;
}

}  // namespace velt::platform
