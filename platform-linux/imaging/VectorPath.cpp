// The one place that looks at the CPU's vector instructions.
#include "platform-linux/imaging/VectorPath.h"

#include <algorithm>
#include <atomic>

namespace velt::platform {
namespace {

VectorPath widestOffered() {
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
      __builtin_cpu_supports("avx512vnni"))
    return VectorPath::avx512;
  return __builtin_cpu_supports("avx2") ? VectorPath::avx2 : VectorPath::portable;
}

VectorPath detected() {
  static const VectorPath path = widestOffered();
  return path;
}

}  // namespace

// Constant-initialised to a path every CPU has; static initialisation then looks at the CPU.
std::atomic<VectorPath> detail::chosenVectorPath{VectorPath::portable};

namespace {
[[maybe_unused]] const bool cpuLookedAt =
    (detail::chosenVectorPath.store(detected(), std::memory_order_relaxed), true);
}  // namespace

void forceVectorPath(std::optional<VectorPath> path) {
  detail::chosenVectorPath.store(std::min(path.value_or(VectorPath::avx512), detected()),
                                 std::memory_order_relaxed);
}

}  // namespace velt::platform
