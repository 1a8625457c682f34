// Which vector instructions the imaging kernels run: chosen once for the whole process.
#pragma once

#include <atomic>
#include <optional>

namespace velt::platform {

// Each path's CPU has every instruction of the ones before it.
enum class VectorPath { portable, avx2, avx512 };

// Marks a kernel of the AVX-512 path: compiled for it whatever the build's target, run only when
// vectorPath() chooses it.
#define VELT_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vnni")))

namespace detail {
// The path kernels run (see vectorPath): portable until static initialisation has looked at the CPU,
// so kernels called before then run on the path every CPU has.
extern std::atomic<VectorPath> chosenVectorPath;
}  // namespace detail

// The widest path the CPU offers (AVX-512 meaning F, BW, VL, VBMI and VNNI), unless a narrower one was
// forced. Kernels without a version for a path run the next narrower one. Thread-safe; inline, as
// kernels ask for every row.
inline VectorPath vectorPath() { return detail::chosenVectorPath.load(std::memory_order_relaxed); }

// Forces a path, or the widest the CPU offers below it (nullopt: back to what the CPU offers), so
// tests run each path's kernels. Thread-safe; kernels running at the time may finish on another path.
void forceVectorPath(std::optional<VectorPath> path);

}  // namespace velt::platform
