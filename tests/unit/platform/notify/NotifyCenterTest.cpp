// The notification center: names as D-Bus signals, the bus address, and delivery and removal on
// the in-process center that unit tests post through.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform-linux/notify/BusNames.h"
#include "platform-linux/testing/ManualPlatform.h"

namespace {

using velt::platform::BusSignal;
using velt::platform::busSignalForName;
using velt::platform::sessionBusAddress;

// The two names share everything up to the last dot, so a center that matched on the interface
// alone would mix them up.
constexpr std::string_view kDidChange = "com.veltmedia.velt.cameraOverlay.didChange";
constexpr std::string_view kOther = "com.veltmedia.velt.cameraOverlay.other";

// Everything before the last dot is the interface, the rest is the member: "a.b.c" gives "a.b" and
// "c", while "a.b" leaves the one-element interface "a" and is refused. A leading, trailing or
// doubled dot makes an empty element. The long name's interface has 12 + 250 = 262 bytes. The last
// case passes its length explicitly so that the bytes after the embedded NUL stay part of the
// name.
TEST(BusNamesTest, SplitsAtTheLastDotIntoValidNames) {
  struct Case {
    std::string name;
    std::optional<BusSignal> expected;
  } cases[] = {
      {std::string(kDidChange), BusSignal{"com.veltmedia.velt.cameraOverlay", "didChange"}},
      {"a.b.c", BusSignal{"a.b", "c"}},
      {"_x.y_.Z9", BusSignal{"_x.y_", "Z9"}},
      {"a.b", std::nullopt},  // an interface needs two elements
      {"nodots", std::nullopt},
      {"com.my-corp.app.didChange", std::nullopt},  // '-' is not allowed
      {"com.9lives.app.didChange", std::nullopt},   // nor an element starting with a digit
      {"com.example.app.9th", std::nullopt},
      {"com.example.app.", std::nullopt},
      {".com.example.didChange", std::nullopt},
      {"com..example.didChange", std::nullopt},
      {"", std::nullopt},
      {"com.example." + std::string(250, 'a') + ".m", std::nullopt},  // interface over 255 bytes
      {std::string("com.ex\0ample.app.didChange", 26), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(busSignalForName(c.name), c.expected) << c.name;
}

// The variable wins when it has content; an empty one counts as unset and falls back to "bus" in
// the runtime directory. That path is percent-escaped, since ';' and '=' have a meaning of their
// own in a bus address: "a dir;x=y" becomes "a%20dir%3bx%3dy".
TEST(BusNamesTest, FindsTheSessionBusAsTheBusLibraryDoes) {
  struct Case {
    const char* variable;
    const char* runtimeDirectory;
    std::optional<std::string> expected;
  } cases[] = {
      {"unix:path=/run/user/1000/bus", "/elsewhere", "unix:path=/run/user/1000/bus"},
      {nullptr, "/run/user/1000", "unix:path=/run/user/1000/bus"},
      {"", "/run/user/1000", "unix:path=/run/user/1000/bus"},
      {nullptr, "/tmp/a dir;x=y", "unix:path=/tmp/a%20dir%3bx%3dy/bus"},
      {nullptr, nullptr, std::nullopt},
      {"", "", std::nullopt},
  };
  // Streaming a null char pointer is undefined, hence the "(unset)" text.
  for (const auto& c : cases)
    EXPECT_EQ(sessionBusAddress(c.variable, c.runtimeDirectory), c.expected)
        << (c.variable ? c.variable : "(unset)") << " / "
        << (c.runtimeDirectory ? c.runtimeDirectory : "(unset)");
}

// An observer that records its callbacks.
struct Observer {
  std::vector<std::string> names;
  CFNotificationCenterRef center = nullptr;
  // Runs after the name is recorded, so within it names.size() already counts the current call.
  std::function<void()> onCall;

  // Static because the center takes a plain function pointer; the observer argument carries the
  // instance back.
  static void callback(CFNotificationCenterRef center, void* observer, std::string_view name,
                       const void* object, CFDictionaryRef userInfo) {
    auto* self = static_cast<Observer*>(observer);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(userInfo, nullptr);
    self->center = center;
    self->names.emplace_back(name);
    if (self->onCall) self->onCall();
  }
  // Registers the address of this object, so it must stay in place and alive for as long as a post
  // can reach it.
  void observe(std::string_view name) {
    CFNotificationCenterAddObserver(CFNotificationCenterGetDarwinNotifyCenter(), this, &callback, name,
                                    nullptr, CFNotificationSuspensionBehaviorDeliverImmediately);
  }
  // The object's address and the name together pick the registration; an empty name drops all of
  // this observer's registrations.
  void stopObserving(std::string_view name) {
    CFNotificationCenterRemoveObserver(CFNotificationCenterGetDarwinNotifyCenter(), this, name, nullptr);
  }
};

using Names = std::vector<std::string>;

// Each test gets its own platform and so its own center. The observers are locals of the test body
// and are destroyed before the platform is.
class InProcessNotifyTest : public ::testing::Test {
 protected:
  void post(std::string_view name) { platform_.notifyCenter().post(name); }
  velt::platform::testing::ManualPlatform platform_;
};

TEST_F(InProcessNotifyTest, EachObserverOfTheNameHearsEachPostOnce) {
  Observer first, second, elsewhere;
  first.observe(kDidChange);
  second.observe(kDidChange);
  second.observe(kDidChange);  // again: replaces, does not double
  elsewhere.observe(kOther);

  post(kDidChange);
  post(kDidChange);

  EXPECT_EQ(first.names, (Names{std::string(kDidChange), std::string(kDidChange)}));
  EXPECT_EQ(second.names, first.names);
  EXPECT_TRUE(elsewhere.names.empty());
  EXPECT_EQ(first.center, CFNotificationCenterGetDarwinNotifyCenter());
  // The global accessor must return the center that post() uses, or observers would register with
  // one center and the tests post to another.
  EXPECT_EQ(first.center, static_cast<CFNotificationCenterRef>(&platform_.notifyCenter()));
}

TEST_F(InProcessNotifyTest, RemovedObserversHearNothing) {
  Observer one, all;
  one.observe(kDidChange);
  one.observe(kOther);
  all.observe(kDidChange);
  all.observe(kOther);
  // Only one of the two registrations goes, so this observer must still hear the other name.
  one.stopObserving(kDidChange);
  all.stopObserving("");  // every name

  post(kDidChange);
  post(kOther);

  EXPECT_EQ(one.names, Names{std::string(kOther)});
  EXPECT_TRUE(all.names.empty());
}

TEST_F(InProcessNotifyTest, CallbacksMayRemoveObserversAndPost) {
  Observer selfRemoving, removedByEarlier, poster, nested;
  // Removal normally waits for a running callback; one that waited for its own callback here would
  // never return.
  selfRemoving.onCall = [&] { selfRemoving.stopObserving(kDidChange); };
  selfRemoving.observe(kDidChange);
  // The removal happens while the post is being delivered, so the center has to check that an
  // observer is still registered just before calling it. On the second post the same removal finds
  // nothing and must be harmless.
  poster.onCall = [&] {
    removedByEarlier.stopObserving(kDidChange);
    // Posts from inside a delivery on the first call only, so the nested observer hears exactly
    // one.
    if (poster.names.size() == 1) post(kOther);
  };
  poster.observe(kDidChange);
  removedByEarlier.observe(kDidChange);  // registered after the poster, which removes it first
  nested.observe(kOther);

  post(kDidChange);
  post(kDidChange);

  EXPECT_EQ(selfRemoving.names.size(), 1u);
  EXPECT_TRUE(removedByEarlier.names.empty());
  EXPECT_EQ(poster.names.size(), 2u);
  EXPECT_EQ(nested.names, Names{std::string(kOther)});
}

// A removal from another thread returns only once a callback that was running has finished.
TEST_F(InProcessNotifyTest, RemovalWaitsForARunningCallback) {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> events;
  bool release = false;
  // Takes the lock itself, so it must not be called by code that already holds it.
  auto record = [&](std::string event) {
    std::lock_guard guard(lock);
    events.push_back(std::move(event));
    changed.notify_all();
  };
  Observer observer;
  observer.onCall = [&] {
    record("callback entered");
    std::unique_lock guard(lock);
    // Waiting gives up the lock, which lets the main thread set the flag while this callback is
    // still running.
    changed.wait(guard, [&] { return release; });
    // Pushed directly, since record() would lock the same non-recursive mutex again.
    events.push_back("callback left");
  };
  observer.observe(kDidChange);

  std::thread poster([&] { post(kDidChange); });
  {
    std::unique_lock guard(lock);
    // The remover starts only once the callback has been entered, so the removal cannot come
    // before the delivery.
    changed.wait(guard, [&] { return !events.empty(); });
  }
  std::thread remover([&] {
    observer.stopObserving(kDidChange);
    record("removed");
  });
  {
    std::lock_guard guard(lock);
    release = true;
    changed.notify_all();
  }
  // Both threads are joined before the events are read without the lock.
  remover.join();
  poster.join();
  // With the observer removed this must add no event; release is already true, so a wrong delivery
  // would show up as extra events and not hang.
  post(kDidChange);

  EXPECT_EQ(events, (Names{"callback entered", "callback left", "removed"}));
}

}  // namespace
