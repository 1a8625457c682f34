// Runs a check once on each vector path the machine offers, the portable one always included.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "platform-linux/imaging/VectorPath.h"

namespace velt::testing {

inline void onEachVectorPath(const std::function<void()>& check) {
  using velt::platform::VectorPath;
  for (VectorPath path : {VectorPath::portable, VectorPath::avx2, VectorPath::avx512}) {
    velt::platform::forceVectorPath(path);
    if (velt::platform::vectorPath() != path) continue;  // a CPU without it
    SCOPED_TRACE(path == VectorPath::avx512 ? "AVX-512" : path == VectorPath::avx2 ? "AVX2" : "portable");
    check();
  }
  velt::platform::forceVectorPath(std::nullopt);
}

}  // namespace velt::testing
