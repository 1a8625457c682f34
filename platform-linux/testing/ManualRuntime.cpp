// The manual runtime for tests.
#include "platform-linux/testing/ManualRuntime.h"

namespace velt::platform::testing {

// Holds no work itself: it tags each item with its own address and puts it in the runtime's single
// queue, so work of different executors runs interleaved in posting order. The runtime must
// outlive it.
class ManualRuntime::Executor final : public SerialExecutor {
 public:
  explicit Executor(ManualRuntime& runtime) : runtime_(runtime) {}
  ~Executor() override { shutdown(); }
  void post(DispatchWork work) override {
    if (!shutDown_) runtime_.post(this, std::move(work));
  }
  // Work runs when the test runs the queues.
  bool runHereIfIdle(DispatchWork&) override { return false; }
  // Fired when the test moves time past the deadline, whichever queue it belongs to.
  void arm(uint64_t deadline, std::weak_ptr<Deadline> target) override {
    runtime_.arm(deadline, std::move(target));
  }
  void shutdown() override {
    // Set before the drop, because destroying the dropped work may post here again; that post is
    // then refused instead of staying queued under a dead executor's address.
    shutDown_ = true;
    runtime_.drop(this);
  }

 private:
  ManualRuntime& runtime_;
  bool shutDown_ = false;
};

ManualRuntime::ManualRuntime(uint64_t startNanoseconds) : now_(startNanoseconds) {}

uint64_t ManualRuntime::nowNanoseconds() {
  MutexLocker guard(lock_);
  return now_;
}

std::unique_ptr<SerialExecutor> ManualRuntime::makeSerialExecutor(const std::string&, DispatchQoS) {
  return std::make_unique<Executor>(*this);
}

void ManualRuntime::arm(uint64_t deadline, std::weak_ptr<Deadline> target) {
  MutexLocker guard(lock_);
  // Equal deadlines keep their arming order in the multimap, so they fire in that order.
  deadlines_.emplace(deadline, std::move(target));
}

void ManualRuntime::post(const Executor* executor, DispatchWork work) {
  MutexLocker guard(lock_);
  work_.push_back({executor, std::move(work)});
}

void ManualRuntime::drop(const Executor* executor) {
  std::deque<Work> dropped;  // destroyed after the lock: their captures may post or drop again
  MutexLocker guard(lock_);
  for (auto it = work_.begin(); it != work_.end();) {
    if (it->executor == executor) {
      dropped.push_back(std::move(*it));
      it = work_.erase(it);
    } else {
      ++it;
    }
  }
}

void ManualRuntime::runUntilIdle() {
  for (;;) {
    DispatchWork next;
    {
      MutexLocker guard(lock_);
      if (work_.empty()) return;
      next = std::move(work_.front().run);
      work_.pop_front();
    }
    // Runs with the lock released, so the work can post more, which this same loop then runs. Work
    // that keeps reposting itself would keep the loop from ending.
    next();
  }
}

void ManualRuntime::advanceBy(uint64_t nanoseconds) { advance(nanoseconds, true); }

void ManualRuntime::advanceLeavingWorkQueued(uint64_t nanoseconds) { advance(nanoseconds, false); }

void ManualRuntime::advance(uint64_t nanoseconds, bool runWork) {
  uint64_t target;
  {
    MutexLocker guard(lock_);
    // Fixed before any work runs, so time that work jumps counts towards the advance: from 1000,
    // advancing 100 with a jump of 30 inside ends at 1100, not 1130. A jump of 200 ends at 1200.
    target = now_ + nanoseconds;
  }
  if (runWork) runUntilIdle();
  for (;;) {
    std::weak_ptr<Deadline> due;
    uint64_t at;
    {
      MutexLocker guard(lock_);
      if (deadlines_.empty() || deadlines_.begin()->first > target) break;
      at = deadlines_.begin()->first;
      due = std::move(deadlines_.begin()->second);
      deadlines_.erase(deadlines_.begin());
      // A deadline already past doesn't turn the clock back: one at 900 fires with the time still
      // 1000.
      now_ = std::max(now_, at);
    }
    if (auto deadline = due.lock()) {
      // A nonzero result is the next deadline; if it is within the target, it fires again during
      // this advance. An expired target is simply dropped.
      if (uint64_t again = deadline->fire(nowNanoseconds())) arm(again, due);
    }
    if (runWork) runUntilIdle();
  }
  MutexLocker guard(lock_);
  now_ = std::max(now_, target);
}

void ManualRuntime::jumpBy(uint64_t nanoseconds) {
  MutexLocker guard(lock_);
  // Deadlines passed over stay armed and fire at the next advance, even one of zero.
  now_ += nanoseconds;
}

}  // namespace velt::platform::testing
