// velt-camera-doctor: says, read-only, whether the camera can work here and what it would do.
#include <cstring>
#include <iostream>

#include "Doctor.h"

namespace {

int usage() {
  std::cerr << "usage: velt-camera-doctor [--snapshot FILE.png | --version]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::filesystem::path> snapshot;
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "velt-camera-doctor " VELT_VERSION "\n";
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--snapshot") == 0)
    snapshot = argv[2];
  else if (argc != 1)
    return usage();

  const bool working = velt::doctor::reportPipeWire(snapshot);
  velt::doctor::reportCameraChoice();
  velt::doctor::reportOverlay();
  velt::doctor::reportSessionBus();
  return working ? 0 : 1;
}
