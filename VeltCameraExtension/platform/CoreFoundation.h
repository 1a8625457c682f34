// Status codes, four-character codes, attribute dictionaries and the main run loop.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

using OSStatus = int32_t;  // 0 is success
using FourCharCode = uint32_t;

constexpr FourCharCode fourCharCode(const char (&code)[5]) {
  return (FourCharCode(uint8_t(code[0])) << 24) | (FourCharCode(uint8_t(code[1])) << 16) |
         (FourCharCode(uint8_t(code[2])) << 8) | FourCharCode(uint8_t(code[3]));
}

// An immutable key-value dictionary of the attribute kinds the media services read. A nested
// dictionary is held by a counted reference.
struct CFDictionary;
using CFDictionaryRef = std::shared_ptr<const CFDictionary>;
using CFValue = std::variant<int32_t, int64_t, uint32_t, std::string, CFDictionaryRef>;
struct CFDictionary {
  std::map<std::string, CFValue, std::less<>> entries;

  template <class T>
  const T* find(std::string_view key) const {
    auto entry = entries.find(key);
    return entry == entries.end() ? nullptr : std::get_if<T>(&entry->second);
  }
};

// Serves the process until it is told to end (SIGINT or SIGTERM): then the camera-extension
// service is stopped and the call returns.
void CFRunLoopRun();
