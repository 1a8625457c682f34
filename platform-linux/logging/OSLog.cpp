// Formats log messages and hands them to the installed sink.
#include <atomic>
#include <string>

#include "platform-linux/logging/LogSink.h"

namespace velt::platform {
namespace {

// Turns a format and its arguments into one string and passes it to the installed sink, or to the
// standard one while this is null. The pointer is not owned, so a sink must outlive its use by any
// logging thread.
std::atomic<LogSink*> installed{nullptr};

constexpr std::string_view kTextPlaceholder = "%{public}@";
constexpr std::string_view kIntegerPlaceholder = "%d";

void appendArgument(std::string& message, const OSLogArgument* argument) {
  // More placeholders than arguments leave a visible mark instead of reading past the list;
  // surplus arguments are ignored.
  if (!argument) {
    message += "<missing>";
    return;
  }
  if (auto text = std::get_if<std::string_view>(&argument->value()))
    message += *text;
  else
    message += std::to_string(std::get<int64_t>(argument->value()));
}

}  // namespace

std::string formatLogMessage(std::string_view format, std::initializer_list<OSLogArgument> arguments) {
  std::string message;
  message.reserve(format.size() + 32);
  auto next = arguments.begin();
  // Both placeholders draw from this one sequence, and the argument's own type decides how it is
  // printed.
  auto take = [&]() -> const OSLogArgument* { return next == arguments.end() ? nullptr : &*next++; };
  for (size_t i = 0; i < format.size();) {
    std::string_view rest = format.substr(i);
    if (rest.starts_with(kTextPlaceholder)) {
      appendArgument(message, take());
      i += kTextPlaceholder.size();
    } else if (rest.starts_with(kIntegerPlaceholder)) {
      appendArgument(message, take());
      i += kIntegerPlaceholder.size();
    } else if (rest.starts_with("%%")) {
      message += '%';
      i += 2;
    } else {
      // Anything else is copied as it stands: "%s" stays "%s" and takes no argument.
      message += format[i++];
    }
  }
  return message;
}

void installLogSink(LogSink* sink) { installed.store(sink, std::memory_order_release); }

}  // namespace velt::platform

void os_log_with_type(os_log_t, os_log_type_t type, std::string_view format,
                      std::initializer_list<OSLogArgument> arguments) {
  using namespace velt::platform;
  // Acquire pairs with the release in installLogSink, so a sink's construction is visible here.
  LogSink* sink = installed.load(std::memory_order_acquire);
  (sink ? *sink : standardLogSink()).write(type, formatLogMessage(format, arguments));
}
