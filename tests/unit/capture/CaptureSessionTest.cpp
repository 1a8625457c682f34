// The capture session's lifecycle on the fake cameras: starting once, permission requests, the
// no-camera and input-failure lines, stopping, and the latest-frame record with its freshness.
#include "support/ExtensionTest.h"

namespace velt::testing {
namespace {

const std::string kNoCamera = "Velt Camera: no real camera found; rendering a solid background";

class CaptureSessionTest : public ExtensionTest {
 protected:
  void SetUp() override { startExtension(); }
  // A stream start or stop, with the capture work it posts done.
  void start() {
    host().startStream();
    runtime().runUntilIdle();
  }
  void stop() {
    host().stopStream();
    runtime().runUntilIdle();
  }
  platform::testing::FakeCameras& cameras() { return platform.cameras(); }
};

TEST_F(CaptureSessionTest, StartsTheCameraOnceAndStopsItWithTheLastClient) {
  auto& camera = cameras().add("HD Webcam");
  start();
  EXPECT_TRUE(camera.running());
  EXPECT_EQ(camera.lastPreset(), AVCaptureSessionPreset1280x720);
  start();
  EXPECT_EQ(camera.inputsOpened(), 1);
  EXPECT_EQ(cameras().discoveries().size(), 1u);
  stop();
  EXPECT_TRUE(camera.running());
  stop();
  EXPECT_FALSE(camera.running());
  EXPECT_TRUE(logged().empty());

  // Posted in order: a stop then a start leaves it running, a start then a stop leaves it stopped.
  host().stopStream();
  host().startStream();
  runtime().runUntilIdle();
  EXPECT_TRUE(camera.running());
  host().stopStream();
  host().startStream();
  host().stopStream();
  runtime().runUntilIdle();
  EXPECT_FALSE(camera.running());
}

TEST_F(CaptureSessionTest, AnUndecidedPermissionIsRequestedOncePerAttemptWithoutWaiting) {
  cameras().setAuthorizationStatus(AVAuthorizationStatusNotDetermined);
  start();
  EXPECT_EQ(cameras().accessRequestCount(), 1u);
  EXPECT_EQ(countLogged(OS_LOG_TYPE_INFO, kNoCamera), 1u);
  stop();
  start();
  EXPECT_EQ(cameras().accessRequestCount(), 2u);
  EXPECT_EQ(countLogged(OS_LOG_TYPE_INFO, kNoCamera), 2u);
  cameras().answerAccessRequests(true);
  runtime().runUntilIdle();

  // A camera plugged in before the next start is used; a decided permission is not asked again.
  stop();
  cameras().setAuthorizationStatus(AVAuthorizationStatusDenied);
  auto& camera = cameras().add("HD Webcam");
  start();
  EXPECT_TRUE(camera.running());
  EXPECT_EQ(cameras().accessRequestCount(), 2u);
}

TEST_F(CaptureSessionTest, AFailedInputIsLoggedWithItsReasonAndRetriedAtTheNextStart) {
  auto& camera = cameras().add("HD Webcam");
  camera.refuseInput("The camera is in use by another application.");
  start();
  EXPECT_EQ(logged(),
            (std::vector<LoggedMessage>{
                {OS_LOG_TYPE_ERROR,
                 "Velt Camera: camera input failed: The camera is in use by another application."}}));
  EXPECT_FALSE(camera.running());
  EXPECT_TRUE(cameras().sessions().empty());
  start();  // nothing was stored, so this start tries again
  EXPECT_EQ(countLogged(OS_LOG_TYPE_ERROR,
                        "Velt Camera: camera input failed: The camera is in use by another application."),
            2u);
}

TEST_F(CaptureSessionTest, KeepsOnlyFreshFramesAndForgetsThemWhenStopped) {
  auto& camera = cameras().add("HD Webcam");
  start();
  EXPECT_FALSE(deviceSource().webcamCIImage());
  ASSERT_TRUE(camera.deliverFrame());
  runtime().runUntilIdle();
  EXPECT_TRUE(deviceSource().webcamCIImage());
  runtime().jumpBy(499'999'999);
  EXPECT_TRUE(deviceSource().webcamCIImage());
  runtime().jumpBy(1);
  EXPECT_FALSE(deviceSource().webcamCIImage());

  camera.deliverFrame();
  runtime().runUntilIdle();
  EXPECT_TRUE(deviceSource().currentWebcamFrame());
  stop();
  EXPECT_FALSE(deviceSource().currentWebcamFrame());
  EXPECT_FALSE(camera.deliverFrame());
}

TEST_F(CaptureSessionTest, AStopWithoutASessionOnlyEmptiesTheRecord) {
  stop();
  start();  // no camera
  stop();
  EXPECT_FALSE(deviceSource().currentWebcamFrame());
  EXPECT_EQ(countLogged(OS_LOG_TYPE_INFO, kNoCamera), 1u);
  EXPECT_EQ(logged().size(), 1u);
}

}  // namespace
}  // namespace velt::testing
