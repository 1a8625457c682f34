// The main of every test binary: a private home before anything runs, after each test's start
// and end a check that the shared container the platform resolves lies inside it, and at the end
// the platform's threads ended as the extension ends them at exit.
#include <gtest/gtest.h>

#include "PrivateHome.h"
#include "platform-linux/foundation/ProcessExit.h"
#include "platform/Foundation.h"

namespace {

class ContainerInsidePrivateHome : public ::testing::EmptyTestEventListener {
 public:
  explicit ContainerInsidePrivateHome(const velt::testing::PrivateHome& home) : home_(home) {}

  void OnTestStart(const ::testing::TestInfo&) override { check("before"); }
  void OnTestEnd(const ::testing::TestInfo&) override { check("after"); }

 private:
  void check(const char* when) const {
    const auto container =
        NSFileManager::defaultManager().containerPathForApplicationGroupIdentifier(VELT_APP_GROUP_IDENTIFIER);
    if (container && !home_.contains(container->path()))
      ADD_FAILURE() << when << " the test the shared container resolves to " << container->path()
                    << ", outside the private home " << home_.root();
  }

  const velt::testing::PrivateHome& home_;
};

}  // namespace

int main(int argc, char** argv) {
  const velt::testing::PrivateHome home;
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new ContainerInsidePrivateHome(home));
  const int result = RUN_ALL_TESTS();
  // Before the statics go: a loop thread still running would use what their destructors free.
  velt::platform::endPlatformThreads();
  return result;
}
