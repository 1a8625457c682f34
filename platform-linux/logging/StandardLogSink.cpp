// The standard sink: the journal, with priorities, when stderr is the process's journal stream
// (a systemd unit); otherwise one line per message on stderr with the level word.
#include <sys/stat.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform-linux/foundation/Mutex.h"
#include "platform-linux/logging/LogSink.h"

namespace velt::platform {
namespace {

bool stderrIsJournalStream() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream) return false;
  unsigned long long device = 0, inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat status;
  if (fstat(STDERR_FILENO, &status) != 0) return false;
  return status.st_dev == device && status.st_ino == inode;
}

int journalPriority(os_log_type_t type) {
  switch (type) {
    case OS_LOG_TYPE_FAULT:
      return 2;  // crit
    case OS_LOG_TYPE_ERROR:
      return 3;  // err
    case OS_LOG_TYPE_DEFAULT:
      return 5;  // notice
    case OS_LOG_TYPE_INFO:
      return 6;
    case OS_LOG_TYPE_DEBUG:
      return 7;
  }
  return 5;
}

const char* levelWord(os_log_type_t type) {
  switch (type) {
    case OS_LOG_TYPE_FAULT:
      return "fault";
    case OS_LOG_TYPE_ERROR:
      return "error";
    case OS_LOG_TYPE_DEFAULT:
      return "default";
    case OS_LOG_TYPE_INFO:
      return "info";
    case OS_LOG_TYPE_DEBUG:
      return "debug";
  }
  return "default";
}

// Thread-safe: lock_ keeps each stderr line whole, whatever thread logs.
class StandardLogSink final : public LogSink {
 public:
  StandardLogSink() : journal_(stderrIsJournalStream()) {}

  void write(os_log_type_t type, std::string_view message) override {
    if (journal_) {
      sd_journal_send("MESSAGE=%.*s", int(message.size()), message.data(), "PRIORITY=%i",
                      journalPriority(type), "SYSLOG_IDENTIFIER=velt-camera-extension", nullptr);
      return;
    }
    MutexLocker guard(lock_);  // whole lines, whatever thread logs
    std::fprintf(stderr, "%s: %.*s\n", levelWord(type), int(message.size()), message.data());
    std::fflush(stderr);
  }

 private:
  const bool journal_;
  Mutex lock_;
};

}  // namespace

LogSink& standardLogSink() {
  static StandardLogSink sink;
  return sink;
}

}  // namespace velt::platform
