// The capturing log sink.
#include "platform-linux/testing/CapturingLogSink.h"

namespace velt::platform::testing {

// Copies each message into a list under the lock and hands out copies of that list, so later
// writes or a clear leave a snapshot unchanged.
void CapturingLogSink::write(os_log_type_t type, std::string_view message) {
  MutexLocker guard(lock_);
  messages_.push_back({type, std::string(message)});
}

std::vector<LoggedMessage> CapturingLogSink::messages() {
  MutexLocker guard(lock_);
  return messages_;
}

void CapturingLogSink::clear() {
  MutexLocker guard(lock_);
  messages_.clear();
}

}  // namespace velt::platform::testing
