// How the process's threads end at exit, and what is never destroyed.
#pragma once

namespace velt::platform {

// Called by the run loop once it is told to end; returns when the calling thread is the only one
// the platform ever started, so that main frees the object graph alone. In this order:
//   1. the camera service stops: no callback reaches the sources afterwards (its supervisor,
//      callback queue and PipeWire loop are joined);
//   2. dispatch closes: every queue refuses new work, forgets its timers, finishes the item it
//      runs and is joined, and the work that never ran is let go on this thread;
//   3. the session bus's notification thread is joined; observers may still be removed;
//   4. the capture loop stops every capture still open, its thread is joined and its context
//      (with PipeWire's data thread) goes; captures may still be destroyed.
// Each step's threads may use the services of the later steps until they are joined. Every
// process-wide service is then an ordinary static, destroyed after main returns, when nothing
// runs any more.
//
// Never destroyed, because the library gives no way to end it for us alone:
//   - PipeWire's process-wide state from pw_init (support plugins, log): pw_deinit ends it for
//     every user in the process at once, so it is left to the end of the process.
// sd-bus and libyuv keep no process-wide state of ours; journald's socket is the library's own.
void endPlatformThreads();

}  // namespace velt::platform
