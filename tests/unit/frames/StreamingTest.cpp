// Streaming starts and stops and the frame timer: counting, cadence, replacement, cancellation.
#include "support/ExtensionTest.h"

namespace velt::testing {
namespace {

// Drives the stream through the fake host and a runtime whose clock moves only when a test
// advances it, then judges the timer by the number and host times of the frames received. Each
// start or stop changes the count of outstanding clients, and the tests check that frames flow
// while that count is above zero. SetUp() adds the camera before starting the extension, which
// keeps the no-camera line out of the log that one test requires to be empty.
class StreamingTest : public ExtensionTest {
 protected:
  void SetUp() override {
    platform.cameras().add("HD Webcam");  // a camera that stays quiet, so nothing else is logged
    startExtension();
  }

  // Whether frames flow: a full second of ticks either produces them or not.
  bool framesFlow() {
    size_t before = frameCount();
    advanceFrames(30);
    return frameCount() > before;
  }
};

TEST_F(StreamingTest, FirstTickComesAtOnceThenOnePerFramePeriod) {
  host().startStream();
  // Advancing by zero runs what is already due, so the first tick must be due at the moment of the
  // start.
  runtime().advanceBy(0);
  EXPECT_EQ(frameCount(), 1u);
  runtime().advanceBy(kFrameInterval - 1);
  EXPECT_EQ(frameCount(), 1u);
  runtime().advanceBy(1);
  EXPECT_EQ(frameCount(), 2u);
  advanceFrames(28);
  EXPECT_EQ(frameCount(), 30u);

  auto frames = host().frames();
  for (size_t i = 1; i < frames.size(); ++i)
    EXPECT_EQ(frames[i].hostTimeInNanoseconds - frames[i - 1].hostTimeInNanoseconds, kFrameInterval) << i;
}

TEST_F(StreamingTest, StartsAndStopsFollowTheOutstandingCount) {
  struct Step {
    enum { start, stop } action;
    bool flowing;
  };
  // The sequences share one extension, so each must end with nothing outstanding. A stop at zero
  // must not push the count below it: in the third sequence the start after the extra stop still
  // has to produce frames.
  const std::vector<std::vector<Step>> sequences = {
      {{Step::start, true}, {Step::stop, false}},
      {{Step::start, true}, {Step::start, true}, {Step::stop, true}, {Step::stop, false}},
      {{Step::stop, false}, {Step::start, true}, {Step::stop, false}},
      {{Step::start, true},
       {Step::stop, false},
       {Step::stop, false},
       {Step::start, true},
       {Step::stop, false}},
      {{Step::start, true},
       {Step::start, true},
       {Step::start, true},
       {Step::stop, true},
       {Step::stop, true},
       {Step::stop, false}},
  };
  for (size_t s = 0; s < sequences.size(); ++s) {
    for (size_t i = 0; i < sequences[s].size(); ++i) {
      const Step& step = sequences[s][i];
      step.action == Step::start ? host().startStream() : host().stopStream();
      EXPECT_EQ(framesFlow(), step.flowing) << "sequence " << s << " step " << i;
    }
  }
  EXPECT_TRUE(logged().empty());
}

TEST_F(StreamingTest, ASecondStartRestartsTheCadenceWithOneTimer) {
  host().startStream();
  runtime().advanceBy(kFrameInterval / 2);
  ASSERT_EQ(frameCount(), 1u);
  host().startStream();
  runtime().advanceBy(0);
  EXPECT_EQ(frameCount(), 2u);  // the replacement ticks at once

  advanceFrames(30);
  auto frames = host().frames();
  // Two frames so far plus 30 periods make 32; a surviving first timer would add its own ticks at
  // the half periods.
  EXPECT_EQ(frames.size(), 32u);
  // Begins at 2 because the gap between frames 0 and 1 is the half period before the restart.
  for (size_t i = 2; i < frames.size(); ++i)
    EXPECT_EQ(frames[i].hostTimeInNanoseconds - frames[i - 1].hostTimeInNanoseconds, kFrameInterval) << i;
}

TEST_F(StreamingTest, NoTickBeginsAfterTheLastStop) {
  host().startStream();
  runtime().advanceBy(0);
  // The clock reaches the second tick's time but its work has not run, so the stop has to prevent
  // a tick that is already queued.
  runtime().advanceLeavingWorkQueued(kFrameInterval);  // a tick waits on the timer queue
  host().stopStream();
  advanceFrames(10);
  EXPECT_EQ(frameCount(), 1u);
}

TEST_F(StreamingTest, ATickAfterTheCameraIsGoneDoesNothing) {
  host().startStream();
  runtime().advanceBy(0);
  runtime().advanceLeavingWorkQueued(kFrameInterval);
  // The source is released while a tick is still queued, so that tick must cope with its target
  // being gone.
  providerSource.reset();
  advanceFrames(10);
  EXPECT_EQ(frameCount(), 1u);
}

}  // namespace
}  // namespace velt::testing
