// velt-camera-doctor against the private daemons and the extension: what it says and its exit
// status without PipeWire, without the node and with the node idle, and how it reads the overlay.
#include <sys/wait.h>

#include <fstream>
#include <regex>

#include "IntegrationSupport.h"
#include "platform-linux/testing/PngWriter.h"

namespace velt::integration {
namespace {

// Each test runs the doctor as a separate process through the shell and checks its exit status,
// its printed text or both. The environment decides what it finds: HOME and the data directory
// point into the test's own directory, so overlay files come from there. One fixture builds on the
// daemons and can start the extension. The other points PipeWire at an empty runtime directory and
// writes overlay files straight into the container.
struct DoctorRun {
  int exitStatus;
  std::string output;
};

// Runs the doctor with extra environment assignments ("NAME=value ...", shell-quoted by the caller).
DoctorRun runDoctor(const std::string& environment, const std::string& arguments = "") {
  std::string output;
  const int status = runShell("env " + environment + " " VELT_DOCTOR_PATH " " + arguments, &output);
  // A run that did not exit normally gives -1, which can match neither the 0 nor the 1 the tests
  // expect.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// No PipeWire anywhere: an empty runtime dir for both variables pipewire reads.
std::string withoutPipeWire(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "no-runtime");
  const std::string runtime = (dir / "no-runtime").string();
  return "PIPEWIRE_RUNTIME_DIR=" + runtime + " XDG_RUNTIME_DIR=" + runtime;
}

// The paths go into a shell command without quotes, so dir must hold no spaces or shell
// characters.
std::string withDataHome(const std::filesystem::path& dir) {
  return "HOME=" + dir.string() + " XDG_DATA_HOME=" + (dir / "data").string();
}

// This has to stay under the same data directory that withDataHome passes on, or the doctor would
// look elsewhere than the tests write.
std::filesystem::path containerIn(const std::filesystem::path& dir) {
  return dir / "data/group-containers" / VELT_APP_GROUP_IDENTIFIER;
}

// An ofstream does not create directories, so the parents come first. The temporary stream closes
// at the end of its statement, before the doctor is started.
void writeText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// updatedAt is in seconds since the epoch, counted back from the system clock: with 700 it names
// the moment 700 s before this call.
std::string stateUpdated(double secondsAgo) {
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return "{\"active\": true, \"updatedAt\": " + std::to_string(now - secondsAgo) + "}";
}

// An opaque white RGBA image.
std::vector<uint8_t> pngOfSize(uint32_t width, uint32_t height) {
  platform::testing::PngPicture picture{.width = width, .height = height};
  picture.samples.assign(size_t(width) * height * 4, 255);
  return platform::testing::encodePng(picture);
}

}  // namespace

// The node appears only once a test calls startExtension, which lets the first test check for its
// absence.
class DoctorDaemonsTest : public ExtensionTest {};

// PipeWire must be reported as reachable here, which tells this exit status 1 apart from the same
// status in the offline test.
TEST_F(DoctorDaemonsTest, WithoutTheNodeItFailsAndSaysSo) {
  const DoctorRun run = runDoctor(withDataHome(dir_));
  EXPECT_EQ(run.exitStatus, 1) << run.output;
  EXPECT_NE(run.output.find("PipeWire: reachable"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("node velt-camera: not published"), std::string::npos) << run.output;
}

TEST_F(DoctorDaemonsTest, WithTheNodeIdleItSucceedsAndNamesThePublisher) {
  startExtension();
  const DoctorRun run = runDoctor(withDataHome(dir_));
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  // The pid ties the report to the very process this test started, not just to a matching name.
  const std::string publisher = "by velt-camera-extension (pid " + std::to_string(extension_->pid()) + ")";
  EXPECT_NE(run.output.find(publisher), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("consumers: 0 linked"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("fps to a new consumer"), std::string::npos) << run.output;
  // The extension's own node is never the real camera.
  EXPECT_NE(run.output.find("camera skipped: \"Velt Camera\" (a virtual camera)"), std::string::npos)
      << run.output;
}

TEST_F(DoctorDaemonsTest, SnapshotSavesWhatAConsumerSees) {
  startExtension();
  const auto snapshot = dir_ / "snapshot.png";
  const DoctorRun run = runDoctor(withDataHome(dir_), "--snapshot " + snapshot.string());
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  const std::string png = readFile(snapshot);
  // The size is asserted first because substr(1, 3) throws on an empty string. The letters follow
  // the signature's first byte, so they sit at offsets 1 to 3.
  ASSERT_GT(png.size(), 8u) << run.output;
  EXPECT_EQ(png.substr(1, 3), "PNG");
}

// Without PipeWire, and the overlay checks, which read files only: no daemons needed.
class DoctorOfflineTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = freshTestDir(); }
  // The exit status is left out, since a run without PipeWire is expected to fail anyway; the
  // overlay tests judge the text alone.
  std::string overlayReport() {
    const DoctorRun run = runDoctor(withoutPipeWire(dir_) + " " + withDataHome(dir_));
    return run.output;
  }
  std::filesystem::path dir_;
};

TEST_F(DoctorOfflineTest, WithoutPipeWireItFailsAndSaysSo) {
  const DoctorRun run = runDoctor(withoutPipeWire(dir_) + " " + withDataHome(dir_));
  EXPECT_EQ(run.exitStatus, 1) << run.output;
  EXPECT_NE(run.output.find("PipeWire: not reachable"), std::string::npos) << run.output;
}

TEST_F(DoctorOfflineTest, AMissingContainerIsReportedAndNotCreated) {
  // The doctor has to run before the existence check, which then shows that looking for the
  // container did not create it.
  EXPECT_NE(overlayReport().find("(does not exist)"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(containerIn(dir_)));
}

TEST_F(DoctorOfflineTest, AFreshStateIsValidAndActive) {
  writeText(containerIn(dir_) / "camera-overlay-caption.json", stateUpdated(5));
  const std::string report = overlayReport();
  // The age is matched as any number, because time passes between writing the file and reading it:
  // 5 s may be reported as 6.
  EXPECT_TRUE(
      std::regex_search(report, std::regex("overlay state: valid, active, updated [0-9]+ s ago, fresh")))
      << report;
}

TEST_F(DoctorOfflineTest, AnOldStateIsStale) {
  // Together with the 5 s case this places the staleness limit somewhere between the two ages,
  // without fixing its exact value.
  writeText(containerIn(dir_) / "camera-overlay-caption.json", stateUpdated(700));
  const std::string report = overlayReport();
  EXPECT_TRUE(
      std::regex_search(report, std::regex("overlay state: valid, active, updated [0-9]+ s ago, stale")))
      << report;
}

TEST_F(DoctorOfflineTest, AStateBreakingTheRulesIsRejected) {
  // active is a string where stateUpdated writes a boolean, and updatedAt is absent.
  writeText(containerIn(dir_) / "camera-overlay-caption.json", R"({"active": "yes"})");
  const std::string report = overlayReport();
  EXPECT_NE(report.find("overlay state: rejected"), std::string::npos) << report;
}

TEST_F(DoctorOfflineTest, TheImageSizeIsReported) {
  // writeFileBytes creates no directories, so the container must exist first.
  std::filesystem::create_directories(containerIn(dir_));
  // Unequal sides would expose a swapped width and height.
  platform::testing::writeFileBytes(containerIn(dir_) / "camera-overlay-image.png", pngOfSize(1280, 100));
  const std::string report = overlayReport();
  EXPECT_NE(report.find("overlay image: 1280x100"), std::string::npos) << report;
}

TEST_F(DoctorOfflineTest, ABrokenImageSaysItDoesNotLoad) {
  std::filesystem::create_directories(containerIn(dir_));
  std::vector<uint8_t> png = pngOfSize(64, 64);
  // The chunk layout and its CRC stay valid, so the damage shows only when the image data is
  // decompressed.
  platform::testing::corruptImageData(png);
  platform::testing::writeFileBytes(containerIn(dir_) / "camera-overlay-image.png", png);
  const std::string report = overlayReport();
  EXPECT_NE(report.find("overlay image: does not load"), std::string::npos) << report;
}

}  // namespace velt::integration
