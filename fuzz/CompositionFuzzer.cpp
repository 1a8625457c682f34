// A frame from a camera picture and a caption of any size and content, rendered the way each tick
// renders it (the conditioned camera picture or the background, the caption composited over it,
// one long-lived context) into the 1280x720 '420v' output buffer.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "VeltCameraExtensionProvider.h"
#include "platform-linux/testing/ManualPlatform.h"
#include "platform/ImageIO.h"

namespace {

constexpr size_t kOutputWidth = 1280;
constexpr size_t kOutputHeight = 720;
// Sides go up to the decoder's limit, but a picture holds at most this many pixels: the fuzzer
// looks for faults in the arithmetic of extreme shapes, not for the cost of large images.
constexpr size_t kMaximumSide = kCGImageSourceMaximumSide;
constexpr size_t kMaximumPixels = size_t(1) << 20;

struct Fixture {
  Fixture() {
    // No container: the store never touches anyone's files; the caption comes from the input.
    setenv("XDG_DATA_HOME", "/dev/null/velt-fuzz", 1);
    providerSource = NSObject::alloc<VeltCameraExtensionProviderSource>(nullptr);
    CMIOExtensionProvider::startServiceWithProvider(providerSource->provider);
    CVPixelBufferCreate(kOutputWidth, kOutputHeight, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, nullptr,
                        &output);
    CVPixelBufferCreate(kOutputWidth, kOutputHeight, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, nullptr,
                        &again);
  }
  VeltCameraExtensionDeviceSource& deviceSource() {
    return dynamic_cast<VeltCameraExtensionDeviceSource&>(*platform.host().deviceSource());
  }

  velt::platform::testing::ManualPlatform platform;
  std::shared_ptr<VeltCameraExtensionProviderSource> providerSource;
  CIContext context;  // lives across inputs, as the device source's does across frames
  CVPixelBufferRef output;
  CVPixelBufferRef again;
};

Fixture& fixture() {
  static Fixture* instance = new Fixture;  // never destroyed: the fuzzer exits from anywhere
  return *instance;
}

void require(bool condition, const char* what) {
  if (condition) return;
  fprintf(stderr, "composition fuzzer: %s\n", what);
  abort();
}

// A side anywhere from 0 to the limit, with the small and odd sizes and the extremes likelier.
size_t side(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return input.ConsumeIntegralInRange<size_t>(0, 4);
    case 1:
      return input.ConsumeIntegralInRange<size_t>(kMaximumSide - 2, kMaximumSide);
    default:
      return input.ConsumeIntegralInRange<size_t>(0, kMaximumSide);
  }
}

std::pair<size_t, size_t> shape(FuzzedDataProvider& input) {
  size_t width = side(input);
  size_t height = side(input);
  if (width * height > kMaximumPixels) height = kMaximumPixels / width;
  return {width, height};
}

// Fills the rows with the pattern, repeated across row ends; zeros without one.
void paint(uint8_t* rows, size_t rowBytes, size_t stride, size_t height,
           const std::vector<uint8_t>& pattern) {
  if (rowBytes == 0) return;  // a picture without columns has no memory
  std::vector<uint8_t> line(rowBytes + pattern.size());
  for (size_t x = 0; !pattern.empty() && x < line.size(); ++x) line[x] = pattern[x % pattern.size()];
  for (size_t y = 0; y < height; ++y) {
    const size_t phase = pattern.empty() ? 0 : y * rowBytes % pattern.size();
    std::memcpy(rows + y * stride, line.data() + phase, rowBytes);
  }
}

CMSampleBufferRef cameraFrame(size_t width, size_t height, const std::vector<uint8_t>& pattern) {
  CVPixelBufferRef buffer;
  if (CVPixelBufferCreate(width, height, kCVPixelFormatType_32BGRA, nullptr, &buffer) != kCVReturnSuccess)
    return nullptr;
  const CVPixelBuffer::Plane& plane = buffer->plane(0);
  paint(plane.baseAddress, width * 4, plane.bytesPerRow, height, pattern);
  return std::make_shared<CMSampleBuffer>(buffer, nullptr,
                                          CMSampleTimingInfo{kCMTimeInvalid, kCMTimeInvalid, kCMTimeInvalid});
}

CGImageRef caption(size_t width, size_t height, const std::vector<uint8_t>& pattern) {
  std::vector<uint8_t> rgba(width * height * 4);
  paint(rgba.data(), width * 4, width * 4, height, pattern);
  return CGImage::createWithRGBA8(width, height, rgba.data());
}

// Every sample of a '420v' buffer lies in video range, whatever was drawn.
void requireVideoRange(const CVPixelBufferRef& buffer) {
  const CVPixelBuffer::Plane& luma = buffer->plane(0);
  for (size_t y = 0; y < luma.height; ++y)
    for (size_t x = 0; x < luma.width; ++x) {
      const uint8_t value = luma.baseAddress[y * luma.bytesPerRow + x];
      require(value >= 16 && value <= 235, "luma outside video range");
    }
  const CVPixelBuffer::Plane& chroma = buffer->plane(1);
  for (size_t y = 0; y < chroma.height; ++y)
    for (size_t x = 0; x < chroma.width * 2; ++x) {
      const uint8_t value = chroma.baseAddress[y * chroma.bytesPerRow + x];
      require(value >= 16 && value <= 240, "chroma outside video range");
    }
}

bool samePicture(const CVPixelBufferRef& a, const CVPixelBufferRef& b) {
  for (size_t index = 0; index < a->planeCount(); ++index) {
    const CVPixelBuffer::Plane& pa = a->plane(index);
    const CVPixelBuffer::Plane& pb = b->plane(index);
    const size_t rowBytes = index == 0 ? pa.width : pa.width * 2;
    for (size_t y = 0; y < pa.height; ++y)
      if (std::memcmp(pa.baseAddress + y * pa.bytesPerRow, pb.baseAddress + y * pb.bytesPerRow, rowBytes))
        return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  Fixture& f = fixture();
  FuzzedDataProvider input(bytes, size);
  const bool withCamera = input.ConsumeBool();
  const bool withCaption = input.ConsumeBool();
  const bool renderTwice = input.ConsumeBool();
  const auto [cameraWidth, cameraHeight] = shape(input);
  const auto [captionWidth, captionHeight] = shape(input);
  const std::vector<uint8_t> cameraPattern = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange(0, 64));
  const std::vector<uint8_t> captionPattern = input.ConsumeRemainingBytes<uint8_t>();

  VeltCameraExtensionDeviceSource& device = f.deviceSource();
  if (withCamera) {
    if (CMSampleBufferRef frame = cameraFrame(cameraWidth, cameraHeight, cameraPattern)) {
      auto output = NSObject::alloc<AVCaptureVideoDataOutput>();
      device.captureOutput(*output, frame, output->connection());
    }
  }
  std::optional<CIImage> webcam = device.webcamCIImage();
  const CIImage base = webcam ? *webcam
                              : CIImage(CIColor::colorWithRed(0.04, 0.04, 0.06))
                                    .imageByCroppingToRect(CGRectMake(0, 0, 1280, 720));
  const CIImage picture =
      withCaption ? device.compositeOverlay(caption(captionWidth, captionHeight, captionPattern), base)
                  : base;

  const CGRect bounds = CGRectMake(0, 0, kOutputWidth, kOutputHeight);
  f.context.render(picture, f.output, bounds, CGColorSpaceCreateDeviceRGB());
  requireVideoRange(f.output);
  if (renderTwice) {
    // The second frame draws from what the context kept of the first.
    f.context.render(picture, f.again, bounds, CGColorSpaceCreateDeviceRGB());
    require(samePicture(f.output, f.again), "the same picture rendered twice differs");
  }
  device.stopCapture();
  return 0;
}
