// The caption as the host drives it: PNG and JSON files in the shared container and a D-Bus
// notification from another process, seen in the frames a real consumer receives.
#include <cstdio>
#include <ctime>

#include "EndToEndSupport.h"
#include "platform-linux/testing/PngWriter.h"

namespace velt::integration {
namespace {

namespace fs = std::filesystem;
using velt::platform::testing::PngPicture;

constexpr int kCaptionTop = 620;  // a 1280x100 caption's first row
// Rows and columns next to an edge of the caption may blend; they are left out.
constexpr int kMargin = 4;

const Yuv kOrange = bt601VideoRange(240, 120, 20);
const Yuv kSkyBlue = bt601VideoRange(40, 90, 200);
// The renderer's colour conversion rounds by a level or two.
constexpr int kTolerance = 3;

struct Rgb {
  uint8_t r, g, b;
};

double now() { return double(std::time(nullptr)); }

class CaptionEndToEndTest : public ExtensionTest {
 protected:
  fs::path container() const {
    return dir_ / "data" / "group-containers" / "group.com.veltmedia.velt";
  }
  fs::path stateFile() const { return container() / "camera-overlay-caption.json"; }
  fs::path imageFile() const { return container() / "camera-overlay-image.png"; }
  fs::path frames() const { return dir_ / "frames"; }

  // An opaque caption of one colour; with `opaqueColumns` less than the width, the columns to
  // the right of them are fully transparent white.
  void writeCaption(const fs::path& path, uint32_t width, uint32_t height, Rgb colour,
                    uint32_t opaqueColumns) {
    PngPicture picture{width, height, 6, 8, {}, {}, {}};
    picture.samples.resize(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        uint8_t* pixel = &picture.samples[(size_t(y) * width + x) * 4];
        const bool opaque = x < opaqueColumns;
        pixel[0] = opaque ? colour.r : 255;
        pixel[1] = opaque ? colour.g : 255;
        pixel[2] = opaque ? colour.b : 255;
        pixel[3] = opaque ? 255 : 0;
      }
    const auto png = velt::platform::testing::encodePng(picture);
    ASSERT_FALSE(png.empty());
    fs::create_directories(path.parent_path());
    velt::platform::testing::writeFileBytes(path, png);
  }

  void writeState(const fs::path& path, const std::string& json) {
    fs::create_directories(path.parent_path());
    velt::platform::testing::writeFileBytes(path, std::vector<uint8_t>(json.begin(), json.end()));
  }

  static std::string activeState(double updatedAt) {
    char json[96];
    std::snprintf(json, sizeof json, R"({"active": true, "updatedAt": %.0f})", updatedAt);
    return json;
  }

  // As the host posts it, from a process of its own on the session bus.
  static void postDidChange() {
    runShell("gdbus emit --session --object-path / --signal "
             "com.veltmedia.velt.cameraOverlay.didChange >/dev/null 2>&1");
  }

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
  void expectFrameAfterPosting(const std::function<std::string(const Nv12Frame&)>& check,
                               const char* what) {
    std::string why;
    EXPECT_TRUE(waitForFrame(frames(), check, 15s, &why, postDidChange))
        << what << ": " << why << "\nextension:\n" << extension_->log();
  }

  static std::string backgroundOnly(const Nv12Frame& frame) {
    return frame.mismatchIn(0, 0, Nv12Frame::kWidth, Nv12Frame::kHeight, backgroundColour(),
                            kTolerance);
  }

  // The background above the caption's rows, and `colour` across the full width below.
  static std::function<std::string(const Nv12Frame&)> fullWidthCaption(Yuv colour) {
    return [colour](const Nv12Frame& frame) {
      std::string why = frame.mismatchIn(0, 0, Nv12Frame::kWidth, kCaptionTop - kMargin,
                                         backgroundColour(), kTolerance);
      if (why.empty())
        why = frame.mismatchIn(0, kCaptionTop + kMargin, Nv12Frame::kWidth, Nv12Frame::kHeight,
                               colour, kTolerance);
      return why;
    };
  }

  void TearDown() override {
    consumer_.reset();  // as an application closing: before the extension is stopped
    ExtensionTest::TearDown();
  }

  std::unique_ptr<ChildProcess> consumer_;
};

TEST_F(CaptionEndToEndTest, CaptionCoversTheBottomRowsUntilTheHostSwitchesItOff) {
  startStreaming();
  if (HasFatalFailure()) return;
  // Left half opaque orange, right half transparent: the caption's alpha must let the
  // background through, unchanged by the white behind the transparent pixels.
  writeCaption(imageFile(), 1280, 100, {240, 120, 20}, 640);
  writeState(stateFile(), activeState(now()));
  expectFrameAfterPosting(
      [](const Nv12Frame& frame) {
        std::string why = frame.mismatchIn(0, 0, 1280, kCaptionTop - kMargin, backgroundColour(),
                                           kTolerance);
        if (why.empty())
          why = frame.mismatchIn(0, kCaptionTop + kMargin, 640 - kMargin, 720, kOrange, kTolerance);
        if (why.empty())
          why = frame.mismatchIn(640 + kMargin, kCaptionTop + kMargin, 1280, 720,
                                 backgroundColour(), kTolerance);
        return why;
      },
      "the caption in the bottom rows");

  writeState(stateFile(), R"({"active": false})");
  expectFrameAfterPosting(backgroundOnly, "the caption switched off");
}

TEST_F(CaptionEndToEndTest, StateOlderThanTenMinutesShowsNoCaption) {
  // Already stale when the extension starts and reads it.
  writeCaption(imageFile(), 1280, 100, {240, 120, 20}, 1280);
  writeState(stateFile(), activeState(now() - 3600));
  startStreaming();
  if (HasFatalFailure()) return;
  EXPECT_EQ(mismatchOverPeriod(frames(), backgroundOnly, 1500ms), "");

  // The same files, fresh: they are usable, so only their age kept the caption away.
  writeState(stateFile(), activeState(now()));
  expectFrameAfterPosting(fullWidthCaption(kOrange), "the fresh caption");

  // Posted while a caption shows: the stale state replaces it and nothing shows.
  writeState(stateFile(), activeState(now() - 601));
  expectFrameAfterPosting(backgroundOnly, "the caption after a stale state was posted");
}

TEST_F(CaptionEndToEndTest, CaptionThatAgesPastTenMinutesWhileShownDisappearsUnannounced) {
  startStreaming();
  if (HasFatalFailure()) return;
  writeCaption(imageFile(), 1280, 100, {240, 120, 20}, 1280);
  // Fifteen seconds short of stale: shown at first, gone soon after with no further post.
  writeState(stateFile(), activeState(now() - 585));
  expectFrameAfterPosting(fullWidthCaption(kOrange), "the caption while fresh");
  std::string why;
  EXPECT_TRUE(waitForFrame(frames(), backgroundOnly, 40s, &why))
      << "the caption outlived its state: " << why;
}

TEST_F(CaptionEndToEndTest, FilesReplacedByRenameArePickedUp) {
  startStreaming();
  if (HasFatalFailure()) return;
  writeCaption(imageFile(), 1280, 100, {240, 120, 20}, 1280);
  writeState(stateFile(), activeState(now()));
  expectFrameAfterPosting(fullWidthCaption(kOrange), "the first caption");

  // As a careful host writes: a temporary name in the container, then rename over the old file.
  // A caption of half the size: scaled to the full width it covers the same 100 rows.
  const fs::path tempImage = container() / ".camera-overlay-image.png.tmp";
  writeCaption(tempImage, 640, 50, {40, 90, 200}, 640);
  fs::rename(tempImage, imageFile());
  const fs::path tempState = container() / ".camera-overlay-caption.json.tmp";
  writeState(tempState, activeState(now()));
  fs::rename(tempState, stateFile());
  expectFrameAfterPosting(fullWidthCaption(kSkyBlue), "the replaced caption");

  writeState(tempState, R"({"active": false})");
  fs::rename(tempState, stateFile());
  expectFrameAfterPosting(backgroundOnly, "the caption after a renamed inactive state");
}

}  // namespace
}  // namespace velt::integration
