// Per-frame rendering cost of the frame shapes the camera produces, on one core.
#include <benchmark/benchmark.h>

#include <vector>

#include "VeltCameraExtensionProvider.h"
#include "platform-linux/testing/ManualPlatform.h"

namespace {

// A camera picture as the camera input conditions it: scaled to cover 1280x720 and centred.
CIImage coveringCameraImage(const CVPixelBufferRef& frame) {
  CIImage image(frame);
  const CGRect extent = image.extent();
  const CGFloat scale = std::max(1280 / CGRectGetWidth(extent), 720 / CGRectGetHeight(extent));
  CIImage scaled = image.imageByApplyingTransform(CGAffineTransformMakeScale(scale, scale));
  const CGRect scaledExtent = scaled.extent();
  return scaled.imageByApplyingTransform(CGAffineTransformMakeTranslation(
      (1280 - CGRectGetWidth(scaledExtent)) * 0.5 - scaledExtent.origin.x,
      (720 - CGRectGetHeight(scaledExtent)) * 0.5 - scaledExtent.origin.y));
}

CVPixelBufferRef cameraFrame(size_t width, size_t height) {
  CVPixelBufferRef frame;
  CVPixelBufferCreate(width, height, kCVPixelFormatType_32BGRA, nullptr, &frame);
  const auto& plane = frame->plane(0);
  for (size_t row = 0; row < height; ++row)
    for (size_t x = 0; x < width; ++x) {
      uint8_t* pixel = plane.baseAddress + row * plane.bytesPerRow + x * 4;
      pixel[0] = uint8_t(x), pixel[1] = uint8_t(row), pixel[2] = uint8_t(x + row), pixel[3] = 255;
    }
  return frame;
}

// A caption-like overlay: transparent with an opaque band of text-coloured pixels.
CGImageRef caption(size_t width, size_t height) {
  std::vector<uint8_t> rgba(width * height * 4, 0);
  for (size_t row = height / 4; row < height * 3 / 4; ++row)
    for (size_t x = width / 10; x < width * 9 / 10; ++x) {
      uint8_t* pixel = &rgba[(row * width + x) * 4];
      pixel[0] = 255, pixel[1] = 255, pixel[2] = (x / 8) % 2 ? 255 : 0, pixel[3] = (x / 4) % 3 ? 255 : 128;
    }
  return CGImage::createWithRGBA8(width, height, rgba.data());
}

class RenderFixture {
 public:
  RenderFixture() {
    providerSource_ = NSObject::alloc<VeltCameraExtensionProviderSource>(nullptr);
    CMIOExtensionProvider::startServiceWithProvider(providerSource_->provider);
    deviceSource_ = std::dynamic_pointer_cast<VeltCameraExtensionDeviceSource>(platform_.host().deviceSource());
    CVPixelBufferCreate(1280, 720, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, nullptr, &output_);
  }
  VeltCameraExtensionDeviceSource& deviceSource() { return *deviceSource_; }
  const CVPixelBufferRef& output() const { return output_; }

 private:
  velt::platform::testing::ManualPlatform platform_;
  std::shared_ptr<VeltCameraExtensionProviderSource> providerSource_;
  std::shared_ptr<VeltCameraExtensionDeviceSource> deviceSource_;
  CVPixelBufferRef output_;
};

const CGRect kFrame = CGRectMake(0, 0, 1280, 720);

CIImage background() {
  return CIImage(CIColor::colorWithRed(0.04, 0.04, 0.06)).imageByCroppingToRect(kFrame);
}

void render_background(benchmark::State& state) {
  RenderFixture fixture;
  for (auto _ : state) fixture.deviceSource().render(fixture.output());
}
BENCHMARK(render_background)->Unit(benchmark::kMillisecond);

void renderComposite(benchmark::State& state, const std::optional<CVPixelBufferRef>& camera) {
  RenderFixture fixture;
  CIContext context;
  CGImageRef overlay = caption(1280, 200);
  for (auto _ : state) {
    CIImage base = camera ? coveringCameraImage(*camera) : background();
    context.render(fixture.deviceSource().compositeOverlay(overlay, base), fixture.output(), kFrame,
                   CGColorSpaceCreateDeviceRGB());
  }
}

void render_background_caption(benchmark::State& state) { renderComposite(state, std::nullopt); }
BENCHMARK(render_background_caption)->Unit(benchmark::kMillisecond);

void render_camera640_caption(benchmark::State& state) { renderComposite(state, cameraFrame(640, 480)); }
BENCHMARK(render_camera640_caption)->Unit(benchmark::kMillisecond);

void render_camera1280_caption(benchmark::State& state) { renderComposite(state, cameraFrame(1280, 720)); }
BENCHMARK(render_camera1280_caption)->Unit(benchmark::kMillisecond);

}  // namespace
