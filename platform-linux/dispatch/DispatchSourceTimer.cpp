// Timer sources: absolute deadlines on the runtime's clock, handlers posted to the timer's queue.
#include <cmath>

#include "platform-linux/dispatch/Runtime.h"
#include "platform-linux/foundation/Mutex.h"
#include "platform/Dispatch.h"

namespace velt::platform {

// Shared by the timer, the runtime's deadline list (weakly) and handler work on the queue.
class TimerState final : public Deadline, public std::enable_shared_from_this<TimerState> {
 public:
  explicit TimerState(std::shared_ptr<DispatchQueue> queue) : queue_(std::move(queue)) {}

  // Sets the grid fire() computes from and restarts its count. A repeat of 0.5 s becomes 500000000
  // ns; zero or less means a single firing.
  void schedule(uint64_t start, double repeating) {
    MutexLocker guard(lock_);
    start_ = start;
    interval_ = repeating > 0 ? uint64_t(std::llround(repeating * 1e9)) : 0;
    firings_ = 0;
  }

  void setHandler(std::function<void()> handler) {
    MutexLocker guard(lock_);
    // A fresh shared object each time, so a handler that is running keeps its own function alive
    // while it is replaced.
    handler_ = std::make_shared<std::function<void()>>(std::move(handler));
  }

  void resume() {
    uint64_t first;
    {
      MutexLocker guard(lock_);
      // Arms once at most: a second deadline entry for the same timer would double its ticks.
      if (resumed_ || cancelled_) return;
      resumed_ = true;
      first = start_;
    }
    // The weak reference lets the timer go while its deadline is still pending.
    queue_->executor().arm(first, weak_from_this());
  }

  // Removes nothing from the executor: fire() and runHandler() see the flag and do nothing more. A
  // handler already running is not waited for.
  void cancel() {
    MutexLocker guard(lock_);
    cancelled_ = true;
  }

  uint64_t fire(uint64_t now) override {
    MutexLocker guard(lock_);
    if (cancelled_) return 0;
    // At most one handler run waits on the queue; ticks that come meanwhile add none.
    if (!handlerQueued_ && handler_) {
      handlerQueued_ = true;
      queue_->async([weak = weak_from_this()] {
        if (auto state = weak.lock()) state->runHandler();
      });
    }
    if (interval_ == 0) return 0;
    // Deadlines stay on start + n·interval; firings missed while late are merged, not replayed.
    uint64_t behind = now > start_ ? (now - start_) / interval_ : 0;
    // With start 1000, interval 100 and no firings yet, a call at 1350 gives behind = 3 and
    // firings_ = 4, so the next deadline is 1400. The max keeps the count moving forward.
    firings_ = std::max(firings_ + 1, behind + 1);
    return start_ + firings_ * interval_;
  }

 private:
  void runHandler() {
    std::shared_ptr<std::function<void()>> handler;
    {
      MutexLocker guard(lock_);
      // Cleared before the handler runs, so a tick during a long run can queue the next one. The
      // call itself is made outside the lock, which lets the handler cancel or reschedule its own
      // timer.
      handlerQueued_ = false;
      if (cancelled_) return;
      handler = handler_;
    }
    (*handler)();
  }

  const std::shared_ptr<DispatchQueue> queue_;
  Mutex lock_;
  uint64_t start_ VELT_GUARDED_BY(lock_) = 0;
  uint64_t interval_ VELT_GUARDED_BY(lock_) = 0;
  uint64_t firings_ VELT_GUARDED_BY(lock_) = 0;
  std::shared_ptr<std::function<void()>> handler_ VELT_GUARDED_BY(lock_);
  bool resumed_ VELT_GUARDED_BY(lock_) = false;
  bool cancelled_ VELT_GUARDED_BY(lock_) = false;
  bool handlerQueued_ VELT_GUARDED_BY(lock_) = false;
};

}  // namespace velt::platform

using velt::platform::TimerState;

DispatchSourceTimer::DispatchSourceTimer(Flags, std::shared_ptr<DispatchQueue> queue)
    : state_(std::make_shared<TimerState>(std::move(queue))) {}

DispatchSourceTimer::~DispatchSourceTimer() { state_->cancel(); }

void DispatchSourceTimer::schedule(DispatchTime deadline, double repeating, DispatchTimeInterval) {
  state_->schedule(deadline.uptimeNanoseconds, repeating);
}

void DispatchSourceTimer::setEventHandler(std::function<void()> handler) {
  state_->setHandler(std::move(handler));
}

void DispatchSourceTimer::resume() { state_->resume(); }

void DispatchSourceTimer::cancel() { state_->cancel(); }

std::shared_ptr<DispatchSourceTimer> DispatchSource::makeTimerSource(DispatchSourceTimer::Flags flags,
                                                                     std::shared_ptr<DispatchQueue> queue) {
  return std::make_shared<DispatchSourceTimer>(flags, std::move(queue));
}
