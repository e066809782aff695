#!/usr/bin/env bash
# Runs a command on a virtual X display of its own: Xvfb at the given depth
# (8: PseudoColor, 24: TrueColor), on a display number Xvfb picks itself so
# that runs side by side never collide, and kept as it is when the last
# client goes (-noreset), stopped when the command ends.
# Usage: with_xvfb.sh DEPTH COMMAND [ARGS...]; exits with the command's status.
set -euo pipefail
depth=$1
shift
dir=$(mktemp -d "${TMPDIR:-/tmp}/xvfb.XXXXXX")
xvfb_pid=
cleanup() {
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 "1024x768x$depth" -nolisten tcp -noreset 3>"$dir/display" >"$dir/log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do
  n=$(head -n 1 "$dir/display" 2>/dev/null || true)
  if [[ -n $n ]] && xdpyinfo -display ":$n" >/dev/null 2>&1; then
    DISPLAY=:$n "$@"
    exit $?
  fi
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then break; fi
  sleep 0.05
done
echo "Xvfb did not start at depth $depth:" >&2
cat "$dir/log" >&2
exit 1
