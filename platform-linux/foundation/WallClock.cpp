// The installed wall clock and NSDate, which reads it.
#include "platform-linux/foundation/WallClock.h"

#include <atomic>
#include <chrono>

#include "platform/Foundation.h"

namespace velt::platform {
namespace {

// Supplies NSDate::date with seconds from the installed clock, or from the system clock while the
// installed pointer is null.
class SystemWallClock final : public WallClock {
 public:
  double secondsSince1970() override {
    using Seconds = std::chrono::duration<double>;
    return std::chrono::duration_cast<Seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
};

// Not owned: a clock must outlive every caller still using the reference from wallClock(), even
// after being replaced.
std::atomic<WallClock*> installed{nullptr};

}  // namespace

WallClock& wallClock() {
  static SystemWallClock system;
  // Pairs with the release store in installWallClock, so a reader on another thread sees the
  // clock's construction.
  WallClock* current = installed.load(std::memory_order_acquire);
  return current ? *current : system;
}

void installWallClock(WallClock* clock) { installed.store(clock, std::memory_order_release); }

}  // namespace velt::platform

NSDate NSDate::date() { return NSDate(velt::platform::wallClock().secondsSince1970()); }
