#!/usr/bin/env bash
# The Win32 zip, checked from a finished win32 build under a running Wine
# (scripts/test-win32.sh calls it with its display and Wine prefix): builds
# rastrum-VERSION-win64.zip with CPack, checks its file list, unpacks it,
# cross-builds both examples from the zip's examples/ against the unpacked
# tree with find_package, runs them under Wine with the zip's bin/ on the DLL
# search path and compares their output with that of the in-tree Win32
# builds of the same programs.
# Usage: scripts/test-win32-packaging.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: test-win32-packaging.sh BUILD_DIR}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/rastrum-win32-packaging.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "test-win32-packaging: $*" >&2
  exit 1
}

(cd "$build" && cpack -G ZIP -B "$work/zip" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
zip=$(ls "$work"/zip/rastrum-*-win64.zip)
(cd "$work" && unzip -q "$zip")
tree=$(ls -d "$work"/rastrum-*-win64)
(cd "$tree" && find . -type f | sed 's|^\./||' |
  sed 's|rastrumTargets-[a-z]*\.cmake$|rastrumTargets-CONFIG.cmake|' | sort) >"$work/files.txt"
sort >"$work/expected.txt" <<'LIST'
bin/cycle.dll
bin/facetry.dll
bin/rastrum-hostrt.dll
bin/rastrum.dll
bin/scenes/sample.obj
bin/viewport.exe
include/rastrum/hostapi/hostapi.h
include/rastrum/hostrt/hostrt.h
include/rastrum/hostrt/text.h
include/rastrum/rastrum.h
lib/cmake/rastrum/rastrumConfig.cmake
lib/cmake/rastrum/rastrumConfigVersion.cmake
lib/cmake/rastrum/rastrumTargets-CONFIG.cmake
lib/cmake/rastrum/rastrumTargets.cmake
lib/cycle.def
lib/facetry.def
lib/libcycle.dll.a
lib/libfacetry.dll.a
lib/librastrum-hostrt.dll.a
lib/librastrum.dll.a
lib/pkgconfig/rastrum-hostrt.pc
lib/pkgconfig/rastrum.pc
lib/rastrum.def
share/doc/rastrum/README.md
share/doc/rastrum/docs/host-developers.md
share/doc/rastrum/docs/performance.md
share/doc/rastrum/docs/view-depth24.png
share/doc/rastrum/docs/view-depth8.png
share/doc/rastrum/docs/viewport-cycle.gif
share/doc/rastrum/docs/viewport-flat.png
share/doc/rastrum/docs/viewport-hidden.png
share/doc/rastrum/docs/viewport-materials.png
share/doc/rastrum/docs/viewport-tall.png
share/doc/rastrum/docs/viewport-textured.png
share/doc/rastrum/docs/viewport-wire.png
share/doc/rastrum/docs/viewport.md
share/doc/rastrum/docs/viewport.png
share/doc/rastrum/examples/c-host/CMakeLists.txt
share/doc/rastrum/examples/c-host/main.c
share/doc/rastrum/examples/scene-host/CMakeLists.txt
share/doc/rastrum/examples/scene-host/main.cpp
LIST
diff "$work/expected.txt" "$work/files.txt" || fail "the zip holds other files than expected"

for example in c-host scene-host; do
  cmake -S "$tree/share/doc/rastrum/examples/$example" -B "$work/$example" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -Drastrum_DIR="$tree/lib/cmake/rastrum" >"$work/$example.log" 2>&1 ||
    { cat "$work/$example.log" >&2; fail "configuring $example failed"; }
  cmake --build "$work/$example" >>"$work/$example.log" 2>&1 ||
    { cat "$work/$example.log" >&2; fail "building $example failed"; }
done

# The modules are found as Windows finds DLLs: here along PATH.
export WINEPATH
WINEPATH=$(winepath -w "$tree/bin")
run() { wine "$@" </dev/null 2>"$work/wine.err"; }
sample=$(winepath -w "$root/host/viewport/scenes/sample.obj")
run "$build/bin/example_c_host.exe" "$(winepath -w "$work/intree.ppm")" || fail "in-tree c_host.exe failed"
run "$work/c-host/c_host.exe" "$(winepath -w "$work/zip.ppm")" || fail "c_host.exe from the zip failed"
cmp "$work/intree.ppm" "$work/zip.ppm" || fail "c_host.exe from the zip draws another picture"
run "$build/bin/example_scene_host.exe" "$sample" >"$work/intree.txt" || fail "in-tree scene_host.exe failed"
run "$work/scene-host/scene_host.exe" "$sample" >"$work/zip.txt" || fail "scene_host.exe from the zip failed"
grep -q 'node "WaveObj": ' "$work/zip.txt" || fail "scene_host.exe names no WaveObj node"
diff "$work/intree.txt" "$work/zip.txt" || fail "scene_host.exe from the zip reports otherwise"
echo "test-win32-packaging: zip contents and its examples under Wine all good" >&2
