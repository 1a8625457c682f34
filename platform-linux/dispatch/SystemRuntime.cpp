// The system runtime: CLOCK_MONOTONIC, one worker thread per serial queue that also fires the
// queue's timers, and the close at exit that joins them all.
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "platform-linux/dispatch/Runtime.h"
#include "platform-linux/foundation/Mutex.h"

namespace velt::platform {
namespace {

// Posted work in posting order: a ring that only grows, so that once a queue has held as many items
// as it ever waits with, posting allocates nothing.
class Work {
 public:
  Work() = default;
  Work(Work&& other) noexcept { swap(other); }
  Work& operator=(Work&&) = delete;

  bool empty() const { return count_ == 0; }
  void push(DispatchWork work) {
    if (count_ == items_.size()) grow();
    items_[(head_ + count_++) % items_.size()] = std::move(work);
  }
  DispatchWork pop() {
    DispatchWork work = std::move(items_[head_]);
    head_ = (head_ + 1) % items_.size();
    --count_;
    return work;
  }
  void clear() {
    items_.clear();
    head_ = count_ = 0;
  }
  void swap(Work& other) noexcept {
    items_.swap(other.items_);
    std::swap(head_, other.head_);
    std::swap(count_, other.count_);
  }

 private:
  void grow() {
    std::vector<DispatchWork> larger(std::max<size_t>(8, items_.size() * 2));
    for (size_t i = 0; i < count_; ++i) larger[i] = std::move(items_[(head_ + i) % items_.size()]);
    items_.swap(larger);
    head_ = 0;
  }

  std::vector<DispatchWork> items_;
  size_t head_ = 0;
  size_t count_ = 0;
};

uint64_t monotonicNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1'000'000'000u + uint64_t(now.tv_nsec);
}

// A serial queue's thread, the work waiting for it and the deadlines of the queue's timers, which
// it waits for itself (on CLOCK_MONOTONIC, steady_clock's): a timer's handler runs without waking
// another thread first. Shared by the queue's executor and the runtime: a queue released by its
// own work cannot join its thread, so the runtime does, later.
class Worker {
 public:
  // Starts the thread; a worker made after the close has none and refuses every post.
  Worker(const std::string& label, bool closed) {
    if (closed) {
      stopping_ = done_ = true;
      return;
    }
    thread_ = std::thread([this] { run(); });
    threadId_ = thread_.get_id();
    // Thread names are limited to 15 characters; the end of a reverse-DNS label says the most.
    std::string name = label.size() > 15 ? label.substr(label.size() - 15) : label;
    pthread_setname_np(thread_.native_handle(), name.c_str());
  }

  void post(DispatchWork work) {
    {
      MutexLocker guard(lock_);
      if (stopping_) return;
      work_.push(std::move(work));
    }
    wake_.notify_all();
  }

  // Runs the work on the calling thread as the queue's next item when nothing runs, waits or is due
  // on the queue; otherwise leaves the work with the caller and returns false.
  bool runHereIfIdle(DispatchWork& work) {
    {
      MutexLocker guard(lock_);
      if (stopping_ || busy_ || !work_.empty() || deadlineDue()) return false;
      busy_ = true;
      runningHere_ = std::this_thread::get_id();
    }
    work();
    work = DispatchWork();  // captured references go before the lock is taken again
    MutexLocker guard(lock_);
    busy_ = false;
    runningHere_ = {};
    // Only if it waits: waking the queue's thread for nothing is what running here saves. Under the
    // lock, as the thread may end and the worker go as soon as it is let go.
    if (stopping_ || !work_.empty() || !deadlines_.empty()) wake_.notify_all();
    return true;
  }

  void arm(uint64_t deadline, std::weak_ptr<Deadline> target) {
    {
      MutexLocker guard(lock_);
      if (stopping_) return;
      deadlines_.emplace(deadline, std::move(target));
    }
    wake_.notify_all();
  }

  // Refuses new work and forgets the timers; the thread ends after the item it runs. Returns the
  // work that never ran, for the caller to let go outside the lock.
  Work stop() {
    Work dropped;
    {
      MutexLocker guard(lock_);
      stopping_ = true;
      dropped.swap(work_);
      deadlines_.clear();
    }
    wake_.notify_all();
    return dropped;
  }

  void waitUntilDone() {
    MutexLocker guard(lock_);
    wake_.wait(guard, [this]() VELT_REQUIRES(lock_) { return done_; });
  }

  bool done() {
    MutexLocker guard(lock_);
    return done_;
  }

  // The executor went while this thread was still running its last item: whoever starts the next
  // worker joins this one once it is done.
  void markOrphaned() {
    MutexLocker guard(lock_);
    orphaned_ = true;
  }
  bool orphanDone() {
    MutexLocker guard(lock_);
    return orphaned_ && done_;
  }

  // On the queue's thread, or in an item run on the calling thread.
  bool runsOnThisThread() {
    if (threadId_ == std::this_thread::get_id()) return true;
    MutexLocker guard(lock_);
    return runningHere_ == std::this_thread::get_id();
  }

  std::thread thread_;  // joined by whoever takes the worker out of the runtime's list

 private:
  void run() {
    MutexLocker guard(lock_);
    while (!stopping_) {
      if (busy_) {  // an item runs on another thread, which wakes this one if anything waits
        wake_.wait(guard);
        continue;
      }
      // A due deadline first, so that a busy queue cannot starve its timers.
      if (deadlineDue()) {
        // The entry is reused for the deadline's next one: a repeating timer allocates nothing.
        auto due = deadlines_.extract(deadlines_.begin());
        busy_ = true;
        guard.unlock();
        const uint64_t again = fire(due.mapped());
        guard.lock();
        busy_ = false;
        if (again && !stopping_) {
          due.key() = again;
          deadlines_.insert(std::move(due));
        }
        continue;
      }
      if (work_.empty()) {
        waitForWork(guard);
        continue;
      }
      DispatchWork next = work_.pop();
      busy_ = true;
      guard.unlock();
      next();
      next = DispatchWork();  // captured references go before the lock is taken again
      guard.lock();
      busy_ = false;
    }
    // An item running on another thread is still the queue's.
    wake_.wait(guard, [this]() VELT_REQUIRES(lock_) { return !busy_; });
    done_ = true;
    wake_.notify_all();
  }

  void waitForWork(MutexLocker& guard) VELT_REQUIRES(lock_) {
    if (deadlines_.empty()) {
      wake_.wait(guard);
      return;
    }
    const uint64_t next = deadlines_.begin()->first, now = monotonicNanoseconds();
    if (now < next) wake_.wait_for(guard, std::chrono::nanoseconds(next - now));
  }

  bool deadlineDue() VELT_REQUIRES(lock_) {
    return !deadlines_.empty() && deadlines_.begin()->first <= monotonicNanoseconds();
  }

  // The target's next deadline, or 0 when it has none or is gone.
  static uint64_t fire(const std::weak_ptr<Deadline>& target) {
    const auto alive = target.lock();
    return alive ? alive->fire(monotonicNanoseconds()) : 0;
  }

  std::thread::id threadId_;  // written before the worker is shared
  Mutex lock_;
  ConditionVariable wake_;  // work, deadlines, stop and done
  Work work_ VELT_GUARDED_BY(lock_);
  std::multimap<uint64_t, std::weak_ptr<Deadline>> deadlines_ VELT_GUARDED_BY(lock_);
  bool stopping_ VELT_GUARDED_BY(lock_) = false;
  bool busy_ VELT_GUARDED_BY(lock_) = false;  // an item or a timer's handler runs, on whichever thread
  std::thread::id runningHere_ VELT_GUARDED_BY(lock_);  // the thread of an item run there
  bool done_ VELT_GUARDED_BY(lock_) = false;            // the thread runs nothing more
  bool orphaned_ VELT_GUARDED_BY(lock_) = false;
};

class SystemRuntime;
std::atomic<SystemRuntime*> made{nullptr};

class SystemRuntime final : public Runtime {
 public:
  SystemRuntime() { made.store(this, std::memory_order_release); }
  ~SystemRuntime() override {
    close();
    made.store(nullptr, std::memory_order_release);
  }

  uint64_t nowNanoseconds() override { return monotonicNanoseconds(); }
  std::unique_ptr<SerialExecutor> makeSerialExecutor(const std::string& label, DispatchQoS) override;

  std::shared_ptr<Worker> startWorker(const std::string& label);
  void release(const std::shared_ptr<Worker>& worker);

  // Every queue stops after the item it runs and forgets its timers; every thread is joined; then
  // the work that never ran is let go, on this thread alone.
  void close() {
    std::vector<std::shared_ptr<Worker>> workers;
    {
      MutexLocker guard(lock_);
      if (closed_) return;
      closed_ = true;
      workers.swap(workers_);
    }
    std::vector<Work> dropped;
    for (const auto& worker : workers) dropped.push_back(worker->stop());
    for (const auto& worker : workers)
      if (worker->thread_.joinable()) worker->thread_.join();
    dropped.clear();
  }

 private:
  Mutex lock_;
  // Every worker whose thread is not joined yet, orphans included.
  std::vector<std::shared_ptr<Worker>> workers_ VELT_GUARDED_BY(lock_);
  bool closed_ VELT_GUARDED_BY(lock_) = false;
};

class ThreadExecutor final : public SerialExecutor {
 public:
  ThreadExecutor(SystemRuntime& runtime, const std::string& label)
      : runtime_(runtime), worker_(runtime.startWorker(label)) {}
  ~ThreadExecutor() override { shutdown(); }

  void post(DispatchWork work) override { worker_->post(std::move(work)); }
  bool runHereIfIdle(DispatchWork& work) override { return worker_->runHereIfIdle(work); }
  void arm(uint64_t deadline, std::weak_ptr<Deadline> target) override {
    worker_->arm(deadline, std::move(target));
  }

  void shutdown() override {
    if (std::exchange(shutDown_, true)) return;
    Work dropped = worker_->stop();
    dropped.clear();  // outside the worker's lock: the captures may release queues too
    runtime_.release(worker_);
  }

 private:
  SystemRuntime& runtime_;
  const std::shared_ptr<Worker> worker_;
  bool shutDown_ = false;  // the owning queue's destructor is the only caller
};

std::unique_ptr<SerialExecutor> SystemRuntime::makeSerialExecutor(const std::string& label, DispatchQoS) {
  return std::make_unique<ThreadExecutor>(*this, label);
}

std::shared_ptr<Worker> SystemRuntime::startWorker(const std::string& label) {
  std::vector<std::shared_ptr<Worker>> finished;
  std::shared_ptr<Worker> worker;
  {
    MutexLocker guard(lock_);
    worker = std::make_shared<Worker>(label, closed_);
    if (closed_) return worker;
    // Orphans whose last item has ended are joined here, so they never pile up.
    auto orphans = std::stable_partition(workers_.begin(), workers_.end(),
                                         [](const auto& each) { return !each->orphanDone(); });
    finished.assign(orphans, workers_.end());
    workers_.erase(orphans, workers_.end());
    workers_.push_back(worker);
  }
  for (const auto& orphan : finished) orphan->thread_.join();
  return worker;
}

// Waits for the worker's last item, unless that is the caller; joins it unless the close has
// taken it over.
void SystemRuntime::release(const std::shared_ptr<Worker>& worker) {
  MutexLocker guard(lock_);
  if (worker->runsOnThisThread()) {
    worker->markOrphaned();
    return;
  }
  auto found = std::find(workers_.begin(), workers_.end(), worker);
  if (found == workers_.end()) {
    guard.unlock();
    worker->waitUntilDone();
    return;
  }
  workers_.erase(found);
  std::thread thread = std::move(worker->thread_);
  guard.unlock();
  thread.join();
}

}  // namespace

Runtime& systemRuntime() {
  static SystemRuntime runtime;
  return runtime;
}

void closeSystemRuntime() {
  if (SystemRuntime* runtime = made.load(std::memory_order_acquire)) runtime->close();
}

}  // namespace velt::platform
