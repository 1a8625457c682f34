// The process's fatal stop.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Foundation.h"
#include "platform/OSLog.h"

// Logs the message, then prints it to stderr and flushes before abort, which runs no destructors.
void fatalError(std::string_view message) {
  std::string text(message);
  os_log_fault(OS_LOG_DEFAULT, "Fatal error: %{public}@", text);
  std::fprintf(stderr, "Fatal error: %s\n", text.c_str());
  std::fflush(stderr);
  std::abort();
}
