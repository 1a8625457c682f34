// Once streaming, rendering a frame allocates nothing: counted through operator new.
#include <gtest/gtest.h>

#include <vector>

#include "platform/CoreImage.h"
#include "support/AllocationCount.h"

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
      velt::testing::AllocationCount count;
      context.render(c.picture, ring[size_t(frame) % ring.size()], bounds, colorSpace);
      EXPECT_EQ(count.allocations(), 0u) << "frame " << frame;
    }
  }
}

}  // namespace
