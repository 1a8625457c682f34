// A test process's own home directory and environment.
#include "PrivateHome.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace velt::testing {
namespace {

namespace fs = std::filesystem;

// Inherited by child test processes, which then share the parent's directory.
constexpr const char* kRootVariable = "VELT_TEST_HOME";

// The last argument makes setenv replace a value inherited from the user's environment.
void set(const char* name, const fs::path& value) { ::setenv(name, value.c_str(), 1); }

// An unset, empty or relative TMPDIR falls back to /tmp. mkdtemp writes the unique name over the X
// characters in pattern itself, so pattern is the finished path. Failure aborts, because going on
// would leave the tests in the user's real home.
fs::path makeRoot() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/velt-test.XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    std::perror("velt tests: no private home directory");
    std::abort();
  }
  return pattern;
}

}  // namespace

// A child inherits the other variables along with the root, so it returns without setting any and
// leaves made_ false, which keeps its destructor from removing the parent's directory. A root that
// no longer exists is replaced by a fresh one.
PrivateHome::PrivateHome() {
  const char* inherited = std::getenv(kRootVariable);
  if (inherited && fs::is_directory(inherited)) {
    root_ = inherited;
    return;
  }
  // Comes before TMPDIR is redirected below, since makeRoot reads the original value.
  root_ = makeRoot();
  made_ = true;
  for (const char* dir : {"home", "data", "config", "cache", "state", "runtime", "tmp"})
    fs::create_directory(root_ / dir);
  ::chmod((root_ / "runtime").c_str(), 0700);

  set(kRootVariable, root_);
  set("HOME", root_ / "home");
  set("XDG_DATA_HOME", root_ / "data");
  set("XDG_CONFIG_HOME", root_ / "config");
  set("XDG_CACHE_HOME", root_ / "cache");
  set("XDG_STATE_HOME", root_ / "state");
  set("XDG_RUNTIME_DIR", root_ / "runtime");
  set("TMPDIR", root_ / "tmp");
  if (!std::getenv("VELT_DAEMONS_DIR")) {
    // Both would otherwise take precedence over XDG_RUNTIME_DIR and lead to the user's session.
    ::unsetenv("PIPEWIRE_RUNTIME_DIR");
    ::unsetenv("PIPEWIRE_REMOTE");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

PrivateHome::~PrivateHome() {
  if (!made_) return;
  // Tests leave unreadable files and directories behind on purpose.
  std::error_code ignored;
  // Each directory gets its owner's rights back before the increment descends into it. Symbolic
  // links are left out because changing permissions follows them, possibly out of the root.
  for (auto it = fs::recursive_directory_iterator(root_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored))
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(root_, ignored);
}

// Compares whole path components, so /tmp/velt-test.ab does not contain /tmp/velt-test.abc/x. The
// root counts as inside itself. Dot segments are folded first, without looking at the disk, so a
// path cannot match by its prefix and then climb out with "..".
bool PrivateHome::contains(const fs::path& path) const {
  const fs::path candidate = fs::absolute(path).lexically_normal();
  const fs::path base = root_.lexically_normal();
  auto [end, unused] = std::mismatch(base.begin(), base.end(), candidate.begin(), candidate.end());
  return end == base.end();
}

}  // namespace velt::testing
