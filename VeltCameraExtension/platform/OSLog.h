// The unified log: four levels, and the "%{public}@" (text) and "%d" (signed integer) placeholders.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

enum os_log_type_t : uint8_t {
  OS_LOG_TYPE_DEFAULT = 0x00,
  OS_LOG_TYPE_INFO = 0x01,
  OS_LOG_TYPE_DEBUG = 0x02,
  OS_LOG_TYPE_ERROR = 0x10,
  OS_LOG_TYPE_FAULT = 0x11,
};

// A log object; the system writes only to the default one.
struct os_log_s {
  std::string_view subsystem;
};
using os_log_t = const os_log_s*;
inline constexpr os_log_s os_log_default_object{""};
inline constexpr os_log_t OS_LOG_DEFAULT = &os_log_default_object;

// One value for a placeholder: text for "%{public}@", an integer for "%d".
class OSLogArgument {
 public:
  OSLogArgument(std::string_view text) : value_(text) {}
  OSLogArgument(const std::string& text) : value_(std::string_view(text)) {}
  OSLogArgument(const char* text) : value_(std::string_view(text)) {}
  template <class Integer>
  requires std::is_integral_v<Integer> OSLogArgument(Integer number) : value_(static_cast<int64_t>(number)) {}

  const std::variant<std::string_view, int64_t>& value() const { return value_; }

 private:
  std::variant<std::string_view, int64_t> value_;
};

// Substitutes the arguments into the format, in order, and hands the message to the log sink.
void os_log_with_type(os_log_t log, os_log_type_t type, std::string_view format,
                      std::initializer_list<OSLogArgument> arguments);

template <class... Args>
void os_log(os_log_t log, std::string_view format, const Args&... args) {
  os_log_with_type(log, OS_LOG_TYPE_DEFAULT, format, {OSLogArgument(args)...});
}
template <class... Args>
void os_log_info(os_log_t log, std::string_view format, const Args&... args) {
  os_log_with_type(log, OS_LOG_TYPE_INFO, format, {OSLogArgument(args)...});
}
template <class... Args>
void os_log_error(os_log_t log, std::string_view format, const Args&... args) {
  os_log_with_type(log, OS_LOG_TYPE_ERROR, format, {OSLogArgument(args)...});
}
template <class... Args>
void os_log_fault(os_log_t log, std::string_view format, const Args&... args) {
  os_log_with_type(log, OS_LOG_TYPE_FAULT, format, {OSLogArgument(args)...});
}
