#!/usr/bin/env bash
# scripts/install into a temporary prefix beside a file of someone else's, systemd-analyze verify on
# the installed unit, the installed doctor runs, then scripts/uninstall leaves exactly what was there.
#
# usage: install-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
export VELT_BUILD_DIR=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

command -v systemd-analyze >/dev/null || fail "systemd-analyze is missing (package systemd)"
work=$(mktemp -d "${TMPDIR:-/tmp}/velt-install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
mkdir -p "$prefix/bin"
echo keep >"$prefix/bin/someone-elses-tool"
before=$(cd "$work" && find . | sort)

"$source_dir/scripts/install" --no-service "$prefix" >/dev/null
unit=$prefix/lib/systemd/user/velt-camera.service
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
status=0
"$prefix/bin/velt-camera-doctor" --bad-argument >/dev/null 2>&1 || status=$?
[ $status -eq 2 ] || fail "the installed doctor does not run (status $status)"

"$source_dir/scripts/uninstall" --no-service "$prefix" >/dev/null
after=$(cd "$work" && find . -path ./runtime -prune -o -print | sort)
[ "$before" = "$after" ] || fail "uninstall left a difference:"$'\n'"$(diff <(echo "$before") <(echo "$after"))"
echo "install and uninstall into $prefix: ok"
