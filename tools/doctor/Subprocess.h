// Running a helper program (pw-dump, gst-launch-1.0) and collecting what it printed.
#pragma once

#include <string>
#include <vector>

namespace velt::doctor {

struct ProgramResult {
  int exitStatus = -1;  // -1 when it could not be run or was killed by a signal
  std::string output;   // its stdout; stderr is discarded
};

// Runs argv (looked up in PATH) to completion, stdin from /dev/null.
ProgramResult runProgram(const std::vector<std::string>& argv);

}  // namespace velt::doctor
