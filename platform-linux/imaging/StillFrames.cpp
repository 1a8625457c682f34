// Remembering which memories show the still frame.
#include "platform-linux/imaging/StillFrames.h"

#include <algorithm>

#include "platform-linux/imaging/ScaledImageCache.h"

namespace velt::platform {

// Recognises a still frame that a target's memory already holds, by comparing layers, format and
// size. For each frame describe fills described_, then shows checks it against shown_ and looks
// for the target's id in showing_, and after drawing, drawn records the outcome; the later two
// rely on the description made first. Every id in showing_ stands for memory holding shown_, so
// the two change together.
bool StillFrames::Frame::operator==(const Frame& other) const {
  if (format != other.format || width != other.width || height != other.height ||
      layers.size() != other.layers.size())
    return false;
  for (size_t i = 0; i < layers.size(); ++i) {
    const StillLayer& a = layers[i];
    const StillLayer& b = other.layers[i];
    // Colour layers hold no image, and an image never matches one.
    if (a.color != b.color || !sameImage(a.image, b.image.lock()) || a.placed != b.placed ||
        a.visible != b.visible)
      return false;
  }
  return true;
}

bool StillFrames::describe(const std::vector<Layer>& layers, const CVPixelBuffer& target) {
  described_.format = target.pixelFormatType();
  described_.width = int(target.width());
  described_.height = int(target.height());
  described_.layers.resize(layers.size());
  for (size_t i = 0; i < layers.size(); ++i) {
    const auto& node = layers[i].source->node;
    StillLayer& layer = described_.layers[i];
    if (const auto* color = std::get_if<ImageRecipe::Color>(&node)) {
      layer.color = premultipliedBGRA(color->color);
      // Layer slots are reused from the previous frame, so an image left from it must go or equal
      // colours would not match.
      layer.image.reset();
    } else if (const auto* bitmap = std::get_if<ImageRecipe::BitmapSource>(&node)) {
      layer.color = 0;
      layer.image = bitmap->image;
    } else {
      described_.layers.clear();
      return false;
    }
    layer.placed = layers[i].placed;
    layer.visible = layers[i].visible;
  }
  return true;
}

bool StillFrames::shows(const CVPixelBuffer& target) const {
  const uint64_t id = target.storageId();
  // 0 marks an empty slot, so a target with id 0 must be refused before the search.
  return id != 0 && std::find(showing_.begin(), showing_.end(), id) != showing_.end() && shown_ == described_;
}

void StillFrames::drawn(const CVPixelBuffer& target, bool still) {
  const uint64_t id = target.storageId();
  // Done even for a still frame, so that an id never takes two slots.
  forget(id);
  if (!still) return;
  if (!(shown_ == described_)) {
    shown_ = described_;
    // The ids listed so far belong to memory showing the previous still frame.
    showing_.fill(0);
  }
  showing_[next_] = id;
  next_ = (next_ + 1) % kMemories;
}

void StillFrames::forget(uint64_t storageId) {
  std::replace(showing_.begin(), showing_.end(), storageId, uint64_t(0));
}

}  // namespace velt::platform
