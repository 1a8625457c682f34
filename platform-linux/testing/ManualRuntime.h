// A runtime for tests: time moves only when the test advances it, and queued work runs on the
// test's thread when the test lets it. Thread-bound: the test's thread moves time and runs the
// work; posts, timer arming and clock reads may come from any thread, and lock_ guards what they
// touch.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "platform-linux/dispatch/Runtime.h"
#include "platform-linux/foundation/Mutex.h"

namespace velt::platform::testing {

class ManualRuntime final : public Runtime {
 public:
  // Host time starts well past zero, as a machine's uptime does.
  explicit ManualRuntime(uint64_t startNanoseconds = 1'000'000'000'000);

  uint64_t nowNanoseconds() override;
  std::unique_ptr<SerialExecutor> makeSerialExecutor(const std::string& label, DispatchQoS qos) override;

  // Runs queued work, in posting order, until none is left.
  void runUntilIdle();
  // Moves time forward, firing every deadline on the way at its own time and running the work it
  // queues before moving on.
  void advanceBy(uint64_t nanoseconds);
  // Moves time forward and fires the deadlines on the way, but leaves the work they queue waiting.
  void advanceLeavingWorkQueued(uint64_t nanoseconds);
  // Moves time without firing or running anything (a slow step inside work).
  void jumpBy(uint64_t nanoseconds);

 private:
  class Executor;
  struct Work {
    const Executor* executor;
    DispatchWork run;
  };
  void arm(uint64_t deadline, std::weak_ptr<Deadline> target);
  void advance(uint64_t nanoseconds, bool runWork);
  void post(const Executor* executor, DispatchWork work);
  void drop(const Executor* executor);

  Mutex lock_;
  uint64_t now_ VELT_GUARDED_BY(lock_);
  std::deque<Work> work_ VELT_GUARDED_BY(lock_);
  std::multimap<uint64_t, std::weak_ptr<Deadline>> deadlines_ VELT_GUARDED_BY(lock_);
};

}  // namespace velt::platform::testing
