// The main of velt-bench: the benchmarks that write files do so in a private home.
// --vector_path=avx2 (or portable) measures a narrower path than this CPU offers, as machines
// without AVX-512 run it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "PrivateHome.h"
#include "platform-linux/imaging/VectorPath.h"

namespace {

// Takes --vector_path out of the arguments; false when its value names no path.
bool takeVectorPath(int& argc, char** argv) {
  constexpr std::string_view flag = "--vector_path=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (!argument.starts_with(flag)) continue;
    const std::string_view path = argument.substr(flag.size());
    if (path == "portable")
      velt::platform::forceVectorPath(velt::platform::VectorPath::portable);
    else if (path == "avx2")
      velt::platform::forceVectorPath(velt::platform::VectorPath::avx2);
    else if (path != "avx512")
      return false;
    std::memmove(argv + i, argv + i + 1, sizeof(char*) * size_t(argc - i));
    --argc;
    return true;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const velt::testing::PrivateHome home;
  if (!takeVectorPath(argc, argv)) {
    std::fprintf(stderr, "velt-bench: --vector_path takes portable, avx2 or avx512\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
