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

// The widest path allowed. Constant-initialised, so kernels called during static initialisation
// see it too.
std::atomic<VectorPath> widestAllowed{VectorPath::avx512};

}  // namespace

VectorPath vectorPath() { return std::min(widestAllowed.load(std::memory_order_relaxed), detected()); }

void forceVectorPath(std::optional<VectorPath> path) {
  widestAllowed.store(path.value_or(VectorPath::avx512), std::memory_order_relaxed);
}

}  // namespace velt::platform
