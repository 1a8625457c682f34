// JSON decoding. The only translation unit that sees nlohmann-json (it is slow to compile); its
// event interface builds JSONValue directly, so a document is held once and its depth is bounded
// while it is read, and nothing throws.
#include <nlohmann/json.hpp>

#include "platform/NSJSONSerialization.h"

namespace {

using json = nlohmann::json;

// Receives the parser's events and assembles the value. Every handler returns false to stop.
class ValueBuilder {
 public:
  bool null() { return add(JSONValue()); }
  bool boolean(bool value) { return add(JSONValue(value)); }
  bool number_integer(json::number_integer_t value) { return add(JSONValue(double(value))); }
  bool number_unsigned(json::number_unsigned_t value) { return add(JSONValue(double(value))); }
  bool number_float(json::number_float_t value, const json::string_t&) { return add(JSONValue(value)); }
  bool string(json::string_t& value) { return add(JSONValue(std::move(value))); }
  bool binary(json::binary_t&) { return false; }  // no JSON text holds one
  bool start_object(std::size_t) { return open(JSONValue::Object{}); }
  bool key(json::string_t& key) {
    stack_.back().key = std::move(key);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(JSONValue::Array{}); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::optional<JSONValue> take() { return std::move(root_); }

 private:
  struct Container {
    std::variant<JSONValue::Array, JSONValue::Object> items;
    std::string key;  // of the member whose value comes next, in an object
  };

  bool open(std::variant<JSONValue::Array, JSONValue::Object> items) {
    if (stack_.size() >= NSJSONSerialization::maximumDepth) return false;
    stack_.push_back({std::move(items), {}});
    return true;
  }

  bool close() {
    Container done = std::move(stack_.back());
    stack_.pop_back();
    return add(std::visit([](auto& items) { return JSONValue(std::move(items)); }, done.items));
  }

  bool add(JSONValue value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Container& top = stack_.back();
    if (auto* array = std::get_if<JSONValue::Array>(&top.items))
      array->push_back(std::move(value));
    else  // a later duplicate key replaces the earlier member
      std::get<JSONValue::Object>(top.items).insert_or_assign(std::move(top.key), std::move(value));
    return true;
  }

  std::vector<Container> stack_;
  std::optional<JSONValue> root_;
};

}  // namespace

const JSONValue* JSONValue::objectForKey(std::string_view key) const {
  const Object* members = object();
  if (!members) return nullptr;
  auto member = members->find(key);
  return member == members->end() ? nullptr : &member->second;
}

std::optional<JSONValue> NSJSONSerialization::JSONObjectWithData(const std::vector<uint8_t>& data) {
  ValueBuilder builder;
  // strict: the document must end the input; comments are not JSON.
  const bool parsed = json::sax_parse(data.begin(), data.end(), &builder, json::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  if (!parsed) return std::nullopt;
  return builder.take();
}
