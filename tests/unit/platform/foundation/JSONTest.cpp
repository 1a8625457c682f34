// JSON decoding: what is one document, and the kinds of value it gives.
#include <gtest/gtest.h>

#include <string>

#include "platform/NSJSONSerialization.h"

namespace {

// Each text is decoded and the optional result compared with a value built by hand, or probed by
// key and by kind. An absent result means the text was refused, while a present value may itself
// be JSON null. The text's bytes are copied by length into the vector the decoder takes, so
// malformed UTF-8 reaches it unchanged. Later tests look keys up in a decoded document, which is
// why they first assert that decoding succeeded.
std::optional<JSONValue> parse(std::string_view text) {
  return NSJSONSerialization::JSONObjectWithData(std::vector<uint8_t>(text.begin(), text.end()));
}

JSONValue object(JSONValue::Object members) { return JSONValue(std::move(members)); }
JSONValue array(JSONValue::Array items) { return JSONValue(std::move(items)); }

TEST(JSONTest, DecodesOneDocumentOrNothing) {
  // The default value is what the text null decodes to, alone or inside an array. It differs from
  // std::nullopt, which marks a refused text.
  const JSONValue none;
  struct Case {
    std::string_view text;
    std::optional<JSONValue> expected;
  } cases[] = {
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"{", std::nullopt},
      {"{\"active\": true,}", std::nullopt},
      {"[1, 2,]", std::nullopt},
      {"{} trailing", std::nullopt},
      {"{}{}", std::nullopt},
      {"// comment\n{}", std::nullopt},
      {"{'active': true}", std::nullopt},
      {"NaN", std::nullopt},
      {"1e400", std::nullopt},
      {"01", std::nullopt},
      {"\"\xff\"", std::nullopt},  // not UTF-8
      {"{}", object({})},
      {" {\"active\": false} \n", object({{"active", JSONValue(false)}})},
      {"\xEF\xBB\xBF{}", object({})},  // a byte-order mark is allowed
      {"[1, \"two\", null]", array({JSONValue(1.0), JSONValue("two"), none})},
      {"\"text\"", JSONValue("text")},
      {"3.5", JSONValue(3.5)},
      {"null", none},
      {"true", JSONValue(true)},
      {"{\"a\": {\"b\": [true, {}]}}",
       object({{"a", object({{"b", array({JSONValue(true), object({})})}})}})},
      {"{\"k\": 1, \"k\": \"last\"}", object({{"k", JSONValue("last")}})},
      {"-0.0", JSONValue(-0.0)},
      {"1E2", JSONValue(100.0)},
      {"18446744073709551615", JSONValue(18446744073709551615.0)},
      {"18446744073709551616", JSONValue(18446744073709551616.0)},
      {"-9223372036854775808", JSONValue(-9223372036854775808.0)},
      {"1700000000.125", JSONValue(1700000000.125)},
  };
  // Two optionals are equal when both are empty or both hold equal values, so one comparison
  // serves refused and accepted texts. The double nearest 18446744073709551615 is 2^64, so that
  // row and the next expect the same number.
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.text;
}

TEST(JSONTest, BooleansAndNumbersStayDistinct) {
  const auto document = parse(R"({"t": true, "one": 1, "zero": 0, "f": false, "n": null})");
  ASSERT_TRUE(document);
  struct Case {
    std::string_view key;
    bool isBoolean, isNumber, isNull;
  } cases[] = {
      {"t", true, false, false},    {"f", true, false, false}, {"one", false, true, false},
      {"zero", false, true, false}, {"n", false, false, true},
  };
  for (const auto& c : cases) {
    const JSONValue* value = document->objectForKey(c.key);
    ASSERT_TRUE(value) << c.key;
    // The accessors return pointers, and the test is on presence rather than content, so false and
    // 0 still count as a boolean and a number.
    EXPECT_EQ(value->boolean() != nullptr, c.isBoolean) << c.key;
    EXPECT_EQ(value->number() != nullptr, c.isNumber) << c.key;
    EXPECT_EQ(value->isNull(), c.isNull) << c.key;
  }
  EXPECT_NE(*document->objectForKey("t"), *document->objectForKey("one"));
}

TEST(JSONTest, ObjectKeysAreExactAndCaseSensitive) {
  const auto document = parse(R"({"active": true})");
  ASSERT_TRUE(document);
  EXPECT_TRUE(document->objectForKey("active"));
  EXPECT_FALSE(document->objectForKey("Active"));
  EXPECT_FALSE(document->objectForKey("active "));
  // Looking up a key in an array gives null, and "0" is not taken as an index.
  EXPECT_FALSE(parse("[true]")->objectForKey("0"));  // not an object
}

TEST(JSONTest, NestingIsBounded) {
  // A depth of 3 gives "[[[]]]", so depth counts the arrays open at the innermost point.
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(NSJSONSerialization::maximumDepth)));
  // With the line above, this fixes the limit as inclusive: maximumDepth levels decode and one
  // more is refused.
  EXPECT_FALSE(parse(nested(NSJSONSerialization::maximumDepth + 1)));
  EXPECT_FALSE(parse(nested(1'000'000)));  // refused early, without exhausting the stack
}

}  // namespace
