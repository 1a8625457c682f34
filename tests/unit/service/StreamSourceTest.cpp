// The stream source: its format, property answers, the active format index, starts and stops.
#include "support/ExtensionTest.h"

namespace velt::testing {
namespace {

// The extension is started for each test, so the stream source examined is the one the running
// provider registered.
class StreamSourceTest : public ExtensionTest {
 protected:
  void SetUp() override { startExtension(); }
};

TEST_F(StreamSourceTest, OffersOneFormatOf1280x720At30FramesPerSecond) {
  auto formats = streamSource().formats();
  ASSERT_EQ(formats.size(), 1u);
  // The formats are held by pointer, so a second call has to return the same format object, not an
  // equal copy.
  EXPECT_EQ(formats, streamSource().formats());
  const auto& description = formats[0]->formatDescription();
  EXPECT_EQ(description->mediaSubType(), fourCharCode("420v"));
  EXPECT_EQ(description->width(), 1280);
  EXPECT_EQ(description->height(), 720);
  // Equal shortest and longest durations fix the rate at 30 frames per second, and no separate
  // list of durations is offered.
  EXPECT_EQ(formats[0]->minFrameDuration(), CMTimeMake(1, 30));
  EXPECT_EQ(formats[0]->maxFrameDuration(), CMTimeMake(1, 30));
  EXPECT_FALSE(formats[0]->validFrameDurations());
}

// The optional fields tell an index of 0 that was asked for from one that was not requested at
// all.
TEST_F(StreamSourceTest, AnswersTheRequestedStreamKeysOnly) {
  struct Case {
    CMIOExtensionPropertySet requested;
    std::optional<int64_t> activeFormatIndex;
    std::optional<CMTime> frameDuration;
  } cases[] = {
      {{}, std::nullopt, std::nullopt},
      {{CMIOExtensionPropertyStreamActiveFormatIndex, CMIOExtensionPropertyStreamFrameDuration},
       0,
       CMTimeMake(1, 30)},
      {{CMIOExtensionPropertyStreamFrameDuration}, std::nullopt, CMTimeMake(1, 30)},
      {{CMIOExtensionPropertyStreamActiveFormatIndex, "unknown.key"}, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto answer = streamSource().streamProperties(c.requested);
    EXPECT_EQ(answer.activeFormatIndex, c.activeFormatIndex) << c.requested.size() << " keys";
    EXPECT_EQ(answer.frameDuration, c.frameDuration) << c.requested.size() << " keys";
  }
  EXPECT_EQ(streamSource().availableProperties(),
            (CMIOExtensionPropertySet{CMIOExtensionPropertyStreamActiveFormatIndex,
                                      CMIOExtensionPropertyStreamFrameDuration}));
  EXPECT_TRUE(streamSource().authorizedToStartStream(host().connectClient()));
}

// The log check has an upper bound only. With one format, index 1 is the first past the end and is
// logged, as is 2, while -1 is stored without a message.
TEST_F(StreamSourceTest, StoresAnyActiveFormatIndexAndLogsOnlyIndicesPastTheOneFormat) {
  struct Case {
    int64_t index;
    size_t logged;
  } cases[] = {{0, 0}, {2, 1}, {-1, 0}, {1, 1}};
  for (const auto& c : cases) {
    // Cleared for each case, so that a message from the previous index is not counted again.
    platform.log().clear();
    // Even an index past the end is reported as success; the log is the one place it shows.
    EXPECT_FALSE(streamSource().setStreamProperties({.activeFormatIndex = c.index}));
    EXPECT_EQ(streamSource().activeFormatIndex(), c.index);
    EXPECT_EQ(countLogged(OS_LOG_TYPE_ERROR, "Invalid active format index"), c.logged) << c.index;
    EXPECT_EQ(logged().size(), c.logged) << c.index;
    // The stored index and the answered property are separate: after storing 2, a client asking
    // for the active format is still told 0.
    EXPECT_EQ(
        streamSource().streamProperties({CMIOExtensionPropertyStreamActiveFormatIndex}).activeFormatIndex, 0);
  }
}

// A request that carries only a duration leaves its index field empty, and an empty field must not
// touch the stored index. The duration read back stays 1/30, not the 1/5 that was sent.
TEST_F(StreamSourceTest, IgnoresAFrameDurationAClientSends) {
  streamSource().setStreamProperties({.activeFormatIndex = 0});
  EXPECT_FALSE(streamSource().setStreamProperties({.frameDuration = CMTimeMake(1, 5)}));
  EXPECT_EQ(streamSource().activeFormatIndex(), 0);
  EXPECT_EQ(streamSource().streamProperties({CMIOExtensionPropertyStreamFrameDuration}).frameDuration,
            CMTimeMake(1, 30));
  EXPECT_TRUE(logged().empty());
}

// A device whose source is some other object: an object graph that broke its invariant.
class ForeignDeviceSource final : public CMIOExtensionDeviceSource {
 public:
  // The overrides answer nothing and accept everything, since only the type of this object
  // matters: the stream source expects its device's source to be of the extension's own class.
  CMIOExtensionPropertySet availableProperties() override { return {}; }
  CMIOExtensionDeviceProperties deviceProperties(const CMIOExtensionPropertySet&) override { return {}; }
  std::optional<NSError> setDeviceProperties(const CMIOExtensionDeviceProperties&) override { return {}; }
};

using StreamSourceDeathTest = ExtensionTest;

// The parts are put together by hand, because a normally started extension always pairs its stream
// with its own device source.
TEST_F(StreamSourceDeathTest, AStartOrStopReachingAForeignDeviceSourceStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto foreign = NSObject::alloc<ForeignDeviceSource>();
  auto device = std::make_shared<CMIOExtensionDevice>(
      "Other", *NSUUID::initWithUUIDString("11111111-2222-4333-8444-555555555555"), std::nullopt, foreign);
  // No format description is needed: a start is meant to stop at the device source, before any
  // frame is made.
  auto format = std::make_shared<CMIOExtensionStreamFormat>(nullptr, CMTimeMake(1, 30), CMTimeMake(1, 30),
                                                            std::nullopt);
  auto stream = NSObject::alloc<VeltCameraExtensionStreamSource>(
      "Other Stream", *NSUUID::initWithUUIDString("66666666-7777-4888-8999-aaaaaaaaaaaa"), format, device);
  // Each call runs in a child process of its own, so the stop below is checked on a stream that
  // was never started, and it must fail on the device source just as the start does.
  EXPECT_DEATH(stream->startStream(), "Unexpected device source type");
  EXPECT_DEATH(stream->stopStream(), "Unexpected device source type");
}

}  // namespace
}  // namespace velt::testing
