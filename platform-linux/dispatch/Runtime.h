// Where time comes from and where queued work runs: the system runtime (CLOCK_MONOTONIC, one
// thread per serial queue, which also waits for the deadlines of the queue's timers), or a manual
// runtime a test installs.
//
// Threads: the system runtime is thread-safe; every queue's thread is its own, and it joins each
// of them: a queue's when the queue goes (or, for a queue released by its own work, soon after),
// all of them when it closes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Dispatch.h"

namespace velt::platform {

// Something that fires at a deadline and says when it wants to fire next. Thread-safe: fire() comes
// from the queue's own thread while its owner schedules and cancels from others.
class Deadline {
 public:
  virtual ~Deadline() = default;
  // Called at or after the deadline; returns the next deadline, or 0 for none.
  virtual uint64_t fire(uint64_t now) = 0;
};

// Runs posted work one item at a time, in posting order. Thread-safe.
class SerialExecutor {
 public:
  virtual ~SerialExecutor() = default;
  virtual void post(DispatchWork work) = 0;
  // Runs the work at once on the calling thread, as the queue's next item, if the queue is idle:
  // nothing running, waiting or due. Returns false, the work untouched, if not (and a runtime may
  // always decline). Spares a thread's wakeup for work that would have found the queue idle.
  virtual bool runHereIfIdle(DispatchWork& work) = 0;
  // Fires the target at the deadline, unless it is gone by then or the queue is shut down; the
  // system runtime fires it on the queue's own thread, so a timer's tick costs no other thread.
  virtual void arm(uint64_t deadline, std::weak_ptr<Deadline> target) = 0;
  // Waits for the item that runs now (unless called from it) and drops the rest.
  virtual void shutdown() = 0;
};

class Runtime {
 public:
  virtual ~Runtime() = default;
  virtual uint64_t nowNanoseconds() = 0;
  virtual std::unique_ptr<SerialExecutor> makeSerialExecutor(const std::string& label, DispatchQoS qos) = 0;
};

// The installed runtime; the system runtime unless a test installed one.
Runtime& runtime();
// Installs a runtime (nullptr: back to the system runtime). Only while no queue or timer exists.
void installRuntime(Runtime* runtime);
// Closes the system runtime, if it was made: every queue refuses new work, forgets its timers and
// finishes the item it runs, every thread is joined, then the work that never ran is let go on
// the calling thread. Queues and timers made afterwards never run anything. Not from a queue.
void closeSystemRuntime();

}  // namespace velt::platform
