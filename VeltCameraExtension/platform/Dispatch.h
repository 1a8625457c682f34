// Serial dispatch queues, asynchronous work and timer sources.
//
// Every clock read of this library goes through the platform's host clock, so a test that installs
// a manual clock decides when timers fire. Queue work and timer handlers never throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

// Recorded with each queue; on Linux every queue thread runs at the normal priority.
enum class DispatchQoS { userInteractive, userInitiated, default_, utility, background };

// A point on the host clock, in nanoseconds.
struct DispatchTime {
  uint64_t uptimeNanoseconds = 0;
  static DispatchTime now();
};

// A non-negative span of time.
struct DispatchTimeInterval {
  int64_t nanoseconds = 0;
  static constexpr DispatchTimeInterval seconds(int64_t count) { return {count * 1'000'000'000}; }
};

// A queue's work item: any callable, moved in and run once. Closures of up to six pointers (every
// one the camera posts each frame) are kept inline, so posting them allocates nothing, which
// std::function does for any closure holding a smart pointer; larger ones go to the heap.
class DispatchWork {
 public:
  DispatchWork() = default;
  template <typename F>
    requires(!std::is_same_v<std::decay_t<F>, DispatchWork> && std::is_invocable_v<std::decay_t<F>&>)
  DispatchWork(F&& work) {  // NOLINT: converts from any closure, as std::function does
    using Callable = std::decay_t<F>;
    if constexpr (kInline<Callable>) {
      new (storage_) Callable(std::forward<F>(work));
    } else {
      *reinterpret_cast<Callable**>(storage_) = new Callable(std::forward<F>(work));
    }
    operations_ = &kOperations<Callable>;
  }
  DispatchWork(DispatchWork&& other) noexcept { take(other); }
  DispatchWork& operator=(DispatchWork&& other) noexcept {
    if (this != &other) {
      reset();
      take(other);
    }
    return *this;
  }
  ~DispatchWork() { reset(); }

  explicit operator bool() const { return operations_ != nullptr; }
  void operator()() { operations_->run(storage_); }

 private:
  static constexpr size_t kStorage = 6 * sizeof(void*);
  template <typename Callable>
  static constexpr bool kInline = sizeof(Callable) <= kStorage &&
                                  alignof(Callable) <= alignof(std::max_align_t) &&
                                  std::is_nothrow_move_constructible_v<Callable>;

  struct Operations {
    void (*run)(void* storage);
    void (*move)(void* from, void* to);  // leaves from destroyed
    void (*destroy)(void* storage);
  };
  template <typename Callable>
  static Callable& held(void* storage) {
    if constexpr (kInline<Callable>)
      return *std::launder(reinterpret_cast<Callable*>(storage));
    else
      return **reinterpret_cast<Callable**>(storage);
  }
  template <typename Callable>
  static constexpr Operations kOperations = {
      [](void* storage) { held<Callable>(storage)(); },
      [](void* from, void* to) {
        if constexpr (kInline<Callable>) {
          new (to) Callable(std::move(held<Callable>(from)));
          held<Callable>(from).~Callable();
        } else {
          *reinterpret_cast<Callable**>(to) = *reinterpret_cast<Callable**>(from);
        }
      },
      [](void* storage) {
        if constexpr (kInline<Callable>)
          held<Callable>(storage).~Callable();
        else
          delete &held<Callable>(storage);
      },
  };

  void take(DispatchWork& other) {
    operations_ = std::exchange(other.operations_, nullptr);
    if (operations_) operations_->move(other.storage_, storage_);
  }
  void reset() {
    if (operations_) std::exchange(operations_, nullptr)->destroy(storage_);
  }

  alignas(std::max_align_t) unsigned char storage_[kStorage];
  const Operations* operations_ = nullptr;
};

namespace velt::platform {
class SerialExecutor;
class TimerState;
}  // namespace velt::platform

// A serial queue: work runs one item at a time, in the order it was posted. Thread-safe.
class DispatchQueue {
 public:
  DispatchQueue(std::string label, DispatchQoS qos);
  ~DispatchQueue();  // waits for the item that runs now; drops the rest
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  const std::string& label() const { return label_; }
  DispatchQoS qos() const { return qos_; }

  // Runs the work later on this queue, after the work posted before it.
  void async(DispatchWork work);

  velt::platform::SerialExecutor& executor() { return *executor_; }

 private:
  std::string label_;
  DispatchQoS qos_;
  std::unique_ptr<velt::platform::SerialExecutor> executor_;
};

// A repeating timer whose handler runs on its queue. Deadlines are absolute (deadline + n·interval),
// so the cadence does not drift with handler time. A firing that finds the previous handler still
// waiting on the queue is merged into it, as a busy queue cannot run two. Thread-safe.
class DispatchSourceTimer {
 public:
  enum class Flags { none, strict };

  DispatchSourceTimer(Flags flags, std::shared_ptr<DispatchQueue> queue);
  ~DispatchSourceTimer();  // releasing the last reference cancels
  DispatchSourceTimer(const DispatchSourceTimer&) = delete;
  DispatchSourceTimer& operator=(const DispatchSourceTimer&) = delete;

  // First firing at the deadline, then every repeating seconds. Leeway is honoured exactly: the
  // platform never coalesces timers.
  void schedule(DispatchTime deadline, double repeating, DispatchTimeInterval leeway);
  void setEventHandler(std::function<void()> handler);
  void resume();  // firing begins
  void cancel();  // no handler begins afterwards; one already running finishes

 private:
  std::shared_ptr<velt::platform::TimerState> state_;
};

namespace DispatchSource {
std::shared_ptr<DispatchSourceTimer> makeTimerSource(DispatchSourceTimer::Flags flags,
                                                     std::shared_ptr<DispatchQueue> queue);
}
