#!/usr/bin/env bash
# What a host developer gets from an installed rastrum, checked from a
# finished native build: installs it into a temporary prefix, builds both
# examples out of tree against it with find_package (and the C host once more
# with pkg-config), runs them and compares the C host's picture with the one
# the in-tree build of the same program draws; moves the prefix and runs
# viewport from the new place; builds the .deb, checks its file list and
# dependencies, unpacks it into a scratch root and builds and runs the
# examples against that. Usage: scripts/test-packaging.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: test-packaging.sh BUILD_DIR}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/rastrum-packaging.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "test-packaging: $*" >&2
  exit 1
}

# The pictures and reports of the in-tree examples.
"$build/bin/example_c_host" "$work/intree.ppm" || fail "in-tree c_host failed"
sample=$root/host/viewport/scenes/sample.obj
"$build/bin/example_scene_host" "$sample" >"$work/intree-scene.txt" || fail "in-tree scene_host failed"
grep -q '^node "WaveObj": ' "$work/intree-scene.txt" || fail "in-tree scene_host names no WaveObj node"
# A picture of the two polygons over the clear colour: the right header and
# many colours (the shading is dithered).
[[ $(head -c 15 "$work/intree.ppm") == $'P6\n160 120\n255' ]] || fail "c_host writes no 160x120 PPM"
colours=$(tail -c +16 "$work/intree.ppm" | od -An -v -tx1 -w3 | sort -u | wc -l)
((colours >= 20)) || fail "c_host's picture has only $colours colours"

# Builds both examples against the rastrum installed under $1 with
# find_package, runs them and compares their output with the in-tree one.
check_examples() {
  local prefix=$1 tag=$2
  for example in c-host scene-host; do
    cmake -S "$root/examples/$example" -B "$work/$tag-$example" -G Ninja \
      -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >"$work/$tag-$example.log" 2>&1 ||
      { cat "$work/$tag-$example.log" >&2; fail "$tag: configuring $example failed"; }
    cmake --build "$work/$tag-$example" >>"$work/$tag-$example.log" 2>&1 ||
      { cat "$work/$tag-$example.log" >&2; fail "$tag: building $example failed"; }
  done
  "$work/$tag-c-host/c_host" "$work/$tag.ppm" || fail "$tag: c_host failed"
  cmp "$work/intree.ppm" "$work/$tag.ppm" || fail "$tag: c_host draws another picture than in the tree"
  "$work/$tag-scene-host/scene_host" "$sample" >"$work/$tag-scene.txt" || fail "$tag: scene_host failed"
  diff "$work/intree-scene.txt" "$work/$tag-scene.txt" || fail "$tag: scene_host reports otherwise"
}

echo "== install into a temporary prefix" >&2
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
check_examples "$prefix" prefix

echo "== the C host with pkg-config" >&2
flags=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs rastrum rastrum-platform)
cc -std=c99 -Wall -Wextra -Werror "$root/examples/c-host/main.c" $flags -o "$work/c_host_pc"
LD_LIBRARY_PATH=$prefix/lib "$work/c_host_pc" "$work/pkg-config.ppm" || fail "pkg-config c_host failed"
cmp "$work/intree.ppm" "$work/pkg-config.ppm" || fail "pkg-config c_host draws another picture"

echo "== the installed tree moved elsewhere" >&2
mv "$prefix" "$work/moved"
"$work/moved/bin/viewport" render -o "$work/moved.png" || fail "moved viewport cannot render"
"$work/moved/bin/viewport" inspect "$work/moved/share/rastrum/scenes/sample.obj" >/dev/null ||
  fail "moved viewport cannot inspect"
# The examples built against the first place keep nothing of it but their
# RPATH; build them against the new place.
check_examples "$work/moved" moved

echo "== the Debian package" >&2
(cd "$build" && cpack -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/deb/rastrum_*.deb)
dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sed 's|^\./||' |
  sed 's|rastrumTargets-[a-z]*\.cmake$|rastrumTargets-CONFIG.cmake|' | sort >"$work/deb-files.txt"
sort >"$work/deb-expected.txt" <<'LIST'
usr/bin/viewport
usr/include/rastrum/hostapi/hostapi.h
usr/include/rastrum/hostrt/hostrt.h
usr/include/rastrum/platform/offscreen.h
usr/include/rastrum/platform/offscreen_c.h
usr/include/rastrum/platform/platform.h
usr/include/rastrum/rastrum.h
usr/lib/cmake/rastrum/rastrumConfig.cmake
usr/lib/cmake/rastrum/rastrumConfigVersion.cmake
usr/lib/cmake/rastrum/rastrumTargets-CONFIG.cmake
usr/lib/cmake/rastrum/rastrumTargets.cmake
usr/lib/libcycle.so
usr/lib/libfacetry.so
usr/lib/libhostrt.so
usr/lib/libplatform.so
usr/lib/libplatform_x11.so
usr/lib/librastrum.so
usr/lib/pkgconfig/rastrum-hostrt.pc
usr/lib/pkgconfig/rastrum-platform.pc
usr/lib/pkgconfig/rastrum.pc
usr/share/doc/rastrum/README.md
usr/share/doc/rastrum/host-developers.md
usr/share/doc/rastrum/view-depth24.png
usr/share/doc/rastrum/view-depth8.png
usr/share/doc/rastrum/viewport-cycle.gif
usr/share/doc/rastrum/viewport-flat.png
usr/share/doc/rastrum/viewport-hidden.png
usr/share/doc/rastrum/viewport-materials.png
usr/share/doc/rastrum/viewport-textured.png
usr/share/doc/rastrum/viewport-wire.png
usr/share/doc/rastrum/viewport.md
usr/share/doc/rastrum/viewport.png
usr/share/man/man1/viewport.1
usr/share/rastrum/scenes/sample.obj
LIST
diff "$work/deb-expected.txt" "$work/deb-files.txt" || fail "the .deb holds other files than expected"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libfreetype6 libfontconfig1; do
  [[ $depends == *"$lib "* ]] || fail "the .deb does not depend on $lib: $depends"
done
dpkg-deb -x "$deb" "$work/root"
check_examples "$work/root/usr" deb
"$work/root/usr/bin/viewport" render -o "$work/deb.png" || fail "viewport from the .deb cannot render"

echo "test-packaging: install, examples, pkg-config and .deb all good" >&2
