// The caption as the host drives it: PNG and JSON files in the shared container and a D-Bus
// notification from another process, seen in the frames a real consumer receives.
#include "EndToEndSupport.h"

namespace velt::integration {
namespace {

namespace fs = std::filesystem;

const Yuv kOrange = bt601VideoRange(240, 120, 20);
const Yuv kSkyBlue = bt601VideoRange(40, 90, 200);

class CaptionEndToEndTest : public CaptionTest {
 protected:
  // Starts the extension and a consumer, and waits for its first frame of the background.
  void startStreaming() {
    startExtension();
    if (HasFatalFailure()) return;
    consumer_ = startLongConsumer(frames(), "90");
    std::string why;
    ASSERT_TRUE(waitForFrame(frames(), backgroundOnly, 15s, &why))
        << why << "\nconsumer: " << readFile(frames() / "consumer.err") << "\nextension:\n"
        << extension_->log();
  }

  // Posts the notification once a second until a frame passes the check: the extension
  // subscribes to the bus asynchronously, and a post before that would go unheard.
  void expectFrameAfterPosting(const std::function<std::string(const Nv12Frame&)>& check, const char* what) {
    std::string why;
    EXPECT_TRUE(waitForFrame(frames(), check, 15s, &why, postCaptionDidChange))
        << what << ": " << why << "\nextension:\n"
        << extension_->log();
  }

  static std::string backgroundOnly(const Nv12Frame& frame) {
    return frame.mismatchIn(0, 0, Nv12Frame::kWidth, Nv12Frame::kHeight, backgroundColour(), kTolerance);
  }
};

TEST_F(CaptionEndToEndTest, CaptionCoversTheBottomRowsUntilTheHostSwitchesItOff) {
  startStreaming();
  if (HasFatalFailure()) return;
  // Left half opaque orange, right half transparent: the caption's alpha must let the
  // background through, unchanged by the white behind the transparent pixels.
  writeCaption(imageFile(), 1280, 100, {240, 120, 20}, 640);
  writeState(stateFile(), activeCaptionState(epochSeconds()));
  expectFrameAfterPosting(
      [](const Nv12Frame& frame) {
        std::string why = frame.mismatchIn(0, 0, 1280, kCaptionTop - kMargin, backgroundColour(), kTolerance);
        if (why.empty())
          why = frame.mismatchIn(0, kCaptionTop + kMargin, 640 - kMargin, 720, kOrange, kTolerance);
        if (why.empty())
          why = frame.mismatchIn(640 + kMargin, kCaptionTop + kMargin, 1280, 720, backgroundColour(),
                                 kTolerance);
        return why;
      },
      "the caption in the bottom rows");

  writeState(stateFile(), R"({"active": false})");
  expectFrameAfterPosting(backgroundOnly, "the caption switched off");
}

TEST_F(CaptionEndToEndTest, StateOlderThanTenMinutesShowsNoCaption) {
  // Already stale when the extension starts and reads it.
  writeCaption(imageFile(), 1280, 100, {240, 120, 20}, 1280);
  writeState(stateFile(), activeCaptionState(epochSeconds() - 3600));
  startStreaming();
  if (HasFatalFailure()) return;
  EXPECT_EQ(mismatchOverPeriod(frames(), backgroundOnly, 1500ms), "");

  // The same files, fresh: they are usable, so only their age kept the caption away.
  writeState(stateFile(), activeCaptionState(epochSeconds()));
  expectFrameAfterPosting(fullWidthCaption(kOrange), "the fresh caption");

  // Posted while a caption shows: the stale state replaces it and nothing shows.
  writeState(stateFile(), activeCaptionState(epochSeconds() - 601));
  expectFrameAfterPosting(backgroundOnly, "the caption after a stale state was posted");
}

TEST_F(CaptionEndToEndTest, CaptionThatAgesPastTenMinutesWhileShownDisappearsUnannounced) {
  startStreaming();
  if (HasFatalFailure()) return;
  writeCaption(imageFile(), 1280, 100, {240, 120, 20}, 1280);
  // Fifteen seconds short of stale: shown at first, gone soon after with no further post.
  writeState(stateFile(), activeCaptionState(epochSeconds() - 585));
  expectFrameAfterPosting(fullWidthCaption(kOrange), "the caption while fresh");
  std::string why;
  EXPECT_TRUE(waitForFrame(frames(), backgroundOnly, 40s, &why)) << "the caption outlived its state: " << why;
}

TEST_F(CaptionEndToEndTest, FilesReplacedByRenameArePickedUp) {
  startStreaming();
  if (HasFatalFailure()) return;
  writeCaption(imageFile(), 1280, 100, {240, 120, 20}, 1280);
  writeState(stateFile(), activeCaptionState(epochSeconds()));
  expectFrameAfterPosting(fullWidthCaption(kOrange), "the first caption");

  // As a careful host writes: a temporary name in the container, then rename over the old file.
  // A caption of half the size: scaled to the full width it covers the same 100 rows.
  const fs::path tempImage = container() / ".camera-overlay-image.png.tmp";
  writeCaption(tempImage, 640, 50, {40, 90, 200}, 640);
  fs::rename(tempImage, imageFile());
  const fs::path tempState = container() / ".camera-overlay-caption.json.tmp";
  writeState(tempState, activeCaptionState(epochSeconds()));
  fs::rename(tempState, stateFile());
  expectFrameAfterPosting(fullWidthCaption(kSkyBlue), "the replaced caption");

  writeState(tempState, R"({"active": false})");
  fs::rename(tempState, stateFile());
  expectFrameAfterPosting(backgroundOnly, "the caption after a renamed inactive state");
}

}  // namespace
}  // namespace velt::integration
