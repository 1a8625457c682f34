// Notifications as session-bus signals: the bus thread's loop, its reconnection and subscriptions.
#include "platform-linux/notify/DBusNotifyCenter.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "platform-linux/notify/BusNames.h"
#include "platform/OSLog.h"

namespace velt::platform {
namespace {

// Closing without flushing: flushing a connection still waiting for its socket would wait too.
struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
struct SlotDeleter {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using Slot = std::unique_ptr<sd_bus_slot, SlotDeleter>;

// A bus client that waits (inotify) for the socket when it is not there yet, so the same call
// serves the first connection and every reconnection.
Bus startBus(const std::string& address, int* error) {
  sd_bus* raw = nullptr;
  if ((*error = sd_bus_new(&raw)) < 0) return nullptr;
  Bus bus(raw);
  if ((*error = sd_bus_set_address(raw, address.c_str())) < 0 ||
      (*error = sd_bus_set_bus_client(raw, 1)) < 0 || (*error = sd_bus_set_watch_bind(raw, 1)) < 0 ||
      (*error = sd_bus_set_connected_signal(raw, 1)) < 0 || (*error = sd_bus_start(raw)) < 0)
    return nullptr;
  return bus;
}

// Milliseconds until sd-bus's absolute CLOCK_MONOTONIC deadline (µs); -1 for none.
int pollTimeout(sd_bus* bus) {
  uint64_t deadline = 0;
  if (sd_bus_get_timeout(bus, &deadline) < 0 || deadline == UINT64_MAX) return -1;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t nowMicroseconds = uint64_t(now.tv_sec) * 1'000'000 + uint64_t(now.tv_nsec) / 1000;
  if (deadline <= nowMicroseconds) return 0;
  return int(std::min<uint64_t>((deadline - nowMicroseconds + 999) / 1000, INT32_MAX));
}

}  // namespace

// Lives on the center's thread and owns the connection: one per thread run.
class DBusNotifyCenter::BusLoop {
 public:
  BusLoop(DBusNotifyCenter& center, std::string address) : center_(center), address_(std::move(address)) {}

  void run() {
    while (!center_.stopping_.load()) {
      if (!bus_) {
        connect();
        continue;
      }
      if (resubscribe_) subscribe();
      const int processed = sd_bus_process(bus_.get(), nullptr);
      if (processed < 0) {
        connectionLost(processed);
      } else {
        if (!ready_) ready_ = sd_bus_is_ready(bus_.get()) > 0;
        if (processed == 0) waitForEvents();
      }
    }
  }

 private:
  // One observed name's match on the current connection.
  struct Subscription {
    BusLoop* loop;
    std::string name;
    Slot slot;                  // none until requested on this connection
    bool wasInstalled = false;  // the broker confirmed it, on this or an earlier connection
  };

  // A bus that is not there yet is waited for inside sd-bus; one that cannot be reached (refused,
  // or an address it cannot use) is tried again.
  void connect() {
    int error = 0;
    bus_ = startBus(address_, &error);
    if (bus_)
      resubscribe_ = true;
    else
      notReached(error);
  }

  // A bus that went away is joined again at once (the new connection waits for its socket); one
  // that dropped us before we were ever in counts as not reached.
  void connectionLost(int error) {
    for (auto& [name, subscription] : subscriptions_) subscription.slot.reset();
    bus_.reset();
    if (!std::exchange(ready_, false)) return notReached(error);
    os_log_info(OS_LOG_DEFAULT, "D-Bus: the session bus went away; connecting again");
    unreachableLogged_ = false;
  }

  // Said once until a connection succeeds; tried again every second, not in a busy loop.
  void notReached(int error) {
    if (!std::exchange(unreachableLogged_, true))
      os_log_error(OS_LOG_DEFAULT,
                   "D-Bus: cannot reach the session bus at %{public}@ (%d); "
                   "trying again every second",
                   address_, error);
    waitForWake(1000);
  }

  // Matches for every observed name that has none on this connection; none for names nobody
  // observes any more.
  void subscribe() {
    resubscribe_ = false;
    const std::set<std::string> names = center_.registry_.names();
    std::erase_if(subscriptions_, [&](const auto& entry) { return !names.contains(entry.first); });
    for (const std::string& name : names) {
      auto [entry, added] = subscriptions_.try_emplace(name, Subscription{this, name, nullptr});
      if (!entry->second.slot) request(entry->second);
    }
  }

  void request(Subscription& subscription) {
    const std::optional<BusSignal> signal = busSignalForName(subscription.name);
    if (!signal) return;  // refused (and logged) when the observer was added
    sd_bus_slot* slot = nullptr;
    const int error = sd_bus_match_signal_async(bus_.get(), &slot, nullptr, nullptr,
                                                signal->interface.c_str(), signal->member.c_str(),
                                                &BusLoop::onSignal, &BusLoop::onInstalled, &subscription);
    if (error < 0)
      os_log_error(OS_LOG_DEFAULT, "D-Bus: cannot subscribe to %{public}@ (%d)", subscription.name, error);
    subscription.slot.reset(slot);
  }

  static int onSignal(sd_bus_message*, void* userdata, sd_bus_error*) {
    auto* subscription = static_cast<Subscription*>(userdata);
    subscription->loop->deliver(subscription->name);
    return 0;
  }

  // The broker's answer to a match request.
  static int onInstalled(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* subscription = static_cast<Subscription*>(userdata);
    if (sd_bus_message_is_method_error(reply, nullptr) > 0) {
      // A connection that closes fails its pending requests too; that is no refusal.
      if (sd_bus_is_open(sd_bus_message_get_bus(reply)) <= 0) return 0;
      const sd_bus_error* error = sd_bus_message_get_error(reply);
      os_log_error(OS_LOG_DEFAULT, "D-Bus: the bus refused the subscription to %{public}@: %{public}@",
                   subscription->name, error && error->message ? error->message : "no reason given");
      return 0;
    }
    // Back after the bus went away: what was posted meanwhile is lost, so observers hear once.
    if (std::exchange(subscription->wasInstalled, true)) subscription->loop->deliver(subscription->name);
    return 0;
  }

  void deliver(const std::string& name) { center_.registry_.deliver(&center_, name); }

  void waitForEvents() {
    const int events = sd_bus_get_events(bus_.get());
    const int fd = sd_bus_get_fd(bus_.get());
    if (events < 0) return connectionLost(events);
    if (fd < 0) return connectionLost(fd);
    pollfd fds[2] = {{fd, short(events), 0}, {center_.wakeFd_.get(), POLLIN, 0}};
    if (::poll(fds, 2, pollTimeout(bus_.get())) < 0) return;
    if (fds[1].revents & POLLIN) takeWake();
  }

  void waitForWake(int timeoutMilliseconds) {
    pollfd wake{center_.wakeFd_.get(), POLLIN, 0};
    if (::poll(&wake, 1, timeoutMilliseconds) > 0) takeWake();
  }

  void takeWake() {
    uint64_t count = 0;
    if (::read(center_.wakeFd_.get(), &count, sizeof count) == sizeof count) resubscribe_ = true;
  }

  DBusNotifyCenter& center_;
  const std::string address_;
  Bus bus_;
  std::map<std::string, Subscription> subscriptions_;  // after bus_: their slots go first
  bool resubscribe_ = false;
  bool ready_ = false;              // this connection got as far as the bus's greeting
  bool unreachableLogged_ = false;  // since the last connection that was ready
};

DBusNotifyCenter::DBusNotifyCenter(std::optional<std::string> address)
    : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!address) {
    os_log_error(OS_LOG_DEFAULT,
                 "D-Bus: no session bus (neither DBUS_SESSION_BUS_ADDRESS nor "
                 "XDG_RUNTIME_DIR is set); change notifications are not delivered");
    return;
  }
  if (!wakeFd_.valid()) {
    os_log_error(OS_LOG_DEFAULT,
                 "D-Bus: cannot make an eventfd (%d); change notifications are "
                 "not delivered",
                 errno);
    return;
  }
  thread_ = std::thread([this, address = std::move(*address)] { BusLoop(*this, address).run(); });
  pthread_setname_np(thread_.native_handle(), "velt-notify");
}

DBusNotifyCenter::~DBusNotifyCenter() { stop(); }

void DBusNotifyCenter::stop() {
  stopping_.store(true);
  wake();
  if (thread_.joinable()) thread_.join();
}

void DBusNotifyCenter::addObserver(const void* observer, CFNotificationCallback callback,
                                   std::string_view name) {
  if (!busSignalForName(name)) {
    MutexLocker guard(lock_);
    if (loggedInvalidNames_.insert(std::string(name)).second)
      os_log_error(OS_LOG_DEFAULT,
                   "D-Bus: %{public}@ is not a valid signal name (interface.member); "
                   "it is never delivered",
                   name);
    return;
  }
  registry_.add(observer, callback, name);
  wake();
}

void DBusNotifyCenter::removeObserver(const void* observer, std::string_view name) {
  registry_.remove(observer, name);
  wake();
}

void DBusNotifyCenter::wake() {
  const uint64_t one = 1;
  if (wakeFd_.valid()) (void)!::write(wakeFd_.get(), &one, sizeof one);
}

}  // namespace velt::platform
