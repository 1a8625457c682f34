// Reading a consumer's frames, the PipeWire graph, a camera behind the extension and the host's
// caption files, for the end-to-end tests.
#include "EndToEndSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform-linux/testing/PngWriter.h"

namespace velt::integration {

namespace pictures = velt::platform::testing;

// Helpers that let a test judge the extension from outside: by the frames a consumer writes to
// disk, by what pw-dump reports, and by the caption files and D-Bus signal the tests produce.
// Frame checks are functions that return an empty string for a match and a description otherwise;
// the waiting helpers poll the newest complete frame and pass it to such a check. Graph queries
// each run pw-dump afresh, so they show the graph at the moment of the call. The fixtures fix the
// order of teardown: camera or consumer first, extension after.
Yuv bt601VideoRange(double r, double g, double b) {
  // Rounded per component, so a tolerance counts whole levels. Pure red (255, 0, 0) gives Y
  // 81.535, Cb 90.26 and Cr 239.945, hence 82, 90, 240.
  return {int(std::lround(16 + 0.257 * r + 0.504 * g + 0.098 * b)),
          int(std::lround(128 - 0.148 * r - 0.291 * g + 0.439 * b)),
          int(std::lround(128 + 0.439 * r - 0.368 * g - 0.071 * b))};
}

Yuv backgroundColour() { return bt601VideoRange(10, 10, 15); }

Yuv Nv12Frame::at(int x, int y) const {
  // The interleaved CbCr plane follows the luma plane and has one pair per 2x2 block, with rows as
  // wide as luma rows. At 1280x720, pixel (3, 5) reads its pair at 921600 + 2 * 1280 + 2 = 924162.
  const size_t chroma = size_t(kWidth) * kHeight + size_t(y / 2) * kWidth + size_t(x / 2) * 2;
  // The casts keep levels above 127 positive where char is signed.
  return {uint8_t(bytes_[size_t(y) * kWidth + x]), uint8_t(bytes_[chroma]), uint8_t(bytes_[chroma + 1])};
}

// x1 and y1 are exclusive, and the scan stops at the first sample out of tolerance. An empty
// result means a match, which an empty rectangle gives too.
std::string Nv12Frame::mismatchIn(int x0, int y0, int x1, int y1, Yuv expected, int tolerance) const {
  auto describe = [&](const char* what, int x, int y, int got, int want) {
    return std::string(what) + " at (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
           std::to_string(got) + ", expected " + std::to_string(want) + " ±" + std::to_string(tolerance);
  };
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const Yuv got = at(x, y);
      if (std::abs(got.y - expected.y) > tolerance) return describe("Y", x, y, got.y, expected.y);
      // Each chroma sample once, for the even pixel of its 2x2 block.
      if (x % 2 || y % 2) continue;
      if (std::abs(got.cb - expected.cb) > tolerance) return describe("Cb", x, y, got.cb, expected.cb);
      if (std::abs(got.cr - expected.cr) > tolerance) return describe("Cr", x, y, got.cr, expected.cr);
    }
  return {};
}

std::optional<Nv12Frame> latestCompleteFrame(const std::filesystem::path& frameDir) {
  auto frames = framesIn(frameDir);
  // multifilesink writes each file front to back: one of full length is complete. The newest
  // may still be growing; the older one may already be deleted.
  for (size_t taken = 0; taken < 2 && !frames.empty(); ++taken) {
    std::string bytes = readFile(frames.back());
    // The size check must come before the frame is built, because at() indexes the bytes without
    // checking bounds.
    if (bytes.size() == Nv12Frame::kBytes) return Nv12Frame(std::move(bytes));
    frames.pop_back();
  }
  return std::nullopt;
}

bool waitForFrame(const std::filesystem::path& frameDir,
                  const std::function<std::string(const Nv12Frame&)>& mismatch,
                  std::chrono::milliseconds timeout, std::string* why,
                  const std::function<void()>& everySecond) {
  // Starting at the present moment makes the first poll call everySecond at once, before any frame
  // is looked at.
  auto nextCall = std::chrono::steady_clock::now();
  std::string last = "no complete frame arrived";
  const bool found = waitUntil(
      [&] {
        if (everySecond && std::chrono::steady_clock::now() >= nextCall) {
          everySecond();
          // Counted from the end of the call, so a slow callback still leaves a full second before
          // the next one.
          nextCall = std::chrono::steady_clock::now() + 1s;
        }
        auto frame = latestCompleteFrame(frameDir);
        if (!frame) return false;
        last = mismatch(*frame);
        return last.empty();
      },
      timeout);
  // Holds the complaint about the last complete frame examined, or the initial text if there was
  // none. After a success it is empty.
  if (why) *why = last;
  return found;
}

std::string mismatchOverPeriod(const std::filesystem::path& frameDir,
                               const std::function<std::string(const Nv12Frame&)>& mismatch,
                               std::chrono::milliseconds period) {
  std::string first;
  size_t checked = 0;
  // The condition is never true, so the wait lasts the whole period and its result means nothing.
  // Frames are sampled at each poll, and only the first mismatch is kept.
  waitUntil(
      [&] {
        if (auto frame = latestCompleteFrame(frameDir)) {
          ++checked;
          if (first.empty()) first = mismatch(*frame);
        }
        return false;
      },
      period);
  // Without this, a period with no frames at all would pass as a match.
  if (checked == 0) return "no complete frame arrived";
  return first;
}

namespace {

std::string text(const nlohmann::json& props, const char* key) {
  const auto value = props.find(key);
  if (value == props.end()) return {};
  // Numbers become their decimal text, so an id or pid compares equal whether pw-dump gives 42 or
  // "42".
  return value->is_string() ? value->get<std::string>() : value->dump();
}

// The properties of every object of the type (pw-dump), by id.
std::vector<std::pair<std::string, nlohmann::json>> graphObjects(const std::string& type) {
  std::string dump;
  if (runShell("timeout 5 pw-dump 2>/dev/null", &dump) != 0) return {};
  // With exceptions off, malformed output yields a discarded value, which the array check turns
  // into an empty list. Callers see the same result as for a graph without such objects.
  const auto objects = nlohmann::json::parse(dump, nullptr, false);
  if (!objects.is_array()) return {};
  std::vector<std::pair<std::string, nlohmann::json>> found;
  for (const auto& object : objects) {
    if (!object.is_object() || object.value("type", "") != type) continue;
    const auto info = object.find("info");
    if (info == object.end() || !info->is_object()) continue;
    const auto props = info->find("props");
    if (props != info->end() && props->is_object()) found.emplace_back(text(object, "id"), *props);
  }
  return found;
}

}  // namespace

std::vector<nlohmann::json> graphNodeProperties() {
  std::vector<nlohmann::json> nodes;
  for (auto& [id, props] : graphObjects("PipeWire:Interface:Node")) nodes.push_back(props);
  return nodes;
}

bool sourceNodeListed(const std::string& description) {
  for (const auto& props : graphNodeProperties())
    if (text(props, "media.class") == "Video/Source" && text(props, "node.description") == description)
      return true;
  return false;
}

size_t captureStreamsOf(pid_t pid) {
  // A stream node names its client; the client names its process.
  std::vector<std::string> clients;
  // For pid 4242 owning client 57, the streams counted below are those whose client.id is 57. A
  // process may have several clients, so all their ids are collected.
  for (const auto& [id, props] : graphObjects("PipeWire:Interface:Client"))
    if (text(props, "application.process.id") == std::to_string(pid)) clients.push_back(id);
  size_t count = 0;
  for (const auto& props : graphNodeProperties())
    if (text(props, "media.class") == "Stream/Input/Video" &&
        std::find(clients.begin(), clients.end(), text(props, "client.id")) != clients.end())
      ++count;
  return count;
}

void ExtensionWithCameraTest::TearDown() {
  camera_.reset();  // first: the extension's clean stop is checked with no camera in the graph
  ExtensionTest::TearDown();
}

// The camera must be listed before the extension starts. A failed assertion only leaves this
// function, so the calling test has to check HasFatalFailure itself.
void ExtensionWithCameraTest::startWithCamera(const std::string& description, uint32_t argb) {
  if (IsSkipped() || HasFatalFailure()) return;
  camera_ = startCameraNode(dir_, description, argb);
  ASSERT_TRUE(waitUntil([&] { return sourceNodeListed(description); }, 15s))
      << readFile(dir_ / (description + ".err"));
  startExtension();
}

// Columns from opaqueColumns on are white with zero alpha, so a renderer that ignored alpha would
// show white there. With 640, column 639 is opaque and column 640 transparent.
std::vector<uint8_t> captionPng(uint32_t width, uint32_t height, Rgb colour, uint32_t opaqueColumns) {
  pictures::PngPicture picture{width, height, 6, 8, {}, {}, {}};
  picture.samples.resize(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* pixel = &picture.samples[(size_t(y) * width + x) * 4];
      const bool opaque = x < opaqueColumns;
      pixel[0] = opaque ? colour.r : 255;
      pixel[1] = opaque ? colour.g : 255;
      pixel[2] = opaque ? colour.b : 255;
      pixel[3] = opaque ? 255 : 0;
    }
  return pictures::encodePng(picture);
}

std::string activeCaptionState(double updatedAt) {
  char json[96];
  // %.0f writes plain whole seconds, with no fraction or exponent. A ten-digit time makes 41
  // characters, well within the buffer.
  std::snprintf(json, sizeof json, R"({"active": true, "updatedAt": %.0f})", updatedAt);
  return json;
}

double epochSeconds() { return double(std::time(nullptr)); }

// D-Bus does not keep signals for later subscribers, so tests pass this to waitForFrame to be
// repeated until the caption shows.
void postCaptionDidChange() {
  runShell(
      "gdbus emit --session --object-path / --signal "
      "com.veltmedia.velt.cameraOverlay.didChange >/dev/null 2>&1");
}

void CaptionTest::TearDown() {
  consumer_.reset();  // as an application closing: before the extension is stopped
  ExtensionTest::TearDown();
}

std::filesystem::path CaptionTest::container() const {
  return dir_ / "data" / "group-containers" / "group.com.veltmedia.velt";
}

std::filesystem::path CaptionTest::stateFile() const { return container() / "camera-overlay-caption.json"; }

std::filesystem::path CaptionTest::imageFile() const { return container() / "camera-overlay-image.png"; }

std::filesystem::path CaptionTest::frames() const { return dir_ / "frames"; }

void CaptionTest::writeCaption(const std::filesystem::path& path, uint32_t width, uint32_t height, Rgb colour,
                               uint32_t opaqueColumns) {
  const auto png = captionPng(width, height, colour, opaqueColumns);
  ASSERT_FALSE(png.empty());
  // Also brings back a container that a test has deleted.
  std::filesystem::create_directories(path.parent_path());
  pictures::writeFileBytes(path, png);
}

void CaptionTest::writeState(const std::filesystem::path& path, const std::string& json) {
  std::filesystem::create_directories(path.parent_path());
  pictures::writeFileBytes(path, std::vector<uint8_t>(json.begin(), json.end()));
}

// Rows within kMargin of the caption's top edge are left unchecked, since scaling may blend them.
// The background above is tested first, so its mismatch is the one reported when both areas are
// wrong.
std::function<std::string(const Nv12Frame&)> CaptionTest::fullWidthCaption(Yuv colour) {
  return [colour](const Nv12Frame& frame) {
    std::string why =
        frame.mismatchIn(0, 0, Nv12Frame::kWidth, kCaptionTop - kMargin, backgroundColour(), kTolerance);
    if (why.empty())
      why = frame.mismatchIn(0, kCaptionTop + kMargin, Nv12Frame::kWidth, Nv12Frame::kHeight, colour,
                             kTolerance);
    return why;
  };
}

}  // namespace velt::integration
