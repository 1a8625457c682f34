// Which memory already shows the frame that is about to be drawn again unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform-linux/imaging/LayerPlan.h"
#include "platform/CoreVideo.h"

namespace velt::platform {

// A still frame is drawn only from colours and CGImages, which never change: while the same layers
// come again, memory that was given it (named by its storage id, see CVPixelBuffer) still shows it
// and is not drawn again. Drawing anything else into memory forgets what it showed.
// Thread-bound: its renderer's thread (in the camera, the frame timer's queue).
class StillFrames {
 public:
  // Describes the frame; false when it is not still (a pixel buffer is among its layers).
  bool describe(const std::vector<Layer>& layers, const CVPixelBuffer& target);
  // Whether the target's memory shows the frame last described.
  bool shows(const CVPixelBuffer& target) const;
  // The target now holds the frame last described, if describe said it was still, else a picture
  // that may never show again.
  void drawn(const CVPixelBuffer& target, bool still);

 private:
  struct StillLayer {
    uint32_t color = 0;
    std::weak_ptr<const CGImage> image;
    PixelRect placed;
    PixelRect visible;
  };
  struct Frame {
    std::vector<StillLayer> layers;
    FourCharCode format = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Frame& other) const;
  };
  void forget(uint64_t storageId);

  Frame described_;
  Frame shown_;  // the frame the memories below show
  // More than a pool ever hands out in turn; the oldest name makes room.
  static constexpr size_t kMemories = 8;
  std::array<uint64_t, kMemories> showing_ = {};  // 0: no memory
  size_t next_ = 0;
};

}  // namespace velt::platform
