// Child processes, polling, the extension under test, and GStreamer consumers and cameras, for
// the integration tests.
#include "IntegrationSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace velt::integration {
namespace {

// Runs in the forked child before exec. O_CLOEXEC closes the spare descriptor at exec, while the
// copy dup2 makes lacks that flag and stays open as the program's stream. If the file cannot be
// opened, the inherited stream is kept.
void redirect(int fd, const std::filesystem::path& path) {
  int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file >= 0) ::dup2(file, fd);
}

// A single quote cannot be escaped inside single quotes, so each one closes the text, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

// The pointers borrow the strings of `argv`, which outlive the exec. The program is looked up in
// PATH; one that cannot be executed shows up as exit status 127, not as an error here.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& stdoutPath,
                           const std::filesystem::path& stderrPath) {
  std::vector<char*> arguments;
  for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    // Its own process group, so that a kill reaches what it starts (timeout's command) too.
    ::setpgid(0, 0);
    redirect(STDOUT_FILENO, stdoutPath);
    redirect(STDERR_FILENO, stderrPath);
    ::execvp(arguments[0], arguments.data());
    ::_exit(127);
  }
}

ChildProcess::~ChildProcess() {
  // After a failed fork pid_ is -1, and the negated value below would name process 1 instead of a
  // group.
  if (pid_ <= 0) return;
  // The group too: a consumer left behind would be linked to the next test's camera.
  ::kill(-pid_, SIGKILL);
  // Collects the child so that no zombie stays. Once waitForExit has reaped it there is nothing
  // left to wait for, though its group may still have had members to kill.
  if (!reaped_) ::waitpid(pid_, nullptr, 0);
}

// Reaches the child alone, not its group. A reaped pid may already belong to another process,
// hence the check.
void ChildProcess::signal(int number) const {
  if (pid_ > 0 && !reaped_) ::kill(pid_, number);
}

// Returns the raw wait status, to be read with WIFEXITED and the like. It is handed out once:
// after the child is reaped, a later call returns -1 at once, so the caller must keep it, as
// Extension::stop does in status_.
int ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
  int status = -1;
  const bool exited =
      waitUntil([&] { return reaped_ || ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
  if (exited) reaped_ = true;
  return exited ? status : -1;
}

// popen uses sh, so the command is quoted whole and passed to bash. The result is pclose's wait
// status: exit code 1 gives 256, and 0 means success. Stderr is not captured.
int runShell(const std::string& command, std::string* output) {
  FILE* pipe = ::popen(("bash -c " + shellQuote(command)).c_str(), "r");
  if (!pipe) return -1;
  std::array<char, 4096> chunk;
  // The pipe is drained even when the caller wants no output; otherwise a talkative command would
  // block once it is full.
  std::string text;
  while (size_t read = std::fread(chunk.data(), 1, chunk.size(), pipe)) text.append(chunk.data(), read);
  const int status = ::pclose(pipe);
  if (output) *output = std::move(text);
  return status;
}

// Read from the environment once. Text that is no number, or a value below 2, gives 1, so waits
// are never shortened.
int timeScale() {
  static const int scale = [] {
    const char* text = std::getenv("VELT_TEST_TIME_SCALE");
    const int value = text ? std::atoi(text) : 1;
    return value > 1 ? value : 1;
  }();
  return scale;
}

// The condition is tested before the deadline, so even a zero timeout tests it once. A slow
// condition can overrun the limit. With a scale of 3, 10 s become 30 s.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout * timeScale();
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

size_t countOccurrences(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// `function` is pasted in as shell text and runs only if the environment was set up. Those
// settings end with the shell and do not touch the test process.
int daemonsCall(const std::string& function) {
  // The daemons' own runtime and config dirs: the test process has private ones of its own.
  return runShell(". " VELT_SOURCE_DIR
                  "/scripts/lib/daemons.sh && velt_daemons_env \"$VELT_DAEMONS_DIR\" && " +
                  function);
}

void requirePrivatePipeWire() {
  const char* ci = std::getenv("CI");
  const bool underCi = ci && std::string(ci) == "true";
  std::string why;
  if (!std::getenv("VELT_DAEMONS_DIR"))
    why =
        "VELT_DAEMONS_DIR is not set: run the tests through scripts/test, which starts private "
        "daemons";
  else if (runShell("timeout 5 pw-cli info 0 >/dev/null 2>&1") != 0)
    why = "the private PipeWire does not answer";
  if (why.empty()) return;
  // FAIL and GTEST_SKIP return from this function only, so a caller must check IsSkipped() and
  // HasFatalFailure() before going on.
  if (underCi) FAIL() << why;
  GTEST_SKIP() << why;
}

// env replaces itself with the extension, so pid() and SIGTERM concern the extension itself.
// logPath_ is declared before process_, which needs it already built.
Extension::Extension(const std::filesystem::path& workDir)
    : logPath_(workDir / "extension.log"),
      process_({"env", "XDG_DATA_HOME=" + (workDir / "data").string(), "HOME=" + workDir.string(),
                VELT_EXTENSION_PATH},
               workDir / "extension.out", logPath_) {}

Extension::~Extension() { stop(); }

// Counts from the start of the log, so waiting for a new occurrence takes the earlier count plus
// one.
bool Extension::waitForLog(const std::string& text, size_t count, std::chrono::milliseconds timeout) const {
  return waitUntil([&] { return countOccurrences(log(), text) >= count; }, timeout);
}

// Only the first call tells how the process ended; later ones return true without waiting. A
// process that outlasts the wait is killed when process_ is destroyed.
bool Extension::stop() {
  if (stopped_) return true;
  stopped_ = true;
  process_.signal(SIGTERM);
  status_ = process_.waitForExit(10s);
  return status_ != -1 && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
}

std::string Extension::ending() const {
  if (status_ == -1) return "still running";
  if (WIFSIGNALED(status_)) return std::string("killed by ") + strsignal(WTERMSIG(status_));
  return "exit status " + std::to_string(WEXITSTATUS(status_));
}

// The closing quote in the pattern keeps longer names from matching. A pw-cli that fails or times
// out counts as not listed.
bool nodeListed() {
  std::string nodes;
  runShell("timeout 5 pw-cli ls Node", &nodes);
  return nodes.find("node.name = \"velt-camera\"") != std::string::npos;
}

bool waitForNode(std::chrono::milliseconds timeout) { return waitUntil(nodeListed, timeout); }

// Needs a running test, whose suite and name form the path. Emptying it at the start leaves the
// logs readable after a failure.
std::filesystem::path freshTestDir() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  auto dir = std::filesystem::path(VELT_TEST_TMP_DIR) / test->test_suite_name() / test->name();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace velt::integration

namespace velt::integration {

void ExtensionTest::SetUp() {
  requirePrivatePipeWire();
  if (IsSkipped() || HasFatalFailure()) return;
  dir_ = freshTestDir();
}

void ExtensionTest::TearDown() {
  if (!extension_) return;
  EXPECT_TRUE(extension_->stop()) << "the extension did not end cleanly (" << extension_->ending()
                                  << "); its log:\n"
                                  << extension_->log();
}

// On a second call the new process starts before the old object is destroyed, so the old one must
// be stopped first.
void ExtensionTest::launchExtension() {
  std::filesystem::create_directories(dir_ / "data");
  extension_ = std::make_unique<Extension>(dir_);
}

void ExtensionTest::startExtension() {
  launchExtension();
  ASSERT_TRUE(waitForNode()) << "the camera node never appeared; the extension's log:\n" << extension_->log();
}

std::string frameConsumerCommand(const std::filesystem::path& frameDir, int frames) {
  std::filesystem::create_directories(frameDir);
  return "timeout 30 gst-launch-1.0 -q pipewiresrc target-object=velt-camera num-buffers=" +
         std::to_string(frames) +
         " ! video/x-raw,format=NV12,width=1280,height=720 ! multifilesink location=" +
         (frameDir / "f-%06d.nv12").string();
}

std::vector<std::filesystem::path> framesIn(const std::filesystem::path& frameDir) {
  std::vector<std::filesystem::path> frames;
  for (const auto& entry : std::filesystem::directory_iterator(frameDir))
    if (entry.path().extension() == ".nv12") frames.push_back(entry.path());
  // Directory order is unspecified; the zero-padded numbers make name order frame order, with
  // f-000009 before f-000010.
  std::sort(frames.begin(), frames.end());
  return frames;
}

std::unique_ptr<ChildProcess> startLongConsumer(const std::filesystem::path& frameDir,
                                                const std::string& timeout,
                                                const std::string& timeoutSignal) {
  // Must come before the launch, as the consumer's own output files go here too.
  std::filesystem::create_directories(frameDir);
  // -e: SIGINT ends the pipeline with EOS, as a closing application would.
  return std::make_unique<ChildProcess>(
      std::vector<std::string>{"timeout", "-s", timeoutSignal, timeout, "gst-launch-1.0", "-e", "-q",
                               "pipewiresrc", "target-object=velt-camera", "!",
                               "video/x-raw,format=NV12,width=1280,height=720", "!", "multifilesink",
                               "max-files=2", "location=" + (frameDir / "f-%06d.nv12").string()},
      frameDir / "consumer.out", frameDir / "consumer.err");
}

// The index keeps rising while old files are deleted, so it shows progress where a file count
// would stay at two.
long newestFrameIndex(const std::filesystem::path& frameDir) {
  long newest = -1;
  for (const auto& frame : framesIn(frameDir)) {
    const std::string stem = frame.stem().string();  // f-000123
    newest = std::max(newest, std::stol(stem.substr(2)));
  }
  return newest;
}

// The description also names the output files, so cameras sharing a directory need different ones.
// The colour is padded to eight digits: 0xff00 becomes 0x0000ff00.
std::unique_ptr<ChildProcess> startCameraNode(const std::filesystem::path& dir,
                                              const std::string& description, uint32_t argb,
                                              const std::vector<std::string>& extraProperties) {
  char colour[16];
  std::snprintf(colour, sizeof colour, "0x%08x", argb);
  std::vector<std::string> command = {"timeout",   "-s",  "KILL", "120", VELT_TEST_CAMERA_PATH,
                                      description, colour};
  command.insert(command.end(), extraProperties.begin(), extraProperties.end());
  return std::make_unique<ChildProcess>(command, dir / (description + ".out"), dir / (description + ".err"));
}

}  // namespace velt::integration
