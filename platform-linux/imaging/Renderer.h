// Draws image recipes into pixel buffers: plans the layers, skips still frames memory already
// shows, and composes the rest band by band.
#pragma once

#include <cstdint>
#include <vector>

#include "platform-linux/imaging/BandCompositor.h"
#include "platform-linux/imaging/ImageRecipe.h"
#include "platform-linux/imaging/LayerPlan.h"
#include "platform-linux/imaging/StillFrames.h"
#include "platform/CoreVideo.h"

namespace velt::platform {

// Thread-bound: its context's thread (in the camera, the frame timer's queue).
class Renderer {
 public:
  // Draws the bounds of the picture over the whole target, a BGRA or '420v' buffer; targets of
  // other formats are left alone.
  void render(const ImageRecipe& recipe, CVPixelBuffer& target, const CGRect& bounds);

 private:
  std::vector<Layer> layers_;
  StillFrames stills_;
  BandCompositor compositor_;
  uint64_t frames_ = 0;  // pixel buffers may hold new content in each frame
};

}  // namespace velt::platform
