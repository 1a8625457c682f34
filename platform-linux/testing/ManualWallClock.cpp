// The manual wall clock.
#include "platform-linux/testing/ManualWallClock.h"

namespace velt::platform::testing {

// Each call holds the lock for its whole access to the stored seconds, so an addition in advanceBy
// cannot lose a concurrent set.
double ManualWallClock::secondsSince1970() {
  MutexLocker guard(lock_);
  return now_;
}

void ManualWallClock::set(double secondsSince1970) {
  MutexLocker guard(lock_);
  now_ = secondsSince1970;
}

void ManualWallClock::advanceBy(double seconds) {
  MutexLocker guard(lock_);
  now_ += seconds;
}

}  // namespace velt::platform::testing
