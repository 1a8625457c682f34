// Helpers for end-to-end tests of the whole extension: reading what a real consumer received and
// the nodes in the PipeWire graph.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "IntegrationSupport.h"

namespace velt::integration {

struct Yuv {
  int y, cb, cr;
};

// BT.601 video range of an 8-bit RGB colour.
Yuv bt601VideoRange(double r, double g, double b);
// The extension's background, RGB (10, 10, 15).
Yuv backgroundColour();

// One 1280x720 NV12 frame as the consumer wrote it.
class Nv12Frame {
 public:
  static constexpr int kWidth = 1280, kHeight = 720;
  static constexpr size_t kBytes = size_t(kWidth) * kHeight * 3 / 2;

  explicit Nv12Frame(std::string bytes) : bytes_(std::move(bytes)) {}
  // The Y, Cb and Cr of a pixel.
  Yuv at(int x, int y) const;
  // The first sample in the rectangle [x0, x1) x [y0, y1) (its chroma too) further than
  // `tolerance` from the colour, described; empty when there is none.
  std::string mismatchIn(int x0, int y0, int x1, int y1, Yuv expected, int tolerance) const;

 private:
  std::string bytes_;
};

// The newest frame the long consumer in the directory has finished writing, if any. It keeps the
// newest two files: the older is complete, the newer may be half written.
std::optional<Nv12Frame> latestCompleteFrame(const std::filesystem::path& frameDir);

// Polls the consumer's frames until `mismatch` gives an empty text for one. On failure `why`
// holds the last frame's mismatch. `everySecond` runs once a second meanwhile (e.g. to post a
// notification again).
bool waitForFrame(const std::filesystem::path& frameDir,
                  const std::function<std::string(const Nv12Frame&)>& mismatch,
                  std::chrono::milliseconds timeout, std::string* why,
                  const std::function<void()>& everySecond = nullptr);

// Every complete frame seen over the period satisfies the check; the first mismatch otherwise.
std::string mismatchOverPeriod(const std::filesystem::path& frameDir,
                               const std::function<std::string(const Nv12Frame&)>& mismatch,
                               std::chrono::milliseconds period);

// The properties of every node in the graph (pw-dump); empty when pw-dump fails.
std::vector<nlohmann::json> graphNodeProperties();
// A Video/Source node with exactly this description is in the graph.
bool sourceNodeListed(const std::string& description);
// The input video streams (capture streams) the process has in the graph.
size_t captureStreamsOf(pid_t pid);

}  // namespace velt::integration
