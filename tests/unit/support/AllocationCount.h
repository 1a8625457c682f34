// Counts what the calling thread allocates through operator new, which the unit-test program
// replaces over malloc and free.
#pragma once

#include <cstddef>

namespace velt::testing {

// Counts from its making until allocations() is read; one at a time per thread.
class AllocationCount {
 public:
  AllocationCount();
  ~AllocationCount();
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;

  // Stops counting and returns the count.
  size_t allocations();
};

}  // namespace velt::testing
