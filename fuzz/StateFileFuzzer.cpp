// The host's state file, any bytes: our JSON decoding and the state-file rules must agree with a
// plain document parse of the same bytes, and never crash, leak or recurse without bound.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "VeltCameraExtensionProvider.h"

namespace {

using json = nlohmann::json;

// Containers nested in the value, counting the value itself. Without recursion: the reference
// parser takes any depth.
size_t depthOf(const json& value) {
  // {"a": [1]} gives 2: the object is popped at depth 0 and counts 1, its array at depth 1 counts
  // 2, and the number is skipped. A bare scalar gives 0.
  size_t deepest = 0;
  std::vector<std::pair<const json*, size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    // The pair is copied out, because pop_back destroys the element and the pushes below may move
    // the rest.
    auto [item, depth] = pending.back();
    pending.pop_back();
    if (!item->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const json& child : *item) pending.push_back({&child, depth + 1});
  }
  return deepest;
}

// This one does recurse, so it may only be called once depthOf has bounded the reference document.
bool sameValue(const JSONValue& ours, const json& reference) {
  switch (reference.type()) {
    case json::value_t::null:
      return ours.isNull();
    case json::value_t::boolean:
      return ours.boolean() && *ours.boolean() == reference.get<bool>();
    // All three number kinds are compared as doubles, so 9007199254740993 is checked as
    // 9007199254740992.
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return ours.number() && *ours.number() == reference.get<double>();
    case json::value_t::string:
      return ours.string() && *ours.string() == reference.get_ref<const std::string&>();
    case json::value_t::array: {
      const JSONValue::Array* items = ours.array();
      if (!items || items->size() != reference.size()) return false;
      for (size_t i = 0; i < items->size(); ++i)
        if (!sameValue((*items)[i], reference[i])) return false;
      return true;
    }
    case json::value_t::object: {
      const JSONValue::Object* members = ours.object();
      // With equal sizes, finding each reference key in ours also proves that ours has no extra
      // member. For a repeated key the reference keeps one member, and ours must hold that same
      // value.
      if (!members || members->size() != reference.size()) return false;
      for (const auto& [key, value] : reference.items()) {
        const JSONValue* member = ours.objectForKey(key);
        if (!member || !sameValue(*member, value)) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

// The state-file rules, read off the reference document.
std::optional<CameraOverlayStateFile> expectedState(const json& document) {
  if (!document.is_object()) return std::nullopt;
  auto active = document.find("active");
  // The flag is required and must be a real boolean: {} and {"active": 1} are both refused.
  if (active == document.end() || !active->is_boolean()) return std::nullopt;
  CameraOverlayStateFile state{.active = active->get<bool>()};
  auto updatedAt = document.find("updatedAt");
  // A null updatedAt counts as absent, while one of another type, such as a string, refuses the
  // whole file.
  if (updatedAt != document.end() && !updatedAt->is_null()) {
    if (!updatedAt->is_number()) return std::nullopt;
    state.updatedAt = updatedAt->get<double>();
  }
  return state;
}

void require(bool condition, const char* what) {
  if (condition) return;
  fprintf(stderr, "state-file fuzzer: %s\n", what);
  // Aborting makes libFuzzer report the failure and save the input that caused it.
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::vector<uint8_t> data(bytes, bytes + size);
  const std::optional<JSONValue> ours = NSJSONSerialization::JSONObjectWithData(data);
  // With exceptions off, malformed input comes back as a discarded value instead of a throw.
  const json reference = json::parse(data.begin(), data.end(), nullptr, /*allow_exceptions=*/false,
                                     /*ignore_comments=*/false);
  // A document nested deeper than our decoder's limit counts as refused, although the reference
  // parser reads it. The discarded check comes first so that depthOf sees parsed values only.
  const bool referenceAccepts =
      !reference.is_discarded() && depthOf(reference) <= NSJSONSerialization::maximumDepth;

  // This has to come before the comparison below: once it holds, a value from our decoder means
  // the reference is parsed and within the depth limit.
  require(ours.has_value() == referenceAccepts, "accepts what a plain parse refuses, or the reverse");
  if (ours) require(sameValue(*ours, reference), "decodes a value other than the document's");

  const std::optional<CameraOverlayStateFile> state = CameraOverlayStateFile::decode(data);
  // A document that the plain parse refuses must be refused as a state file too.
  const std::optional<CameraOverlayStateFile> expected =
      referenceAccepts ? expectedState(reference) : std::nullopt;
  require(state.has_value() == expected.has_value(), "state accepted against the rules, or refused");
  if (state) {
    require(state->active == expected->active, "active differs");
    require(state->updatedAt == expected->updatedAt, "updatedAt differs");
  }
  return 0;
}
