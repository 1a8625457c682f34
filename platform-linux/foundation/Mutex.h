// The platform layer's lock, its scoped holder and the condition variable that waits with them,
// annotated so that clang's thread-safety analysis checks every field marked VELT_GUARDED_BY.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/ThreadSafety.h"

namespace velt::platform {

// A plain, non-recursive lock. Thread-safe.
class VELT_CAPABILITY("mutex") Mutex {
 public:
  void lock() VELT_ACQUIRE() { mutex_.lock(); }
  void unlock() VELT_RELEASE() { mutex_.unlock(); }

 private:
  friend class MutexLocker;
  std::mutex mutex_;
};

// Holds a Mutex from construction to destruction; unlock() and lock() let go of it for a while
// and take it again. Thread-bound: to the thread that made it.
class VELT_SCOPED_CAPABILITY MutexLocker {
 public:
  explicit MutexLocker(Mutex& mutex) VELT_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLocker() VELT_RELEASE() = default;
  MutexLocker(const MutexLocker&) = delete;
  MutexLocker& operator=(const MutexLocker&) = delete;

  void lock() VELT_ACQUIRE() { lock_.lock(); }
  void unlock() VELT_RELEASE() { lock_.unlock(); }

 private:
  friend class ConditionVariable;
  std::unique_lock<std::mutex> lock_;
};

// std::condition_variable for a MutexLocker: a wait releases the locker's Mutex while it sleeps
// and holds it again when it returns. A predicate that reads guarded fields is annotated
// VELT_REQUIRES(that lock), as the analysis cannot see that the wait holds it. Thread-safe.
class ConditionVariable {
 public:
  void notify_one() noexcept { condition_.notify_one(); }
  void notify_all() noexcept { condition_.notify_all(); }

  void wait(MutexLocker& locker) { condition_.wait(locker.lock_); }
  template <class Predicate>
  void wait(MutexLocker& locker, Predicate stopWaiting) {
    condition_.wait(locker.lock_, std::move(stopWaiting));
  }
  template <class Rep, class Period>
  std::cv_status wait_for(MutexLocker& locker, const std::chrono::duration<Rep, Period>& timeout) {
    return condition_.wait_for(locker.lock_, timeout);
  }
  template <class Rep, class Period, class Predicate>
  bool wait_for(MutexLocker& locker, const std::chrono::duration<Rep, Period>& timeout,
                Predicate stopWaiting) {
    return condition_.wait_for(locker.lock_, timeout, std::move(stopWaiting));
  }

 private:
  std::condition_variable condition_;
};

}  // namespace velt::platform
