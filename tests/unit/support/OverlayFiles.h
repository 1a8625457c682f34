// The host's side of the overlay for tests: a private shared container (XDG_DATA_HOME points into
// a fresh temporary directory, then back to the test process's own), its two files, and the
// change notification.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform-linux/testing/PngWriter.h"

namespace velt::testing {

struct Rgba8 {
  uint8_t r, g, b, a;
};

class OverlayFiles {
 public:
  OverlayFiles()
      : root_(std::filesystem::temp_directory_path() / ("velt-overlay-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    if (const char* dataHome = std::getenv("XDG_DATA_HOME")) previousDataHome_ = dataHome;
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  ~OverlayFiles() {
    setenv("XDG_DATA_HOME", previousDataHome_.c_str(), 1);
    std::error_code ignored;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(root_, ignored);
  }

  std::filesystem::path container() const { return root_ / "group-containers" / VELT_APP_GROUP_IDENTIFIER; }
  std::filesystem::path stateFile() const { return container() / "camera-overlay-caption.json"; }
  std::filesystem::path imageFile() const { return container() / "camera-overlay-image.png"; }
  static std::string notificationName() {
    return std::string(VELT_HOST_BUNDLE_IDENTIFIER) + ".cameraOverlay.didChange";
  }

  void writeState(const std::string& json) {
    std::filesystem::create_directories(container());
    std::ofstream(stateFile(), std::ios::binary | std::ios::trunc) << json;
  }
  void writeImage(uint32_t width, uint32_t height, Rgba8 colour) {
    std::filesystem::create_directories(container());
    platform::testing::PngPicture picture{.width = width, .height = height, .colorType = 6, .bitDepth = 8};
    picture.samples.resize(size_t(width) * height * 4);
    for (size_t i = 0; i < picture.samples.size(); i += 4) {
      picture.samples[i] = colour.r, picture.samples[i + 1] = colour.g;
      picture.samples[i + 2] = colour.b, picture.samples[i + 3] = colour.a;
    }
    platform::testing::writeFileBytes(imageFile(), platform::testing::encodePng(picture));
  }
  // Leaves no place for the container: a file where its parent directory should be.
  void blockContainer() {
    std::filesystem::remove_all(root_ / "group-containers");
    std::ofstream(root_ / "group-containers") << "in the way";
  }

 private:
  std::filesystem::path root_;
  std::string previousDataHome_;
};

}  // namespace velt::testing
