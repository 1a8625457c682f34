// The one place that looks at the CPU's vector instructions.
#include "platform-linux/imaging/VectorPath.h"

#include <atomic>

namespace velt::platform {
namespace {

VectorPath detected() {
  static const VectorPath path = __builtin_cpu_supports("avx2") ? VectorPath::avx2 : VectorPath::portable;
  return path;
}

// Constant-initialised, so kernels called during static initialisation see it too.
std::atomic<bool> portableForced{false};

}  // namespace

VectorPath vectorPath() {
  return portableForced.load(std::memory_order_relaxed) ? VectorPath::portable : detected();
}

void forceVectorPath(std::optional<VectorPath> path) {
  portableForced.store(path == VectorPath::portable, std::memory_order_relaxed);
}

}  // namespace velt::platform
