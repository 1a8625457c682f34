// A log sink for tests: keeps every message with its level. Thread-safe: lock_ guards messages_.
#pragma once

#include <string>
#include <vector>

#include "platform-linux/foundation/Mutex.h"
#include "platform-linux/logging/LogSink.h"

namespace velt::platform::testing {

struct LoggedMessage {
  os_log_type_t type;
  std::string text;
  friend bool operator==(const LoggedMessage&, const LoggedMessage&) = default;
};

class CapturingLogSink final : public LogSink {
 public:
  void write(os_log_type_t type, std::string_view message) override;
  std::vector<LoggedMessage> messages();
  void clear();

 private:
  Mutex lock_;
  std::vector<LoggedMessage> messages_ VELT_GUARDED_BY(lock_);
};

}  // namespace velt::platform::testing
