// Decoding and encoding the host's state file, and the staleness rule.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/ExtensionTest.h"

namespace velt::testing {
namespace {

// Checks the conversion between state-file bytes and CameraOverlayStateFile in both directions,
// and then the age rule in OverlayStore::isStale(). This helper turns text into the byte vector
// the decoder takes, and both table tests use it: the encoding test writes its result out with a
// separate JSON library and passes that text back through here. Only the staleness test needs the
// extension fixture, for its settable wall clock.
std::optional<CameraOverlayStateFile> decode(const std::string& text) {
  return CameraOverlayStateFile::decode(std::vector<uint8_t>(text.begin(), text.end()));
}

TEST(CameraOverlayStateFileTest, DecodesOnlyObjectsWithABooleanActiveAndANumericOrNullStamp) {
  // Types are strict and keys match by case: 1 is no boolean, false is no stamp, and "Active" does
  // not count as "active". A null stamp equals a missing one, unknown members are ignored, and of
  // two "active" members the last wins.
  struct Case {
    std::string text;
    bool accepted;
    bool active = false;
    std::optional<double> updatedAt = std::nullopt;
  } cases[] = {
      {"", false},
      {"{\"active\": true", false},
      {"not json", false},
      {"[{\"active\": true}]", false},
      {"true", false},
      {"{}", false},
      {R"({"active": 1})", false},
      {R"({"active": "true"})", false},
      {R"({"active": null})", false},
      {R"({"updatedAt": 1700000000})", false},
      {R"({"Active": true})", false},
      {R"({"ACTIVE": true, "updatedAt": 5})", false},
      {R"({"active": true, "updatedAt": "2023-11-14T22:13:20Z"})", false},
      {R"({"active": true, "updatedAt": false})", false},
      {R"({"active": true, "updatedAt": {}})", false},
      {R"({"active": true, "updatedAt": [1]})", false},
      {R"({"active": false})", true, false},
      {R"({"active": true})", true, true},
      {R"({"active": true, "updatedAt": null})", true, true},
      {R"({"active": true, "updatedAt": 1700000000})", true, true, 1700000000.0},
      {R"({"updatedAt": 1700000000.25, "active": true})", true, true, 1700000000.25},
      {R"({"active": true, "updatedAt": 1.7e9})", true, true, 1.7e9},
      {R"({"active": true, "caption": "Hello", "extra": [1, {"x": null}]})", true, true},
      {R"({"active": true, "active": false})", true, false},
  };
  for (const auto& c : cases) {
    auto state = decode(c.text);
    // Stops the test on a mismatch, so that a state wrongly refused or accepted is not compared
    // further. Refused texts have no fields to check.
    ASSERT_EQ(state.has_value(), c.accepted) << c.text;
    if (!state) continue;
    EXPECT_EQ(state->active, c.active) << c.text;
    EXPECT_EQ(state->updatedAt, c.updatedAt) << c.text;
  }
}

// The written form as text, by an independent JSON writer.
nlohmann::json toJson(const JSONValue& value) {
  // Handles booleans, numbers and objects only; a value of another kind would reach the object()
  // dereference below, so the encoder must not produce one here.
  if (const bool* boolean = value.boolean()) return *boolean;
  if (const double* number = value.number()) return *number;
  // This library keeps object keys sorted, so the text has "active" before "updatedAt" whatever
  // order the encoder used.
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, member] : *value.object()) object[key] = toJson(member);
  return object;
}

TEST(CameraOverlayStateFileTest, EncodesActiveAlwaysAndTheStampOnlyWhenPresentAndDecodesBack) {
  struct Case {
    CameraOverlayStateFile state;
    // A stamp of 0.0 must still be written, since presence decides and not the value. The digits
    // for 1.0 / 3 are enough to read back the identical double, which the round trip below relies
    // on.
    std::string text;
  } cases[] = {
      {{.active = false}, R"({"active":false})"},
      {{.active = true}, R"({"active":true})"},
      {{.active = true, .updatedAt = 1700000000.25}, R"({"active":true,"updatedAt":1700000000.25})"},
      {{.active = false, .updatedAt = 0.0}, R"({"active":false,"updatedAt":0.0})"},
      {{.active = true, .updatedAt = -1.5}, R"({"active":true,"updatedAt":-1.5})"},
      {{.active = true, .updatedAt = 1.0 / 3}, R"({"active":true,"updatedAt":0.3333333333333333})"},
  };
  for (const auto& c : cases) {
    const std::string text = toJson(c.state.encode()).dump();
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(decode(text), c.state) << text;
  }
}

class StalenessTest : public ExtensionTest {};

TEST_F(StalenessTest, GoesStaleOnlyPastTenMinutes) {
  const double now = 1'700'000'000.0;
  // isStale() takes no time argument, so the clock is fixed to make the ages below exact.
  platform.wallClock().set(now);
  // The limit itself is still fresh: an age of 600.0 s passes and 600.001 s is stale. A stamp an
  // hour ahead and a missing stamp both count as fresh. Doubles near 1.7e9 are far finer than
  // 0.001, so the two edge cases stay distinct.
  struct Case {
    std::optional<double> updatedAt;
    bool stale;
  } cases[] = {
      {std::nullopt, false}, {now - 600.0, false}, {now - 600.001, true},
      {now + 3600, false},   {now, false},         {now - 86400, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OverlayStore::isStale({.active = true, .updatedAt = c.updatedAt}), c.stale)
        << (c.updatedAt ? now - *c.updatedAt : -1);
  }
}

}  // namespace
}  // namespace velt::testing
