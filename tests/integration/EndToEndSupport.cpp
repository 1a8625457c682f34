// Reading a consumer's frames and the PipeWire graph, for the end-to-end tests.
#include "EndToEndSupport.h"

#include <algorithm>
#include <cmath>

namespace velt::integration {

Yuv bt601VideoRange(double r, double g, double b) {
  return {int(std::lround(16 + 0.257 * r + 0.504 * g + 0.098 * b)),
          int(std::lround(128 - 0.148 * r - 0.291 * g + 0.439 * b)),
          int(std::lround(128 + 0.439 * r - 0.368 * g - 0.071 * b))};
}

Yuv backgroundColour() { return bt601VideoRange(10, 10, 15); }

Yuv Nv12Frame::at(int x, int y) const {
  const size_t chroma = size_t(kWidth) * kHeight + size_t(y / 2) * kWidth + size_t(x / 2) * 2;
  return {uint8_t(bytes_[size_t(y) * kWidth + x]), uint8_t(bytes_[chroma]),
          uint8_t(bytes_[chroma + 1])};
}

std::string Nv12Frame::mismatchIn(int x0, int y0, int x1, int y1, Yuv expected,
                                  int tolerance) const {
  auto describe = [&](const char* what, int x, int y, int got, int want) {
    return std::string(what) + " at (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
           std::to_string(got) + ", expected " + std::to_string(want) + " ±" +
           std::to_string(tolerance);
  };
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const Yuv got = at(x, y);
      if (std::abs(got.y - expected.y) > tolerance) return describe("Y", x, y, got.y, expected.y);
      // Each chroma sample once, for the even pixel of its 2x2 block.
      if (x % 2 || y % 2) continue;
      if (std::abs(got.cb - expected.cb) > tolerance)
        return describe("Cb", x, y, got.cb, expected.cb);
      if (std::abs(got.cr - expected.cr) > tolerance)
        return describe("Cr", x, y, got.cr, expected.cr);
    }
  return {};
}

std::optional<Nv12Frame> latestCompleteFrame(const std::filesystem::path& frameDir) {
  auto frames = framesIn(frameDir);
  // multifilesink writes each file front to back: one of full length is complete. The newest
  // may still be growing; the older one may already be deleted.
  for (size_t taken = 0; taken < 2 && !frames.empty(); ++taken) {
    std::string bytes = readFile(frames.back());
    if (bytes.size() == Nv12Frame::kBytes) return Nv12Frame(std::move(bytes));
    frames.pop_back();
  }
  return std::nullopt;
}

bool waitForFrame(const std::filesystem::path& frameDir,
                  const std::function<std::string(const Nv12Frame&)>& mismatch,
                  std::chrono::milliseconds timeout, std::string* why,
                  const std::function<void()>& everySecond) {
  auto nextCall = std::chrono::steady_clock::now();
  std::string last = "no complete frame arrived";
  const bool found = waitUntil(
      [&] {
        if (everySecond && std::chrono::steady_clock::now() >= nextCall) {
          everySecond();
          nextCall = std::chrono::steady_clock::now() + 1s;
        }
        auto frame = latestCompleteFrame(frameDir);
        if (!frame) return false;
        last = mismatch(*frame);
        return last.empty();
      },
      timeout);
  if (why) *why = last;
  return found;
}

std::string mismatchOverPeriod(const std::filesystem::path& frameDir,
                               const std::function<std::string(const Nv12Frame&)>& mismatch,
                               std::chrono::milliseconds period) {
  std::string first;
  size_t checked = 0;
  waitUntil(
      [&] {
        if (auto frame = latestCompleteFrame(frameDir)) {
          ++checked;
          if (first.empty()) first = mismatch(*frame);
        }
        return false;
      },
      period);
  if (checked == 0) return "no complete frame arrived";
  return first;
}

namespace {

std::string text(const nlohmann::json& props, const char* key) {
  const auto value = props.find(key);
  if (value == props.end()) return {};
  return value->is_string() ? value->get<std::string>() : value->dump();
}

// The properties of every object of the type (pw-dump), by id.
std::vector<std::pair<std::string, nlohmann::json>> graphObjects(const std::string& type) {
  std::string dump;
  if (runShell("timeout 5 pw-dump 2>/dev/null", &dump) != 0) return {};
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
    if (text(props, "media.class") == "Video/Source" &&
        text(props, "node.description") == description)
      return true;
  return false;
}

size_t captureStreamsOf(pid_t pid) {
  // A stream node names its client; the client names its process.
  std::vector<std::string> clients;
  for (const auto& [id, props] : graphObjects("PipeWire:Interface:Client"))
    if (text(props, "application.process.id") == std::to_string(pid)) clients.push_back(id);
  size_t count = 0;
  for (const auto& props : graphNodeProperties())
    if (text(props, "media.class") == "Stream/Input/Video" &&
        std::find(clients.begin(), clients.end(), text(props, "client.id")) != clients.end())
      ++count;
  return count;
}

}  // namespace velt::integration
