// Conditioning the camera picture: scaled to cover 1280x720 and centred, checked on rendered
// pixels, and the fall-back to the background when the camera stalls.
#include <cmath>

#include "support/ExtensionTest.h"
#include "support/Nv12.h"

namespace velt::testing {
namespace {

using platform::testing::BgraColor;

// Paints frames in three horizontal bands, hands them to the device source and reads the rendered
// NV12 output back, so that the colour of an output row tells which source rows reached it. Two
// tests call the capture callback directly through deliver() and render into the fixture's buffer.
// The last goes through the fake camera and a started stream instead, because it depends on time
// passing between frames.
const BgraColor kTop{0, 0, 255}, kMiddle{0, 255, 0}, kBottom{255, 0, 0};

YCbCr inFrame(BgraColor colour) { return bt601VideoRange(colour.red, colour.green, colour.blue); }

// A BGRA frame whose first and last eighths of rows are coloured apart from the middle.
CMSampleBufferRef bandedFrame(size_t width, size_t height) {
  CVPixelBufferRef buffer;
  CVPixelBufferCreate(width, height, kCVPixelFormatType_32BGRA, nullptr, &buffer);
  const auto& plane = buffer->plane(0);
  for (size_t row = 0; row < height; ++row) {
    // The band height is a whole-number division: 480 rows give 60, so rows 0 to 59 are top and
    // rows 420 to 479 are bottom.
    const BgraColor& colour = row < height / 8 ? kTop : row >= height - height / 8 ? kBottom : kMiddle;
    for (size_t x = 0; x < width; ++x) {
      // Rows are stepped by bytesPerRow, not width * 4, since a pixel buffer may pad its rows.
      uint8_t* pixel = plane.baseAddress + row * plane.bytesPerRow + x * 4;
      pixel[0] = colour.blue, pixel[1] = colour.green, pixel[2] = colour.red, pixel[3] = colour.alpha;
    }
  }
  // The frame carries no times of its own, so these tests cannot pass by reading a stamp from the
  // sample.
  CMSampleTimingInfo timing{kCMTimeInvalid, kCMTimeInvalid, kCMTimeInvalid};
  return std::make_shared<CMSampleBuffer>(buffer, nullptr, timing);
}

class WebcamConditioningTest : public ExtensionTest {
 protected:
  void SetUp() override {
    startExtension();
    CVPixelBufferCreate(1280, 720, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, nullptr, &output);
  }

  // Runs the callback on the calling thread. The tests read the picture straight afterwards
  // without draining the runtime, so the frame has to be recorded by the time the callback
  // returns.
  void deliver(const CMSampleBufferRef& frame) {
    auto captureOutput = NSObject::alloc<AVCaptureVideoDataOutput>();
    deviceSource().captureOutput(*captureOutput, frame, captureOutput->connection());
  }

  CVPixelBufferRef output;
};

TEST_F(WebcamConditioningTest, FramesCoverTheOutputCentredWhateverTheirShape) {
  struct Case {
    size_t width, height;
    // The scale is the larger of 1280/width and 720/height, and the overhang is split evenly. For
    // 480x640 that is 1280/480 = 2.667, giving a height of 1706.667 and an origin of (720 -
    // 1706.667) / 2 = -493.333.
    CGRect extent;  // of the conditioned picture
  } cases[] = {
      {1280, 720, CGRectMake(0, 0, 1280, 720)},
      {2560, 1440, CGRectMake(0, 0, 1280, 720)},
      {640, 480, CGRectMake(0, -120, 1280, 960)},
      {1024, 768, CGRectMake(0, -120, 1280, 960)},
      {480, 640, CGRectMake(0, -493.333, 1280, 1706.667)},
  };
  for (const auto& c : cases) {
    deliver(bandedFrame(c.width, c.height));
    std::optional<CIImage> picture = deviceSource().webcamCIImage();
    ASSERT_TRUE(picture);
    const CGRect extent = picture->extent();
    EXPECT_NEAR(extent.origin.x, c.extent.origin.x, 1e-3) << c.width << "x" << c.height;
    EXPECT_NEAR(extent.origin.y, c.extent.origin.y, 1e-3) << c.width << "x" << c.height;
    EXPECT_NEAR(extent.size.width, c.extent.size.width, 1e-3) << c.width << "x" << c.height;
    EXPECT_NEAR(extent.size.height, c.extent.size.height, 1e-3) << c.width << "x" << c.height;

    // Each output row shows the source row that the scale and the centring put there.
    deviceSource().render(output);
    const double scale = extent.size.height / double(c.height);
    const double hiddenAbove = (extent.size.height - 720) / 2;
    // With 640x480 the scale is 2, so the band is 60 * 2 = 120 rows and hiddenAbove is (960 - 720)
    // / 2 = 120: the outer bands fall wholly outside the output. Only the two 16:9 sizes show all
    // three colours.
    const double band = double(c.height / 8) * scale;
    for (size_t row = 0; row < 720; row += 3) {
      const double sourceY = double(row) + 0.5 + hiddenAbove;  // from the scaled picture's top
      // Scaling mixes the colours next to a band edge, so rows within 3 of one are left out. At
      // 1280x720 the edge is at 90: row 87 (87.5) is skipped, row 84 (84.5) must be top and row 93
      // (93.5) middle.
      if (std::fabs(sourceY - band) < 3 || std::fabs(sourceY - (extent.size.height - band)) < 3) continue;
      const BgraColor& expected = sourceY < band                        ? kTop
                                  : sourceY > extent.size.height - band ? kBottom
                                                                        : kMiddle;
      ASSERT_TRUE(near(nv12At(output, 640, row), inFrame(expected), 3))
          << c.width << "x" << c.height << " row " << row;
    }
  }
}

TEST_F(WebcamConditioningTest, A640x480FrameShowsOnlyItsMiddle360Rows) {
  deliver(bandedFrame(640, 480));  // bands of 60 rows: exactly what overhangs
  deviceSource().render(output);
  // Two rows at each end are left out, because scaling may blend in the hidden band beside them.
  for (size_t row = 2; row < 718; ++row)
    ASSERT_TRUE(near(nv12At(output, 100, row), inFrame(kMiddle), 3)) << row;
}

TEST_F(WebcamConditioningTest, AStalledCameraGivesWayToTheBackgroundAfterHalfASecond) {
  auto& camera = platform.cameras().add("HD Webcam");
  camera.setFrame(640, 480, kMiddle);
  host().startStream();
  runtime().runUntilIdle();
  camera.deliverFrame();
  // Steps one frame period before reading, so the buffer examined was produced after the change
  // just made.
  auto centreY = [&] {
    advanceFrames(1);
    return nv12At(host().lastSampleBuffer()->imageBuffer(), 640, 360).y;
  };
  EXPECT_NEAR(centreY(), inFrame(kMiddle).y, 2);
  camera.setStalled(true);
  runtime().advanceBy(400'000'000);
  EXPECT_NEAR(centreY(), inFrame(kMiddle).y, 2);  // 0.43 s old
  // With the frame period that centreY() adds, the last frame is now about 0.43 + 0.10 + 0.03 =
  // 0.56 s old, past the half second.
  runtime().advanceBy(100'000'000);
  EXPECT_NEAR(centreY(), bt601VideoRange(10, 10, 15).y, 1);
  camera.setStalled(false);
  // A new frame alone brings the picture back; the stream is not restarted.
  camera.deliverFrame();
  EXPECT_NEAR(centreY(), inFrame(kMiddle).y, 2);
}

}  // namespace
}  // namespace velt::testing
