// Once streaming, rendering a frame allocates nothing: counted through operator new.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "platform/CoreImage.h"

namespace {
thread_local bool counting = false;
thread_local size_t allocations = 0;
}  // namespace

// Replaced for the whole test program, over malloc and free; only the thread that counts is
// counted.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  if (counting) ++allocations;
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace {

constexpr FourCharCode kNV12 = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;

CVPixelBufferRef makeBuffer(size_t width, size_t height, FourCharCode format) {
  CVPixelBufferRef buffer;
  EXPECT_EQ(CVPixelBufferCreate(width, height, format, nullptr, &buffer), kCVReturnSuccess);
  return buffer;
}

TEST(RenderAllocationTest, FramesAfterTheFirstAllocateNothing) {
  const CVPixelBufferRef camera = makeBuffer(640, 480, kCVPixelFormatType_32BGRA);
  std::vector<uint8_t> rgba(1280 * 200 * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 7);
  const CGImageRef caption = CGImage::createWithRGBA8(1280, 200, rgba.data());
  const CIImage background =
      CIImage(CIColor::colorWithRed(0.04, 0.04, 0.06)).imageByCroppingToRect(CGRectMake(0, 0, 1280, 720));
  const CIImage filled = CIImage(camera)
                             .imageByApplyingTransform(CGAffineTransformMakeScale(2, 2))
                             .imageByApplyingTransform(CGAffineTransformMakeTranslation(0, -120));
  const struct {
    const char* name;
    CIImage picture;
  } cases[] = {
      {"camera and caption", CIImage(caption).imageByCompositingOverImage(filled)},
      {"background and caption", CIImage(caption).imageByCompositingOverImage(background)},
      {"background", background},
  };
  std::vector<CVPixelBufferRef> ring;
  for (int i = 0; i < 4; ++i) ring.push_back(makeBuffer(1280, 720, kNV12));
  const CGRect bounds = CGRectMake(0, 0, 1280, 720);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CIContext context;
    for (const CVPixelBufferRef& buffer : ring)
      context.render(c.picture, buffer, bounds, CGColorSpaceCreateDeviceRGB());
    for (int frame = 0; frame < 8; ++frame) {
      camera->plane(0).baseAddress[frame] = uint8_t(frame);  // a new camera picture
      const CGColorSpaceRef colorSpace = CGColorSpaceCreateDeviceRGB();
      allocations = 0;
      counting = true;
      context.render(c.picture, ring[size_t(frame) % ring.size()], bounds, colorSpace);
      counting = false;
      EXPECT_EQ(allocations, 0u) << "frame " << frame;
    }
  }
}

}  // namespace
