// Queues and timers on the system runtime (real threads, real clock) and on the manual one.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform-linux/dispatch/Runtime.h"
#include "platform-linux/foundation/Mutex.h"
#include "platform-linux/testing/ManualRuntime.h"
#include "platform/Dispatch.h"
#include "support/AllocationCount.h"

namespace {

// Waits, without a time limit of its own, until a condition holds; ctest's timeout bounds it.
class Latch {
 public:
  void countDown() {
    velt::platform::MutexLocker guard(lock_);
    ++count_;
    changed_.notify_all();
  }
  void waitFor(int count) {
    velt::platform::MutexLocker guard(lock_);
    changed_.wait(guard, [&]() VELT_REQUIRES(lock_) { return count_ >= count; });
  }

 private:
  velt::platform::Mutex lock_;
  velt::platform::ConditionVariable changed_;
  int count_ VELT_GUARDED_BY(lock_) = 0;
};

TEST(SystemDispatchTest, ASerialQueueRunsItsWorkInOrderOneAtATime) {
  auto queue = std::make_shared<DispatchQueue>("test.serial", DispatchQoS::userInteractive);
  std::vector<int> order;  // touched only by the queue's work
  std::atomic<int> running{0};
  bool overlapped = false;
  Latch done;
  for (int i = 0; i < 200; ++i) {
    queue->async([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      running.fetch_sub(1);
      if (i == 199) done.countDown();
    });
  }
  done.waitFor(1);
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[size_t(i)], i);
}

TEST(SystemDispatchTest, ATimerFiresRepeatedlyAndNeverAfterCancel) {
  auto queue = std::make_shared<DispatchQueue>("test.timer", DispatchQoS::userInteractive);
  auto timer = DispatchSource::makeTimerSource(DispatchSourceTimer::Flags::strict, queue);
  std::atomic<int> ticks{0};
  std::atomic<bool> cancelled{false};
  std::atomic<bool> tickedAfterCancel{false};
  Latch fired;
  timer->schedule(DispatchTime::now(), 0.002, DispatchTimeInterval::seconds(0));
  timer->setEventHandler([&] {
    if (cancelled) tickedAfterCancel = true;
    ++ticks;
    fired.countDown();
  });
  timer->resume();
  fired.waitFor(5);

  // Cancel from another thread, as the framework's callback thread does; then let the queue drain:
  // a firing queued before the cancel must not run after it. That no firing comes later at all is
  // shown on the manual clock below.
  queue->async([] {});
  timer->cancel();
  cancelled = true;
  Latch drained;
  queue->async([&] { drained.countDown(); });
  drained.waitFor(1);
  EXPECT_FALSE(tickedAfterCancel);
}

// The queue's own thread waits for its timers: work that never lets the queue go idle must not
// starve them.
TEST(SystemDispatchTest, ATimerFiresOnAQueueThatIsNeverIdle) {
  auto queue = std::make_shared<DispatchQueue>("test.busy", DispatchQoS::userInteractive);
  std::atomic<bool> stop{false};
  std::function<void()> busy = [&] {
    if (!stop) queue->async(busy);
  };
  queue->async(busy);
  auto timer = DispatchSource::makeTimerSource(DispatchSourceTimer::Flags::strict, queue);
  Latch fired;
  timer->schedule(DispatchTime::now(), 0.002, DispatchTimeInterval::seconds(0));
  timer->setEventHandler([&] { fired.countDown(); });
  timer->resume();
  fired.waitFor(5);
  timer->cancel();
  stop = true;
  Latch drained;
  queue->async([&] { drained.countDown(); });
  drained.waitFor(1);
}

TEST(SystemDispatchTest, TheLastReferenceToAQueueMayGoInsideItsOwnWork) {
  auto queue = std::make_shared<DispatchQueue>("test.self", DispatchQoS::userInteractive);
  Latch go, done;
  queue->async([&] { go.waitFor(1); });
  queue->async([held = queue, &done]() mutable {
    held.reset();
    done.countDown();
  });
  queue.reset();  // the queued work holds the last reference
  go.countDown();
  done.waitFor(1);
}

// Work that finds its queue idle runs on the caller's thread, still as one of the queue's items:
// never beside another item, whichever thread runs either, and the queue may go inside it.
TEST(SystemDispatchTest, WorkRunsHereOnlyWhenItsQueueIsIdle) {
  auto queue = std::make_shared<DispatchQueue>("test.here", DispatchQoS::userInteractive);
  std::atomic<int> running{0};
  bool overlapped = false;
  auto item = [&](Latch* hold) {
    return [&, hold] {
      if (running.fetch_add(1) != 0) overlapped = true;
      if (hold) hold->waitFor(1);
      running.fetch_sub(1);
    };
  };

  std::thread::id ranOn;
  DispatchWork here([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_TRUE(queue->executor().runHereIfIdle(here));
  EXPECT_EQ(ranOn, std::this_thread::get_id());

  // While the queue's thread runs an item, the work stays with the caller.
  Latch release, queued;
  queue->async(item(&release));
  bool ran = false;
  DispatchWork refused([&] { ran = true; });
  while (running == 0) std::this_thread::yield();
  EXPECT_FALSE(queue->executor().runHereIfIdle(refused));
  release.countDown();
  queue->async([&] { queued.countDown(); });
  queued.waitFor(1);
  refused();
  EXPECT_TRUE(ran);

  // The queue's thread may still be finishing its last item: idle only once it has.
  const auto runHereOnceIdle = [](DispatchQueue& on, DispatchWork& work) {
    while (!on.executor().runHereIfIdle(work)) std::this_thread::yield();
  };

  // While an item runs here, what is posted waits for it.
  Latch holdHere, posted;
  std::thread caller([&] {
    DispatchWork work(item(&holdHere));
    runHereOnceIdle(*queue, work);
  });
  while (running == 0) std::this_thread::yield();
  queue->async(item(nullptr));
  queue->async([&] { posted.countDown(); });
  holdHere.countDown();
  caller.join();
  posted.waitFor(1);
  EXPECT_FALSE(overlapped);

  // The queue's last reference may go in an item run here.
  std::thread last([&, held = std::move(queue)]() mutable {
    DispatchQueue& itself = *held;
    DispatchWork work([held = std::move(held)]() mutable { held.reset(); });
    runHereOnceIdle(itself, work);
  });
  last.join();
}

// Once a queue has held as much work as it waits with, neither posting work that holds references
// (as the camera's closures do) nor a timer's firing allocates: a streaming frame costs none.
TEST(SystemDispatchTest, PostingAndTimerFiringsAllocateNothingOnceWarm) {
  auto queue = std::make_shared<DispatchQueue>("test.allocations", DispatchQoS::userInteractive);
  const auto held = std::make_shared<int>(0);
  Latch ran;
  int posted = 0;
  const auto postAndWait = [&] {
    queue->async([held, weak = std::weak_ptr<int>(held), &ran] { ran.countDown(); });
    ran.waitFor(++posted);
  };
  for (int i = 0; i < 3; ++i) postAndWait();
  {
    velt::testing::AllocationCount count;
    for (int i = 0; i < 10; ++i) postAndWait();
    EXPECT_EQ(count.allocations(), 0u) << "posting";
  }

  // Counted on the queue's thread from one handler to a later one: the firings in between post the
  // handler each time.
  auto timer = DispatchSource::makeTimerSource(DispatchSourceTimer::Flags::strict, queue);
  std::optional<velt::testing::AllocationCount> count;
  size_t firingAllocations = 0;
  int ticks = 0;  // the queue's alone
  Latch measured;
  timer->schedule(DispatchTime::now(), 0.002, DispatchTimeInterval::seconds(0));
  timer->setEventHandler([&] {
    if (++ticks == 3) count.emplace();
    if (ticks != 8) return;
    firingAllocations = count->allocations();
    count.reset();
    measured.countDown();
  });
  timer->resume();
  measured.waitFor(1);
  timer->cancel();
  EXPECT_EQ(firingAllocations, 0u) << "timer firings";
}

class ManualDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override { velt::platform::installRuntime(&runtime); }
  void TearDown() override { velt::platform::installRuntime(nullptr); }
  velt::platform::testing::ManualRuntime runtime;
};

TEST_F(ManualDispatchTest, DeadlinesStayOnTheGridWhenHandlersRunLate) {
  auto queue = std::make_shared<DispatchQueue>("test.grid", DispatchQoS::userInteractive);
  auto timer = DispatchSource::makeTimerSource(DispatchSourceTimer::Flags::strict, queue);
  const uint64_t start = runtime.nowNanoseconds();
  std::vector<uint64_t> firedAt;
  timer->schedule(DispatchTime::now(), 0.010, DispatchTimeInterval::seconds(0));
  timer->setEventHandler([&] {
    firedAt.push_back(runtime.nowNanoseconds() - start);
    runtime.jumpBy(3'000'000);  // a slow handler
  });
  timer->resume();
  runtime.advanceBy(35'000'000);
  EXPECT_EQ(firedAt, (std::vector<uint64_t>{0, 10'000'000, 20'000'000, 30'000'000}));
}

TEST_F(ManualDispatchTest, NoHandlerBeginsAfterCancelNotEvenAFiringAlreadyQueued) {
  auto queue = std::make_shared<DispatchQueue>("test.cancel", DispatchQoS::userInteractive);
  auto timer = DispatchSource::makeTimerSource(DispatchSourceTimer::Flags::strict, queue);
  int ticks = 0;
  timer->schedule(DispatchTime::now(), 0.010, DispatchTimeInterval::seconds(0));
  timer->setEventHandler([&] { ++ticks; });
  timer->resume();
  runtime.advanceBy(25'000'000);
  ASSERT_EQ(ticks, 3);

  runtime.advanceLeavingWorkQueued(10'000'000);  // the fourth firing waits on the queue
  timer->cancel();
  runtime.runUntilIdle();
  runtime.advanceBy(1'000'000'000);
  EXPECT_EQ(ticks, 3);
}

TEST_F(ManualDispatchTest, FiringsWhileTheHandlerWaitsAreMergedAndAReleasedTimerStops) {
  auto queue = std::make_shared<DispatchQueue>("test.merge", DispatchQoS::userInteractive);
  auto timer = DispatchSource::makeTimerSource(DispatchSourceTimer::Flags::strict, queue);
  int ticks = 0;
  timer->schedule(DispatchTime::now(), 0.010, DispatchTimeInterval::seconds(0));
  timer->setEventHandler([&] { ++ticks; });
  timer->resume();
  runtime.advanceLeavingWorkQueued(50'000'000);
  runtime.runUntilIdle();
  EXPECT_EQ(ticks, 1);

  timer.reset();
  runtime.advanceBy(50'000'000);
  EXPECT_EQ(ticks, 1);
}

}  // namespace

// Small closures are kept inline and large ones on the heap; either way work runs once, in order, and
// its captures go when it has run or when its queue drops it.
TEST_F(ManualDispatchTest, WorkOfAnySizeRunsOnceAndLetsGoOfItsCaptures) {
  const auto held = std::make_shared<int>(0);
  std::vector<std::string> ran;
  {
    auto queue = std::make_shared<DispatchQueue>("test.work", DispatchQoS::userInteractive);
    std::array<char, 256> large{};
    queue->async([held, &ran] { ran.push_back("small"); });
    queue->async([held, large, &ran] { ran.push_back("large " + std::to_string(large.size())); });
    EXPECT_EQ(held.use_count(), 3);
    runtime.runUntilIdle();
    EXPECT_EQ(ran, (std::vector<std::string>{"small", "large 256"}));
    EXPECT_EQ(held.use_count(), 1);

    queue->async([held, &ran] { ran.push_back("dropped"); });
    queue->async([held, large, &ran] { ran.push_back("dropped " + std::to_string(large.size())); });
    EXPECT_EQ(held.use_count(), 3);
  }
  runtime.runUntilIdle();
  EXPECT_EQ(ran.size(), 2u);
  EXPECT_EQ(held.use_count(), 1);
}
