// The caption path under faults: the session bus restarted, the shared container deleted and made
// again, and files written in place, half written when the notification comes.
#include "EndToEndSupport.h"
#include "platform-linux/testing/PngWriter.h"

namespace velt::integration {
namespace {

namespace fs = std::filesystem;
namespace pictures = velt::platform::testing;

constexpr Rgb kOrange{240, 120, 20}, kSkyBlue{40, 90, 200};

class CaptionFaultTest : public CaptionTest {
 protected:
  void startStreaming() {
    startExtension();
    if (HasFatalFailure()) return;
    startConsumer();
  }

  void startConsumer() {
    consumer_.reset();
    fs::remove_all(frames());
    consumer_ = startLongConsumer(frames(), "90");
    ASSERT_TRUE(waitUntil([&] { return newestFrameIndex(frames()) >= 0; }, 15s))
        << readFile(frames() / "consumer.err") << "\n"
        << extension_->log();
  }

  // Both files written whole, in place, then the notification, once a second until the frame
  // shows the caption (the extension may not have subscribed yet).
  void showCaption(Rgb colour, const char* what) {
    writeCaption(imageFile(), 1280, 100, colour);
    writeState(stateFile(), activeCaptionState(epochSeconds()));
    expectCaption(colour, what);
  }

  void expectCaption(Rgb colour, const char* what) {
    const auto check = fullWidthCaption(bt601VideoRange(colour.r, colour.g, colour.b));
    std::string why;
    EXPECT_TRUE(waitForFrame(frames(), check, 15s, &why, postCaptionDidChange))
        << what << ": " << why << "\nextension:\n"
        << extension_->log();
  }

  void TearDown() override {
    CaptionTest::TearDown();
    if (extension_) {
      EXPECT_EQ(countOccurrences(extension_->log(), "fault:"), 0u) << extension_->log();
    }
  }
};

TEST_F(CaptionFaultTest, NotificationsWorkAgainAfterTheSessionBusRestarts) {
  startStreaming();
  if (HasFatalFailure()) return;
  showCaption(kOrange, "the caption before the restart");

  ASSERT_EQ(daemonsCall("velt_daemons_restart_bus"), 0);
  EXPECT_TRUE(extension_->waitForLog("D-Bus: the session bus went away", 1, 10s)) << extension_->log();
  // WirePlumber may have gone with the bus, and the consumer's link with it.
  startConsumer();
  if (HasFatalFailure()) return;
  showCaption(kSkyBlue, "the caption posted on the new bus");
}

TEST_F(CaptionFaultTest, ContainerDeletedAndMadeAgainWhileStreaming) {
  startStreaming();
  if (HasFatalFailure()) return;
  showCaption(kOrange, "the first caption");

  fs::remove_all(container());
  postCaptionDidChange();  // with nothing to read
  const long seen = newestFrameIndex(frames());
  EXPECT_TRUE(waitUntil([&] { return newestFrameIndex(frames()) > seen + 30; }, 10s))
      << "frames stopped with the container gone\n"
      << extension_->log();

  // The host makes the container again, as it does when it finds it missing.
  showCaption(kSkyBlue, "the caption in the new container");
}

TEST_F(CaptionFaultTest, HalfWrittenFilesNeverBreakTheStreamAndTheFinalContentWins) {
  startStreaming();
  if (HasFatalFailure()) return;
  showCaption(kOrange, "the first caption");

  // A careless host writes in place, and its notification can meet any prefix of either file.
  const auto png = captionPng(1280, 100, kSkyBlue);
  const auto state = activeCaptionState(epochSeconds());
  for (double part : {0.0, 0.1, 0.5, 0.9, 0.99}) {
    pictures::writeFileBytes(imageFile(), {png.begin(), png.begin() + long(part * png.size())});
    postCaptionDidChange();
    writeState(stateFile(), state.substr(0, size_t(part * state.size())));
    postCaptionDidChange();
  }
  const long seen = newestFrameIndex(frames());
  EXPECT_TRUE(waitUntil([&] { return newestFrameIndex(frames()) > seen + 30; }, 10s))
      << "frames stopped after half-written files\n"
      << extension_->log();

  // Finished at last: the next notification shows what the files now say.
  pictures::writeFileBytes(imageFile(), png);
  writeState(stateFile(), state);
  expectCaption(kSkyBlue, "the caption once both files are whole");
}

}  // namespace
}  // namespace velt::integration
