#!/usr/bin/env bash
# The Win32 suites: cross-builds the win32 preset with MinGW-w64 and runs its
# tests under Wine, on a virtual X display of depth 8 (a 256-colour palette
# device) and then of depth 24 (true colour). Installs the cross compiler,
# Wine and Xvfb when they are missing. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/deps.sh g++-mingw-w64-x86-64 libz-mingw-w64-dev wine64 wine xvfb x11-utils googletest unzip

build=$root/build/win32
jobs=$(nproc)
echo "== win32 cross build" >&2
cmake --preset win32
cmake --build --preset win32 -j "$jobs"

# A private Wine prefix under build/, made once and reused; Wine asks for
# nothing (no Mono, no Gecko, no desktop menus) and logs nothing.
export WINEPREFIX=$build/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win64

xvfb_pid=
cleanup() {
  wineserver -k 2>/dev/null || true
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

# Xvfb picks a free display number itself and tells it on -displayfd, so
# runs side by side never race for the same number.
start_display() {
  local depth=$1 n dfile=$build/xvfb-$depth.display
  rm -f "$dfile"
  Xvfb -displayfd 3 -screen 0 "1024x768x$depth" -nolisten tcp 3>"$dfile" >"$build/xvfb-$depth.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    n=$(head -n 1 "$dfile" 2>/dev/null || true)
    if [[ -n $n ]] && xdpyinfo -display ":$n" >/dev/null 2>&1; then
      export DISPLAY=:$n
      return 0
    fi
    sleep 0.1
  done
  echo "Xvfb did not start (depth $depth); see $build/xvfb-$depth.log" >&2
  return 1
}

stop_display() {
  wineserver -k 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=
}

# Cases of the off-screen-shaped driver suite that a real display cannot
# answer. Wine shows 8-bit device bitmaps through a fixed colour table of its
# own, so screen pixels cannot be read back as system palette indices; its
# plain host windows realize no palette when activated. A true-colour display
# has no system palette and no palette indices at all. The Win32 suite checks
# the same behaviour in the form the real platform shows it.
declare -A skip
skip[8]='^(DriverWindowTest\.OnlyUpdateScreenShowsTheFrameBuffer|DriverWindowTest\.PaletteChangedByAnotherWindowRemapsTheColours|DriverWindows\.TopLevelWindowWithoutParent)$'
skip[24]='^(DriverWindowTest\.RealizedPaletteMapsTheLogicalColoursExactly|DriverWindowTest\.OnlyUpdateScreenShowsTheFrameBuffer|DriverWindowTest\.PaletteChangedByAnotherWindowRemapsTheColours|DriverWindowTest\.XorBoxTwiceRestoresTheScreen|DriverWindows\.TopLevelWindowWithoutParent)$'

# Start failures, the only failures that are run once more: a test whose
# output is empty (a test program always prints before its first test) or
# Wine's own message that it could not start the program.
wine_start_message='^wine: |CreateProcess|could not load|failed to start'
# did_not_start NAME LOG: whether test NAME failed to start, from its output
# in CTest's log of the last run (a test not found there did start, as far
# as anyone can tell).
did_not_start() {
  local output
  output=$(awk -v name="$1" '
    $0 ~ "^[0-9]+/[0-9]+ Test: " && substr($0, index($0, ": ") + 2) == name { found = 1; print "found"; next }
    found && /^--------------------+$/ && !started { started = 1; next }
    found && started && /^<end of output>$/ { exit }
    found && started { print }' "$2")
  [[ $output == found* ]] || return 1
  output=${output#found}
  [[ -z ${output//[[:space:]]/} ]] || grep -qE "$wine_start_message" <<<"$output"
}
# listing_did_not_start CONSOLE: whether CTest stopped because a program
# listing its tests printed nothing or Wine's start message.
listing_did_not_start() {
  grep -q 'Error running test executable' "$1" || return 1
  local output
  output=$(awk '/^ *Output:$/ { on = 1; next } on && /^ *$/ { exit } on { print }' "$1")
  [[ -z ${output//[[:space:]]/} ]] || grep -qE "$wine_start_message" <<<"$output"
}
retries=$build/wine-retries.log
rm -f "$retries"
note_retry() {
  echo "== retry: $*" >&2
  echo "$*" >>"$retries"
}
# CTest's output and log of every run on a display, kept for the test
# command's list of what did not run.
rm -f "$build"/wine-ctest-*.log "$build"/wine-lasttest-*.log "$build"/wine-excluded-*.txt
failed_log=$build/Testing/Temporary/LastTestsFailed.log
wine_ctest() {
  console=$build/wine-ctest-$depth.log
  echo "${skip[$depth]}" >"$build/wine-excluded-$depth.txt"
  ctest --test-dir "$build" --output-on-failure -j 1 --timeout 180 -E "${skip[$depth]}" "$@" 2>&1 |
    tee -a "$console"
  local status=${PIPESTATUS[0]}
  cat "$build/Testing/Temporary/LastTest.log" >>"$build/wine-lasttest-$depth.log" 2>/dev/null || true
  return "$status"
}

status=0
for depth in 8 24; do
  echo "== Win32 suites under Wine, display depth $depth" >&2
  start_display "$depth"
  if [[ ! -f $WINEPREFIX/.rastrum-setup ]]; then
    wineboot -i >/dev/null 2>&1 || true
    # Without a window manager, unmanaged windows are shown and destroyed at
    # once instead of waiting for the manager's answer.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1 || true
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1 || true
    # On the 8-bit display Wine's palette gets a colour map of its own, so a
    # realized palette places all of its colours.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v PrivateColorMap /t REG_SZ /d Y /f >/dev/null 2>&1 || true
    wineserver -k 2>/dev/null || true
    touch "$WINEPREFIX/.rastrum-setup"
  fi
  # One Wine server for the whole run on this display (its own output kept
  # away from ours, so that nothing waits on it).
  wineserver -p </dev/null >/dev/null 2>&1 || true
  # The first program after a start brings up Wine's services; afterwards a
  # program starts fast enough for CTest to list its tests in time.
  wine "$build/bin/win32_module_tests.exe" --gtest_list_tests </dev/null >/dev/null 2>&1 || true
  # The system palette is shared by every Wine process, so the suites run
  # one at a time.
  # On a loaded machine Wine now and then fails to start a program at all:
  # it exits with no output, or says that it could not start it. A test
  # program that cannot list its tests stops CTest before any test runs, and
  # a single test can fail the same way. Only such a start failure is run
  # once more (the whole run when nothing ran, else the tests that did not
  # start), and each one is reported (and noted in $retries); any other
  # failure fails the suite at once, and what fails twice fails it too.
  rm -f "$failed_log"
  if ! wine_ctest; then
    again=()
    if [[ ! -s $failed_log ]]; then
      # Nothing ran: the list of some program's tests could not be read.
      if listing_did_not_start "$console"; then
        note_retry "depth $depth: a test program did not start to list its tests; the whole run again"
      else
        echo "Win32 suites failed on the depth-$depth display (no test ran)" >&2
        status=1
        again=(none)
      fi
    else
      mapfile -t failed < <(cut -d: -f2- "$failed_log")
      real=() unstarted=()
      for name in "${failed[@]}"; do
        if did_not_start "$name" "$build/Testing/Temporary/LastTest.log"; then
          unstarted+=("$name")
        else
          real+=("$name")
        fi
      done
      if ((${#real[@]})); then
        echo "Win32 suites failed on the depth-$depth display: ${real[*]}" >&2
        status=1
        again=(none)
      else
        for name in "${unstarted[@]}"; do
          note_retry "depth $depth: $name did not start under Wine; run again"
        done
        again=(--rerun-failed)
      fi
    fi
    if [[ ${again[*]:-} != none ]] && ! wine_ctest "${again[@]}"; then
      echo "Win32 suites failed on the depth-$depth display (after the retry)" >&2
      status=1
    fi
  fi
  # The zip and its examples, once, on the true-colour display (where a
  # picture read back from the driver's bitmap goes through no palette).
  if [[ $depth == 24 ]] && ! scripts/test-win32-packaging.sh "$build"; then
    echo "the Win32 zip or its examples failed" >&2
    status=1
  fi
  stop_display
done
exit $status
