// PipeWire as consumers see it: the daemon, the camera's node and its publisher (from pw-dump),
// the links to it, and frames measured and saved through a real consumer (gst-launch-1.0).
#include <functional>
#include <iomanip>
#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "Doctor.h"
#include "Subprocess.h"

namespace velt::doctor {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kNodeName = VELT_NODE_NAME;
// Negotiation stalls unless the consumer names the camera's one format.
constexpr const char* kNV12 = "video/x-raw,format=NV12";
constexpr int kMeasuredFrames = 31;  // 30 intervals: one second at the camera's 30 fps

std::optional<Json> dumpGraph() {
  const ProgramResult dump = runProgram({"timeout", "5", "pw-dump"});
  if (dump.exitStatus != 0) return std::nullopt;
  // With exceptions turned off, malformed text yields a discarded value, which is not an array, so
  // the next check rejects both bad JSON and JSON of the wrong shape.
  Json graph = Json::parse(dump.output, nullptr, false);
  if (!graph.is_array()) return std::nullopt;
  return graph;
}

std::string stringProp(const Json& object, const char* key) {
  const Json props = object.value("info", Json::object()).value("props", Json::object());
  const auto found = props.find(key);
  if (found == props.end()) return {};
  // Values that are not strings come back as their JSON text, so a numeric client.id of 42 becomes
  // "42" and can be compared as a string in publisher.
  return found->is_string() ? found->get<std::string>() : found->dump();
}

// Returns the first match in dump order, or null. The type is compared first, so the predicate
// only sees objects of the requested type.
const Json* findObject(const Json& graph, std::string_view type,
                       const std::function<bool(const Json&)>& matches) {
  for (const Json& object : graph) {
    if (object.value("type", "") == type && matches(object)) return &object;
  }
  return nullptr;
}

const Json* cameraNode(const Json& graph) {
  return findObject(graph, "PipeWire:Interface:Node",
                    [](const Json& node) { return stringProp(node, "node.name") == kNodeName; });
}

// The process that connected the node's client, as "binary (pid N)".
std::string publisher(const Json& graph, const Json& node) {
  // A node without client.id gives an empty string here, which equals no formatted id, so the
  // result is "an unknown process".
  const std::string clientId = stringProp(node, "client.id");
  const Json* client = findObject(graph, "PipeWire:Interface:Client", [&](const Json& object) {
    return std::to_string(object.value("id", -1)) == clientId;
  });
  if (!client) return "an unknown process";
  std::string binary = stringProp(*client, "application.process.binary");
  if (binary.empty()) binary = stringProp(*client, "application.name");
  return binary + " (pid " + stringProp(*client, "application.process.id") + ")";
}

int linkedConsumers(const Json& graph, int nodeId) {
  int count = 0;
  for (const Json& object : graph) {
    if (object.value("type", "") != "PipeWire:Interface:Link") continue;
    // Counts links leaving the node, not distinct consumers: one consumer holding two links adds
    // two.
    if (object.value("info", Json::object()).value("output-node-id", -1) == nodeId) ++count;
  }
  return count;
}

// Buffer timestamps in seconds, in the order a consumer received them.
std::vector<double> bufferTimestamps(const std::string& consumerOutput) {
  // "pts: 0:00:01.033333333" becomes 0 * 3600 + 0 * 60 + 1.033333333. Seconds and fraction are
  // joined as text before conversion, which keeps the fraction's leading zeros. Buffers printed
  // without a numeric timestamp do not match and are left out.
  static const std::regex pts(R"(pts: (\d+):(\d+):(\d+)\.(\d+))");
  std::vector<double> seconds;
  for (auto match = std::sregex_iterator(consumerOutput.begin(), consumerOutput.end(), pts);
       match != std::sregex_iterator(); ++match) {
    seconds.push_back(std::stod((*match)[1]) * 3600 + std::stod((*match)[2]) * 60 +
                      std::stod((*match)[3].str() + "." + (*match)[4].str()));
  }
  return seconds;
}

void reportFrameRate() {
  // The -v flag with silent=false makes fakesink's per-buffer messages appear on stdout, where
  // bufferTimestamps finds them. The exit status is not consulted, so frames received before the
  // time limit still count.
  const ProgramResult consumer = runProgram(
      {"timeout", "5", "gst-launch-1.0", "-v", "pipewiresrc", "target-object=" + std::string(kNodeName),
       "num-buffers=" + std::to_string(kMeasuredFrames), "!", kNV12, "!", "fakesink", "silent=false"});
  const std::vector<double> times = bufferTimestamps(consumer.output);
  // A rate needs at least two timestamps and a positive span; this also keeps the division below
  // away from zero.
  if (times.size() < 2 || times.back() <= times.front()) {
    std::cout << "frames: none reached a new consumer within 5 s\n";
    return;
  }
  // Frames are counted as intervals: 31 timestamps spanning 1.00 s give 30 / 1.00 = 30.0 fps,
  // where dividing the frame count itself would give 31.
  const double rate = double(times.size() - 1) / (times.back() - times.front());
  std::cout << "frames: " << std::fixed << std::setprecision(1) << rate << " fps to a new consumer ("
            << times.size() << " frames over " << std::setprecision(2) << times.back() - times.front()
            << " s)\n";
}

void saveSnapshot(const std::filesystem::path& file) {
  const ProgramResult consumer =
      runProgram({"timeout", "10", "gst-launch-1.0", "-q", "pipewiresrc",
                  "target-object=" + std::string(kNodeName), "num-buffers=1", "!", kNV12, "!", "videoconvert",
                  "!", "pngenc", "!", "filesink", "location=" + file.string()});
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  // filesink can create its file before a frame arrives, so the file's existence proves nothing.
  // Success needs a clean exit, a readable size and at least one byte.
  if (consumer.exitStatus == 0 && !error && size > 0)
    std::cout << "snapshot: saved to " << file.string() << "\n";
  else
    std::cout << "snapshot: failed: no frame reached a consumer within 10 s\n";
}

}  // namespace

bool reportPipeWire(const std::optional<std::filesystem::path>& snapshot) {
  const std::optional<Json> graph = dumpGraph();
  if (!graph) {
    std::cout << "PipeWire: not reachable (pw-dump could not connect)\n";
    return false;
  }
  std::cout << "PipeWire: reachable\n";
  const Json* node = cameraNode(*graph);
  if (!node) {
    std::cout << "node " << kNodeName << ": not published (is velt-camera-extension running?)\n";
    return false;
  }
  const int nodeId = node->value("id", -1);
  std::cout << "node " << kNodeName << ": published (id " << nodeId << ") by " << publisher(*graph, *node)
            << "\n";
  std::cout << "consumers: " << linkedConsumers(*graph, nodeId) << " linked\n";
  reportFrameRate();
  if (snapshot) saveSnapshot(*snapshot);
  return true;
}

}  // namespace velt::doctor
