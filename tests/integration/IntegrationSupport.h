// Helpers for tests against the private PipeWire daemons: child processes, polling, the
// extension under test, the daemons' restart functions, and GStreamer consumers and cameras.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velt::integration {

using namespace std::chrono_literals;

// A child process, in a process group of its own, whose stdout and stderr go to files. The group
// is killed (SIGKILL) when the object goes. Lives on the test's thread.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& stdoutPath,
               const std::filesystem::path& stderrPath);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int number) const;
  // The wait status once the child has ended within the timeout, or -1.
  int waitForExit(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Runs `bash -c command`; returns its exit status and, in `output`, its stdout.
int runShell(const std::string& command, std::string* output = nullptr);
// How many times longer every wait may take: VELT_TEST_TIME_SCALE, for a sanitized extension that
// renders several times slower; 1 when unset.
int timeScale();
// Polls every 50 ms until the condition holds or the timeout (times timeScale()) passes.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
std::string readFile(const std::filesystem::path& path);
size_t countOccurrences(const std::string& text, const std::string& needle);

// Calls a function of scripts/lib/daemons.sh (restart_pipewire, ...) in the tests' environment.
int daemonsCall(const std::string& function);

// Skips the test, or fails it under CI, unless the private daemons answer. Never reaches the
// user's own PipeWire: the environment must be the one scripts/lib/daemons.sh exports.
void requirePrivatePipeWire();

// The velt-camera-extension executable, logging to a file, with no overlay and a fresh state.
// Stopped with SIGTERM at the end of the test, which must end it cleanly.
class Extension {
 public:
  explicit Extension(const std::filesystem::path& workDir);
  ~Extension();

  std::string log() const { return readFile(logPath_); }
  pid_t pid() const { return process_.pid(); }
  bool waitForLog(const std::string& text, size_t count, std::chrono::milliseconds timeout) const;
  // Stops the process; true when it exited with status 0 within a few seconds.
  bool stop();
  // How the stopped process ended: its exit status or the signal that killed it.
  std::string ending() const;

 private:
  std::filesystem::path logPath_;
  ChildProcess process_;
  bool stopped_ = false;
  int status_ = -1;  // from waitpid; -1 while running
};

// The node the extension publishes appears in (or leaves) the registry.
bool nodeListed();
bool waitForNode(std::chrono::milliseconds timeout = 10s);

// A fresh, empty directory under the build's temporary area for one test.
std::filesystem::path freshTestDir();

}  // namespace velt::integration

#include <gtest/gtest.h>

#include <memory>

namespace velt::integration {

// A test with the private daemons, a fresh directory and, once started, the extension; the
// extension must end cleanly when the test is over.
class ExtensionTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Starts the extension and waits for its node.
  void startExtension();
  // Starts the extension without waiting for anything.
  void launchExtension();

  std::filesystem::path dir_;
  std::unique_ptr<Extension> extension_;
};

// gst-launch pipewiresrc on the camera, writing raw NV12 frames into a directory.
std::string frameConsumerCommand(const std::filesystem::path& frameDir, int frames);
// The frames a consumer wrote, in order.
std::vector<std::filesystem::path> framesIn(const std::filesystem::path& frameDir);
// A consumer that runs until signalled (or the timeout kills it with `timeoutSignal`), keeping
// the newest two frames in the directory.
std::unique_ptr<ChildProcess> startLongConsumer(const std::filesystem::path& frameDir,
                                                const std::string& timeout,
                                                const std::string& timeoutSignal = "TERM");
// The index of the newest frame a long consumer wrote; -1 before the first.
long newestFrameIndex(const std::filesystem::path& frameDir);

// A camera node of one colour (velt-test-camera), YUY2 640x480 at 30 fps, published with the
// description; `extraProperties` ("key=value") go into the node's properties.
std::unique_ptr<ChildProcess> startCameraNode(const std::filesystem::path& dir,
                                              const std::string& description, uint32_t argb,
                                              const std::vector<std::string>& extraProperties = {});

}  // namespace velt::integration
