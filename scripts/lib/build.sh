# Configures and builds a build directory. Every call configures again with the options given,
# so a directory always has what the calling script asks for, whoever made it first.
#
# Source this file, then: velt_build DIR [CMAKE OPTIONS...]                (every target)
#                         velt_build_target DIR TARGET [CMAKE OPTIONS...]  (one target)
#                         velt_cache_value DIR NAME                        (a CMake cache entry)
#
# The directories, one per purpose: build/ for the tests (warnings as errors, tests and
# benchmarks), build-asan/ and build-tsan/ for the sanitizers, build-thread-safety/ for clang's
# lock analysis (compiled, never run), build-run/ for running and installing (no tests, no
# benchmarks: only what running and building need).

velt_configure() {
  local dir=$1 root
  shift
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
}

velt_build() {
  velt_configure "$@"
  cmake --build "$1" -j "$(nproc)"
}

velt_build_target() {
  local dir=$1 target=$2
  shift 2
  velt_configure "$dir" "$@"
  cmake --build "$dir" -j "$(nproc)" --target "$target"
}

velt_cache_value() {
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

# The options of each purpose's directory.
VELT_TEST_BUILD_OPTIONS=(-DVELT_WARNINGS_AS_ERRORS=ON -DVELT_BUILD_TESTS=ON -DVELT_BUILD_BENCHMARKS=ON)
VELT_ASAN_BUILD_OPTIONS=(-DVELT_WARNINGS_AS_ERRORS=ON -DVELT_SANITIZE=address,undefined
  -DVELT_BUILD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug)
# Compiled only: every lock annotation checked, the tests' code and the platform's test doubles too.
# Build type None: no optimisation and no debug info, as nothing built here ever runs.
VELT_THREAD_SAFETY_BUILD_OPTIONS=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
  -DVELT_THREAD_SAFETY_ANALYSIS=ON -DVELT_WARNINGS_AS_ERRORS=ON -DVELT_BUILD_BENCHMARKS=OFF
  -DCMAKE_BUILD_TYPE=None)
VELT_RUN_BUILD_OPTIONS=(-DVELT_BUILD_TESTS=OFF -DVELT_BUILD_BENCHMARKS=OFF)
