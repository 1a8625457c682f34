// The notification center on a real session bus: signals that `gdbus emit` posts from another
// process, bus restarts, and running without a bus. Each test but the last has a private
// dbus-daemon of its own, so restarting it disturbs nobody.
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "IntegrationSupport.h"
#include "platform-linux/foundation/Mutex.h"
#include "platform-linux/logging/LogSink.h"
#include "platform-linux/notify/DBusNotifyCenter.h"
#include "platform-linux/testing/CapturingLogSink.h"

namespace velt::integration {
namespace {

using velt::platform::DBusNotifyCenter;

constexpr std::string_view kDidChange = "com.veltmedia.velt.cameraOverlay.didChange";
constexpr std::string_view kOther = "com.veltmedia.velt.cameraOverlay.other";
// Sorts after the others: the center asks for matches in name order, and the daemon handles one
// connection's requests in order, so hearing this name means the others are subscribed too.
constexpr std::string_view kReady = "com.veltmedia.velt.test.ready";

bool underCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// Skips, or fails under CI, when the tools the tests drive are missing.
void requireBusTools() {
  if (runShell("command -v dbus-daemon && command -v gdbus", nullptr) == 0) return;
  if (underCi()) FAIL() << "dbus-daemon or gdbus is missing";
  GTEST_SKIP() << "dbus-daemon or gdbus is missing";
}

bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidField, name, state;
  return stat >> pidField >> name >> state && state != "Z";
}

// A dbus-daemon on a socket in a fresh directory, stopped with the object; it can be stopped and
// started again on the same address.
class PrivateBus {
 public:
  PrivateBus() {
    std::string pattern = "/tmp/velt-bus-XXXXXX";  // short: socket paths are limited
    dir_ = ::mkdtemp(pattern.data());
    address_ = "unix:path=" + (dir_ / "bus").string();
  }
  ~PrivateBus() {
    stop(SIGTERM);
    std::filesystem::remove_all(dir_);
  }

  const std::string& address() const { return address_; }

  bool start() {
    std::string pid;
    if (runShell(
            "dbus-daemon --session --address=" + address_ + " --fork --print-pid=1 --nopidfile 2>/dev/null",
            &pid) != 0)
      return false;
    pid_ = std::stoi(pid);
    return true;
  }

  // SIGTERM removes the socket; SIGKILL leaves it behind, as a crash does.
  void stop(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    waitUntil([&] { return !alive(pid_); }, 10s);
    pid_ = -1;
  }

  // `gdbus emit` of the name from a process of its own; true when it was sent.
  bool emit(std::string_view name) const {
    return runShell("DBUS_SESSION_BUS_ADDRESS=" + address_ + " " + emitCommand(name)) == 0;
  }

  static std::string emitCommand(std::string_view name) {
    return "gdbus emit --session --object-path / --signal " + std::string(name) + " >/dev/null";
  }

 private:
  std::filesystem::path dir_;
  std::string address_;
  pid_t pid_ = -1;
};

// Records the names each callback brought, from the center's thread.
class Observer {
 public:
  static void callback(CFNotificationCenterRef, void* observer, std::string_view name, const void*,
                       CFDictionaryRef) {
    auto* self = static_cast<Observer*>(observer);
    platform::MutexLocker guard(self->lock_);
    self->names_.emplace_back(name);
  }
  std::vector<std::string> names() {
    platform::MutexLocker guard(lock_);
    return names_;
  }
  size_t count() { return names().size(); }
  bool waitForCount(size_t count) {
    return waitUntil([&] { return this->count() >= count; }, 10s);
  }

 private:
  platform::Mutex lock_;
  std::vector<std::string> names_ VELT_GUARDED_BY(lock_);
};

using Names = std::vector<std::string>;

Names repeated(std::string_view name, size_t count) { return Names(count, std::string(name)); }

class NotifyCenterBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    requireBusTools();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(bus_.start());
    center_ = std::make_unique<DBusNotifyCenter>(bus_.address());
    center_->addObserver(&didChange_, &Observer::callback, kDidChange);
    center_->addObserver(&other_, &Observer::callback, kOther);
    center_->addObserver(&ready_, &Observer::callback, kReady);
  }
  void TearDown() override { center_.reset(); }

  // Posts the ready name until it is heard: every subscription is then in place.
  bool subscribed() {
    const size_t before = ready_.count();
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (!bus_.emit(kReady)) return false;
      if (waitUntil([&] { return ready_.count() > before; }, 200ms)) return true;
    }
    return false;
  }
  // Everything posted before has been delivered once the ready name posted after it is.
  bool drained() {
    const size_t before = ready_.count();
    return bus_.emit(kReady) && ready_.waitForCount(before + 1);
  }

  PrivateBus bus_;
  Observer didChange_, other_, ready_;
  std::unique_ptr<DBusNotifyCenter> center_;
};

TEST_F(NotifyCenterBusTest, EachPostFromAnotherProcessReachesTheObserversOfItsNameOnce) {
  ASSERT_TRUE(subscribed());
  ASSERT_TRUE(bus_.emit(kDidChange));
  ASSERT_TRUE(bus_.emit(kOther));
  ASSERT_TRUE(bus_.emit(kDidChange));
  ASSERT_TRUE(drained());
  EXPECT_EQ(didChange_.names(), repeated(kDidChange, 2));
  EXPECT_EQ(other_.names(), repeated(kOther, 1));
}

TEST_F(NotifyCenterBusTest, ARemovedObserverHearsNothingMore) {
  ASSERT_TRUE(subscribed());
  center_->removeObserver(&didChange_, kDidChange);
  ASSERT_TRUE(bus_.emit(kDidChange));
  ASSERT_TRUE(drained());
  EXPECT_TRUE(didChange_.names().empty());
}

// A restarted bus is joined again; the observers hear once for what they may have missed, then
// every post again.
TEST_F(NotifyCenterBusTest, DeliversAgainAfterTheBusRestarts) {
  size_t restarts = 0;
  for (int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGKILL");
    ASSERT_TRUE(subscribed());
    const size_t before = didChange_.count();
    bus_.stop(signal);
    ASSERT_TRUE(bus_.start());
    ++restarts;
    ASSERT_TRUE(didChange_.waitForCount(before + 1)) << "no delivery on reconnecting";
    ASSERT_TRUE(subscribed());
    ASSERT_TRUE(bus_.emit(kDidChange));
    ASSERT_TRUE(drained());
    EXPECT_EQ(didChange_.names(), repeated(kDidChange, before + 2));
    EXPECT_EQ(other_.names(), repeated(kOther, restarts)) << "one delivery per reconnection";
  }
}

TEST_F(NotifyCenterBusTest, ABusThatAppearsLaterIsJoined) {
  bus_.stop(SIGTERM);
  center_ = std::make_unique<DBusNotifyCenter>(bus_.address());  // no socket yet
  center_->addObserver(&didChange_, &Observer::callback, kDidChange);
  center_->addObserver(&ready_, &Observer::callback, kReady);
  ASSERT_TRUE(bus_.start());
  ASSERT_TRUE(subscribed());
  ASSERT_TRUE(bus_.emit(kDidChange));
  ASSERT_TRUE(drained());
  EXPECT_EQ(didChange_.names(), repeated(kDidChange, 1)) << "a first connection is no reconnection";
}

// The process's own center, on the session bus scripts/test started, as the host posts to it.
TEST(SessionNotifyCenterTest, TheHostsPostReachesTheRegisteredObserver) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    if (underCi()) FAIL() << "DBUS_SESSION_BUS_ADDRESS is not set: run through scripts/test";
    GTEST_SKIP() << "DBUS_SESSION_BUS_ADDRESS is not set: run through scripts/test";
  }
  requireBusTools();
  if (IsSkipped() || HasFatalFailure()) return;
  Observer observer, ready;
  CFNotificationCenterRef center = CFNotificationCenterGetDarwinNotifyCenter();
  CFNotificationCenterAddObserver(center, &observer, &Observer::callback, kDidChange, nullptr,
                                  CFNotificationSuspensionBehaviorDeliverImmediately);
  CFNotificationCenterAddObserver(center, &ready, &Observer::callback, kReady, nullptr,
                                  CFNotificationSuspensionBehaviorDeliverImmediately);
  auto emit = [](std::string_view name) { return runShell(PrivateBus::emitCommand(name)) == 0; };
  ASSERT_TRUE(waitUntil([&] { return emit(kReady) && ready.waitForCount(1); }, 10s));
  ASSERT_TRUE(emit(kDidChange));
  ASSERT_TRUE(observer.waitForCount(1));

  CFNotificationCenterRemoveObserver(center, &observer, kDidChange, nullptr);
  const size_t readyBefore = ready.count();
  ASSERT_TRUE(emit(kDidChange) && emit(kReady) && ready.waitForCount(readyBefore + 1));
  EXPECT_EQ(observer.names(), repeated(kDidChange, 1));
  CFNotificationCenterRemoveObserver(center, &ready, "", nullptr);
}

// Without a usable bus, or for a name that cannot be a signal, the center says so once and the
// process runs on.
TEST(NotifyCenterLogTest, ProblemsAreLoggedOnceAndNothingIsDelivered) {
  struct Case {
    const char* name;
    std::optional<std::string> address;
    std::string_view observedName;
    std::string expectedStart;
  } cases[] = {
      {"no session bus", std::nullopt, kDidChange, "D-Bus: no session bus"},
      {"an address the bus library cannot use", "nonsense", kDidChange,
       "D-Bus: cannot reach the session bus at nonsense"},
      {"an invalid name", "unix:path=/nonexistent/velt/bus", "com.my-corp.app.didChange",
       "D-Bus: com.my-corp.app.didChange is not a valid signal name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    velt::platform::testing::CapturingLogSink log;
    velt::platform::installLogSink(&log);
    {
      DBusNotifyCenter center(c.address);
      Observer first, second;
      center.addObserver(&first, &Observer::callback, c.observedName);
      center.addObserver(&second, &Observer::callback, c.observedName);
      waitUntil([&] { return !log.messages().empty(); }, 10s);
      center.removeObserver(&first, c.observedName);
      EXPECT_TRUE(first.names().empty() && second.names().empty());
    }
    velt::platform::installLogSink(nullptr);
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, OS_LOG_TYPE_ERROR);
    EXPECT_TRUE(messages[0].text.starts_with(c.expectedStart)) << messages[0].text;
  }
}

// A socket that hangs up on every connection, as a bus that refuses us would.
class RefusingSocket {
 public:
  explicit RefusingSocket(const std::filesystem::path& path)
      : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    listening_ =
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 8) == 0;
    thread_ = std::thread([this] {
      for (int client; (client = ::accept(fd_, nullptr, nullptr)) >= 0; ++accepted_) ::close(client);
    });
  }
  ~RefusingSocket() {
    ::shutdown(fd_, SHUT_RDWR);  // ends the accept
    thread_.join();
    ::close(fd_);
  }
  bool listening() const { return listening_; }
  int accepted() const { return accepted_.load(); }

 private:
  int fd_;
  bool listening_ = false;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

TEST(NotifyCenterLogTest, ABusThatRefusesUsIsTriedAgainAndSaidOnce) {
  std::string pattern = "/tmp/velt-refuse-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(pattern.data());
  velt::platform::testing::CapturingLogSink log;
  velt::platform::installLogSink(&log);
  {
    RefusingSocket socket(dir / "bus");
    ASSERT_TRUE(socket.listening());
    DBusNotifyCenter center("unix:path=" + (dir / "bus").string());
    Observer observer;
    center.addObserver(&observer, &Observer::callback, kDidChange);
    EXPECT_TRUE(waitUntil([&] { return socket.accepted() >= 3; }, 20s));
    center.removeObserver(&observer, kDidChange);
  }
  velt::platform::installLogSink(nullptr);
  std::filesystem::remove_all(dir);
  const auto messages = log.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].text.starts_with("D-Bus: cannot reach the session bus at unix:path="))
      << messages[0].text;
}

}  // namespace
}  // namespace velt::integration
