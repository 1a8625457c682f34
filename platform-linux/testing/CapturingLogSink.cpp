// The capturing log sink.
#include "platform-linux/testing/CapturingLogSink.h"

namespace velt::platform::testing {

void CapturingLogSink::write(os_log_type_t type, std::string_view message) {
  std::lock_guard guard(lock_);
  messages_.push_back({type, std::string(message)});
}

std::vector<LoggedMessage> CapturingLogSink::messages() {
  std::lock_guard guard(lock_);
  return messages_;
}

void CapturingLogSink::clear() {
  std::lock_guard guard(lock_);
  messages_.clear();
}

}  // namespace velt::platform::testing
