// Log message formatting and levels.
#include <gtest/gtest.h>

#include "platform-linux/testing/CapturingLogSink.h"

namespace {

using velt::platform::formatLogMessage;

// Arguments are consumed left to right, whatever the placeholder's kind. "%%" yields a percent
// sign and consumes none. 2147483648 is one more than a 32-bit int can hold, so %d has to print
// the full 64-bit value. A placeholder with no argument left prints "<missing>".
TEST(OSLogTest, SubstitutesPlaceholdersInOrder) {
  struct Case {
    std::string expected;
    std::string actual;
  } cases[] = {
      {"Velt Camera: pixel buffer allocation failed (-6689); dropping frames",
       formatLogMessage("Velt Camera: %{public}@ failed (%d); dropping frames",
                        {"pixel buffer allocation", -6689})},
      {"no placeholders", formatLogMessage("no placeholders", {})},
      {"100% and 2147483648", formatLogMessage("100%% and %d", {int64_t(2147483648)})},
      {"missing <missing>", formatLogMessage("missing %d", {})},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(OSLogTest, EachLevelReachesTheInstalledSink) {
  velt::platform::testing::CapturingLogSink sink;
  // The sink lives on this test's stack, so it has to be uninstalled before the function returns.
  velt::platform::installLogSink(&sink);
  os_log_fault(OS_LOG_DEFAULT, "a %d", 1);
  os_log_error(OS_LOG_DEFAULT, "b");
  os_log(OS_LOG_DEFAULT, "c %{public}@", std::string("text"));
  os_log_info(OS_LOG_DEFAULT, "d");
  velt::platform::installLogSink(nullptr);
  using M = velt::platform::testing::LoggedMessage;
  // Comparing the whole list checks text, level and order together, and that nothing else was
  // logged.
  EXPECT_EQ(sink.messages(), (std::vector<M>{{OS_LOG_TYPE_FAULT, "a 1"},
                                             {OS_LOG_TYPE_ERROR, "b"},
                                             {OS_LOG_TYPE_DEFAULT, "c text"},
                                             {OS_LOG_TYPE_INFO, "d"}}));
}

}  // namespace
