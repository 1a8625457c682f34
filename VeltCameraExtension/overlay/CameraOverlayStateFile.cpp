// The host's overlay state file: decoding, all or nothing with exact key rules, and encoding.
#include "VeltCameraExtensionProvider.h"

// Turns the host's JSON bytes into a state and back. Decoding returns nothing at the first missing
// or mistyped value, so a caller never gets a half-filled record; other keys are ignored.
std::optional<CameraOverlayStateFile> CameraOverlayStateFile::decode(const std::vector<uint8_t>& data) {
  std::optional<JSONValue> document = NSJSONSerialization::JSONObjectWithData(data);
  if (!document || !document->object()) return std::nullopt;

  const JSONValue* active = document->objectForKey("active");
  if (!active || !active->boolean()) return std::nullopt;

  CameraOverlayStateFile state{.active = *active->boolean()};
  // Missing and null both leave updatedAt empty, while a value of another kind rejects the whole
  // record.
  if (const JSONValue* updatedAt = document->objectForKey("updatedAt"); updatedAt && !updatedAt->isNull()) {
    if (!updatedAt->number()) return std::nullopt;
    state.updatedAt = *updatedAt->number();
  }
  return state;
}

JSONValue CameraOverlayStateFile::encode() const {
  JSONValue::Object members{{"active", JSONValue(active)}};
  if (updatedAt) members.emplace("updatedAt", JSONValue(*updatedAt));
  return JSONValue(std::move(members));
}
