// The caption path under faults: the session bus restarted, the shared container deleted and made
// again, and files written in place, half written when the notification comes.
#include <cstdio>
#include <ctime>
#include <cstring>

#include "EndToEndSupport.h"
#include "platform-linux/testing/PngWriter.h"

namespace velt::integration {
namespace {

namespace fs = std::filesystem;
namespace pictures = velt::platform::testing;

constexpr int kCaptionTop = 620;  // a 1280x100 caption's first row
constexpr int kMargin = 4;        // rows next to the caption's edge may blend
constexpr int kTolerance = 3;

struct Rgb {
  uint8_t r, g, b;
};
constexpr Rgb kOrange{240, 120, 20}, kSkyBlue{40, 90, 200};

// An opaque PNG of one colour.
std::vector<uint8_t> captionPng(uint32_t width, uint32_t height, Rgb colour) {
  pictures::PngPicture picture{width, height, 6, 8, {}, {}, {}};
  picture.samples.resize(size_t(width) * height * 4);
  for (size_t at = 0; at < picture.samples.size(); at += 4) {
    picture.samples[at] = colour.r;
    picture.samples[at + 1] = colour.g;
    picture.samples[at + 2] = colour.b;
    picture.samples[at + 3] = 255;
  }
  return pictures::encodePng(picture);
}

std::vector<uint8_t> activeState() {
  char json[96];
  std::snprintf(json, sizeof json, R"({"active": true, "updatedAt": %.0f})",
                double(std::time(nullptr)));
  return {json, json + std::strlen(json)};
}

void postDidChange() {
  runShell("gdbus emit --session --object-path / --signal "
           "com.veltmedia.velt.cameraOverlay.didChange >/dev/null 2>&1");
}

// The background above the caption's rows, and the colour across the full width below.
std::function<std::string(const Nv12Frame&)> captionOf(Rgb rgb) {
  const Yuv colour = bt601VideoRange(rgb.r, rgb.g, rgb.b);
  return [colour](const Nv12Frame& frame) {
    std::string why = frame.mismatchIn(0, 0, Nv12Frame::kWidth, kCaptionTop - kMargin,
                                       backgroundColour(), kTolerance);
    if (why.empty())
      why = frame.mismatchIn(0, kCaptionTop + kMargin, Nv12Frame::kWidth, Nv12Frame::kHeight,
                             colour, kTolerance);
    return why;
  };
}

class CaptionFaultTest : public ExtensionTest {
 protected:
  fs::path container() const {
    return dir_ / "data" / "group-containers" / "group.com.veltmedia.velt";
  }
  fs::path stateFile() const { return container() / "camera-overlay-caption.json"; }
  fs::path imageFile() const { return container() / "camera-overlay-image.png"; }
  fs::path frames() const { return dir_ / "frames"; }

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
        << readFile(frames() / "consumer.err") << "\n" << extension_->log();
  }

  // Both files written whole, in place, then the notification, once a second until the frame
  // shows the caption (the extension may not have subscribed yet).
  void showCaption(Rgb colour, const char* what) {
    fs::create_directories(container());
    pictures::writeFileBytes(imageFile(), captionPng(1280, 100, colour));
    pictures::writeFileBytes(stateFile(), activeState());
    expectCaption(colour, what);
  }

  void expectCaption(Rgb colour, const char* what) {
    std::string why;
    EXPECT_TRUE(waitForFrame(frames(), captionOf(colour), 15s, &why, postDidChange))
        << what << ": " << why << "\nextension:\n" << extension_->log();
  }

  void TearDown() override {
    consumer_.reset();
    ExtensionTest::TearDown();
    if (extension_) {
      EXPECT_EQ(countOccurrences(extension_->log(), "fault:"), 0u) << extension_->log();
    }
  }

  std::unique_ptr<ChildProcess> consumer_;
};

TEST_F(CaptionFaultTest, NotificationsWorkAgainAfterTheSessionBusRestarts) {
  startStreaming();
  if (HasFatalFailure()) return;
  showCaption(kOrange, "the caption before the restart");

  ASSERT_EQ(daemonsCall("velt_daemons_restart_bus"), 0);
  EXPECT_TRUE(extension_->waitForLog("D-Bus: the session bus went away", 1, 10s))
      << extension_->log();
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
  postDidChange();  // with nothing to read
  const long seen = newestFrameIndex(frames());
  EXPECT_TRUE(waitUntil([&] { return newestFrameIndex(frames()) > seen + 30; }, 10s))
      << "frames stopped with the container gone\n" << extension_->log();

  // The host makes the container again, as it does when it finds it missing.
  showCaption(kSkyBlue, "the caption in the new container");
}

TEST_F(CaptionFaultTest, HalfWrittenFilesNeverBreakTheStreamAndTheFinalContentWins) {
  startStreaming();
  if (HasFatalFailure()) return;
  showCaption(kOrange, "the first caption");

  // A careless host writes in place, and its notification can meet any prefix of either file.
  const auto png = captionPng(1280, 100, kSkyBlue);
  const auto state = activeState();
  for (double part : {0.0, 0.1, 0.5, 0.9, 0.99}) {
    pictures::writeFileBytes(imageFile(), {png.begin(), png.begin() + long(part * png.size())});
    postDidChange();
    pictures::writeFileBytes(stateFile(),
                            {state.begin(), state.begin() + long(part * state.size())});
    postDidChange();
  }
  const long seen = newestFrameIndex(frames());
  EXPECT_TRUE(waitUntil([&] { return newestFrameIndex(frames()) > seen + 30; }, 10s))
      << "frames stopped after half-written files\n" << extension_->log();

  // Finished at last: the next notification shows what the files now say.
  pictures::writeFileBytes(imageFile(), png);
  pictures::writeFileBytes(stateFile(), state);
  expectCaption(kSkyBlue, "the caption once both files are whole");
}

}  // namespace
}  // namespace velt::integration
