# Checks on the camera service, shared by the install and package tests.
#
# Source this file, then:
#   eventually COMMAND...   true once COMMAND succeeds, polled every 50 ms for up to 10 s
#   node_published          the velt-camera node is in PipeWire's graph
#   main_pid                the user service's main pid, 0 while it does not run

eventually() {
  local tries
  for tries in $(seq 200); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}
node_published() { timeout 5 pw-cli ls Node 2>/dev/null | grep -q 'node.name = "velt-camera"'; }
main_pid() { systemctl --user show -P MainPID velt-camera.service; }
