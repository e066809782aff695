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
  # On a loaded machine Wine now and then fails to start a program at all
  # (it exits 1 with no output, or CreateProcess fails): a test program that
  # cannot list its tests stops CTest before any test runs, and a single test
  # can fail the same way. A run that fails is therefore followed by one more
  # of what did not pass (the whole run when nothing ran); what fails twice
  # fails the suite, and the first run's failures stay in the log above.
  failed_log=$build/Testing/Temporary/LastTestsFailed.log
  rm -f "$failed_log"
  wine_ctest() { ctest --test-dir "$build" --output-on-failure -j 1 --timeout 180 -E "${skip[$depth]}" "$@"; }
  if ! wine_ctest; then
    echo "== depth $depth: once more, what did not pass" >&2
    again=()
    [[ -s $failed_log ]] && again=(--rerun-failed)
    if ! wine_ctest "${again[@]}"; then
      echo "Win32 suites failed on the depth-$depth display" >&2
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
