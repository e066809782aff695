#!/usr/bin/env bash
# The whole test suite: a normal build and an AddressSanitizer +
# UndefinedBehaviorSanitizer build, each built and run in full, then the
# Win32 suites under Wine. Fails on the first failing test or sanitizer report.
# The fuzz targets also run briefly over their seed corpora (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
jobs=$(nproc)

for preset in dev asan; do
  echo "== $preset build" >&2
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

echo "== fuzz targets over their seed corpora" >&2
scripts/fuzz.sh

if [[ -x scripts/test-win32.sh && ${RASTRUM_SKIP_WIN32:-0} != 1 ]]; then
  echo "== win32 build under Wine" >&2
  scripts/test-win32.sh
fi
echo "all tests passed" >&2
