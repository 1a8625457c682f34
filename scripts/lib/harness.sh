# What scripts/soak and scripts/measure-cpu share: the extension in its busiest ordinary state (a
# real camera behind it, a caption, a consumer streaming) and the figures of its process.
#
# Source this file after daemons.sh and build.sh, then:
#   velt_harness_begin NAME BUILD_DIR   the identifiers from BUILD_DIR's CMake cache, a work dir
#                                       ($velt_work), and PipeWire: the one that answers here, or
#                                       private daemons; everything is stopped on EXIT
#   velt_harness_start LOG COMMAND...   starts COMMAND in a session of its own ($velt_last_pid)
#   velt_harness_wait_for WHAT COMMAND...  polls COMMAND for up to 10 s, or ends the script
#   velt_node_listed PATTERN            true when a PipeWire node's properties match PATTERN
#   velt_harness_start_camera NAME [WIDTH HEIGHT]
#                                       a YUY2 camera node at 30 fps (640x480 unless given),
#                                       described as NAME
#   velt_harness_start_extension EXTENSION [VAR=VALUE...]
#                                       the extension with its data home in the work dir
#                                       ($velt_extension_pid), once its node is published
#   velt_cpu_ticks PID, velt_thread_times PID, velt_rss_kib PID, velt_alive PID
#
# Set velt_keep_work=1 to keep the work dir and its logs at the end.

velt_harness_begin() {
  velt_harness_name=$1
  local build=$2
  velt_node_name=$(velt_cache_value "$build" VELT_NODE_NAME)
  velt_host_bundle=$(velt_cache_value "$build" VELT_HOST_BUNDLE_IDENTIFIER)
  velt_app_group=$(velt_cache_value "$build" VELT_APP_GROUP_IDENTIFIER)
  velt_did_change="$velt_host_bundle.cameraOverlay.didChange"
  velt_work=$(mktemp -d "${TMPDIR:-/tmp}/velt-$velt_harness_name.XXXXXX")
  velt_container="$velt_work/data/group-containers/$velt_app_group"
  _velt_groups=()
  _velt_started_daemons=0
  trap _velt_harness_end EXIT
  trap 'exit 130' INT TERM

  if ! velt_pipewire_answers; then
    unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS DISPLAY
    velt_daemons_start
    _velt_started_daemons=1
  fi
  if velt_node_listed "node.name = \"$velt_node_name\""; then
    echo "$velt_harness_name: a $velt_node_name node is already published; stop that camera first" >&2
    exit 1
  fi
}

_velt_harness_end() {
  local group
  # Each child leads a session of its own, so its group holds everything it started.
  for group in "${_velt_groups[@]}"; do kill -TERM -- "-$group" 2>/dev/null || true; done
  sleep 0.5
  for group in "${_velt_groups[@]}"; do kill -KILL -- "-$group" 2>/dev/null || true; done
  [ "$_velt_started_daemons" = 1 ] && velt_daemons_stop
  if [ "${velt_keep_work:-0}" = 1 ]; then
    echo "$velt_harness_name: logs kept in $velt_work"
  else
    rm -rf "$velt_work"
  fi
}

velt_harness_start() {
  local log=$1
  shift
  setsid "$@" >"$log" 2>&1 &
  _velt_groups+=("$!")
  velt_last_pid=$!
}

velt_harness_wait_for() {
  local what=$1 tries
  shift
  for tries in $(seq 200); do
    "$@" && return 0
    sleep 0.05
  done
  echo "$velt_harness_name: $what did not appear within 10 s" >&2
  exit 1
}

velt_node_listed() { timeout 5 pw-cli ls Node 2>/dev/null | grep -q "$1"; }

velt_harness_start_camera() {
  local name=$1 width=${2:-640} height=${3:-480}
  velt_harness_start "$velt_work/camera.log" gst-launch-1.0 -q videotestsrc pattern=ball \
    '!' "video/x-raw,format=YUY2,width=$width,height=$height,framerate=30/1" '!' pipewiresink \
    "stream-properties=\"props,media.class=Video/Source,media.role=Camera,node.description=\\\"$name\\\"\""
  velt_harness_wait_for "the camera node" velt_node_listed "node.description = \"$name\""
}

velt_harness_start_extension() {
  local extension=$1
  shift
  velt_harness_start "$velt_work/extension.log" env XDG_DATA_HOME="$velt_work/data" "$@" "$extension"
  velt_extension_pid=$velt_last_pid
  velt_harness_wait_for "the $velt_node_name node" velt_node_listed "node.name = \"$velt_node_name\""
}

velt_rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
# utime + stime in clock ticks: fields 14 and 15, counted after the parenthesised name.
velt_cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
# One line per thread: its id, the nanoseconds it has run, and its name (which may hold spaces).
velt_thread_times() {
  local task
  for task in /proc/"$1"/task/*; do
    printf '%s %s %s\n' "${task##*/}" "$(cut -d' ' -f1 "$task/schedstat")" "$(cat "$task/comm")"
  done 2>/dev/null
}
# Running, and not a zombie waiting for us.
velt_alive() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) && [ -n "$state" ] && [ "$state" != Z ]
}
