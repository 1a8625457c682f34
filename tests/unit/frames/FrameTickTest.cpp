// The frame tick: host-time stamps, dropped frames, and failure runs logged once with one recovery.
#include "support/ExtensionTest.h"

namespace velt::testing {
namespace {

const std::string kAllocationFailed = "Velt Camera: pixel buffer allocation failed (-6689); dropping frames";
const std::string kRecovered = "Velt Camera: frame production recovered";

class FrameTickTest : public ExtensionTest {
 protected:
  void SetUp() override {
    platform.cameras().add("HD Webcam");  // a camera that stays quiet, so only frame lines are logged
    startExtension();
    host().startStream();
  }
};

TEST_F(FrameTickTest, StampsEachFrameWithHostTimeInNanosecondsAndNoDiscontinuity) {
  runtime().jumpBy(123);  // a host time that is not a whole number of microseconds
  advanceFrames(5);
  auto frames = host().frames();
  ASSERT_EQ(frames.size(), 6u);
  for (const auto& frame : frames) {
    EXPECT_EQ(frame.presentationTime.timescale, 1'000'000'000);
    EXPECT_EQ(frame.hostTimeInNanoseconds,
              static_cast<uint64_t>(CMTimeGetSeconds(frame.presentationTime) * 1'000'000'000.0));
    EXPECT_EQ(frame.discontinuity, 0u);
  }
  auto sample = host().lastSampleBuffer();
  EXPECT_EQ(sample->timing().duration, kCMTimeInvalid);
  EXPECT_EQ(sample->timing().decodeTimeStamp, kCMTimeInvalid);
  EXPECT_EQ(sample->formatDescription()->mediaSubType(), fourCharCode("420v"));
  EXPECT_EQ(CVPixelBufferGetWidth(sample->imageBuffer()), 1280u);
  EXPECT_EQ(CVPixelBufferGetHeight(sample->imageBuffer()), 720u);
  EXPECT_TRUE(logged().empty());
}

TEST_F(FrameTickTest, AClientHoldingEveryBufferDropsFramesLoggedOnceUntilItLetsGo) {
  host().holdFrames(true);
  advanceFrames(20);
  EXPECT_EQ(frameCount(), 5u);  // the allocation threshold
  EXPECT_EQ(countLogged(OS_LOG_TYPE_ERROR, kAllocationFailed), 1u);

  // The run spans a stop and a new start and is still one run.
  host().stopStream();
  host().startStream();
  advanceFrames(5);
  EXPECT_EQ(frameCount(), 5u);
  EXPECT_EQ(countLogged(OS_LOG_TYPE_ERROR, kAllocationFailed), 1u);
  EXPECT_EQ(countLogged(OS_LOG_TYPE_INFO, kRecovered), 0u);

  host().holdFrames(false);
  host().releaseHeldFrames();
  advanceFrames(5);
  EXPECT_EQ(frameCount(), 10u);
  EXPECT_EQ(logged(), (std::vector<LoggedMessage>{{OS_LOG_TYPE_ERROR, kAllocationFailed},
                                                  {OS_LOG_TYPE_INFO, kRecovered}}));
  for (const auto& frame : host().frames()) EXPECT_EQ(frame.discontinuity, 0u);
}

TEST_F(FrameTickTest, OneFlagServesBothStagesAndAStatusOfZeroWithoutABufferIsAFailure) {
  host().holdFrames(true);
  advanceFrames(10);
  platform.mediaFaults().sampleBufferCreation = 0;  // success claimed, no sample buffer given
  host().holdFrames(false);
  host().releaseHeldFrames();
  advanceFrames(10);
  EXPECT_EQ(logged(), (std::vector<LoggedMessage>{{OS_LOG_TYPE_ERROR, kAllocationFailed}}));

  platform.mediaFaults().sampleBufferCreation.reset();
  advanceFrames(1);
  platform.mediaFaults().sampleBufferCreation = kCMSampleBufferError_RequiredParameterMissing;
  advanceFrames(3);
  platform.mediaFaults().sampleBufferCreation = 0;
  advanceFrames(3);
  EXPECT_EQ(
      logged(),
      (std::vector<LoggedMessage>{
          {OS_LOG_TYPE_ERROR, kAllocationFailed},
          {OS_LOG_TYPE_INFO, kRecovered},
          {OS_LOG_TYPE_ERROR, "Velt Camera: sample buffer creation failed (-12731); dropping frames"}}));
}

}  // namespace
}  // namespace velt::testing
