// How notification names and the session bus's address map onto D-Bus.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velt::platform {

struct BusSignal {
  std::string interface;
  std::string member;
  friend bool operator==(const BusSignal&, const BusSignal&) = default;
};

// The name split at its last dot into interface and member; none when either is not a valid
// D-Bus name (an element with '-' or starting with a digit, one element only, over 255 bytes).
std::optional<BusSignal> busSignalForName(std::string_view name);

// The session bus's address as sd_bus_open_user finds it: DBUS_SESSION_BUS_ADDRESS, else the
// "bus" socket in XDG_RUNTIME_DIR; none when neither is set.
std::optional<std::string> sessionBusAddress(const char* sessionBusAddressVariable,
                                             const char* runtimeDirectory);

}  // namespace velt::platform
