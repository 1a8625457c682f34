// Whatever the host leaves in the container in place of its two files, the store neither crashes
// nor hangs nor takes memory for it: a state file it cannot use leaves the caption as it was, an
// image it cannot use leaves no caption.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "platform/ImageIO.h"
#include "support/ExtensionTest.h"
#include "support/OverlayFiles.h"

namespace velt::testing {
namespace {

namespace fs = std::filesystem;
using platform::testing::pngHeaderOnly;
using platform::testing::writeFileBytes;

// Puts a good caption in place, replaces one of the two files with something unusable, posts the
// change notification and looks at what the store's snapshot holds. One store lives through all
// the cases of a test, so showCaption() has to bring it back to a known caption each time. The red
// value of the snapshot's first pixel tells the outcomes apart: the old caption, a newly read
// image or none.
constexpr int kShown = 200;  // red of the caption the store holds before each case
// Lies outside 0 to 255, so it cannot be mistaken for a red value.
constexpr int kAbsent = -1;

class OverlayStoreBadFilesTest : public ExtensionTest {
 protected:
  void notify() { platform.notifyCenter().post(OverlayFiles::notificationName()); }
  int snapshotRed(OverlayStore& store) {
    CGImageRef image = store.snapshot();
    // The bytes run blue, green, red, alpha, so index 2 is red. The images used here are opaque,
    // so premultiplying leaves the value unchanged.
    return image ? image->premultipliedBGRA()[2] : kAbsent;
  }
  // Clears whatever the previous case left, which may be a directory, a link or a FIFO, and writes
  // both files before notifying, so the store sees a complete pair. The final check makes sure
  // that a caption is really there to be kept or lost.
  void showCaption(OverlayStore& store) {
    std::error_code ignored;
    fs::remove_all(files.stateFile(), ignored);
    fs::remove_all(files.imageFile(), ignored);
    files.writeState(R"({"active": true})");
    files.writeImage(64, 10, {kShown, 0, 0, 255});
    notify();
    ASSERT_EQ(snapshotRed(store), kShown);
  }

  OverlayFiles files;
};

// What stands at a path in place of the host's file.
void emptyFile(const fs::path& path) { writeFileBytes(path, {}); }
void directory(const fs::path& path) { fs::create_directory(path); }
void symlinkLoop(const fs::path& path) {
  // The two links point at each other, so resolving either one never ends at a file. The path is
  // copied before the suffix is added, which leaves the original unchanged.
  fs::create_symlink(fs::path(path) += ".loop", path);
  fs::create_symlink(path, fs::path(path) += ".loop");
}
void danglingSymlink(const fs::path& path) { fs::create_symlink(fs::path(path) += ".gone", path); }
// A plain blocking open for reading would wait here for a writer that never comes, and the test
// would hang.
void fifoWithoutWriter(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }
void pastTheReadLimit(const fs::path& path) {
  // resize_file needs an existing file, so an empty one is created first. It is then made one byte
  // longer than the limit.
  std::ofstream(path).close();
  fs::resize_file(path, NSData::maximumLength + 1);  // sparse: costs no disk
}
std::function<void(const fs::path&)> bytes(std::string text) {
  // The text is captured by value because the returned function runs later, from the case table.
  return [text](const fs::path& path) { std::ofstream(path, std::ios::binary) << text; };
}
std::function<void(const fs::path&)> bytes(std::vector<uint8_t> data) {
  return [data](const fs::path& path) { writeFileBytes(path, data); };
}
// Readable only where permissions bite; a root process reads it anyway.
std::function<void(const fs::path&)> unreadable(std::function<void(const fs::path&)> write) {
  return [write](const fs::path& path) {
    // The content is written first, since the permissions set next would keep an ordinary user
    // from opening the file. Removing it later still works, as that depends on the directory's
    // permissions.
    write(path);
    fs::permissions(path, fs::perms::none);
  };
}

TEST_F(OverlayStoreBadFilesTest, AStateFileItCannotUseLeavesTheCaptionAsItWas) {
  OverlayStore store;
  // Root reads the file despite its permissions, so its "active": false takes effect and the
  // caption goes.
  const bool root = ::geteuid() == 0;
  // Several contents would hide the caption if half understood: the truncated text breaks off
  // inside "false", and the deeply nested one says "active": false before the nesting begins.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> put;
    int expected = kShown;
  } cases[] = {
      {"empty", emptyFile},
      {"truncated", bytes(R"({"active": fal)")},
      {"not JSON", bytes(pngHeaderOnly(64, 10))},
      {"NUL bytes", bytes(std::string(4096, '\0'))},
      {"nested past the depth limit",
       bytes(R"({"active": false, "x": )" + std::string(100000, '[') + std::string(100000, ']') + "}")},
      {"past the read limit", pastTheReadLimit},
      {"a directory", directory},
      {"a symlink loop", symlinkLoop},
      {"a dangling symlink", danglingSymlink},
      {"a FIFO without a writer", fifoWithoutWriter},
      {"unreadable", unreadable(bytes(R"({"active": false})")), root ? kAbsent : kShown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    showCaption(store);
    // Only the state file is replaced. The good image stays, so a lost caption can come only from
    // the state.
    fs::remove(files.stateFile());
    c.put(files.stateFile());
    notify();
    EXPECT_EQ(snapshotRed(store), c.expected);
    // showCaption() clears just the two main paths, so the loop's second link is removed here. For
    // the other cases there is nothing to remove, which is no error.
    fs::remove_all(fs::path(files.stateFile()) += ".loop");
  }
}

TEST_F(OverlayStoreBadFilesTest, AnImageItCannotUseLeavesNoCaption) {
  OverlayStore store;
  const bool root = ::geteuid() == 0;
  // Its samples are 100 and not kShown, so where root can read the unreadable case, 100 proves
  // that the new image was loaded and the old one not kept.
  std::vector<uint8_t> valid =
      platform::testing::encodePng({.width = 64,
                                    .height = 10,
                                    .colorType = 2,
                                    .bitDepth = 8,
                                    .samples = std::vector<uint8_t>(64 * 10 * 3, 100)});
  std::vector<uint8_t> truncated(valid.begin(), valid.begin() + long(valid.size() / 2));
  // The two header cases carry no pixel data. A store that trusted the 8192x8192 one would set
  // aside 8192 * 8192 * 4 = 268,435,456 bytes at four bytes a pixel.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> put;
    int expected = kAbsent;
  } cases[] = {
      {"empty", emptyFile},
      {"truncated", bytes(truncated)},
      {"not a PNG", bytes(R"({"active": true})")},
      {"a header declaring the largest allowed size", bytes(pngHeaderOnly(8192, 8192))},
      {"a header past the size limit", bytes(pngHeaderOnly(kCGImageSourceMaximumSide + 1, 1))},
      {"past the read limit", pastTheReadLimit},
      {"a directory", directory},
      {"a symlink loop", symlinkLoop},
      {"a dangling symlink", danglingSymlink},
      {"a FIFO without a writer", fifoWithoutWriter},
      {"unreadable", unreadable(bytes(valid)), root ? 100 : kAbsent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    showCaption(store);
    // The state file still says active, so an absent caption is due to the image alone; keeping
    // the earlier picture would give 200 and fail.
    fs::remove(files.imageFile());
    c.put(files.imageFile());
    notify();
    EXPECT_EQ(snapshotRed(store), c.expected);
    fs::remove_all(fs::path(files.imageFile()) += ".loop");
  }
}

}  // namespace
}  // namespace velt::testing
