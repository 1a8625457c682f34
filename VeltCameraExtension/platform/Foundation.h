// Root object, errors, identifiers, locks, files, the shared container and the wall clock: the
// foundation the system's classes stand on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ThreadSafety.h"

// Every object of the system is held by counted references (std::shared_ptr) and made with
// NSObject::alloc. A back-reference that would close a cycle is a std::weak_ptr; weakSelf() hands
// one out already inside the constructor, as the framework objects a constructor creates need it.
class NSObject {
 public:
  template <class T, class... Args>
  static std::shared_ptr<T> alloc(Args&&... args);

  NSObject();  // only inside alloc
  NSObject(const NSObject&) = delete;
  NSObject& operator=(const NSObject&) = delete;
  virtual ~NSObject() = default;

 protected:
  template <class Self>
  std::weak_ptr<Self> weakSelf(Self* self) const {
    return std::shared_ptr<Self>(weakThis_.lock(), self);
  }

 private:
  struct Allocation;
  static thread_local std::weak_ptr<Allocation> allocationInProgress_;
  std::weak_ptr<Allocation> weakThis_;
};

// The block that owns an object's memory, so that its counted references exist before its
// constructor runs.
struct NSObject::Allocation {
  void (*destroy)(void*) = nullptr;
  void* object = nullptr;
  ~Allocation() {
    if (destroy) destroy(object);
  }
};

template <class T, class... Args>
std::shared_ptr<T> NSObject::alloc(Args&&... args) {
  struct Block : Allocation {
    alignas(T) std::byte storage[sizeof(T)];
  };
  auto block = std::make_shared<Block>();
  allocationInProgress_ = block;
  T* object = new (block->storage) T(std::forward<Args>(args)...);
  block->object = object;
  block->destroy = [](void* constructed) { static_cast<T*>(constructed)->~T(); };
  return std::shared_ptr<T>(block, object);
}

// A failure reported by a framework call. Callers show only its localized description.
struct NSError {
  std::string domain;
  int64_t code = 0;
  std::string localizedDescription;
};

// A 128-bit universally unique identifier.
class NSUUID {
 public:
  // Parses the canonical 36-character form; none when the text is not a UUID.
  static std::optional<NSUUID> initWithUUIDString(std::string_view text);

  std::string UUIDString() const;  // upper-case canonical form
  const std::array<uint8_t, 16>& bytes() const { return bytes_; }
  friend bool operator==(const NSUUID&, const NSUUID&) = default;

 private:
  explicit NSUUID(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}
  std::array<uint8_t, 16> bytes_;
};

// A plain, non-recursive mutual-exclusion lock. Thread-safe. Fields it guards are marked
// VELT_GUARDED_BY, which clang's thread-safety analysis checks.
class VELT_CAPABILITY("mutex") NSLock {
 public:
  void lock() VELT_ACQUIRE() { mutex_.lock(); }
  void unlock() VELT_RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// std::lock_guard over an NSLock, as the standard one, but annotated: the analysis sees the lock
// held for the guard's lifetime.
template <>
class VELT_SCOPED_CAPABILITY std::lock_guard<NSLock> {
 public:
  using mutex_type = NSLock;
  explicit lock_guard(NSLock& lock) VELT_ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
  lock_guard(NSLock& lock, std::adopt_lock_t) VELT_REQUIRES(lock) : lock_(lock) {}
  ~lock_guard() VELT_RELEASE() { lock_.unlock(); }
  lock_guard(const lock_guard&) = delete;
  lock_guard& operator=(const lock_guard&) = delete;

 private:
  NSLock& lock_;
};

// Stops the process: the message goes to the log at fault level and to stderr, then the process
// aborts. For broken invariants and registrations the framework refused.
[[noreturn]] void fatalError(std::string_view message);

// A file location, held as a path. Only file URLs exist on this platform.
class NSURL {
 public:
  // Trailing slashes are dropped (except for "/" itself).
  static NSURL fileURLWithPath(std::string path);
  // This location with one more path component, separated by a single "/".
  NSURL URLByAppendingPathComponent(std::string_view component) const;
  const std::string& path() const { return path_; }
  friend bool operator==(const NSURL&, const NSURL&) = default;

 private:
  explicit NSURL(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

class NSData {
 public:
  // The whole contents of a regular file; none when it is missing, unreadable, not a regular file
  // (a directory, a FIFO, a device: never waits on one), or longer than maximumLength. Reads on
  // the caller's thread. Thread-safe.
  static std::optional<std::vector<uint8_t>> dataWithContentsOfURL(const NSURL& url);

  // Bounds what one read may allocate; the files the system reads are a few kilobytes.
  static constexpr size_t maximumLength = size_t(64) << 20;
};

class NSFileManager {
 public:
  static NSFileManager& defaultManager();

  // The directory an application group shares with its host:
  // ${XDG_DATA_HOME:-$HOME/.local/share}/group-containers/<groupIdentifier>/, computed from the
  // environment on every call and created with its missing parents (mode 0700). None when it
  // cannot be had: neither variable set, something other than a directory in the way, no
  // permission, or an identifier that is empty, "." or "..", or holds a "/". Thread-safe.
  std::optional<NSURL> containerURLForSecurityApplicationGroupIdentifier(
      std::string_view groupIdentifier) const;
  // Where that directory is by the same rule, without creating it or checking that it exists; for
  // tools that only look. None in the same cases of environment and identifier.
  std::optional<NSURL> containerPathForApplicationGroupIdentifier(std::string_view groupIdentifier) const;
};

// A point in wall-clock time.
class NSDate {
 public:
  // Now, from the platform's wall clock (the system clock unless a test installed its own).
  static NSDate date();
  double timeIntervalSince1970() const { return secondsSince1970_; }

 private:
  explicit NSDate(double secondsSince1970) : secondsSince1970_(secondsSince1970) {}
  double secondsSince1970_;
};
