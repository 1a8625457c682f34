# Debian packages the camera needs to build, run and be tested, installed when missing.
#
# Source this file, then: velt_ensure_packages

VELT_PACKAGES=(
  # build
  g++ cmake ninja-build pkg-config
  libpipewire-0.3-dev libsystemd-dev libyuv-dev uuid-dev nlohmann-json3-dev libspng-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # encoding test JPEGs for the camera-frame conversion tests
  libjpeg-dev
  # run: the media service, its session manager and bus
  pipewire pipewire-bin wireplumber dbus-daemon
  # posting change notifications in the tests (gdbus)
  libglib2.0-bin python3
  # consumers the tests and snapshots use
  gstreamer1.0-tools gstreamer1.0-pipewire gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  # verifying the systemd user unit
  systemd
  # V4L2-only programs reaching the camera (the README shows pw-v4l2; a test runs it)
  pipewire-v4l2
  # fuzzing: clang with libFuzzer's runtime
  clang libclang-rt-14-dev
  # browser tests: both browsers, and the desktop portal that hands them cameras (its permission
  # store comes with it)
  chromium firefox-esr xdg-desktop-portal
  # the Debian package: building it (scripts/package) and checking it
  debhelper dpkg-dev lintian
)

velt_ensure_packages() {
  local missing=() package
  for package in "${VELT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}" >&2
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
