// A wall clock for tests: it reads what the test set. Thread-safe: lock_ guards now_.
#pragma once

#include "platform-linux/foundation/Mutex.h"
#include "platform-linux/foundation/WallClock.h"

namespace velt::platform::testing {

class ManualWallClock final : public WallClock {
 public:
  // Starts at a plausible present (2023-11-14 22:13:20 UTC), not at the epoch.
  explicit ManualWallClock(double secondsSince1970 = 1'700'000'000.0) : now_(secondsSince1970) {}

  double secondsSince1970() override;
  void set(double secondsSince1970);
  void advanceBy(double seconds);

 private:
  Mutex lock_;
  double now_ VELT_GUARDED_BY(lock_);
};

}  // namespace velt::platform::testing
