// File URLs and whole-file reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform-linux/foundation/UniqueFd.h"
#include "platform/Foundation.h"

using velt::platform::UniqueFd;

namespace {

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Reads up to limit + 1 bytes, so that a file that grew past the limit since fstat is noticed.
std::optional<std::vector<uint8_t>> readAll(int fd, size_t expected, size_t limit) {
  std::vector<uint8_t> data(std::min(expected, limit) + 1);
  size_t length = 0;
  for (;;) {
    if (length == data.size()) {
      if (data.size() > limit) return std::nullopt;
      data.resize(std::min(data.size() * 2, limit + 1));
    }
    const ssize_t got = ::read(fd, data.data() + length, data.size() - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    length += size_t(got);
  }
  data.resize(length);
  return data;
}

}  // namespace

NSURL NSURL::fileURLWithPath(std::string path) { return NSURL(withoutTrailingSlashes(std::move(path))); }

NSURL NSURL::URLByAppendingPathComponent(std::string_view component) const {
  std::string path = path_;
  if (path.empty() || path.back() != '/') path += '/';
  path += component;
  return NSURL(withoutTrailingSlashes(std::move(path)));
}

std::optional<std::vector<uint8_t>> NSData::dataWithContentsOfURL(const NSURL& url) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  UniqueFd fd(::open(url.path().c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  struct stat status;
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  if (uint64_t(status.st_size) > maximumLength) return std::nullopt;
  return readAll(fd.get(), size_t(status.st_size), maximumLength);
}
