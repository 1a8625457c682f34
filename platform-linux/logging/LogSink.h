// Where formatted log messages go.
#pragma once

#include <string_view>

#include "platform/OSLog.h"

namespace velt::platform {

// Thread-safe: messages come from every thread.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(os_log_type_t type, std::string_view message) = 0;
};

// journald when the process's stderr is its journal stream, stderr otherwise.
LogSink& standardLogSink();
// Installs a sink (nullptr: back to the standard sink).
void installLogSink(LogSink* sink);
// Formats the message as os_log does: "%{public}@" takes text, "%d" an integer, "%%" is "%".
std::string formatLogMessage(std::string_view format, std::initializer_list<OSLogArgument> arguments);

}  // namespace velt::platform
