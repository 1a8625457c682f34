// The pixel-buffer pool: geometry from its attributes, the allocation threshold, recycling.
#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>

#include <thread>
#include <vector>

#include "platform/CoreVideo.h"

namespace {

// Each value enters the dictionary with the C++ type the caller gave it, which is why callers
// spell out int32_t or uint32_t. The refusal cases rely on this: a width of int64_t(1280) is
// rejected although int32_t(1280) is accepted.
CFDictionaryRef attributes(CFValue width, CFValue height, CFValue format) {
  auto dictionary = std::make_shared<CFDictionary>();
  dictionary->entries = {{std::string(kCVPixelBufferWidthKey), width},
                         {std::string(kCVPixelBufferHeightKey), height},
                         {std::string(kCVPixelBufferPixelFormatTypeKey), format}};
  return dictionary;
}

// These attributes go with a single allocation, not with the pool, so one pool can be asked with a
// limit and without one in turn.
CFDictionaryRef threshold(int32_t count) {
  auto dictionary = std::make_shared<CFDictionary>();
  dictionary->entries = {{std::string(kCVPixelBufferPoolAllocationThresholdKey), count}};
  return dictionary;
}

const uint32_t kNV12 = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;

using SampleFormat = CVPixelBuffer::SampleFormat;

// Builds on a copy of the dictionary from attributes() and adds one entry. The sample format is a
// plain number rather than a SampleFormat so that a test can also ask for one the pool refuses.
CFDictionaryRef keepingSamples(int32_t width, int32_t height, uint32_t format, int32_t samples) {
  auto dictionary = std::make_shared<CFDictionary>(*attributes(width, height, format));
  dictionary->entries[std::string(kVeltPixelBufferKeepsSamplesKey)] = samples;
  return dictionary;
}

// Apart from the null dictionary, each refused row departs from a working request in one respect.
// Sample format 4, for example, is paired with BGRA, a pixel format that does work with kept
// samples further down, so the number itself must be the reason.
TEST(PixelBufferPoolTest, RefusesAttributesItCannotHonour) {
  struct Case {
    CFDictionaryRef attributes;
    CVReturn status;
  } cases[] = {
      {attributes(int32_t(1280), int32_t(720), kNV12), kCVReturnSuccess},
      {attributes(int64_t(1280), int32_t(720), kNV12), kCVReturnInvalidArgument},
      {attributes(int32_t(0), int32_t(720), kNV12), kCVReturnInvalidSize},
      {attributes(int32_t(1280), int32_t(720), uint32_t(0x12345678)), kCVReturnInvalidPixelFormat},
      {keepingSamples(1280, 720, kNV12, int32_t(SampleFormat::yuy2)), kCVReturnInvalidPixelFormat},
      {keepingSamples(1280, 720, kCVPixelFormatType_32BGRA, 4), kCVReturnInvalidArgument},
      {nullptr, kCVReturnInvalidArgument},
  };
  for (const auto& c : cases) {
    CVPixelBufferPoolRef pool;
    EXPECT_EQ(CVPixelBufferPoolCreate(nullptr, c.attributes, &pool), c.status);
    // A refusal must also leave the pool null. The variable is new for each case, so a pool from
    // an earlier success cannot hide a missing one.
    EXPECT_EQ(pool != nullptr, c.status == kCVReturnSuccess);
  }
}

TEST(PixelBufferPoolTest, NV12BuffersHaveTwoPlanesWithRowsForPipeWire) {
  CVPixelBufferPoolRef pool;
  ASSERT_EQ(CVPixelBufferPoolCreate(nullptr, attributes(int32_t(1280), int32_t(720), kNV12), &pool), 0);
  CVPixelBufferRef buffer;
  ASSERT_EQ(CVPixelBufferPoolCreatePixelBufferWithAuxAttributes(pool, nullptr, &buffer), 0);
  ASSERT_EQ(buffer->planeCount(), 2u);
  // 1280 is 20 times 64, so cache-line alignment adds no padding here. The chroma row is as long
  // as the luma row because it holds 640 pairs of two bytes.
  EXPECT_EQ(buffer->plane(0).bytesPerRow, 1280u);
  EXPECT_EQ(buffer->plane(0).height, 720u);
  EXPECT_EQ(buffer->plane(1).bytesPerRow, 1280u);
  EXPECT_EQ(buffer->plane(1).height, 360u);
  // The planes must be contiguous: with unpadded rows, chroma starts 1280 * 720 = 921600 bytes
  // after luma.
  EXPECT_EQ(buffer->plane(1).baseAddress, buffer->plane(0).baseAddress + 1280 * 720);
}

// The vector kernels read and write whole cache lines of a row only where the rows start on them.
TEST(PixelBufferPoolTest, EveryRowOfBuffersOfTheirOwnMemoryStartsOnACacheLine) {
  struct Case {
    int32_t width, height;
    uint32_t format;
  } cases[] = {{640, 480, kCVPixelFormatType_32BGRA},
               {33, 7, kCVPixelFormatType_32BGRA},
               {1280, 720, kNV12},
               {35, 9, kNV12}};
  // The odd widths are the ones that force padding: 33 BGRA pixels take 132 bytes, so the row must
  // grow to at least 192. The 640 and 1280 widths already fill whole lines.
  for (const auto& c : cases) {
    CVPixelBufferPoolRef pool;
    ASSERT_EQ(CVPixelBufferPoolCreate(nullptr, attributes(c.width, c.height, c.format), &pool), 0);
    CVPixelBufferRef pooled, created;
    ASSERT_EQ(CVPixelBufferPoolCreatePixelBufferWithAuxAttributes(pool, nullptr, &pooled), 0);
    ASSERT_EQ(CVPixelBufferCreate(size_t(c.width), size_t(c.height), c.format, nullptr, &created), 0);
    for (const CVPixelBufferRef& buffer : {pooled, created})
      for (size_t i = 0; i < buffer->planeCount(); ++i) {
        const CVPixelBuffer::Plane& plane = buffer->plane(i);
        // Row n starts at the base address plus n times the row length, so if both are multiples
        // of 64, every row is aligned.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(plane.baseAddress) % 64, 0u) << c.width << "x" << c.height;
        EXPECT_EQ(plane.bytesPerRow % 64, 0u) << c.width << "x" << c.height;
      }
  }
}

TEST(PixelBufferPoolTest, PastTheThresholdAllocationFailsAtOnceUntilABufferComesBackWithItsMemory) {
  CVPixelBufferPoolRef pool;
  ASSERT_EQ(CVPixelBufferPoolCreate(nullptr, attributes(int32_t(64), int32_t(32), kNV12), &pool), 0);
  // The vector holds the references, which keeps all five buffers out of the pool at once.
  std::vector<CVPixelBufferRef> out(5);
  for (auto& buffer : out)
    ASSERT_EQ(CVPixelBufferPoolCreatePixelBufferWithAuxAttributes(pool, threshold(5), &buffer), 0);

  CVPixelBufferRef refused;
  // The fifth allocation passed with a threshold of 5, so the limit is the number of buffers that
  // may exist; the sixth is the first to be refused.
  EXPECT_EQ(CVPixelBufferPoolCreatePixelBufferWithAuxAttributes(pool, threshold(5), &refused),
            kCVReturnWouldExceedAllocationThreshold);
  EXPECT_EQ(refused, nullptr);
  // Without the threshold the pool simply grows.
  CVPixelBufferRef extra;
  EXPECT_EQ(CVPixelBufferPoolCreatePixelBufferWithAuxAttributes(pool, nullptr, &extra), 0);
  // This buffer goes back before the one released below, yet the next allocation is expected to
  // get the memory of the later one.
  extra.reset();

  // The address and id are noted first because pop_back drops the only reference to the buffer.
  const uint8_t* recycled = out.back()->plane(0).baseAddress;
  const uint64_t recycledId = out.back()->storageId();
  out.pop_back();
  CVPixelBufferRef again;
  ASSERT_EQ(CVPixelBufferPoolCreatePixelBufferWithAuxAttributes(pool, threshold(5), &again), 0);
  EXPECT_EQ(again->plane(0).baseAddress, recycled);
  // Recycled memory keeps its name, so what was drawn into it can be known; other memory differs.
  EXPECT_EQ(again->storageId(), recycledId);
  for (const auto& other : out) EXPECT_NE(other->storageId(), recycledId);
}

// Fills a buffer's kept samples with a pattern that differs per frame, and returns the pixels libyuv
// makes of them.
std::vector<uint8_t> writeSamples(const CVPixelBuffer::Samples& samples, int width, int height,
                                  uint8_t frame) {
  // Only the sample bytes are written, not the row padding. The sum wraps at 256, and each frame
  // shifts the pattern by 40, so the first byte is 16, 56 or 96.
  const auto fill = [frame](const CVPixelBuffer::Plane& plane, size_t rowBytes) {
    for (size_t row = 0; row < plane.height; ++row)
      for (size_t byte = 0; byte < rowBytes; ++byte)
        plane.baseAddress[row * plane.bytesPerRow + byte] = uint8_t(16 + frame * 40 + row * 9 + byte * 5);
  };
  const CVPixelBuffer::Plane& luma = samples.planes[0];
  const CVPixelBuffer::Plane& chroma = samples.planes[1];
  std::vector<uint8_t> pixels(size_t(width) * height * 4);
  if (samples.format == SampleFormat::yuy2) {
    // YUY2 stores two pixels in four bytes, so an odd width rounds up to a whole pair: 33 pixels
    // need 17 pairs, or 68 bytes. The second plane is not touched.
    fill(luma, size_t(width + 1) / 2 * 4);
    libyuv::YUY2ToARGB(luma.baseAddress, int(luma.bytesPerRow), pixels.data(), width * 4, width, height);
    return pixels;
  }
  fill(luma, size_t(width));
  // Chroma has one two-byte pair for every two pixels, so a width of 33 gives 34 bytes.
  fill(chroma, size_t(width + 1) / 2 * 2);
  // The conversion constants must match the sample range, as the same bytes give different pixels
  // in full and video range. What libyuv calls ARGB lies in memory as B, G, R, A, the order of the
  // 32BGRA buffers.
  libyuv::NV12ToARGBMatrix(
      luma.baseAddress, int(luma.bytesPerRow), chroma.baseAddress, int(chroma.bytesPerRow), pixels.data(),
      width * 4,
      samples.format == SampleFormat::nv12FullRange ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants,
      width, height);
  return pixels;
}

// Each buffer handed out, recycled memory too, makes its pixels from its own samples, once, however many
// threads read them first.
TEST(PixelBufferPoolTest, BuffersKeepingSamplesMakeTheirPixelsFromThemWhenFirstRead) {
  constexpr int kWidth = 33, kHeight = 7;  // odd sizes end in a pair's first pixel, a chroma row's first row
  for (const SampleFormat format : {SampleFormat::yuy2, SampleFormat::nv12, SampleFormat::nv12FullRange}) {
    SCOPED_TRACE(testing::Message() << "sample format " << int(format));
    CVPixelBufferPoolRef pool;
    ASSERT_EQ(
        CVPixelBufferPoolCreate(
            nullptr, keepingSamples(kWidth, kHeight, kCVPixelFormatType_32BGRA, int32_t(format)), &pool),
        0);
    // The buffer is released at the end of each pass, so the next one may receive memory that
    // still holds the previous frame's pixels. The shifted pattern would expose them.
    for (uint8_t frame = 0; frame < 3; ++frame) {
      CVPixelBufferRef buffer;
      ASSERT_EQ(CVPixelBufferPoolCreatePixelBufferWithAuxAttributes(pool, nullptr, &buffer), 0);
      const CVPixelBuffer::Samples* samples = buffer->keptSamples();
      ASSERT_NE(samples, nullptr);
      EXPECT_EQ(samples->format, format);
      for (const CVPixelBuffer::Plane& plane : samples->planes)
        EXPECT_EQ(reinterpret_cast<uintptr_t>(plane.baseAddress) % 64, 0u);
      // The samples have to be written before the first plane() call, since that call turns them
      // into pixels.
      const std::vector<uint8_t> expected = writeSamples(*samples, kWidth, kHeight, frame);

      std::vector<std::thread> readers;
      // Both threads may be the first to read, so the conversion can be asked for twice at once.
      // Capturing the buffer by reference is fine because the threads are joined before it goes
      // out of scope.
      for (int i = 0; i < 2; ++i) readers.emplace_back([&buffer] { (void)buffer->plane(0); });
      for (auto& reader : readers) reader.join();
      const CVPixelBuffer::Plane& pixels = buffer->plane(0);
      // Compared row by row because the expected pixels are packed at 132 bytes a row, while the
      // buffer's rows may be padded.
      for (size_t row = 0; row < kHeight; ++row)
        ASSERT_TRUE(std::equal(expected.begin() + std::ptrdiff_t(row * kWidth * 4),
                               expected.begin() + std::ptrdiff_t((row + 1) * kWidth * 4),
                               pixels.baseAddress + row * pixels.bytesPerRow))
            << "frame " << int(frame) << ", row " << row;
    }
  }
  CVPixelBufferRef plain;
  ASSERT_EQ(CVPixelBufferCreate(16, 16, kCVPixelFormatType_32BGRA, nullptr, &plain), 0);
  // A null result is how a caller tells that a buffer keeps no samples.
  EXPECT_EQ(plain->keptSamples(), nullptr);
}

TEST(PixelBufferPoolTest, BuffersMayOutliveTheirPool) {
  CVPixelBufferPoolRef pool;
  ASSERT_EQ(CVPixelBufferPoolCreate(nullptr, attributes(int32_t(16), int32_t(16), kNV12), &pool), 0);
  CVPixelBufferRef buffer;
  ASSERT_EQ(CVPixelBufferPoolCreatePixelBufferWithAuxAttributes(pool, nullptr, &buffer), 0);
  // The write and the release that follow are the check itself: the memory must still be usable,
  // and giving it up must work with the test's pool reference already gone.
  pool.reset();
  buffer->plane(0).baseAddress[0] = 1;
  buffer.reset();
}

}  // namespace
