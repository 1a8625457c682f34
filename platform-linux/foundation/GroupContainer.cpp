// The application-group container: a directory under the user's data home.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/Foundation.h"

namespace {

// XDG_DATA_HOME when it is an absolute path (the XDG rule: others are ignored), else
// $HOME/.local/share.
std::optional<std::string> dataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg);
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return std::string(home) + "/.local/share";
  return std::nullopt;
}

bool isUsableComponent(std::string_view identifier) {
  return !identifier.empty() && identifier != "." && identifier != ".." &&
         identifier.find('/') == std::string_view::npos && identifier.find('\0') == std::string_view::npos;
}

bool isDirectory(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Creates each missing directory of the absolute path, mode 0700; an existing one must be a
// directory (or a link to one).
bool makeDirectories(const std::string& path) {
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (::mkdir(prefix.c_str(), 0700) != 0 && (errno != EEXIST || !isDirectory(prefix))) return false;
    if (end == std::string::npos) return true;
  }
}

// The container's path, whether or not it exists yet.
std::optional<std::string> containerPath(std::string_view groupIdentifier) {
  if (!isUsableComponent(groupIdentifier)) return std::nullopt;
  const std::optional<std::string> home = dataHome();
  if (!home) return std::nullopt;
  return *home + "/group-containers/" + std::string(groupIdentifier);
}

}  // namespace

NSFileManager& NSFileManager::defaultManager() {
  static NSFileManager manager;
  return manager;
}

std::optional<NSURL> NSFileManager::containerURLForSecurityApplicationGroupIdentifier(
    std::string_view groupIdentifier) const {
  const std::optional<std::string> container = containerPath(groupIdentifier);
  if (!container || !makeDirectories(*container)) return std::nullopt;
  return NSURL::fileURLWithPath(*container);
}

std::optional<NSURL> NSFileManager::containerPathForApplicationGroupIdentifier(
    std::string_view groupIdentifier) const {
  const std::optional<std::string> container = containerPath(groupIdentifier);
  if (!container) return std::nullopt;
  return NSURL::fileURLWithPath(*container);
}
