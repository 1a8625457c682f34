// Keeps the provider's streams published on PipeWire, across daemon restarts, until stopped.
#include "platform-linux/cmio/PipeWireSession.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/OSLog.h"

namespace velt::platform::pw {
namespace {

constexpr auto kRetryInterval = std::chrono::milliseconds(250);

UniqueThreadLoop newThreadLoop() {
  // PipeWire is never deinitialised (see foundation/ProcessExit.h).
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
  return UniqueThreadLoop(pw_thread_loop_new("velt-pipewire", nullptr));
}

}  // namespace

Session::Session(CMIOExtensionProviderRef provider)
    : callbacks_(std::make_unique<SourceCallbacks>(std::move(provider))),
      loop_(newThreadLoop()),
      loopLock_(loop_.get()) {
  // Without a loop no supervisor starts and no outlets are made; the destructor copes with that
  // half-built state.
  if (!startLoop()) return;
  callbacks_->describe([this](std::vector<NodeDescription> descriptions) {
    MutexLocker guard(lock_);
    received_ = std::move(descriptions);
    wake_.notify_all();
  });
  supervisor_ = std::thread([this] { supervise(); });
}

Session::~Session() {
  {
    MutexLocker guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Once the supervisor is joined, this thread alone uses connection_, descriptions_ and outlets_,
  // so they need no lock_ below.
  if (supervisor_.joinable()) supervisor_.join();
  if (connection_) {
    StreamLoopLock lock(loopLock_);
    connection_->retire();
  }
  callbacks_->drain();
  // A lent pixel buffer can keep its outlet alive beyond this session. Detaching makes such an
  // outlet leave the loop alone, so it has to happen before the loop is destroyed.
  detachSinks();
  if (connection_) {
    StreamLoopLock lock(loopLock_);
    connection_.reset();
  }
  // Stopped without the loop lock, since stopping joins the loop thread, which may need that lock
  // to finish. The context goes before the loop it was created on.
  if (loop_) pw_thread_loop_stop(loop_.get());
  context_.reset();
  loop_.reset();
  callbacks_.reset();
}

bool Session::startLoop() {
  if (loop_) context_.reset(pw_context_new(pw_thread_loop_get_loop(loop_.get()), nullptr, 0));
  if (!context_ || pw_thread_loop_start(loop_.get()) < 0) {
    os_log_error(OS_LOG_DEFAULT, "PipeWire: cannot create the client loop: %{public}@", std::strerror(errno));
    return false;
  }
  return true;
}

void Session::supervise() {
  if (!receiveDescriptions()) return;
  do {
    if (!connection_) connect();
  } while (waitForChange());
}

bool Session::receiveDescriptions() {
  {
    MutexLocker guard(lock_);
    // An empty list of descriptions also ends the wait: what counts is that one arrived.
    wake_.wait(guard, [this]() VELT_REQUIRES(lock_) { return stopping_ || received_; });
    if (stopping_) return false;
    descriptions_ = std::move(*received_);
  }
  for (const auto& description : descriptions_) {
    // Outlets are added in the order of descriptions_, and detachSinks() pairs the two by index.
    outlets_.push_back(
        std::make_shared<FrameOutlet>(std::make_unique<ThreadLoopLock>(loop_.get()), description.format));
    description.stream->attachSink(outlets_.back());
  }
  return true;
}

void Session::connect() {
  int error = 0;
  {
    StreamLoopLock lock(loopLock_);
    connection_ = PipeWireConnection::open(context_.get(), descriptions_, outlets_, *callbacks_, *this);
    // Saved at once, before releasing the lock or logging can overwrite errno.
    error = errno;
  }
  if (connection_) {
    os_log_info(OS_LOG_DEFAULT, outage_ ? "PipeWire: reconnected; the camera is published again"
                                        : "PipeWire: connected; the camera is published");
    outage_ = false;
  } else if (!outage_) {
    // Logged once per outage: with the daemon away for 10 seconds, some 40 attempts at 250 ms
    // leave a single error line.
    os_log_error(OS_LOG_DEFAULT, "PipeWire: cannot reach the daemon (%{public}@); retrying",
                 std::strerror(error));
    outage_ = true;
  }
}

// Sleeps until the connection is lost, a retry is due or the session stops; false when it stops.
bool Session::waitForChange() {
  bool lost = false;
  {
    MutexLocker guard(lock_);
    auto woken = [this]() VELT_REQUIRES(lock_) { return stopping_ || lost_; };
    // A live connection needs no timeout; only a loss or a stop ends the wait.
    if (connection_)
      wake_.wait(guard, woken);
    else
      wake_.wait_for(guard, kRetryInterval, woken);
    if (stopping_) return false;
    lost = std::exchange(lost_, false);
  }
  // Called after lock_ is released, because it takes the loop lock. Holding both here would
  // deadlock against a loop callback that reports a loss through connectionLost() and waits for
  // lock_.
  if (lost) dropConnection();
  return true;
}

void Session::dropConnection() {
  {
    StreamLoopLock lock(loopLock_);
    connection_.reset();
  }
  os_log_error(OS_LOG_DEFAULT, "PipeWire: lost the connection to the daemon; retrying");
  outage_ = true;
}

// Only sets a flag and wakes the supervisor, since a node must not be destroyed inside one of its
// own callbacks.
void Session::connectionLost() {
  MutexLocker guard(lock_);
  lost_ = true;
  wake_.notify_all();
}

void Session::detachSinks() {
  for (size_t index = 0; index < outlets_.size(); ++index) {
    descriptions_[index].stream->attachSink(nullptr);
    outlets_[index]->detach();
  }
}

}  // namespace velt::platform::pw
