// The host clock in seconds, as animation and media code reads it.
#pragma once

// Seconds on the host's monotonic clock (the manual clock when a test installed one).
double CACurrentMediaTime();
