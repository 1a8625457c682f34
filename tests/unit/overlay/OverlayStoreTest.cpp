// The overlay store's states and transitions, driven through real files and the in-process
// notification center.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "support/ExtensionTest.h"
#include "support/Nv12.h"
#include "support/OverlayFiles.h"

namespace velt::testing {
namespace {

// These tests write a JSON state file and an image, post the change notification by hand, and read
// back what the store would show. The fixture sets the wall clock to this fixed second before each
// test body, so a state's age follows from its stamp and the test's own clock steps. What is on
// disk when a store is constructed is loaded then; what is written later counts after notify().
// The last test takes the same road through a running extension and looks at pixels of its frames.
constexpr double kNow = 1'700'000'000.0;

// Without a value the key is left out, not written as null. to_string prints six decimals, so kNow
// goes in as 1700000000.000000.
std::string activeState(std::optional<double> updatedAt) {
  return updatedAt ? R"({"active": true, "updatedAt": )" + std::to_string(*updatedAt) + "}"
                   : R"({"active": true})";
}

class OverlayStoreTest : public ExtensionTest {
 protected:
  void SetUp() override { platform.wallClock().set(kNow); }

  // Tests read the snapshot right after this returns, without running a queue, so the reload has
  // to be visible by then.
  void notify() { platform.notifyCenter().post(OverlayFiles::notificationName()); }
  // The red channel of the snapshot's first pixel, or -1 without one: tells the images apart.
  int snapshotRed(OverlayStore& store) {
    CGImageRef image = store.snapshot();
    // Byte 2 is red in BGRA order. The images have alpha 255, so premultiplying leaves 200 as 200,
    // and -1 cannot be mistaken for a byte.
    return image ? image->premultipliedBGRA()[2] : -1;
  }

  OverlayFiles files;
};

TEST_F(OverlayStoreTest, LoadsAtConstructionAndOnEachNotificationOnly) {
  files.writeState(activeState(kNow));
  files.writeImage(64, 10, {200, 0, 0, 255});
  OverlayStore store;
  EXPECT_EQ(snapshotRed(store), 200);

  // Files rewritten without a notification change nothing.
  files.writeImage(64, 10, {100, 0, 0, 255});
  EXPECT_EQ(snapshotRed(store), 200);
  notify();
  EXPECT_EQ(snapshotRed(store), 100);

  files.writeState(R"({"active": false})");
  EXPECT_EQ(snapshotRed(store), 100);
  notify();
  EXPECT_EQ(snapshotRed(store), -1);
}

TEST_F(OverlayStoreTest, KeepsItsStateWhenTheStateFileIsGoneOrRejected) {
  files.writeState(activeState(std::nullopt));
  files.writeImage(64, 10, {200, 0, 0, 255});
  OverlayStore store;

  // A number for "active" and a top-level array are valid JSON of the wrong shape. Still reading
  // 200 shows that a rejected file is not taken for an inactive state, which would give -1.
  for (const std::string& bad : {std::string(), std::string("{\"active\": 1}"), std::string("[true]")}) {
    files.writeState(bad);
    notify();
    EXPECT_EQ(snapshotRed(store), 200) << bad;
  }
  std::filesystem::remove(files.stateFile());
  notify();
  EXPECT_EQ(snapshotRed(store), 200);
}

TEST_F(OverlayStoreTest, AStaleStateGivesNothingAndEmptiesTheStoreUntilTheNextNotification) {
  files.writeState(activeState(kNow - 601));
  files.writeImage(64, 10, {200, 0, 0, 255});
  OverlayStore store;
  EXPECT_EQ(snapshotRed(store), -1);

  // Emptied: even a clock put back does not bring it back.
  platform.wallClock().set(kNow - 300);
  EXPECT_EQ(snapshotRed(store), -1);
  // The file is unchanged. Its stamp is kNow - 601 and the clock stands at kNow - 300, so this
  // reload finds an age of 301 seconds, which is fresh.
  notify();
  EXPECT_EQ(snapshotRed(store), 200);
}

TEST_F(OverlayStoreTest, AStateWithoutAStampNeverGoesStale) {
  files.writeState(activeState(std::nullopt));
  files.writeImage(64, 10, {200, 0, 0, 255});
  OverlayStore store;
  platform.wallClock().advanceBy(365.0 * 86400);
  EXPECT_EQ(snapshotRed(store), 200);
}

TEST_F(OverlayStoreTest, AnActiveStateWithoutItsImageShowsNothingUntilTheImageIsThereAndNotified) {
  files.writeState(activeState(kNow));
  OverlayStore store;
  EXPECT_EQ(snapshotRed(store), -1);
  files.writeImage(64, 10, {200, 0, 0, 255});
  EXPECT_EQ(snapshotRed(store), -1);
  notify();
  EXPECT_EQ(snapshotRed(store), 200);
}

TEST_F(OverlayStoreTest, AnInactiveStateNeverReadsTheImage) {
  files.writeImage(64, 10, {200, 0, 0, 255});
  // relatime updates the access time of a file read after it was modified: older access times
  // than modification times show whether the store opened the file.
  auto readSinceReset = [&] {
    const timespec times[2] = {{1'000'000, 0}, {2'000'000, 0}};
    utimensat(AT_FDCWD, files.imageFile().c_str(), times, 0);
    // stat reads metadata and not contents, so probing leaves the access time alone.
    return [path = files.imageFile()] {
      struct stat status {};
      stat(path.c_str(), &status);
      return status.st_atim.tv_sec != 1'000'000;
    };
  };

  files.writeState(R"({"active": false, "updatedAt": 1700000000})");
  auto inactiveRead = readSinceReset();
  OverlayStore store;
  notify();
  EXPECT_FALSE(inactiveRead());
  EXPECT_EQ(snapshotRed(store), -1);

  files.writeState(activeState(kNow));
  auto activeRead = readSinceReset();
  notify();
  EXPECT_TRUE(activeRead());  // the probe sees reads at all
  EXPECT_EQ(snapshotRed(store), 200);
}

TEST_F(OverlayStoreTest, WithoutAContainerThereIsNeverAnOverlay) {
  files.blockContainer();
  OverlayStore store;
  notify();
  EXPECT_EQ(snapshotRed(store), -1);
}

TEST_F(OverlayStoreTest, AFrameKeepsItsImageAcrossAReload) {
  files.writeState(activeState(kNow));
  files.writeImage(64, 10, {200, 0, 0, 255});
  OverlayStore store;
  CGImageRef held = store.snapshot();
  ASSERT_TRUE(held);

  // Size and colour both differ, so a reload that overwrote the held image in place would show up
  // in its width or its red.
  files.writeImage(32, 5, {100, 0, 0, 255});
  notify();
  CGImageRef fresh = store.snapshot();
  ASSERT_TRUE(fresh);
  EXPECT_NE(held, fresh);
  EXPECT_EQ(held->width(), 64u);
  EXPECT_EQ(held->premultipliedBGRA()[2], 200);
  EXPECT_EQ(fresh->width(), 32u);
}

// The whole road: files written, a notification, and the next frames carry the caption.
class OverlayFrameTest : public OverlayStoreTest {};

TEST_F(OverlayFrameTest, FramesShowTheCaptionAfterTheNotificationAndTheBackgroundAfterAnInactiveState) {
  startExtension();
  host().startStream();
  auto bottomRowY = [&] {
    advanceFrames(1);
    return nv12At(host().lastSampleBuffer()->imageBuffer(), 640, 719).y;
  };
  const int background = bt601VideoRange(10, 10, 15).y;
  const int white = bt601VideoRange(255, 255, 255).y;
  EXPECT_NEAR(bottomRowY(), background, 1);

  files.writeImage(1280, 100, {255, 255, 255, 255});
  files.writeState(activeState(kNow));
  EXPECT_NEAR(bottomRowY(), background, 1);
  notify();
  EXPECT_NEAR(bottomRowY(), white, 2);

  // No file changes and nothing is posted: the stamp ages past the limit while the stream runs,
  // and the next frame loses the caption.
  platform.wallClock().advanceBy(600.5);
  EXPECT_NEAR(bottomRowY(), background, 1);
}

}  // namespace
}  // namespace velt::testing
