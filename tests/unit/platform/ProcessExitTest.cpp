// The process-wide services stay usable while the process exits: queue threads are not joined
// at exit, and a camera or caption may still be letting go on one of them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform-linux/dispatch/Runtime.h"
#include "platform-linux/foundation/WallClock.h"
#include "platform-linux/logging/LogSink.h"
#include "platform-linux/notify/NotifyCenter.h"

namespace {

using namespace velt::platform;

std::atomic<bool> looping{false};

void useEveryService() {
  runtime().nowNanoseconds();
  wallClock().secondsSince1970();
  standardLogSink().write(OS_LOG_TYPE_DEBUG, "still here");
  static const int observer = 0;
  notifyCenter().addObserver(&observer, [](CFNotificationCenterRef, void*, std::string_view,
                                           const void*, CFDictionaryRef) {},
                             "com.veltmedia.velt.exitTest");
  notifyCenter().removeObserver(&observer, "com.veltmedia.velt.exitTest");
}

// A thread keeps using them through the whole exit; a destroyed one aborts the child (a pure
// virtual call, or a sanitizer's report).
TEST(ProcessExitDeathTest, ServicesOutliveTheExitHandlers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::freopen("/dev/null", "w", stderr);
        useEveryService();
        std::thread([] {
          for (;;) {
            useEveryService();
            looping = true;
          }
        }).detach();
        while (!looping) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
