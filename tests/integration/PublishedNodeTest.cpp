// The camera as PipeWire's registry shows it: its node properties and its one format, and its
// departure when the extension ends.
#include <spa/param/video/raw.h>
#include <nlohmann/json.hpp>

#include <regex>

#include "IntegrationSupport.h"

namespace velt::integration {
namespace {

using PublishedNodeTest = ExtensionTest;

// Gives back a null value both when the dump cannot be used and when no object carries the node's
// name, so a caller has one thing to check before it looks inside.
nlohmann::json cameraNodeInDump() {
  std::string dump;
  runShell("timeout 10 pw-dump", &dump);
  // With exceptions turned off, malformed or empty output, such as after the ten second timeout,
  // parses to a discarded value, which is not an array either.
  const auto objects = nlohmann::json::parse(dump, nullptr, false);
  if (!objects.is_array()) return {};
  // Only slashes separate the steps of a JSON pointer, so "node.name" is a single key. The lookup
  // is false when any step is absent, which passes over objects without info or props.
  const nlohmann::json::json_pointer nodeName("/info/props/node.name");
  for (const auto& object : objects)
    if (object.contains(nodeName) && object[nodeName] == "velt-camera") return object;
  return {};
}

TEST_F(PublishedNodeTest, RegistryShowsTheCameraWithItsPropertiesAndOneNv12Format) {
  startExtension();
  const auto node = cameraNodeInDump();
  // Must end the test on null, because the lookups below go through a const value, where indexing
  // cannot create what is missing.
  ASSERT_FALSE(node.is_null());
  const auto& props = node["info"]["props"];
  EXPECT_EQ(props["media.class"], "Video/Source");
  EXPECT_EQ(props["media.role"], "Camera");
  EXPECT_EQ(props["media.type"], "Video");
  EXPECT_EQ(props["media.category"], "Capture");
  EXPECT_EQ(props["node.description"], "Velt Camera");
  EXPECT_EQ(props["node.virtual"], true);
  EXPECT_EQ(props["device.vendor.name"], "Velt Media");
  EXPECT_EQ(props["device.product.name"], "Velt Camera");
  // A session priority would make us the default camera of every application.
  EXPECT_FALSE(props.contains("priority.session"));

  const auto& formats = node["info"]["params"]["EnumFormat"];
  // Has to be fatal, since the checks below read element 0.
  ASSERT_EQ(formats.size(), 1u);
  EXPECT_EQ(formats[0]["mediaType"], "video");
  EXPECT_EQ(formats[0]["mediaSubtype"], "raw");
  EXPECT_EQ(formats[0]["format"], "NV12");
  EXPECT_EQ(formats[0]["size"], (nlohmann::json{{"width", 1280}, {"height", 720}}));
  EXPECT_EQ(formats[0]["framerate"], (nlohmann::json{{"num", 30}, {"denom", 1}}));

  // pw-dump cannot name the colour ids; pw-cli prints their numbers.
  std::string params;
  runShell("timeout 10 pw-cli enum-params " + std::to_string(node["id"].get<int>()) + " EnumFormat", &params);
  // The label and its number stand on successive lines: the rest of the label's line is skipped,
  // then one line break and the indentation, and the digits after "Id" are captured.
  const std::regex range(R"(colorRange[^\n]*\n\s*Id (\d+))");
  const std::regex matrix(R"(colorMatrix[^\n]*\n\s*Id (\d+))");
  std::smatch found;
  // The match refers into params rather than copying from it, so params must stay alive and
  // unchanged while found is read.
  ASSERT_TRUE(std::regex_search(params, found, range)) << params;
  EXPECT_EQ(std::stoi(found[1]), SPA_VIDEO_COLOR_RANGE_16_235);
  ASSERT_TRUE(std::regex_search(params, found, matrix)) << params;
  EXPECT_EQ(std::stoi(found[1]), SPA_VIDEO_COLOR_MATRIX_BT601);
}

TEST_F(PublishedNodeTest, NodeLeavesTheRegistryWhenTheExtensionEnds) {
  startExtension();
  ASSERT_TRUE(extension_->stop()) << extension_->log();
  EXPECT_TRUE(waitUntil([] { return !nodeListed(); }, 10s));
}

}  // namespace
}  // namespace velt::integration
