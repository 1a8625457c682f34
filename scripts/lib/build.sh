# Configures (once) and builds a build directory.
#
# Source this file, then: velt_build DIR [CMAKE OPTIONS...]   (every target)
#                         velt_build_target DIR TARGET        (one target, default options)

_velt_configure() {
  local dir=$1 root
  shift
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  fi
}

velt_build() {
  _velt_configure "$@"
  cmake --build "$1" -j "$(nproc)"
}

velt_build_target() {
  _velt_configure "$1"
  cmake --build "$1" -j "$(nproc)" --target "$2"
}
