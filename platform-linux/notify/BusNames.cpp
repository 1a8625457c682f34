// Notification names as D-Bus signals, and the session bus's address.
#include "platform-linux/notify/BusNames.h"

#include <systemd/sd-bus.h>

#include <cstdio>

namespace velt::platform {
namespace {

// D-Bus address values escape every byte outside [-0-9A-Za-z_/.\*] as %XX.
std::string escapeAddressValue(std::string_view value) {
  std::string escaped;
  for (unsigned char c : value) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       c == '-' || c == '_' || c == '/' || c == '.' || c == '\\' || c == '*';
    if (plain) {
      escaped += char(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02x", c);
      escaped += hex;
    }
  }
  return escaped;
}

}  // namespace

std::optional<BusSignal> busSignalForName(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.find('\0') != std::string_view::npos) return std::nullopt;
  BusSignal signal{std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
  // sd-bus lets a member start with a digit; the D-Bus rules, and the posting tools, do not.
  if (sd_bus_interface_name_is_valid(signal.interface.c_str()) <= 0 ||
      sd_bus_member_name_is_valid(signal.member.c_str()) <= 0 ||
      (signal.member[0] >= '0' && signal.member[0] <= '9'))
    return std::nullopt;
  return signal;
}

std::optional<std::string> sessionBusAddress(const char* sessionBusAddressVariable,
                                             const char* runtimeDirectory) {
  if (sessionBusAddressVariable && sessionBusAddressVariable[0] != '\0')
    return std::string(sessionBusAddressVariable);
  if (runtimeDirectory && runtimeDirectory[0] != '\0')
    return "unix:path=" + escapeAddressValue(std::string(runtimeDirectory) + "/bus");
  return std::nullopt;
}

}  // namespace velt::platform
