// Status codes, four-character codes, attribute dictionaries, the main run loop and the
// notification center that carries change notifications between processes.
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
// service is stopped, every thread of the platform is joined, and the call returns.
void CFRunLoopRun();

// The notification center: name-only broadcasts between the processes of the user. A post carries
// no object and no user information; every registration for the posted name gets one callback
// per post, with the observer pointer it was registered with, on the center's delivery thread.
// On Linux the notifications are session-bus signals: the name splits at its last dot into
// interface and member (com.example.app.thing.didChange is interface com.example.app.thing,
// member didChange), from any object path. A name that is no valid interface and member is logged
// once and never delivered. Without a session bus nothing is delivered (logged once). Posts made
// while the bus is away are lost, so when the bus comes back and a name is subscribed again, its
// observers get one callback as if it had been posted.
struct OpaqueCFNotificationCenter;
using CFNotificationCenterRef = OpaqueCFNotificationCenter*;
using CFNotificationCallback = void (*)(CFNotificationCenterRef center, void* observer, std::string_view name,
                                        const void* object, CFDictionaryRef userInfo);
enum CFNotificationSuspensionBehavior : int32_t {
  CFNotificationSuspensionBehaviorDeliverImmediately = 4,  // the only behaviour: never held back
};

// The center shared by every process of the user. Thread-safe.
CFNotificationCenterRef CFNotificationCenterGetDarwinNotifyCenter();
// Registers the observer for the name; registering the same observer and name again replaces the
// callback. Object and behaviour are not read. Thread-safe; also from inside a callback.
void CFNotificationCenterAddObserver(CFNotificationCenterRef center, const void* observer,
                                     CFNotificationCallback callback, std::string_view name,
                                     const void* object, CFNotificationSuspensionBehavior behavior);
// Ends the observer's registration for the name (an empty name: for every name). Once it returns,
// no callback for the observer runs or is running, except the one that may be calling it: a
// callback may remove itself. Must not be called while holding a lock a callback takes.
void CFNotificationCenterRemoveObserver(CFNotificationCenterRef center, const void* observer,
                                        std::string_view name, const void* object);
