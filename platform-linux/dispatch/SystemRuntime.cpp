// The system runtime: CLOCK_MONOTONIC, one worker thread per serial queue, one timer thread.
#include <pthread.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform-linux/dispatch/Runtime.h"

namespace velt::platform {
namespace {

class ThreadExecutor final : public SerialExecutor {
 public:
  explicit ThreadExecutor(const std::string& label)
      : state_(std::make_shared<State>()), worker_([state = state_] { state->run(); }) {
    // Thread names are limited to 15 characters; the end of a reverse-DNS label says the most.
    std::string name = label.size() > 15 ? label.substr(label.size() - 15) : label;
    pthread_setname_np(worker_.native_handle(), name.c_str());
  }
  ~ThreadExecutor() override { shutdown(); }

  void post(std::function<void()> work) override {
    {
      std::lock_guard guard(state_->lock);
      if (state_->stopping) return;
      state_->work.push_back(std::move(work));
    }
    state_->wake.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard guard(state_->lock);
      if (state_->stopping) return;
      state_->stopping = true;
      state_->work.clear();
    }
    state_->wake.notify_one();
    // The last reference to a queue may go inside its own work; that thread cannot join itself,
    // so it finishes alone, on the state it shares.
    if (std::this_thread::get_id() == worker_.get_id())
      worker_.detach();
    else
      worker_.join();
  }

 private:
  // Shared with the worker thread, which may outlive the executor.
  struct State {
    void run() {
      std::unique_lock guard(lock);
      for (;;) {
        wake.wait(guard, [this] { return stopping || !work.empty(); });
        if (stopping) return;
        std::function<void()> next = std::move(work.front());
        work.pop_front();
        guard.unlock();
        next();
        next = nullptr;  // captured references go before the lock is taken again
        guard.lock();
      }
    }

    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> work;  // guarded by lock
    bool stopping = false;                   // guarded by lock
  };

  std::shared_ptr<State> state_;
  std::thread worker_;
};

uint64_t monotonicNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1'000'000'000u + uint64_t(now.tv_nsec);
}

// Waits on CLOCK_MONOTONIC (steady_clock) for the earliest deadline and fires it.
class TimerThread {
 public:
  TimerThread() : thread_([this] { run(); }) { pthread_setname_np(thread_.native_handle(), "dispatch-timers"); }
  ~TimerThread() {
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  void arm(uint64_t deadline, std::weak_ptr<Deadline> target) {
    {
      std::lock_guard guard(lock_);
      deadlines_.emplace(deadline, std::move(target));
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock guard(lock_);
    while (!stopping_) {
      if (deadlines_.empty()) {
        wake_.wait(guard);
        continue;
      }
      uint64_t next = deadlines_.begin()->first;
      uint64_t now = monotonicNanoseconds();
      if (now < next) {
        wake_.wait_for(guard, std::chrono::nanoseconds(next - now));
        continue;
      }
      std::weak_ptr<Deadline> due = std::move(deadlines_.begin()->second);
      deadlines_.erase(deadlines_.begin());
      guard.unlock();
      uint64_t again = 0;
      if (auto target = due.lock()) again = target->fire(now);
      guard.lock();
      if (again) deadlines_.emplace(again, std::move(due));
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::multimap<uint64_t, std::weak_ptr<Deadline>> deadlines_;  // guarded by lock_
  bool stopping_ = false;                                        // guarded by lock_
  std::thread thread_;
};

class SystemRuntime final : public Runtime {
 public:
  uint64_t nowNanoseconds() override { return monotonicNanoseconds(); }
  std::unique_ptr<SerialExecutor> makeSerialExecutor(const std::string& label, DispatchQoS) override {
    return std::make_unique<ThreadExecutor>(label);
  }
  void arm(uint64_t deadline, std::weak_ptr<Deadline> target) override {
    timers_.arm(deadline, std::move(target));
  }

 private:
  TimerThread timers_;
};

}  // namespace

Runtime& systemRuntime() {
  // Never destroyed: queue threads keep running while the process exits, and read the clock.
  static auto* runtime = new SystemRuntime();
  return *runtime;
}

}  // namespace velt::platform
