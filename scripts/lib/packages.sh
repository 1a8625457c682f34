# Debian packages the camera needs, by purpose, installed when missing.
#
# Source this file, then: velt_ensure_packages run build [test]

# Running the camera: the media service, its session manager and bus (scripts/run starts private
# ones where none answers), the consumer the snapshot uses, gdbus and python3 for the example host,
# and the user service manager.
VELT_RUN_PACKAGES=(
  pipewire pipewire-bin wireplumber dbus-daemon
  gstreamer1.0-tools gstreamer1.0-pipewire gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  libglib2.0-bin python3
  systemd
)

# Building the extension and the doctor.
VELT_BUILD_PACKAGES=(
  g++ cmake ninja-build pkg-config
  libpipewire-0.3-dev libsystemd-dev libyuv-dev uuid-dev nlohmann-json3-dev libspng-dev
)

# Building and running the tests, benchmarks and fuzzers.
VELT_TEST_PACKAGES=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # encoding test JPEGs for the camera-frame conversion tests
  libjpeg-dev
  # V4L2-only programs reaching the camera (the README shows pw-v4l2; a test runs it)
  pipewire-v4l2
  # fuzzing: clang with libFuzzer's runtime; clang also compiles the lock analysis build, against
  # the libstdc++ that g++ brings
  clang libclang-rt-14-dev
  # browser tests: both browsers, and the desktop portal that hands them cameras (its permission
  # store comes with it)
  chromium firefox-esr xdg-desktop-portal
  # the Debian package: building it (scripts/package) and checking it
  debhelper dpkg-dev lintian
)

velt_ensure_packages() {
  local wanted=() missing=() package purpose
  for purpose in "$@"; do
    case $purpose in
      run) wanted+=("${VELT_RUN_PACKAGES[@]}") ;;
      build) wanted+=("${VELT_BUILD_PACKAGES[@]}") ;;
      test) wanted+=("${VELT_TEST_PACKAGES[@]}") ;;
      *) echo "velt_ensure_packages: unknown purpose $purpose" >&2; return 2 ;;
    esac
  done
  for package in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}" >&2
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
