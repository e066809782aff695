#!/usr/bin/env bash
# Runs a command on a virtual X display of its own: Xvfb at the given depth
# (8: PseudoColor, 24: TrueColor), on a display number Xvfb picks itself so
# that runs side by side never collide, and kept as it is when the last
# client goes (-noreset), stopped when the command ends.
#
# A run still going after XVFB_HANG_SECONDS (default 45, below the 60 s
# limit of the tests that run through here) is taken to hang: what it was
# doing and the backtraces of every process it started (the command, its
# children, the server) go to stderr, where the test's output keeps them,
# and it goes on.
# Usage: with_xvfb.sh DEPTH COMMAND [ARGS...]; exits with the command's status.
set -euo pipefail
depth=$1
shift
dir=$(mktemp -d "${TMPDIR:-/tmp}/xvfb.XXXXXX")
xvfb_pid=
watch_pid=
stage() { echo "$*" >"$dir/stage"; }

# The process and its descendants, parents first.
family() {
  echo "$1"
  local child
  for child in $(pgrep -P "$1" || true); do
    family "$child"
  done
}

report_hang() {
  local script=$1 self=$2 p
  echo "with_xvfb.sh: still running after ${XVFB_HANG_SECONDS:-45} s," \
    "$(cat "$dir/stage" 2>/dev/null || true)" >&2
  local procs
  procs=$(family "$script" | grep -vx -e "$self" -e "$script" || true)
  ps -o pid,ppid,etimes,stat,wchan:32,args -p "$(echo "$script" $procs | tr ' ' ,)" >&2 || true
  for p in $procs; do
    case $(cat "/proc/$p/comm" 2>/dev/null || true) in
    '' | bash | sleep | gdb) continue ;;
    esac
    echo "---- backtraces of $p ($(cat "/proc/$p/comm" 2>/dev/null || true))" >&2
    if command -v gdb >/dev/null; then
      gdb -p "$p" -batch -nx -ex 'set pagination off' -ex 'thread apply all bt' </dev/null 2>&1 |
        grep -v -e '^\[New LWP' -e '^\[Thread debugging' -e '^Using host libthread_db' >&2 || true
    fi
    grep -E '^(State|SigPnd|ShdPnd|SigBlk|SigCgt):' "/proc/$p/status" >&2 2>/dev/null || true
  done
}

# Watches this script to its end; its sleep is a process of its own, taken
# down with it.
watch() {
  local script=$1 sleeper
  sleep "${XVFB_HANG_SECONDS:-45}" </dev/null >/dev/null 2>&1 &
  sleeper=$!
  trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
  wait "$sleeper" || true
  report_hang "$script" "$BASHPID"
}

cleanup() {
  if [[ -n $xvfb_pid ]]; then
    stage "stopping the server (pid $xvfb_pid)"
    # A server that has not gone 5 s after SIGTERM is killed, so that its
    # end never holds the test.
    kill "$xvfb_pid" 2>/dev/null || true
    for _ in $(seq 100); do
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -KILL "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  if [[ -n $watch_pid ]]; then
    kill "$watch_pid" 2>/dev/null || true
    wait "$watch_pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

stage "starting the server"
watch "$$" &
watch_pid=$!
command="$*"

Xvfb -displayfd 3 -screen 0 "1280x1280x$depth" -nolisten tcp -noreset 3>"$dir/display" >"$dir/log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do
  n=$(head -n 1 "$dir/display" 2>/dev/null || true)
  if [[ -n $n ]]; then
    stage "asking the server (pid $xvfb_pid, display :$n) whether it is up"
    if timeout 10 xdpyinfo -display ":$n" >/dev/null 2>&1; then
      stage "running $command on display :$n (server pid $xvfb_pid)"
      status=0
      DISPLAY=:$n "$@" || status=$?
      exit "$status"
    fi
  fi
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then break; fi
  sleep 0.05
done
echo "Xvfb did not start at depth $depth:" >&2
cat "$dir/log" >&2
exit 1
