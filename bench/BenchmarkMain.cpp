// The main of velt-bench: the benchmarks that write files do so in a private home.
#include <benchmark/benchmark.h>

#include "PrivateHome.h"

int main(int argc, char** argv) {
  const velt::testing::PrivateHome home;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
