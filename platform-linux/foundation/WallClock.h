// Where wall-clock time comes from: the system clock, or a clock a test installs.
#pragma once

namespace velt::platform {

class WallClock {
 public:
  virtual ~WallClock() = default;
  // Seconds since 1970-01-01 00:00:00 UTC. Thread-safe.
  virtual double secondsSince1970() = 0;
};

// The installed wall clock; the system clock unless a test installed one.
WallClock& wallClock();
// Installs a clock (nullptr: back to the system clock).
void installWallClock(WallClock* clock);

}  // namespace velt::platform
