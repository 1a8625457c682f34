// UUID parsing and formatting.
#include <uuid/uuid.h>

#include <string>

#include "platform/Foundation.h"

// Converts between 36-character UUID text and 16 bytes through libuuid; malformed text gives
// nullopt, and formatting is uppercase.
std::optional<NSUUID> NSUUID::initWithUUIDString(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  // uuid_parse needs a terminated string, which a string_view does not promise.
  std::string terminated(text);
  uuid_t parsed;
  if (uuid_parse(terminated.c_str(), parsed) != 0) return std::nullopt;
  std::array<uint8_t, 16> bytes;
  std::copy(std::begin(parsed), std::end(parsed), bytes.begin());
  return NSUUID(bytes);
}

std::string NSUUID::UUIDString() const {
  char text[37];
  uuid_unparse_upper(bytes_.data(), text);
  return text;
}
