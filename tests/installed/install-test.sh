#!/usr/bin/env bash
# scripts/install and scripts/uninstall for real.
#
# files: into a temporary prefix beside a file of someone else's, without a service manager:
#   systemd-analyze verify on the installed unit, the installed doctor runs, then uninstall leaves
#   exactly what was there.
# service: with a private systemd user manager and private daemons, into the default prefix of a
#   temporary home and into a prefix the manager does not search: the unit is enabled and runs
#   the installed extension, whose node the installed doctor finds; a crash restarts it; uninstall
#   stops it and leaves exactly what was there. Exits 77 (skipped) where no user manager can be
#   started (see user-manager.sh).
#
# usage: install-test.sh SOURCE_DIR BUILD_DIR [files|service]
set -euo pipefail
source_dir=$1
export VELT_BUILD_DIR=$2
mode=${3:-files}
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/velt-install-test.XXXXXX")
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

files_test() {
  command -v systemd-analyze >/dev/null || fail "systemd-analyze is missing (package systemd)"
  local prefix=$work/prefix before after status=0
  mkdir -p "$prefix/bin"
  echo keep >"$prefix/bin/someone-elses-tool"
  before=$(cd "$work" && find . | sort)

  "$source_dir/scripts/install" --no-service "$prefix" >/dev/null
  local unit=$prefix/lib/systemd/user/velt-camera.service line
  [ -x "$prefix/bin/velt-camera-extension" ] || fail "velt-camera-extension not installed"
  [ -x "$prefix/bin/velt-camera-doctor" ] || fail "velt-camera-doctor not installed"
  grep -qx "ExecStart=$prefix/bin/velt-camera-extension" "$unit" || fail "ExecStart is not the installed path"
  for line in After=pipewire.service Wants=pipewire.service Restart=on-failure WantedBy=default.target; do
    grep -qx "$line" "$unit" || fail "unit lacks $line"
  done
  # The user manager's verification needs a runtime dir, not a running manager.
  mkdir -m 0700 "$work/runtime"
  XDG_RUNTIME_DIR=$work/runtime systemd-analyze --user verify "$unit" || fail "systemd-analyze verify rejects the unit"
  # The installed doctor runs from its new home; its usage error is the status that needs no daemon.
  "$prefix/bin/velt-camera-doctor" --bad-argument >/dev/null 2>&1 || status=$?
  [ $status -eq 2 ] || fail "the installed doctor does not run (status $status)"

  "$source_dir/scripts/uninstall" --no-service "$prefix" >/dev/null
  after=$(cd "$work" && find . -path ./runtime -prune -o -print | sort)
  [ "$before" = "$after" ] || fail "uninstall left a difference:"$'\n'"$(diff <(echo "$before") <(echo "$after"))"
  echo "install and uninstall into $prefix: ok"
}

source "$source_dir/tests/installed/service-checks.sh"
node_gone() { ! node_published; }
# The extension the manager runs, once it runs one other than $1.
new_main_pid() { local pid; pid=$(main_pid); [ "$pid" != 0 ] && [ "$pid" != "$1" ]; }
# What the home, the prefix and the unit directories hold, but for the shared container the running
# extension opens, which is the host application's and stays.
home_tree() {
  (cd "$work" && { find home config opt -path home/.local/share/group-containers -prune -o -print 2>/dev/null || true; } | sort)
}

# One install and uninstall; PREFIX is empty for the default prefix.
install_as_service() {
  local label=$1 prefix=$2 before after pid doctor
  local bin=${prefix:-$HOME/.local}/bin
  before=$(home_tree)
  "$source_dir/scripts/install" ${prefix:+"$prefix"} >"$work/install.log" 2>&1 ||
    fail "$label: scripts/install failed:"$'\n'"$(tail -n 20 "$work/install.log")"
  systemctl --user is-enabled --quiet velt-camera.service || fail "$label: the unit is not enabled"
  eventually new_main_pid 0 && eventually node_published ||
    fail "$label: the service does not publish the node:"$'\n'"$(systemctl --user status velt-camera.service)"
  pid=$(main_pid)
  [ "$(readlink "/proc/$pid/exe")" = "$bin/velt-camera-extension" ] ||
    fail "$label: the service runs $(readlink "/proc/$pid/exe"), not the installed extension"
  # The installed doctor, as a user would run it: the node is the service's, and it streams.
  doctor=$("$bin/velt-camera-doctor") || fail "$label: the doctor fails:"$'\n'"$doctor"
  grep -q "by velt-camera-extension (pid $pid)" <<<"$doctor" || fail "$label: the doctor names another publisher:"$'\n'"$doctor"

  kill -KILL "$pid"
  eventually new_main_pid "$pid" && eventually node_published || fail "$label: a crash does not restart the service"
  pid=$(main_pid)

  "$source_dir/scripts/uninstall" ${prefix:+"$prefix"} >"$work/uninstall.log" 2>&1 ||
    fail "$label: scripts/uninstall failed:"$'\n'"$(cat "$work/uninstall.log")"
  ! systemctl --user is-active --quiet velt-camera.service || fail "$label: the service still runs after uninstall"
  ! kill -0 "$pid" 2>/dev/null || fail "$label: the extension (pid $pid) still runs after uninstall"
  eventually node_gone || fail "$label: the node is still published after uninstall"
  after=$(home_tree)
  [ "$before" = "$after" ] || fail "$label: uninstall left a difference:"$'\n'"$(diff <(echo "$before") <(echo "$after"))"
  echo "$label: install, run, restart after a crash, uninstall: ok"
}

service_test() {
  source "$source_dir/scripts/lib/daemons.sh"
  source "$source_dir/tests/installed/user-manager.sh"
  unset PIPEWIRE_REMOTE DISPLAY XDG_DATA_HOME
  velt_daemons_start "$work/daemons" 2>"$work/daemons.log" || fail "the private daemons do not start: $(cat "$work/daemons.log")"
  trap 'velt_user_manager_stop; velt_daemons_stop; cleanup' EXIT
  # A user's home as a desktop session leaves it: systemctl creates the unit directory for the first
  # unit enabled and keeps it, and GStreamer (under the doctor) its cache.
  mkdir -p "$work/home/.local/share" "$work/config/systemd/user"
  export XDG_CACHE_HOME=$work/cache
  # A runtime dir of its own: its socket units would bind over the daemons' sockets in theirs. The
  # daemons are reached through the variables its services inherit, as a desktop session sets them.
  velt_user_manager_start "$work/manager" HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
    PIPEWIRE_RUNTIME_DIR="$PIPEWIRE_RUNTIME_DIR" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" ||
    { echo "SKIP: no systemd user manager can be started here (reason above)"; exit 77; }
  export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/manager/runtime

  install_as_service "default prefix ($HOME/.local)" ""
  install_as_service "prefix $work/opt" "$work/opt"
}

case $mode in
  files) files_test ;;
  service) service_test ;;
  *) fail "unknown mode $mode (files or service)" ;;
esac
