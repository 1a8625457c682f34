// The end of the process: every thread of the platform is joined before main frees the object
// graph, and each service outlives the threads that use it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "VeltCameraExtensionProvider.h"
#include "platform-linux/capture/PipeWireCameraCapture.h"
#include "platform-linux/capture/PipeWireCaptureLoop.h"
#include "platform-linux/dispatch/Runtime.h"
#include "platform-linux/foundation/ProcessExit.h"
#include "platform-linux/foundation/WallClock.h"
#include "platform-linux/logging/LogSink.h"
#include "platform-linux/notify/NotifyCenter.h"

namespace {

using namespace velt::platform;

// The child ends at the first broken expectation, saying which.
void expect(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::fflush(stderr);
  std::_Exit(1);
}

std::set<std::string> threadsOfThisProcess() {
  std::set<std::string> threads;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    threads.insert(task.path().filename().string());
  return threads;
}

// A private runtime, data and bus directory, so nothing reaches the user's PipeWire, bus or files.
std::filesystem::path isolate() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velt-exit-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(pattern.data());
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  ::setenv("PIPEWIRE_RUNTIME_DIR", dir.c_str(), 1);
  ::unsetenv("PIPEWIRE_REMOTE");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "bus").string()).c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  ::setenv("HOME", dir.c_str(), 1);
  return dir;
}

// What the later steps of the exit keep alive for a queue's last item.
void useTheLaterServices() {
  static const int observer = 0;
  notifyCenter().addObserver(
      &observer, [](CFNotificationCenterRef, void*, std::string_view, const void*, CFDictionaryRef) {},
      "com.veltmedia.velt.exitTest");
  notifyCenter().removeObserver(&observer, "com.veltmedia.velt.exitTest");
  pw::StreamLoopLock lock(pw::CaptureLoop::shared()->loopLock());
  standardLogSink().write(OS_LOG_TYPE_DEBUG, "still here");
  wallClock().secondsSince1970();
}

// True when the queue refused the work: its closure, and what it holds, went at once.
bool refuses(DispatchQueue& queue) {
  auto held = std::make_shared<int>();
  std::weak_ptr<int> watch = held;
  queue.async([held] {});
  held.reset();
  return watch.expired();
}

// The extension as main runs it, plus a busy queue, a timer, the bus thread and a capture; the run
// loop's ending; then the checks and the graph's release.
void endWhileEverythingRuns() {
  const std::filesystem::path dir = isolate();
  // ThreadSanitizer's runtime starts a thread of its own with the first thread a process makes.
  std::thread([] {}).join();
  const std::set<std::string> before = threadsOfThisProcess();

  auto providerSource = NSObject::alloc<VeltCameraExtensionProviderSource>(nullptr);
  CMIOExtensionProvider::startServiceWithProvider(providerSource->provider);

  auto busy = std::make_shared<DispatchQueue>("com.veltmedia.exitTest.busy", DispatchQoS::utility);
  std::atomic<bool> running{false}, finished{false}, later{false};
  // Runs until its queue refuses new work, which shows the exit has begun and waits for it.
  busy->async([&, busy] {
    running = true;
    while (!refuses(*busy)) std::this_thread::yield();
    useTheLaterServices();
    finished = true;
  });
  auto waiting = std::make_shared<int>();
  std::weak_ptr<int> waitingWork = waiting;
  busy->async([&later, waiting] { later = true; });
  waiting.reset();

  auto ticks = std::make_shared<DispatchQueue>("com.veltmedia.exitTest.ticks", DispatchQoS::utility);
  auto timer = DispatchSource::makeTimerSource(DispatchSourceTimer::Flags::strict, ticks);
  std::atomic<int> fired{0};
  timer->schedule(DispatchTime::now(), 0.001, DispatchTimeInterval::seconds(0));
  timer->setEventHandler([&fired] { ++fired; });
  timer->resume();

  static const int observer = 0;
  notifyCenter().addObserver(
      &observer, [](CFNotificationCenterRef, void*, std::string_view, const void*, CFDictionaryRef) {},
      "com.veltmedia.velt.cameraOverlay.didChange");
  auto capture = std::make_unique<pw::PipeWireCameraCapture>(*pw::CaptureLoop::shared(), "1", "Test");
  capture->start({ticks, [](CVPixelBufferRef, uint64_t) {}, AVCaptureSessionPreset1280x720});

  while (!running || fired == 0) std::this_thread::yield();
  endPlatformThreads();

  expect(threadsOfThisProcess() == before, "a thread outlived the exit");
  expect(finished, "the running item did not finish");
  expect(!later && waitingWork.expired(), "waiting work ran, or was kept");
  expect(refuses(*ticks), "a queue took work after the exit");
  DispatchQueue made("com.veltmedia.exitTest.after", DispatchQoS::utility);
  expect(refuses(made), "a queue made after the exit took work");

  // The graph goes on the only thread left, then the services with the statics.
  capture.reset();
  timer.reset();
  ticks.reset();
  busy.reset();
  notifyCenter().removeObserver(&observer, "");
  providerSource.reset();
  std::filesystem::remove_all(dir);
  std::exit(0);
}

TEST(ProcessExitDeathTest, EveryThreadIsJoinedBeforeTheGraphIsFreed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(endWhileEverythingRuns(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
