// Which vector instructions the imaging kernels run: chosen once for the whole process.
#pragma once

#include <optional>

namespace velt::platform {

enum class VectorPath { portable, avx2 };

// AVX2 when the CPU has it, unless a path was forced. Thread-safe.
VectorPath vectorPath();

// Forces the portable path (nullopt or AVX2: back to what the CPU offers), so tests run the portable
// kernels on any machine. Thread-safe; kernels running at the time may finish on the other path.
void forceVectorPath(std::optional<VectorPath> path);

}  // namespace velt::platform
