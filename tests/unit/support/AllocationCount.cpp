// operator new replaced for the whole unit-test program; only a thread that counts is counted.
#include "support/AllocationCount.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {
thread_local bool counting = false;
thread_local size_t allocations = 0;
}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  if (counting) ++allocations;
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
// The standard library's temporary buffers ask without throwing; they must come from malloc too, as
// the deletes above free everything.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  if (counting) ++allocations;
  return std::malloc(size ? size : 1);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
// Pixel buffers and the renderer's rows ask for cache-line aligned memory: counted alike.
void* operator new(size_t size, std::align_val_t alignment) {
  if (counting) ++allocations;
  const size_t align = size_t(alignment);
  const size_t rounded = (std::max(size, size_t(1)) + align - 1) / align * align;
  if (void* memory = std::aligned_alloc(align, rounded)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, size_t, std::align_val_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace velt::testing {

AllocationCount::AllocationCount() {
  ::allocations = 0;
  counting = true;
}

AllocationCount::~AllocationCount() { counting = false; }

size_t AllocationCount::allocations() {
  counting = false;
  return ::allocations;
}

}  // namespace velt::testing
