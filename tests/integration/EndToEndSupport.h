// Helpers for end-to-end tests of the whole extension: reading what a real consumer received, the
// nodes in the PipeWire graph, a real camera behind the extension, and the caption as the host
// drives it.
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

struct Rgb {
  uint8_t r, g, b;
};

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

// A test of the extension with a real camera node behind it.
class ExtensionWithCameraTest : public ExtensionTest {
 protected:
  void TearDown() override;
  // Starts a camera node of one colour and, once the graph lists it, the extension, which takes
  // it; the node is `camera_`.
  void startWithCamera(const std::string& description, uint32_t argb);

  std::unique_ptr<ChildProcess> camera_;
};

// A caption PNG of one colour; with `opaqueColumns` less than the width, the columns to the
// right of them are fully transparent white. Empty when the encoder refuses it.
std::vector<uint8_t> captionPng(uint32_t width, uint32_t height, Rgb colour,
                                uint32_t opaqueColumns = UINT32_MAX);
// The host's state file for a caption shown since `updatedAt` (seconds since the epoch).
std::string activeCaptionState(double updatedAt);
// Seconds since the epoch, as the host stamps its state file.
double epochSeconds();
// The host's notification that the caption changed, from a process of its own on the session bus.
void postCaptionDidChange();

// A test of the caption as the host drives it: the extension, a consumer of its frames, and the
// files the host writes into the shared container.
class CaptionTest : public ExtensionTest {
 protected:
  static constexpr int kCaptionTop = 620;  // a 1280x100 caption's first row
  // Rows and columns next to an edge of the caption may blend; they are left out.
  static constexpr int kMargin = 4;
  // The renderer's colour conversion rounds by a level or two.
  static constexpr int kTolerance = 3;

  void TearDown() override;

  std::filesystem::path container() const;
  std::filesystem::path stateFile() const;
  std::filesystem::path imageFile() const;
  // Where the consumer writes its frames.
  std::filesystem::path frames() const;

  // Writes a caption PNG (see captionPng) or a state file, making the container first.
  void writeCaption(const std::filesystem::path& path, uint32_t width, uint32_t height, Rgb colour,
                    uint32_t opaqueColumns = UINT32_MAX);
  void writeState(const std::filesystem::path& path, const std::string& json);

  // The background above the caption's rows, and `colour` across the full width below.
  static std::function<std::string(const Nv12Frame&)> fullWidthCaption(Yuv colour);

  std::unique_ptr<ChildProcess> consumer_;
};

}  // namespace velt::integration
