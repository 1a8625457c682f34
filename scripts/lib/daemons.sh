# Private PipeWire services for running and testing the camera: a D-Bus session bus, pipewire and
# wireplumber, in a private runtime, config and state dir, so nothing touches the user's session.
#
# Source this file, then:
#   velt_daemons_start [DIR]        starts all three in DIR (default: a new temporary dir) and
#                                   exports their environment for the children of the shell
#   velt_daemons_stop               stops them in reverse order, and removes the directory
#                                   when velt_daemons_start made it
#   velt_daemons_restart_pipewire   kills pipewire (SIGKILL) and starts it again
#   velt_daemons_restart_wireplumber
#   velt_daemons_restart_bus        kills the session bus (SIGKILL), starts it again at the same
#                                   address, and restarts WirePlumber, which cannot rejoin it
#   velt_daemons_env DIR            exports the environment of the daemons in DIR
#   velt_pipewire_answers           true when a pipewire answers in the exported environment
#
# The pids live in files under $VELT_DAEMONS_DIR/pids, so any process with the environment (an
# integration test, say) can restart or stop the daemons. Logs go to $VELT_DAEMONS_DIR/logs.

velt_daemons_env() {
  export VELT_DAEMONS_DIR="$1"
  export XDG_RUNTIME_DIR="$1/runtime"
  export XDG_CONFIG_HOME="$1/config"
  export XDG_STATE_HOME="$1/state"
  # pipewire prefers PIPEWIRE_RUNTIME_DIR over XDG_RUNTIME_DIR: a user's value would lead clients
  # to the user's daemon.
  export PIPEWIRE_RUNTIME_DIR="$XDG_RUNTIME_DIR"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
  unset PIPEWIRE_REMOTE
}

velt_pipewire_answers() {
  timeout 2 pw-cli info 0 >/dev/null 2>&1
}

_velt_log() { printf 'daemons: %s\n' "$*" >&2; }

_velt_pid() { cat "$VELT_DAEMONS_DIR/pids/$1" 2>/dev/null; }

# Running and not a zombie waiting for its parent.
_velt_alive() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# Polls the command every 50 ms for up to 10 s while the daemon still runs.
_velt_wait_ready() {
  local name=$1 pid=$2
  shift 2
  local tries
  for tries in $(seq 200); do
    if ! _velt_alive "$pid"; then
      _velt_log "$name exited during start-up; its log:"
      tail -n 20 "$VELT_DAEMONS_DIR/logs/$name.log" >&2
      return 1
    fi
    "$@" && return 0
    sleep 0.05
  done
  _velt_log "$name did not become ready within 10 s"
  return 1
}

_velt_wireplumber_ready() {
  timeout 2 pw-cli ls Metadata 2>/dev/null | grep -q 'metadata.name = "default"'
}

# Audio devices and Bluetooth are not ours to take: the camera is video only.
_velt_write_config() {
  mkdir -p "$XDG_CONFIG_HOME/wireplumber/main.lua.d" "$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d"
  echo 'alsa_monitor.enabled = false' >"$XDG_CONFIG_HOME/wireplumber/main.lua.d/51-velt-private.lua"
  echo 'bluez_monitor.enabled = false' >"$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d/51-velt-private.lua"
}

# Starts the daemon NAME in a session of its own, so that a terminal's Ctrl-C or a test's process
# group never reaches it, and prints its pid. The daemon writes the pid file itself: setsid forks
# when its caller leads a process group (a shell with job control), so $! may name a process that
# is already gone, and a restarted daemon would then be out of velt_daemons_stop's reach.
_velt_spawn() {
  local name=$1 pidfile="$VELT_DAEMONS_DIR/pids/$1"
  rm -f "$pidfile"
  env -u DISPLAY setsid sh -c 'echo $$ >"$1.new" && mv "$1.new" "$1" && exec "$0"' "$name" \
    "$pidfile" >>"$VELT_DAEMONS_DIR/logs/$name.log" 2>&1 </dev/null &
  for _ in $(seq 100); do
    [ -s "$pidfile" ] && { cat "$pidfile"; return 0; }
    sleep 0.02
  done
  _velt_log "$name did not start"
  return 1
}

_velt_start_bus() {
  local pid
  # What the bus starts on demand (the portal's permission store, which WirePlumber asks) keeps its
  # data here, not in the user's home.
  pid=$(XDG_DATA_HOME="$VELT_DAEMONS_DIR/data" dbus-daemon --session \
    --address="$DBUS_SESSION_BUS_ADDRESS" --fork --print-pid=1 \
    --nopidfile 2>>"$VELT_DAEMONS_DIR/logs/dbus.log") || { _velt_log "dbus-daemon failed"; return 1; }
  echo "$pid" >"$VELT_DAEMONS_DIR/pids/dbus"
}

_velt_start_pipewire() {
  if velt_pipewire_answers; then
    _velt_log "a pipewire already answers in $XDG_RUNTIME_DIR; not starting another"
    return 1
  fi
  local pid
  pid=$(_velt_spawn pipewire) || return 1
  _velt_wait_ready pipewire "$pid" velt_pipewire_answers
}

_velt_start_wireplumber() {
  local pid
  pid=$(_velt_spawn wireplumber) || return 1
  _velt_wait_ready wireplumber "$pid" _velt_wireplumber_ready
}

# SIGTERM, up to 3 s to exit, then SIGKILL.
_velt_stop_one() {
  local name=$1 pid tries
  pid=$(_velt_pid "$name") || return 0
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || true  # it may be gone already
  for tries in $(seq 60); do
    _velt_alive "$pid" || break
    sleep 0.05
  done
  if _velt_alive "$pid"; then
    _velt_log "$name did not exit within 3 s of SIGTERM; killing it"
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true  # not our child when it forked itself (dbus-daemon)
  rm -f "$VELT_DAEMONS_DIR/pids/$name"
}

velt_daemons_start() {
  local dir=${1:-}
  _velt_made_dir=
  if [ -z "$dir" ]; then
    dir=$(mktemp -d "${TMPDIR:-/tmp}/velt-daemons.XXXXXX") || return 1
    _velt_made_dir=$dir
  fi
  velt_daemons_env "$dir"
  # Before anything else: a failed start stops what it started, and must not stop theirs.
  if velt_pipewire_answers; then
    _velt_log "a pipewire already answers in $XDG_RUNTIME_DIR; not starting another"
    return 1
  fi
  mkdir -p "$XDG_RUNTIME_DIR" "$XDG_STATE_HOME" "$dir/pids" "$dir/logs" || return 1
  chmod 0700 "$dir" "$XDG_RUNTIME_DIR"
  _velt_write_config
  # WirePlumber exits without a session bus; pipewire only complains.
  _velt_start_bus && _velt_start_pipewire && _velt_start_wireplumber || {
    velt_daemons_stop
    return 1
  }
  _velt_log "PipeWire and WirePlumber run in $dir"
}

velt_daemons_stop() {
  [ -n "${VELT_DAEMONS_DIR:-}" ] || return 0
  _velt_stop_one wireplumber
  _velt_stop_one pipewire
  _velt_stop_one dbus
  if [ -n "${_velt_made_dir:-}" ] && [ "$_velt_made_dir" = "$VELT_DAEMONS_DIR" ]; then
    rm -rf "$_velt_made_dir"
    _velt_made_dir=
  fi
}

# A crash, as far as clients can tell: SIGKILL leaves the socket behind, which the next start
# replaces. WirePlumber loses its daemon with it, so it is started again too.
velt_daemons_restart_pipewire() {
  local pid
  pid=$(_velt_pid pipewire) && kill -KILL "$pid" 2>/dev/null
  while [ -n "$pid" ] && _velt_alive "$pid"; do sleep 0.05; done
  _velt_stop_one wireplumber
  _velt_start_pipewire && _velt_start_wireplumber
}

velt_daemons_restart_wireplumber() {
  local pid
  pid=$(_velt_pid wireplumber) && kill -KILL "$pid" 2>/dev/null
  while [ -n "$pid" ] && _velt_alive "$pid"; do sleep 0.05; done
  _velt_start_wireplumber
}

velt_daemons_restart_bus() {
  local pid
  pid=$(_velt_pid dbus) && kill -KILL "$pid" 2>/dev/null
  while [ -n "$pid" ] && _velt_alive "$pid"; do sleep 0.05; done
  _velt_start_bus || return 1
  # WirePlumber stays up without its bus, but never reconnects: what it does on the bus (portal
  # permissions, device reservation) fails from then on. A fresh one joins the new bus.
  _velt_stop_one wireplumber
  _velt_start_wireplumber
}
