// JSON decoding into a small immutable value type.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// One JSON value: null, a boolean, a number (as a double), a string, an array or an object.
// Booleans and numbers stay distinct: true is not 1. Object members are looked up by exact,
// case-sensitive key.
class JSONValue {
 public:
  using Array = std::vector<JSONValue>;
  using Object = std::map<std::string, JSONValue, std::less<>>;

  JSONValue() = default;  // null
  explicit JSONValue(bool value) : value_(value) {}
  explicit JSONValue(double value) : value_(value) {}
  explicit JSONValue(std::string value) : value_(std::move(value)) {}
  explicit JSONValue(const char* value) : value_(std::string(value)) {}
  explicit JSONValue(Array value) : value_(std::move(value)) {}
  explicit JSONValue(Object value) : value_(std::move(value)) {}

  // Each accessor answers null unless the value is of its kind.
  bool isNull() const { return std::holds_alternative<std::monostate>(value_); }
  const bool* boolean() const { return std::get_if<bool>(&value_); }
  const double* number() const { return std::get_if<double>(&value_); }
  const std::string* string() const { return std::get_if<std::string>(&value_); }
  const Array* array() const { return std::get_if<Array>(&value_); }
  const Object* object() const { return std::get_if<Object>(&value_); }

  // The member of an object; null when this is not an object or has no such key.
  const JSONValue* objectForKey(std::string_view key) const;

  friend bool operator==(const JSONValue&, const JSONValue&) = default;

 private:
  std::variant<std::monostate, bool, double, std::string, Array, Object> value_;
};

class NSJSONSerialization {
 public:
  // The one JSON document (RFC 8259, UTF-8, an optional leading byte-order mark) the bytes hold,
  // whatever its top-level kind; none for anything else: empty input, malformed text, trailing
  // commas, comments, trailing bytes after the document. Of duplicate object keys the last one
  // wins. Documents nested deeper than maximumDepth are refused, so hostile input cannot exhaust
  // the stack. Numbers beyond a double's range are refused; large integers lose precision as
  // doubles do. Thread-safe.
  static std::optional<JSONValue> JSONObjectWithData(const std::vector<uint8_t>& data);

  static constexpr size_t maximumDepth = 512;
};
