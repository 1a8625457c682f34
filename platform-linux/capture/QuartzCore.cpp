// The host clock in seconds, read through the installed runtime.
#include "platform/QuartzCore.h"

#include "platform-linux/dispatch/Runtime.h"

double CACurrentMediaTime() { return double(velt::platform::runtime().nowNanoseconds()) / 1e9; }
