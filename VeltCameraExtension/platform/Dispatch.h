// Serial dispatch queues, asynchronous work and timer sources.
//
// Every clock read of this library goes through the platform's host clock, so a test that installs
// a manual clock decides when timers fire. Queue work and timer handlers never throw.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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
  void async(std::function<void()> work);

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
