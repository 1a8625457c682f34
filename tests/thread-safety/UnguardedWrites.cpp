// Compiled, never run: clang's lock analysis must reject the three writes made without the lock
// that guards the field, and accept the others. The test passes when exactly those three are
// reported.
#include "platform-linux/cmio/OutputStream.h"
#include "platform-linux/foundation/Mutex.h"
#include "platform/Foundation.h"

class Counters {
 public:
  void countAfterUnlocking() {
    velt::platform::MutexLocker guard(lock_);
    guard.unlock();
    ++count_;
  }
  void stampWithoutLocking() { stamp_ = 1; }

  void countWhenAsked() {
    velt::platform::MutexLocker guard(lock_);
    asked_.wait(guard, [this]() VELT_REQUIRES(lock_) { return count_ > 0; });
    ++count_;
  }
  void stampLocked() {
    std::lock_guard guard(stampLock_);
    stamp_ = 2;
  }
  void stampBetweenLockAndUnlock() {
    stampLock_.lock();
    stamp_ = 3;
    stampLock_.unlock();
  }

 private:
  velt::platform::Mutex lock_;
  velt::platform::ConditionVariable asked_;
  int count_ VELT_GUARDED_BY(lock_) = 0;
  NSLock stampLock_;
  int stamp_ VELT_GUARDED_BY(stampLock_) = 0;
};

// PipeWire's loop lock: taken for a scope, or held by PipeWire around a callback.
class LoopCounters {
 public:
  explicit LoopCounters(velt::platform::pw::StreamLoop& loop) : loop_(loop) {}
  void countFromAnotherThread() { ++frames_; }

  void countLocked() {
    velt::platform::pw::StreamLoopLock lock(loop_);
    ++frames_;
  }
  void countInCallback() {
    loop_.heldByCaller();
    ++frames_;
  }

 private:
  velt::platform::pw::StreamLoop& loop_;
  int frames_ VELT_GUARDED_BY(loop_) = 0;
};
