// Pixel buffers: geometry of the two supported formats and buffers of their own memory.
#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include <libyuv/convert_argb.h>

#include "platform/CoreVideo.h"

namespace {

// Works out where the planes of a BGRA or bi-planar 4:2:0 picture lie in one block of memory, and
// makes buffers that own such a block. storageSize and the constructor taking a single memory
// pointer derive the same layout separately, so a change to row rounding has to reach both. A
// block can also carry YUV samples behind its pixels: allocateMemory reserves the room,
// keepSamples records the sample planes there, and makePixelsFromSamples converts them into the
// pixel plane, in that order.
constexpr size_t kRowAlignment = 64;

// Rounds up to a multiple of 64: 100 gives 163 / 64 * 64 = 128, while 128 and 0 stay as they are.
size_t alignedRow(size_t bytes) { return (bytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment; }

// YUY2 packs two pixels into four bytes, so an odd width rounds up to a whole pair: 641 pixels
// need 321 * 4 = 1284 bytes, aligned to 1344.
size_t yuy2RowBytes(size_t width) { return alignedRow((width + 1) / 2 * 4); }

// A luma plane and, after it, the plane of Cb, Cr pairs at half size, each row aligned.
void layOutNv12(uint8_t* memory, size_t width, size_t height, CVPixelBuffer::Plane planes[2]) {
  // Chroma sizes round up so that an odd last column or row still has its pair. A 5x3 picture has
  // 64-byte luma rows and 3x2 chroma pairs starting at offset 192.
  const size_t lumaRow = alignedRow(width), chromaWidth = (width + 1) / 2;
  planes[0] = {memory, width, height, lumaRow};
  planes[1] = {memory + lumaRow * height, chromaWidth, (height + 1) / 2, alignedRow(chromaWidth * 2)};
}

class OwnedPixelBuffer final : public CVPixelBuffer {
 public:
  static std::shared_ptr<OwnedPixelBuffer> make(size_t width, size_t height, FourCharCode format) {
    return std::shared_ptr<OwnedPixelBuffer>(
        new OwnedPixelBuffer(width, height, format, allocateMemory(width, height, format)));
  }

 private:
  // The base class is initialized first, so storage.get() is read before the move. Moving hands
  // over ownership but leaves the bytes in place, so the plane addresses stay valid.
  OwnedPixelBuffer(size_t width, size_t height, FourCharCode format, Memory storage)
      : CVPixelBuffer(width, height, format, storage.get(), newStorageId()), storage_(std::move(storage)) {}
  Memory storage_;
};

}  // namespace

CVPixelBuffer::CVPixelBuffer(size_t width, size_t height, FourCharCode pixelFormat, uint8_t* memory,
                             uint64_t storageId)
    : width_(width), height_(height), pixelFormat_(pixelFormat), storageId_(storageId) {
  if (pixelFormat == kCVPixelFormatType_32BGRA) {
    planeCount_ = 1;
    planes_[0] = {memory, width, height, alignedRow(width * 4)};
  } else if (pixelFormat == kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange) {
    planeCount_ = 2;
    layOutNv12(memory, width, height, planes_);
  }
}

// Takes planes laid out by the caller, strides included. The initializer of planes_ reads
// planeCount_, so planeCount_ must stay declared before planes_ in the class.
CVPixelBuffer::CVPixelBuffer(size_t width, size_t height, FourCharCode pixelFormat, const Plane& plane0,
                             const Plane& plane1, uint64_t storageId)
    : width_(width),
      height_(height),
      pixelFormat_(pixelFormat),
      planeCount_(pixelFormat == kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange ? 2 : 1),
      planes_{plane0, planeCount_ == 2 ? plane1 : Plane{}},
      storageId_(storageId) {}

// Ids start at 1, and the atomic increment gives concurrent callers different ones.
uint64_t CVPixelBuffer::newStorageId() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

size_t CVPixelBuffer::storageSize(size_t width, size_t height, FourCharCode pixelFormat) {
  if (pixelFormat == kCVPixelFormatType_32BGRA) return alignedRow(width * 4) * height;
  // For 5x3 this is 64 * 3 + 64 * 2 = 320 bytes, which is exactly where layOutNv12 ends its second
  // plane.
  if (pixelFormat == kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange)
    return alignedRow(width) * height + alignedRow((width + 1) / 2 * 2) * ((height + 1) / 2);
  return 0;
}

// Memory from the aligned new must be freed by the delete of the same alignment; the plain
// delete[] would be undefined behaviour.
void CVPixelBuffer::FreeMemory::operator()(uint8_t* memory) const {
  operator delete[](memory, std::align_val_t{kRowAlignment});
}

CVPixelBuffer::Memory CVPixelBuffer::allocateMemory(size_t width, size_t height, FourCharCode pixelFormat,
                                                    SampleFormat samples) {
  size_t samplesSize = 0;
  // YUY2 is a single packed plane. Both NV12 ranges share one layout and differ only in how values
  // are converted, so one size serves them.
  if (samples == SampleFormat::yuy2)
    samplesSize = yuy2RowBytes(width) * height + Samples::kLoadSlack;
  else if (samples != SampleFormat::none)
    samplesSize =
        storageSize(width, height, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange) + Samples::kLoadSlack;
  // The trailing parentheses zero the whole block, pixels and samples alike.
  return Memory(new (std::align_val_t{kRowAlignment})
                    uint8_t[storageSize(width, height, pixelFormat) + samplesSize]());
}

void CVPixelBuffer::keepSamples(SampleFormat format) {
  // Only valid for memory that allocateMemory made with the same size, pixel format and sample
  // format. Pixel rows are aligned, so the samples start aligned too: after 448 * 2 = 896 bytes
  // for 100x2 BGRA.
  uint8_t* memory = planes_[0].baseAddress + storageSize(width_, height_, pixelFormat_);
  samples_.format = format;
  if (format == SampleFormat::yuy2) {
    samples_.planes[0] = {memory, width_, height_, yuy2RowBytes(width_)};
    return;
  }
  layOutNv12(memory, width_, height_, samples_.planes);
}

// Can be const because it writes through the plane's address and changes no member.
void CVPixelBuffer::makePixelsFromSamples() const {
  const Plane& luma = samples_.planes[0];
  const Plane& chroma = samples_.planes[1];
  const Plane& pixels = planes_[0];
  switch (samples_.format) {
    case SampleFormat::yuy2:
      // What libyuv calls ARGB lies in memory as B, G, R, A on a little-endian machine, which is
      // the order of 32BGRA.
      libyuv::YUY2ToARGB(luma.baseAddress, int(luma.bytesPerRow), pixels.baseAddress, int(pixels.bytesPerRow),
                         int(width_), int(height_));
      break;
    case SampleFormat::nv12:
      libyuv::NV12ToARGB(luma.baseAddress, int(luma.bytesPerRow), chroma.baseAddress, int(chroma.bytesPerRow),
                         pixels.baseAddress, int(pixels.bytesPerRow), int(width_), int(height_));
      break;
    case SampleFormat::nv12FullRange:
      // Full-range samples need the JPEG constants; plain NV12ToARGB expects video range and would
      // stretch the contrast.
      libyuv::NV12ToARGBMatrix(luma.baseAddress, int(luma.bytesPerRow), chroma.baseAddress,
                               int(chroma.bytesPerRow), pixels.baseAddress, int(pixels.bytesPerRow),
                               &libyuv::kYuvJPEGConstants, int(width_), int(height_));
      break;
    case SampleFormat::none:
      break;
  }
}

size_t CVPixelBufferGetWidth(const CVPixelBufferRef& buffer) { return buffer->width(); }
size_t CVPixelBufferGetHeight(const CVPixelBufferRef& buffer) { return buffer->height(); }
FourCharCode CVPixelBufferGetPixelFormatType(const CVPixelBufferRef& buffer) {
  return buffer->pixelFormatType();
}

CVReturn CVPixelBufferCreate(size_t width, size_t height, FourCharCode pixelFormatType,
                             CFDictionaryRef /*attributes*/, CVPixelBufferRef* pixelBufferOut) {
  *pixelBufferOut = nullptr;
  if (width == 0 || height == 0) return kCVReturnInvalidSize;
  // Other formats must stop here, since storageSize would give 0 bytes for them.
  if (pixelFormatType != kCVPixelFormatType_32BGRA &&
      pixelFormatType != kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange)
    return kCVReturnInvalidPixelFormat;
  auto buffer = OwnedPixelBuffer::make(width, height, pixelFormatType);
  *pixelBufferOut = std::move(buffer);
  return kCVReturnSuccess;
}
