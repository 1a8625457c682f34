#!/usr/bin/env bash
# The Debian package on this machine, as root: installs it, checks the installed programs and the
# user unit (enabled for every user, ordered after PipeWire and before the desktop portal), lets a
# private systemd user manager start the unit as a login would and has the installed doctor find
# the node the installed extension publishes, upgrades it to a later version, removes and purges
# it, and checks that nothing it added is left.
#
# usage: package-test.sh SOURCE_DIR PACKAGE.deb
# Exits 77 (skipped) where it cannot run (not root, or no user manager can be started), except
# under CI (CI=true), where that is a failure.
set -euo pipefail
source_dir=$1
deb=$(realpath "$2")
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() {
  [ "${CI:-}" != true ] || fail "$*"
  echo "SKIP: $*"
  exit 77
}

[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
! dpkg-query -W -f='${Status}' velt-camera 2>/dev/null | grep -q installed ||
  fail "velt-camera is installed already; this test installs and purges its own"

work=$(mktemp -d "${TMPDIR:-/tmp}/velt-package-test.XXXXXX")
installed=0
cleanup() {
  if [ $installed = 1 ]; then apt_get purge velt-camera >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Another apt run may hold the lock for a while.
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -y -qq -o DPkg::Lock::Timeout=300 "$@"; }

# What the package may add outside its own files: anything named after it, and the user units'
# enablement for every user.
footprint() {
  { find /usr /etc /var/lib /opt -xdev -path /var/lib/apt -prune -o -name '*velt*' -print
    find /etc/systemd/user -print; } 2>/dev/null | sort
}

source "$source_dir/tests/installed/service-checks.sh"
running() { [ "$(main_pid)" != 0 ]; }
active() { systemctl --user is-active --quiet velt-camera.service; }

before=$(footprint)
version=$(dpkg-deb -f "$deb" Version)
apt_get install "$deb" >"$work/install.log" 2>&1 || fail "apt-get install fails:"$'\n'"$(cat "$work/install.log")"
installed=1

# The programs, from the project's version.
[ "$(/usr/bin/velt-camera-extension --version)" = "velt-camera-extension $version" ] ||
  fail "velt-camera-extension --version says: $(/usr/bin/velt-camera-extension --version)"
[ "$(/usr/bin/velt-camera-doctor --version)" = "velt-camera-doctor $version" ] ||
  fail "velt-camera-doctor --version says: $(/usr/bin/velt-camera-doctor --version)"
for doc in /usr/share/doc/velt-camera/copyright /usr/share/doc/velt-camera/README.md.gz \
  /usr/share/doc/velt-camera/changelog.gz; do
  [ -f "$doc" ] || fail "$doc is missing"
done

# The unit, as installed and as systemd reads it.
unit=/usr/lib/systemd/user/velt-camera.service
for line in Type=notify ExecStart=/usr/bin/velt-camera-extension After=pipewire.service Wants=pipewire.service \
  Before=xdg-desktop-portal.service WantedBy=default.target; do
  grep -qx "$line" "$unit" || fail "$unit lacks $line"
done
mkdir -m 0700 "$work/verify-runtime"
XDG_RUNTIME_DIR=$work/verify-runtime systemd-analyze --user verify "$unit" || fail "systemd-analyze rejects $unit"
[ "$(systemctl --global is-enabled velt-camera.service)" = enabled ] ||
  fail "the unit is not enabled for every user: $(systemctl --global is-enabled velt-camera.service)"

# A login: a user manager with no unit enabled of its own starts the camera after PipeWire's
# daemons answer, as the global enablement asks.
source "$source_dir/scripts/lib/daemons.sh"
source "$source_dir/tests/installed/user-manager.sh"
unset PIPEWIRE_REMOTE DISPLAY XDG_DATA_HOME
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
mkdir -p "$HOME" "$XDG_CONFIG_HOME"
velt_daemons_start "$work/daemons" 2>"$work/daemons.log" || fail "the private daemons do not start: $(cat "$work/daemons.log")"
trap 'velt_user_manager_stop; velt_daemons_stop; cleanup' EXIT
run_as_login() {
  export XDG_RUNTIME_DIR=$work/manager/runtime
  systemctl --user show -P Before velt-camera.service | grep -qw xdg-desktop-portal.service ||
    fail "the user manager does not order velt-camera.service before xdg-desktop-portal.service"
  systemctl --user show -P After velt-camera.service | grep -qw pipewire.service ||
    fail "the user manager does not order velt-camera.service after pipewire.service"
  eventually running && eventually active ||
    fail "the user manager does not start the camera:"$'\n'"$(systemctl --user status velt-camera.service 2>&1)"
  # Started means published: what is ordered after the camera finds its node at once.
  node_published || fail "the service is active before its node is published"
  local pid doctor
  pid=$(main_pid)
  [ "$(readlink "/proc/$pid/exe")" = /usr/bin/velt-camera-extension ] ||
    fail "the service runs $(readlink "/proc/$pid/exe"), not the installed extension"
  doctor=$(/usr/bin/velt-camera-doctor) || fail "the installed doctor fails:"$'\n'"$doctor"
  grep -q "by velt-camera-extension (pid $pid)" <<<"$doctor" ||
    fail "the installed doctor does not find the service's node:"$'\n'"$doctor"
  echo "installed $version: the user manager starts the camera and the doctor finds it: ok"
}
# Where no user manager can be started, the rest still runs; the test is skipped at the end.
manager=0
if velt_user_manager_start "$work/manager" HOME="$HOME" XDG_CONFIG_HOME="$XDG_CONFIG_HOME" \
  PIPEWIRE_RUNTIME_DIR="$PIPEWIRE_RUNTIME_DIR" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS"; then
  manager=1
  (run_as_login)
fi
velt_user_manager_stop
velt_daemons_stop
echo "installed $version: programs and unit: ok"

# An upgrade to a later version of the same files keeps the unit enabled.
next=$version.1
dpkg-deb -R "$deb" "$work/next"
sed -i "s/^Version: .*/Version: $next/" "$work/next/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/next" "$work/velt-camera_${next}_amd64.deb" >/dev/null
apt_get install "$work/velt-camera_${next}_amd64.deb" >"$work/upgrade.log" 2>&1 ||
  fail "the upgrade fails:"$'\n'"$(cat "$work/upgrade.log")"
[ "$(dpkg-query -W -f='${Version}' velt-camera)" = "$next" ] || fail "the upgrade did not take"
[ "$(systemctl --global is-enabled velt-camera.service)" = enabled ] || fail "the upgrade disabled the unit"
echo "upgrade to $next: ok"

# Removing takes the programs; purging takes what is left.
apt_get remove velt-camera >"$work/remove.log" 2>&1 || fail "apt-get remove fails:"$'\n'"$(cat "$work/remove.log")"
[ ! -e /usr/bin/velt-camera-extension ] && [ ! -e "$unit" ] || fail "remove leaves the programs or the unit"
apt_get purge velt-camera >"$work/purge.log" 2>&1 || fail "apt-get purge fails:"$'\n'"$(cat "$work/purge.log")"
installed=0
after=$(footprint)
[ "$before" = "$after" ] || fail "purge leaves a difference:"$'\n'"$(diff <(echo "$before") <(echo "$after"))"
echo "remove and purge leave nothing: ok"
[ $manager = 1 ] || skip "the rest passed, but no systemd user manager could be started to run the unit (reason above)"
