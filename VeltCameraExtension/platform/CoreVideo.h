// Pixel buffers and the pixel-buffer pool.
//
// Formats: kCVPixelFormatType_32BGRA (one plane, B,G,R,A bytes, alpha premultiplied) and
// kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange ('420v': NV12, plane 0 Y, plane 1 interleaved
// Cb,Cr at half size, video range 16-235 / 16-240, BT.601). Rows of memory this platform
// allocates are 64-byte aligned; a buffer lent by a published node has that node's stride and
// plane offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/CoreFoundation.h"

using CVReturn = int32_t;
inline constexpr CVReturn kCVReturnSuccess = 0;
inline constexpr CVReturn kCVReturnInvalidArgument = -6661;
inline constexpr CVReturn kCVReturnAllocationFailed = -6662;
inline constexpr CVReturn kCVReturnInvalidPixelFormat = -6680;
inline constexpr CVReturn kCVReturnInvalidSize = -6681;
inline constexpr CVReturn kCVReturnWouldExceedAllocationThreshold = -6689;

inline constexpr FourCharCode kCVPixelFormatType_32BGRA = fourCharCode("BGRA");
inline constexpr FourCharCode kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange = fourCharCode("420v");

inline constexpr std::string_view kCVPixelBufferWidthKey = "Width";
inline constexpr std::string_view kCVPixelBufferHeightKey = "Height";
inline constexpr std::string_view kCVPixelBufferPixelFormatTypeKey = "PixelFormatType";
inline constexpr std::string_view kCVPixelBufferIOSurfacePropertiesKey = "IOSurfaceProperties";
inline constexpr std::string_view kCVPixelBufferPoolAllocationThresholdKey = "AllocationThreshold";
// This platform's own: a BGRA pool whose buffers keep a camera's samples (int32, a
// CVPixelBuffer::SampleFormat; see CVPixelBuffer::keptSamples).
inline constexpr std::string_view kVeltPixelBufferKeepsSamplesKey = "KeepsSamples";

// Image memory with its geometry. The bytes may be written by whoever holds the buffer; the
// geometry never changes.
class CVPixelBuffer {
 public:
  struct Plane {
    uint8_t* baseAddress;
    size_t width;
    size_t height;
    size_t bytesPerRow;
  };

  // What a camera's BGRA frame may hold in place of its pixels: the samples it was delivered in,
  // BT.601.
  enum class SampleFormat : int32_t {
    none,
    yuy2,           // packed 4:2:2 (Y0, Cb, Y1, Cr), video range; one plane
    nv12,           // 4:2:0: a luma plane and a plane of Cb, Cr pairs at half size, video range
    nv12FullRange,  // the same in full range, as JPEG codes it
  };
  struct Samples {
    // The memory runs on this far past any row's samples, so vector loads may read past a row's end.
    static constexpr size_t kLoadSlack = 128;
    SampleFormat format = SampleFormat::none;
    Plane planes[2] = {};
  };

  virtual ~CVPixelBuffer() = default;
  size_t width() const { return width_; }
  size_t height() const { return height_; }
  FourCharCode pixelFormatType() const { return pixelFormat_; }
  size_t planeCount() const { return planeCount_; }
  const Plane& plane(size_t index) const {
    if (samples_.format != SampleFormat::none)
      std::call_once(pixelsMade_, [this] { makePixelsFromSamples(); });
    return planes_[index];
  }
  // A camera's BGRA frame may hold the samples it was delivered in in place of its pixels, which are
  // converted from them the first time a plane is read (thread-safe): a renderer that works in YCbCr
  // reads the samples and converts nothing. They are written before the buffer is handed on. Null for
  // any other buffer.
  const Samples* keptSamples() const { return samples_.format != SampleFormat::none ? &samples_ : nullptr; }
  // Names the memory behind the planes: it stays the same while that memory holds only what this
  // process wrote into it, so a renderer may skip drawing what the memory already shows.
  uint64_t storageId() const { return storageId_; }
  // A name no memory has had before. Thread-safe.
  static uint64_t newStorageId();

  struct FreeMemory {
    void operator()(uint8_t* memory) const;
  };
  using Memory = std::unique_ptr<uint8_t[], FreeMemory>;
  // Zero-filled memory for a buffer of this geometry, starting on the boundary its rows keep, so that
  // a vector as wide as a cache line loads a row's pixels from one line, not two.
  // samples: followed by room for such samples of a BGRA buffer's pixels (see keepSamples).
  static Memory allocateMemory(size_t width, size_t height, FourCharCode pixelFormat,
                               SampleFormat samples = SampleFormat::none);

 protected:
  CVPixelBuffer(size_t width, size_t height, FourCharCode pixelFormat, uint8_t* memory, uint64_t storageId);
  // Memory laid out by someone else: the planes as given (one for BGRA, two for '420v').
  CVPixelBuffer(size_t width, size_t height, FourCharCode pixelFormat, const Plane& plane0,
                const Plane& plane1, uint64_t storageId);
  // Bytes needed for a buffer of this geometry; 0 for an unsupported format.
  static size_t storageSize(size_t width, size_t height, FourCharCode pixelFormat);
  // Makes a BGRA buffer hold samples, in the memory allocateMemory left for them after its pixels.
  void keepSamples(SampleFormat format);

 private:
  void makePixelsFromSamples() const;

  size_t width_;
  size_t height_;
  FourCharCode pixelFormat_;
  size_t planeCount_ = 0;
  Plane planes_[2] = {};
  uint64_t storageId_;
  Samples samples_;
  mutable std::once_flag pixelsMade_;
};
using CVPixelBufferRef = std::shared_ptr<CVPixelBuffer>;
using CVImageBufferRef = CVPixelBufferRef;

size_t CVPixelBufferGetWidth(const CVPixelBufferRef& buffer);
size_t CVPixelBufferGetHeight(const CVPixelBufferRef& buffer);
FourCharCode CVPixelBufferGetPixelFormatType(const CVPixelBufferRef& buffer);

// A buffer of its own memory, zero-filled. Fails for an empty size or an unknown format.
CVReturn CVPixelBufferCreate(size_t width, size_t height, FourCharCode pixelFormatType,
                             CFDictionaryRef attributes, CVPixelBufferRef* pixelBufferOut);

// Buffers of one geometry, recycled when their last reference goes. Thread-safe.
//
// A pool whose buffers are sent on a published stream becomes that stream's: from the next
// allocation on, while a consumer is linked, the buffers it hands out are the node's own shared
// memory (nothing is copied on the way out), and when the node has none free the allocation fails
// with kCVReturnWouldExceedAllocationThreshold. With no consumer linked it hands out its own
// memory. The frame sent to bind it is not delivered.
namespace velt::platform {
class PixelBufferPoolState;
}
class CVPixelBufferPool {
 public:
  explicit CVPixelBufferPool(std::shared_ptr<velt::platform::PixelBufferPoolState> state)
      : state_(std::move(state)) {}
  velt::platform::PixelBufferPoolState& state() const { return *state_; }

 private:
  std::shared_ptr<velt::platform::PixelBufferPoolState> state_;
};
using CVPixelBufferPoolRef = std::shared_ptr<CVPixelBufferPool>;

// Width and height (int32) and the pixel format (uint32) come from the pixel-buffer attributes;
// a missing or mistyped entry fails with kCVReturnInvalidArgument.
CVReturn CVPixelBufferPoolCreate(CFDictionaryRef poolAttributes, CFDictionaryRef pixelBufferAttributes,
                                 CVPixelBufferPoolRef* poolOut);

// A recycled or new buffer. With kCVPixelBufferPoolAllocationThresholdKey (int32) in the
// auxiliary attributes, an allocation that would leave more buffers outstanding than the threshold
// fails at once with kCVReturnWouldExceedAllocationThreshold; it never waits.
CVReturn CVPixelBufferPoolCreatePixelBufferWithAuxAttributes(const CVPixelBufferPoolRef& pool,
                                                             CFDictionaryRef auxAttributes,
                                                             CVPixelBufferRef* pixelBufferOut);
