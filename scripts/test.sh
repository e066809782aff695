#!/usr/bin/env bash
# The whole test suite: a normal build and an AddressSanitizer +
# UndefinedBehaviorSanitizer build, each built and run in full, then the
# Win32 suites under Wine. Fails on the first failing test or sanitizer report.
# The fuzz targets also run briefly over their seed corpora (scripts/fuzz.sh).
#
# It ends by naming every test that did not run and every leg left out, with
# the reason each gave. A skip that this machine explains (no AVX2 on this
# CPU, a true-colour display for a palette test, ...) is listed; a skip it
# does not explain (AVX2 here but its comparison skipped, Xvfb installed but
# the X11 tests not built, the locale sources installed but the test locale
# missing, any skip not known below) fails the run. RASTRUM_SKIP_WIN32=1
# leaves out the Win32 leg, and the run then says so instead of "all tests
# passed".
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/deps.sh
jobs=$(nproc)

# What did not run: one line per skip, LEG <tab> TEST <tab> REASON.
skips=$root/build/test-skips.tsv
mkdir -p "$root/build"
: >"$skips"
left_out=()

# The skip message of test NAME in CTest's log LOG: the lines after
# GoogleTest's "Skipped" (or, for a test that is no GoogleTest, its last line
# of output), joined.
skip_reason() {
  awk -v name="$1" '
    $0 ~ "^[0-9]+/[0-9]+ Test: " { found = (substr($0, index($0, ": ") + 2) == name); started = 0; next }
    found && /^--------------------+$/ && !started { started = 1; next }
    found && started && /^<end of output>$/ { found = 0; next }
    found && started {
      if (grab && ($0 == "" || $0 ~ /^\[  SKIPPED \]/)) { grab = 0 }
      else if (grab) { reason = reason (reason == "" ? "" : " ") $0 }
      if ($0 ~ /: Skipped$/) { grab = 1; reason = "" }
      if ($0 != "") last = $0
    }
    END { print (reason != "" ? reason : last) }' "$2"
}

# Notes the tests CTest did not run ("The following tests did not run:" in
# its output CONSOLE), with their reasons from LOG, under LEG.
collect_skips() {
  local leg=$1 console=$2 log=$3 name
  while IFS= read -r name; do
    printf '%s\t%s\t%s\n' "$leg" "$name" "$(skip_reason "$name" "$log")" >>"$skips"
  done < <(sed -nE 's/^[[:space:]]*[0-9]+ - (.*) \((Skipped|Disabled|Not Run)\)$/\1/p' "$console" | sort -u)
}

# Runs CTest for PRESET, keeping its output to find the skips in.
run_ctest() {
  local preset=$1 console=$root/build/ctest-$1.log
  ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$console"
  local status=${PIPESTATUS[0]}
  collect_skips "$preset" "$console" "$root/build/$preset/Testing/Temporary/LastTest.log"
  return "$status"
}

for preset in dev asan; do
  echo "== $preset build" >&2
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  run_ctest "$preset"
done

echo "== fuzz targets over their seed corpora" >&2
scripts/fuzz.sh 2>&1 | tee "$root/build/ctest-fuzz.log"
((PIPESTATUS[0] == 0)) || exit 1
collect_skips fuzz "$root/build/ctest-fuzz.log" "$root/build/fuzz/Testing/Temporary/LastTest.log"

if [[ ! -x scripts/test-win32.sh ]]; then
  left_out+=("Win32 under Wine: scripts/test-win32.sh is not here")
elif [[ ${RASTRUM_SKIP_WIN32:-0} == 1 ]]; then
  left_out+=("Win32 under Wine: RASTRUM_SKIP_WIN32=1")
else
  echo "== win32 build under Wine" >&2
  scripts/test-win32.sh
  for depth in 8 24; do
    console=$root/build/win32/wine-ctest-$depth.log
    [[ -f $console ]] && collect_skips "win32 depth $depth" "$console" "$root/build/win32/wine-lasttest-$depth.log"
    # The cases test-win32.sh leaves out on purpose on this display.
    excluded=$root/build/win32/wine-excluded-$depth.txt
    [[ -s $excluded ]] && sed -E 's/^\^\(//; s/\)\$$//; s/\\//g' "$excluded" | tr '|' '\n' |
      while IFS= read -r name; do
        printf 'win32 depth %s\t%s\t%s\n' "$depth" "$name" \
          "left out by test-win32.sh: a real display cannot answer it" >>"$skips"
      done
  done
fi

# ---- which skips this machine explains ----------------------------------------

has_avx2() { grep -qw avx2 /proc/cpuinfo 2>/dev/null; }
has_locale_sources() { command -v localedef >/dev/null && [[ -e /usr/share/i18n/locales/de_DE ]]; }
makes_sparse_files() {
  local probe
  probe=$(mktemp "${TMPDIR:-/tmp}/sparse.XXXXXX")
  truncate -s 11G "$probe" 2>/dev/null
  local ok=$?
  rm -f "$probe"
  return $ok
}

# explain LEG TEST REASON: prints why this machine skips it, or nothing when
# it does not explain the skip.
explain() {
  local leg=$1 name=$2 reason=$3
  case $reason in
  *"a true-colour display only"*)
    [[ $leg == *"depth 8"* || $name == *depth8* || ($leg != win32* && $name != x11.*) ]] &&
      echo "the display here has a palette (off-screen or depth 8)" ;;
  *"a palette display only"*)
    [[ $leg == *"depth 24"* || $name == *depth24* ]] && echo "the display here is true-colour (depth 24)" ;;
  *AVX2* | *avx2*)
    has_avx2 || echo "this CPU has no AVX2" ;;
  *"TrueColor display"* | *"true-colour display"*)
    [[ $leg == *"depth 24"* || $name == *depth24* ]] && echo "a true-colour display has no colormap or system palette" ;;
  *"palette display"*)
    [[ $leg == *"depth 8"* ]] && echo "the test is for true-colour displays" ;;
  *"VIEWPORT_SCREENSHOTS names no folder"*)
    [[ -z ${VIEWPORT_SCREENSHOTS:-} ]] && echo "pictures for the guide only when asked for (scripts/view-screenshots.sh)" ;;
  *locale*)
    if [[ $leg == win32* ]]; then
      echo "the test locale is made with glibc's localedef, for the native builds"
    elif ! has_locale_sources; then
      echo "no localedef or locale sources here (package locales)"
    fi ;;
  *"no sparse file here"*)
    makes_sparse_files || echo "the file system of the temporary folder makes no sparse files" ;;
  *"python3 not found"*)
    command -v python3 >/dev/null || echo "no python3 here" ;;
  "left out by test-win32.sh: a real display cannot answer it")
    echo "the off-screen display answers it, Wine's cannot (the list and why in test-win32.sh)" ;;
  *"X11 tests are not built"*)
    { command -v Xvfb && command -v xdpyinfo; } >/dev/null || echo "no Xvfb or xdpyinfo here" ;;
  esac
}

unexplained=0 skipped=0
if [[ -s $skips || ${#left_out[@]} -gt 0 ]]; then
  echo >&2
  echo "== what did not run" >&2
fi
while IFS=$'\t' read -r leg name reason; do
  skipped=$((skipped + 1))
  why=$(explain "$leg" "$name" "$reason") || true
  if [[ -n $why ]]; then
    printf '  %-14s %s\n      skipped: %s\n      because: %s\n' "$leg" "$name" "$reason" "$why" >&2
  else
    unexplained=$((unexplained + 1))
    printf '  %-14s %s\n      skipped: %s\n      NOT EXPLAINED by this machine\n' "$leg" "$name" "$reason" >&2
  fi
done <"$skips"
for leg in "${left_out[@]}"; do
  printf '  leg left out: %s\n' "$leg" >&2
done
# Retries under Wine (only where it did not start a program) are said too.
retries=$root/build/win32/wine-retries.log
if [[ ${RASTRUM_SKIP_WIN32:-0} != 1 && -s $retries ]]; then
  echo "== run again because Wine did not start them" >&2
  sed 's/^/  /' "$retries" >&2
fi

if ((unexplained > 0)); then
  echo "$unexplained of the $skipped skips above are not explained by this machine" >&2
  exit 1
fi
if ((${#left_out[@]} > 0)); then
  echo "the tests that ran passed, but ${#left_out[@]} leg(s) did not run (see above)" >&2
elif ((skipped > 0)); then
  echo "all tests that ran passed; $skipped skipped, each for the reason above" >&2
else
  echo "all tests passed" >&2
fi
