// A test process's own home: HOME, the XDG directories and TMPDIR in a private temporary
// directory, so no test reads or writes the user's files or reaches the user's session.
#pragma once

#include <filesystem>

namespace velt::testing {

// Made on the main thread before anything else runs; lives until the process ends.
class PrivateHome {
 public:
  // Points HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_STATE_HOME, XDG_RUNTIME_DIR
  // and TMPDIR into a fresh directory, or into the one a parent test process made (a death
  // test's child). PipeWire and the session bus stay those of the private daemons when the
  // environment names them (VELT_DAEMONS_DIR); otherwise they are looked for in the private
  // runtime dir, where nothing answers.
  PrivateHome();
  ~PrivateHome();  // removes the directory when this process made it
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // True when the path, made absolute and normal, lies inside root().
  bool contains(const std::filesystem::path& path) const;

 private:
  std::filesystem::path root_;
  bool made_ = false;
};

}  // namespace velt::testing
