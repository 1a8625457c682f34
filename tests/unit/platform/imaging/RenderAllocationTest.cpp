// Once streaming, a frame allocates nothing: its picture built, its buffer taken from a pool and
// drawn into, as the camera does every frame. Counted through operator new.
#include <gtest/gtest.h>

#include <array>
#include <functional>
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

CVPixelBufferPoolRef makePool() {
  auto attributes = std::make_shared<CFDictionary>();
  attributes->entries = {{std::string(kCVPixelBufferWidthKey), int32_t(1280)},
                         {std::string(kCVPixelBufferHeightKey), int32_t(720)},
                         {std::string(kCVPixelBufferPixelFormatTypeKey), uint32_t(kNV12)}};
  CVPixelBufferPoolRef pool;
  EXPECT_EQ(CVPixelBufferPoolCreate(nullptr, attributes, &pool), kCVReturnSuccess);
  return pool;
}

// Follows a frame from recipe to pixels. The pictures are functions called inside drawFrame, so
// building the recipe is counted along with taking the buffer and rendering.
TEST(RenderAllocationTest, FramesAfterTheFirstAllocateNothing) {
  const CVPixelBufferRef camera = makeBuffer(640, 480, kCVPixelFormatType_32BGRA);
  std::vector<uint8_t> rgba(1280 * 200 * 4);
  // Alpha sits at i = 4k + 3 and so runs through 21, 49, 77 and on. It is always one more than a
  // multiple of 4, never 0 or 255, which makes the whole caption need blending.
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 7);
  const CGImageRef caption = CGImage::createWithRGBA8(1280, 200, rgba.data());
  const auto background = [] {
    return CIImage(CIColor::colorWithRed(0.04, 0.04, 0.06))
        .imageByCroppingToRect(CGRectMake(0, 0, 1280, 720));
  };
  // 640x480 doubles to 1280x960, and moving it down by 120 centres it on the 720 rows.
  const auto filled = [&] {
    return CIImage(camera)
        .imageByApplyingTransform(CGAffineTransformMakeScale(2, 2))
        .imageByApplyingTransform(CGAffineTransformMakeTranslation(0, -120));
  };
  const struct {
    const char* name;
    std::function<CIImage()> picture;
  } cases[] = {
      {"camera and caption", [&] { return CIImage(caption).imageByCompositingOverImage(filled()); }},
      {"background and caption", [&] { return CIImage(caption).imageByCompositingOverImage(background()); }},
      {"background", background},
  };
  const CGRect bounds = CGRectMake(0, 0, 1280, 720);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CIContext context;
    const CVPixelBufferPoolRef pool = makePool();
    std::array<CVPixelBufferRef, 3> held;  // a consumer holding the last three frames
    int frames = 0;
    const auto drawFrame = [&] {
      CVPixelBufferRef buffer;
      ASSERT_EQ(CVPixelBufferPoolCreatePixelBufferWithAuxAttributes(pool, nullptr, &buffer),
                kCVReturnSuccess);
      context.render(c.picture(), buffer, bounds, CGColorSpaceCreateDeviceRGB());
      // Replacing the oldest entry drops its reference, which lets that buffer go back to the
      // pool.
      held[size_t(frames++) % held.size()] = std::move(buffer);
    };
    // Three buffers are held while the next is taken, so four are in use at once. Four unmeasured
    // frames let the pool reach that number.
    for (int frame = 0; frame < 4; ++frame) drawFrame();
    for (int frame = 0; frame < 8; ++frame) {
      camera->plane(0).baseAddress[frame] = uint8_t(frame);  // a new camera picture
      // Starts after the camera write, so it spans the drawing alone.
      velt::testing::AllocationCount count;
      drawFrame();
      EXPECT_EQ(count.allocations(), 0u) << "frame " << frame;
    }
  }
}

}  // namespace
