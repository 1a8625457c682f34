// File URLs, whole-file reads, the application-group container and the wall clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform-linux/testing/ManualPlatform.h"
#include "platform/Foundation.h"

namespace {

namespace fs = std::filesystem;

// A fresh directory, removed (permissions restored first) when the test ends.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    // mkdtemp replaces the six X's inside the buffer it is given, so the pattern has to be a
    // writable string, not a literal or a const path.
    std::string pattern = (fs::temp_directory_path() / "velt-files-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    // A directory is yielded before the iterator steps into it, so restoring its permissions here
    // comes in time for both the walk and the remove_all below, which needs write access to empty
    // a directory.
    for (const auto& entry : fs::recursive_directory_iterator(path_, ignored))
      if (entry.is_directory(ignored)) fs::permissions(entry.path(), fs::perms::owner_all, ignored);
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets (or, with nullptr, unsets) an environment variable for the test's lifetime.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, because the pointer from getenv may not outlive a
    // setenv or unsetenv of the same name.
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // An empty optional means the variable was unset and is unset again; a variable that was set but
  // empty comes back as an empty string.
  ~ScopedEnvironment() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The stream is a temporary, so it is flushed and closed by the end of the statement and the next
// line of a test can already read the file.
void writeText(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

bool runningAsRoot() { return ::geteuid() == 0; }

// Permission bits plus setuid, setgid and sticky. A path that cannot be examined gives 0, so a
// missing directory fails a comparison with 0700.
unsigned modeOf(const fs::path& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST(NSURLTest, JoinsPathComponents) {
  struct Case {
    NSURL url;
    std::string path;
  } cases[] = {
      {NSURL::fileURLWithPath("/a/b/"), "/a/b"},
      {NSURL::fileURLWithPath("/"), "/"},
      {NSURL::fileURLWithPath("/").URLByAppendingPathComponent("x"), "/x"},
      {NSURL::fileURLWithPath("/a/").URLByAppendingPathComponent("x.json"), "/a/x.json"},
      {NSURL::fileURLWithPath("/a").URLByAppendingPathComponent("x").URLByAppendingPathComponent("y"),
       "/a/x/y"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.url.path(), c.path);
}

TEST(NSDataTest, ReadsRegularFilesOnly) {
  TemporaryDirectory dir;
  const fs::path& d = dir.path();
  writeText(d / "text", "{\"active\": true}");
  writeText(d / "empty", "");
  writeText(d / "unreadable", "secret");
  fs::permissions(d / "unreadable", fs::perms::none);
  fs::create_directory(d / "directory");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  // Each link names the other, so resolving either one never reaches a file. The first is created
  // while its target does not exist yet, which symlinks allow.
  fs::create_symlink(d / "loop-b", d / "loop-a");
  fs::create_symlink(d / "loop-a", d / "loop-b");
  fs::create_symlink(d / "text", d / "link-to-text");
  {
    // Sparse: one byte past the bound costs no disk.
    std::ofstream(d / "too-long").close();
    fs::resize_file(d / "too-long", NSData::maximumLength + 1);
  }

  const std::vector<uint8_t> text = {'{', '"', 'a', 'c', 't', 'i', 'v', 'e',
                                     '"', ':', ' ', 't', 'r', 'u', 'e', '}'};
  struct Case {
    const char* name;
    // nullopt means the read was refused; an empty vector is a successful read of a file with no
    // bytes. The two must stay distinct.
    std::optional<std::vector<uint8_t>> expected;
    bool skipAsRoot = false;
  } cases[] = {
      {"text", text},
      {"empty", std::vector<uint8_t>{}},
      {"link-to-text", text},
      {"missing", std::nullopt},
      {"directory", std::nullopt},
      {"fifo", std::nullopt},  // no writer: a blocking open would never return
      {"loop-a", std::nullopt},
      {"too-long", std::nullopt},
      {"unreadable", std::nullopt, true},  // root reads it anyway
  };
  for (const auto& c : cases) {
    if (c.skipAsRoot && runningAsRoot()) continue;
    EXPECT_EQ(NSData::dataWithContentsOfURL(NSURL::fileURLWithPath(d / c.name)), c.expected) << c.name;
  }
}

class ContainerTest : public ::testing::Test {
 protected:
  std::optional<NSURL> container(std::string_view identifier = "group.com.example.app") {
    return NSFileManager::defaultManager().containerURLForSecurityApplicationGroupIdentifier(identifier);
  }
  // Declared before the two variables because their values are built from its path. Destruction
  // runs in reverse, so the environment is restored before the directory goes.
  TemporaryDirectory dir_;
  ScopedEnvironment home_{"HOME", (dir_.path() / "home").c_str()};
  ScopedEnvironment dataHome_{"XDG_DATA_HOME", (dir_.path() / "data").c_str()};
};

TEST_F(ContainerTest, IsCreatedPrivateWithItsParentsAndThenReused) {
  const fs::path expected = dir_.path() / "data/group-containers/group.com.example.app";
  auto first = container();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->path(), expected.string());
  EXPECT_TRUE(fs::is_directory(expected));
  for (const fs::path& created : {dir_.path() / "data", dir_.path() / "data/group-containers", expected})
    EXPECT_EQ(modeOf(created), 0700u) << created;

  // A file left between the two calls shows that the second one finds the container and keeps its
  // contents, not just that it returns an equal URL.
  writeText(expected / "camera-overlay-caption.json", "{}");
  auto second = container();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_TRUE(fs::exists(expected / "camera-overlay-caption.json"));
}

TEST_F(ContainerTest, FollowsTheEnvironmentOnEveryCall) {
  const std::string home = (dir_.path() / "home").string();
  const std::string dataHome = (dir_.path() / "xdg").string();
  // The fallback under HOME, expected whenever XDG_DATA_HOME is unset, empty or relative.
  const std::string fromHome = home + "/.local/share/group-containers/g";
  struct Case {
    const char* home;
    const char* dataHome;
    std::optional<std::string> expected;
  } cases[] = {
      {home.c_str(), dataHome.c_str(), dataHome + "/group-containers/g"},
      {nullptr, dataHome.c_str(), dataHome + "/group-containers/g"},
      {home.c_str(), nullptr, fromHome},
      {home.c_str(), "", fromHome},
      {home.c_str(), "relative/data", fromHome},  // XDG ignores relative paths
      {nullptr, nullptr, std::nullopt},
      {"", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    // These override the fixture's values for one row and put them back when the iteration ends. A
    // location cached from the first row would fail at the third, which expects the path under
    // HOME.
    ScopedEnvironment homeVariable("HOME", c.home);
    ScopedEnvironment dataVariable("XDG_DATA_HOME", c.dataHome);
    const auto url = container("g");
    EXPECT_EQ(url ? std::optional(url->path()) : std::nullopt, c.expected)
        << "HOME=" << (c.home ? c.home : "(unset)")
        << " XDG_DATA_HOME=" << (c.dataHome ? c.dataHome : "(unset)");
  }
}

TEST_F(ContainerTest, CannotEscapeTheGroupContainersDirectory) {
  // The last identifier needs its explicit length: without it the view would end at the NUL and be
  // the ordinary name "a".
  const std::string_view identifiers[] = {
      "", ".", "..", "a/b", "../escape", "/abs", std::string_view("a\0b", 3)};
  for (std::string_view identifier : identifiers) EXPECT_FALSE(container(identifier)) << identifier;
  // Where "../escape" would land if it were joined to data/group-containers unchecked.
  EXPECT_FALSE(fs::exists(dir_.path() / "data/escape"));
}

TEST_F(ContainerTest, NoneWhenSomethingIsInTheWay) {
  // Only the parent is made as a directory; writeText creates no directories, so it has to exist
  // first.
  fs::create_directories(dir_.path() / "data");
  writeText(dir_.path() / "data/group-containers", "a file where a directory should be");
  EXPECT_FALSE(container());
}

TEST_F(ContainerTest, NoneWithoutPermission) {
  if (runningAsRoot()) GTEST_SKIP() << "root creates directories whatever the permissions";
  fs::create_directories(dir_.path() / "data");
  // Mode 0500: the directory can be listed and entered, but group-containers cannot be created in
  // it.
  fs::permissions(dir_.path() / "data", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(container());
}

TEST(NSDateTest, ReadsTheInstalledWallClock) {
  {
    velt::platform::testing::ManualPlatform platform;
    // A quarter is exact in binary, so these values and their sum with 601 can be compared with
    // EXPECT_EQ without a tolerance.
    platform.wallClock().set(1'700'000'000.25);
    EXPECT_EQ(NSDate::date().timeIntervalSince1970(), 1'700'000'000.25);
    platform.wallClock().advanceBy(601);
    EXPECT_EQ(NSDate::date().timeIntervalSince1970(), 1'700'000'601.25);
  }
  // Back on the system clock: the present, not the manual one's value.
  const double system =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The two clock reads happen moments apart, so a minute is ample, while a leftover manual time
  // would be much further off.
  EXPECT_NEAR(NSDate::date().timeIntervalSince1970(), system, 60.0);
}

}  // namespace
