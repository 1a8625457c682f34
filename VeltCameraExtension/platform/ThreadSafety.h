// Lock annotations that clang's thread-safety analysis (-Wthread-safety) checks at compile time:
// which lock guards a field, which lock a function needs held, what a lock type acquires and
// releases. Other compilers see nothing.
#pragma once

#if defined(__clang__)
#define VELT_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VELT_THREAD_ANNOTATION(x)
#endif

// A type that is a lock.
#define VELT_CAPABILITY(name) VELT_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock for their lifetime (a scoped locker).
#define VELT_SCOPED_CAPABILITY VELT_THREAD_ANNOTATION(scoped_lockable)

// A field read and written only with the lock held.
#define VELT_GUARDED_BY(lock) VELT_THREAD_ANNOTATION(guarded_by(lock))

// A function called with the lock held, which it does not release.
#define VELT_REQUIRES(...) VELT_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that takes the lock (or, on a lock type, the object itself) and returns holding it.
#define VELT_ACQUIRE(...) VELT_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// A function that releases the lock (or, on a lock type, the object itself).
#define VELT_RELEASE(...) VELT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function that returns the lock named (a getter), so that locking what it returns holds that lock.
#define VELT_RETURN_CAPABILITY(lock) VELT_THREAD_ANNOTATION(lock_returned(lock))
// A function that tells the analysis the lock is held from here on, for code that a library calls
// with the lock already taken.
#define VELT_ASSERT_CAPABILITY(...) VELT_THREAD_ANNOTATION(assert_capability(__VA_ARGS__))
