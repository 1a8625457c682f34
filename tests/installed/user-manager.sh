# A private systemd user manager (`systemd --user`) for tests on a machine that runs none, such as a
# container or a CI VM whose PID 1 is not systemd. It never touches a real session: it is not
# started at all where systemd runs the machine.
#
# Source this file, then:
#   velt_user_manager_start DIR [NAME=value...]
#       starts a manager whose XDG_RUNTIME_DIR is DIR/runtime, with HOME, PATH and the given
#       variables as its whole environment (its services inherit them); `systemctl --user` reaches
#       it with XDG_RUNTIME_DIR=DIR/runtime. Returns 1 and prints why when it cannot start one.
#   velt_user_manager_stop
#       stops it and every service it runs, and removes its cgroup.
#
# It needs root: it creates a cgroup and private mount and cgroup namespaces. The manager takes
# the cgroup it starts in as the root of its tree and moves every process found there into its
# init.scope, so it starts in an empty cgroup of its own, seen as the root through a cgroup
# namespace, with only the cgroup2 hierarchy mounted: the machine's other processes and the v1
# controllers stay out of its reach.

_velt_um_log() { printf 'user manager: %s\n' "$*" >&2; }

# The mount point of the cgroup2 hierarchy, from the field after the " - " separator.
_velt_um_cgroup2_mount() {
  awk '{ for (i = 7; i <= NF; i++) if ($i == "-") { if ($(i + 1) == "cgroup2") print $5; break } }' \
    /proc/self/mountinfo | head -n 1
}

velt_user_manager_start() {
  local dir=$1
  shift
  local systemd=/lib/systemd/systemd mount own
  [ "$(id -u)" -eq 0 ] || { _velt_um_log "needs root (it creates a cgroup and namespaces)"; return 1; }
  [ ! -d /run/systemd/system ] ||
    { _velt_um_log "systemd runs this machine: not starting a second user manager beside the real one"; return 1; }
  [ -x "$systemd" ] || { _velt_um_log "$systemd is missing (package systemd)"; return 1; }
  command -v unshare >/dev/null || { _velt_um_log "unshare is missing (package util-linux)"; return 1; }
  mount=$(_velt_um_cgroup2_mount)
  [ -n "$mount" ] || { _velt_um_log "no cgroup2 hierarchy is mounted"; return 1; }
  own=$(sed -n 's/^0:://p' /proc/self/cgroup)

  VELT_USER_MANAGER_CGROUP=$mount${own%/}/velt-user-manager.$$.$RANDOM
  mkdir -p "$dir/runtime" "$dir/home" || return 1
  chmod 0700 "$dir/runtime"
  : >"$dir/manager.log"
  mkdir "$VELT_USER_MANAGER_CGROUP" 2>/dev/null ||
    { _velt_um_log "cannot create a cgroup under $mount${own%/}"; VELT_USER_MANAGER_CGROUP=; return 1; }

  # In the namespaces: /run/systemd/system is how it knows systemd runs the machine, the cgroup2
  # mount shows only its own cgroup, and its log, which it writes to the console, goes to a file.
  local inner='mount -t tmpfs tmpfs /run/systemd && mkdir /run/systemd/system &&
    mount -t cgroup2 cgroup2 /sys/fs/cgroup && mount --bind "$0" /dev/console &&
    exec "$1" --user --log-target=console'
  (
    echo "$BASHPID" >"$VELT_USER_MANAGER_CGROUP/cgroup.procs" || exit 1
    cd / && exec env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" "$@" \
      unshare --mount --cgroup --propagation private sh -c "$inner" "$dir/manager.log" "$systemd"
  ) </dev/null >>"$dir/manager.log" 2>&1 &
  VELT_USER_MANAGER_PID=$!

  local tries
  for tries in $(seq 200); do
    if ! kill -0 "$VELT_USER_MANAGER_PID" 2>/dev/null; then
      _velt_um_log "it exited during start-up; its log:"
      tail -n 20 "$dir/manager.log" >&2
      velt_user_manager_stop
      return 1
    fi
    XDG_RUNTIME_DIR=$dir/runtime systemctl --user show-environment >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  _velt_um_log "it did not answer within 10 s; its log:"
  tail -n 20 "$dir/manager.log" >&2
  velt_user_manager_stop
  return 1
}

velt_user_manager_stop() {
  local pid=${VELT_USER_MANAGER_PID:-} cgroup=${VELT_USER_MANAGER_CGROUP:-} tries
  if [ -n "$pid" ]; then
    # SIGTERM: it stops its services, then exits.
    kill -TERM "$pid" 2>/dev/null || true
    for tries in $(seq 200); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    if kill -0 "$pid" 2>/dev/null; then
      _velt_um_log "it did not exit within 10 s of SIGTERM; killing its cgroup"
    fi
    [ -z "$cgroup" ] || [ ! -e "$cgroup/cgroup.kill" ] || echo 1 >"$cgroup/cgroup.kill" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  if [ -n "$cgroup" ] && [ -d "$cgroup" ]; then
    for tries in $(seq 100); do
      find "$cgroup" -depth -type d -exec rmdir {} + 2>/dev/null
      [ -d "$cgroup" ] || break
      sleep 0.05
    done
    [ ! -d "$cgroup" ] || _velt_um_log "could not remove $cgroup"
  fi
  VELT_USER_MANAGER_PID=
  VELT_USER_MANAGER_CGROUP=
}
