#!/usr/bin/env bash
# What a host developer and a packager get from rastrum, checked from a
# finished native build:
#  - installed into a temporary prefix: both examples, built from the
#    installed examples/ with find_package (the C host also with pkg-config),
#    draw and report what the in-tree builds of the same programs do; the
#    installed documents' links all lead somewhere; the tree still works
#    once moved;
#  - the Debian packages of scripts/build-debs.sh: lintian finds no error or
#    warning, each holds the files it should with the maintainer it was
#    given and the dependencies dpkg-shlibdeps finds; unpacked into a scratch
#    root, the libraries carry their sonames and find one another there, the
#    examples build from the packaged examples/ against that root and draw
#    the same pictures, and the host runtime loads the plug-ins from their
#    private folder;
#  - a UTF-16 scene gives the scene host (through the host runtime) the mesh
#    that `viewport inspect` reports.
# Usage: scripts/test-packaging.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: test-packaging.sh BUILD_DIR}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/rastrum-packaging.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "test-packaging: $*" >&2
  exit 1
}

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
version=$(sed -n 's/^project(rastrum VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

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

# Builds both examples from the examples folder $1 against the rastrum
# installed under the prefix $2 with find_package, runs them (with the
# environment after $3) and compares their output with the in-tree one.
check_examples() {
  local examples=$1 prefix=$2 tag=$3
  shift 3
  for example in c-host scene-host; do
    [[ -f $examples/$example/CMakeLists.txt ]] || fail "$tag: no $examples/$example"
    cmake -S "$examples/$example" -B "$work/$tag-$example" -G Ninja \
      -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >"$work/$tag-$example.log" 2>&1 ||
      { cat "$work/$tag-$example.log" >&2; fail "$tag: configuring $example failed"; }
    cmake --build "$work/$tag-$example" >>"$work/$tag-$example.log" 2>&1 ||
      { cat "$work/$tag-$example.log" >&2; fail "$tag: building $example failed"; }
  done
  env "$@" "$work/$tag-c-host/c_host" "$work/$tag.ppm" || fail "$tag: c_host failed"
  cmp "$work/intree.ppm" "$work/$tag.ppm" || fail "$tag: c_host draws another picture than in the tree"
  env "$@" "$work/$tag-scene-host/scene_host" "$sample" >"$work/$tag-scene.txt" || fail "$tag: scene_host failed"
  diff "$work/intree-scene.txt" "$work/$tag-scene.txt" || fail "$tag: scene_host reports otherwise"
}

# Every relative link of the Markdown files below $1 names a file that is
# there.
check_links() {
  local tree=$1 tag=$2 md target count=0
  while IFS= read -r -d '' md; do
    while IFS= read -r target; do
      target=${target%%#*}
      [[ -z $target || $target == *://* ]] && continue
      [[ -e $(dirname "$md")/$target ]] || fail "$tag: ${md#"$tree"/} links to $target, which is not there"
      count=$((count + 1))
    done < <(grep -o '](\([^)]*\))' "$md" | sed 's/^](\(.*\))$/\1/')
  done < <(find "$tree" -name '*.md' -print0)
  ((count >= 10)) || fail "$tag: only $count links checked in the installed documents"
}

echo "== install into a temporary prefix" >&2
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
check_examples "$prefix/share/doc/rastrum/examples" "$prefix" prefix
check_links "$prefix/share/doc" prefix

echo "== the C host with pkg-config" >&2
# The prefix is not one the loader searches: the program carries it.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
flags=$(pkg-config --cflags --libs rastrum rastrum-platform)
libdir=$(pkg-config --variable=libdir rastrum)
cc -std=c99 -Wall -Wextra -Werror "$prefix/share/doc/rastrum/examples/c-host/main.c" $flags \
  -Wl,-rpath,"$libdir" -o "$work/c_host_pc"
unset PKG_CONFIG_PATH
"$work/c_host_pc" "$work/pkg-config.ppm" || fail "pkg-config c_host failed"
cmp "$work/intree.ppm" "$work/pkg-config.ppm" || fail "pkg-config c_host draws another picture"

echo "== the installed tree moved elsewhere" >&2
mv "$prefix" "$work/moved"
"$work/moved/bin/viewport" render -o "$work/moved.png" || fail "moved viewport cannot render"
"$work/moved/bin/viewport" inspect "$work/moved/share/rastrum/scenes/sample.obj" >/dev/null ||
  fail "moved viewport cannot inspect"
# The examples built against the first place keep nothing of it but their
# RPATH; build them against the new place.
check_examples "$work/moved/share/doc/rastrum/examples" "$work/moved" moved

echo "== the Debian packages" >&2
maintainer="Package Tester <tester@packages.example.net>"
DEBFULLNAME="Package Tester" DEBEMAIL=tester@packages.example.net \
  RASTRUM_DEB_BUILD=$build/debs-build "$root/scripts/build-debs.sh" "$work/debs" >"$work/debs.txt" ||
  fail "build-debs.sh failed"
for pkg in librastrum1 librastrum-dev rastrum-viewport; do
  deb=$work/debs/${pkg}_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb
  [[ -f $deb ]] || fail "no $deb"
  grep -qxF "$deb" "$work/debs.txt" || fail "build-debs.sh does not name $deb"
done
lintian --fail-on error,warning --no-tag-display-limit "$work"/debs/*.deb >"$work/lintian.txt" 2>&1 || {
  cat "$work/lintian.txt" >&2
  fail "lintian reports errors or warnings"
}
if grep -E '^[EW]: ' "$work/lintian.txt" >&2; then fail "lintian reports errors or warnings"; fi

# The files of each package ({} stands for the multiarch triplet).
expected_files() {
  case $1 in
    librastrum1)
      cat <<'LIST'
usr/lib/{}/librastrum-hostrt.so.1 -> librastrum-hostrt.so.1.0.0
usr/lib/{}/librastrum-hostrt.so.1.0.0
usr/lib/{}/librastrum-platform-x11.so.1 -> librastrum-platform-x11.so.1.0.0
usr/lib/{}/librastrum-platform-x11.so.1.0.0
usr/lib/{}/librastrum-platform.so.1 -> librastrum-platform.so.1.0.0
usr/lib/{}/librastrum-platform.so.1.0.0
usr/lib/{}/librastrum.so.1 -> librastrum.so.1.0.0
usr/lib/{}/librastrum.so.1.0.0
usr/lib/{}/rastrum/libcycle.so
usr/lib/{}/rastrum/libfacetry.so
usr/share/doc/librastrum1/changelog.gz
usr/share/doc/librastrum1/copyright
LIST
      ;;
    librastrum-dev)
      cat <<'LIST'
usr/include/rastrum/hostapi/hostapi.h
usr/include/rastrum/hostrt/hostrt.h
usr/include/rastrum/hostrt/text.h
usr/include/rastrum/platform/offscreen.h
usr/include/rastrum/platform/offscreen_c.h
usr/include/rastrum/platform/platform.h
usr/include/rastrum/rastrum.h
usr/lib/{}/cmake/rastrum/rastrumConfig.cmake
usr/lib/{}/cmake/rastrum/rastrumConfigVersion.cmake
usr/lib/{}/cmake/rastrum/rastrumTargets-release.cmake
usr/lib/{}/cmake/rastrum/rastrumTargets.cmake
usr/lib/{}/librastrum-hostrt.so -> librastrum-hostrt.so.1
usr/lib/{}/librastrum-platform-x11.so -> librastrum-platform-x11.so.1
usr/lib/{}/librastrum-platform.so -> librastrum-platform.so.1
usr/lib/{}/librastrum.so -> librastrum.so.1
usr/lib/{}/pkgconfig/rastrum-hostrt.pc
usr/lib/{}/pkgconfig/rastrum-platform.pc
usr/lib/{}/pkgconfig/rastrum.pc
usr/share/doc/librastrum-dev/README.md
usr/share/doc/librastrum-dev/changelog.gz
usr/share/doc/librastrum-dev/copyright
usr/share/doc/librastrum-dev/docs/host-developers.md
usr/share/doc/librastrum-dev/docs/performance.md
usr/share/doc/librastrum-dev/examples/c-host/CMakeLists.txt
usr/share/doc/librastrum-dev/examples/c-host/main.c
usr/share/doc/librastrum-dev/examples/scene-host/CMakeLists.txt
usr/share/doc/librastrum-dev/examples/scene-host/main.cpp
LIST
      ;;
    rastrum-viewport)
      cat <<'LIST'
usr/bin/viewport
usr/share/doc/rastrum-viewport/changelog.gz
usr/share/doc/rastrum-viewport/copyright
usr/share/doc/rastrum-viewport/docs/view-depth24.png
usr/share/doc/rastrum-viewport/docs/view-depth8.png
usr/share/doc/rastrum-viewport/docs/viewport-cycle.gif
usr/share/doc/rastrum-viewport/docs/viewport-flat.png
usr/share/doc/rastrum-viewport/docs/viewport-hidden.png
usr/share/doc/rastrum-viewport/docs/viewport-materials.png
usr/share/doc/rastrum-viewport/docs/viewport-tall.png
usr/share/doc/rastrum-viewport/docs/viewport-textured.png
usr/share/doc/rastrum-viewport/docs/viewport-wire.png
usr/share/doc/rastrum-viewport/docs/viewport.md
usr/share/doc/rastrum-viewport/docs/viewport.png
usr/share/man/man1/viewport.1.gz
usr/share/rastrum/scenes/sample.obj
LIST
      ;;
  esac
}

# Package, field, what the field must hold (a pattern).
fields=(
  "librastrum1|Depends|*libc6 (>= *"
  "librastrum1|Depends|*libstdc++6 (>= *"
  "librastrum1|Depends|*libfreetype6 (>= *"
  "librastrum1|Depends|*libfontconfig1 (>= *"
  "librastrum1|Depends|*libx11-6*"
  "librastrum1|Multi-Arch|same"
  "librastrum1|Section|libs"
  "librastrum-dev|Depends|librastrum1 (= $version)*"
  "librastrum-dev|Section|libdevel"
  "rastrum-viewport|Depends|*librastrum1 (>= $version)*"
  "rastrum-viewport|Depends|*libpng16-16 (>= *"
  "rastrum-viewport|Section|graphics"
)
for row in "${fields[@]}"; do
  IFS='|' read -r pkg field pattern <<<"$row"
  value=$(dpkg-deb -f "$work"/debs/"${pkg}"_*.deb "$field")
  # shellcheck disable=SC2053
  [[ $value == $pattern ]] || fail "$pkg: $field is '$value', not '$pattern'"
done
for deb in "$work"/debs/*.deb; do
  pkg=$(dpkg-deb -f "$deb" Package)
  [[ $(dpkg-deb -f "$deb" Maintainer) == "$maintainer" ]] ||
    fail "$pkg: the maintainer is '$(dpkg-deb -f "$deb" Maintainer)', not '$maintainer'"
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {$1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print}' |
    sed 's|^\./||' | sort >"$work/$pkg.files"
  expected_files "$pkg" | sed "s|{}|$multiarch|g" | sort >"$work/$pkg.expected"
  diff "$work/$pkg.expected" "$work/$pkg.files" || fail "$pkg holds other files than expected"
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$pkg/copyright" | head -1 |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$pkg: the copyright file is not in the machine-readable format"
  dpkg-deb -x "$deb" "$work/root"
done
dpkg-deb -I "$work"/debs/librastrum1_*.deb shlibs >"$work/shlibs"
dpkg-deb -I "$work"/debs/librastrum1_*.deb symbols >"$work/symbols"
for library in librastrum librastrum-hostrt librastrum-platform librastrum-platform-x11; do
  grep -qx "$library 1 librastrum1 (>= $version)" "$work/shlibs" || fail "shlibs lacks $library: $(cat "$work/shlibs")"
  grep -qx "$library.so.1 librastrum1 #MINVER#" "$work/symbols" || fail "the symbols file lacks $library.so.1"
done
grep -qx ' openUp@Base 1.0.0' "$work/symbols" || fail "the symbols file lacks the driver's openUp"

echo "== the packages unpacked into a scratch root" >&2
usr=$work/root/usr
lib=$usr/lib/$multiarch
# Sonames, and no search path of their own: they are found where the
# system looks.
for row in librastrum.so.1.0.0:librastrum.so.1 librastrum-hostrt.so.1.0.0:librastrum-hostrt.so.1 \
  librastrum-platform.so.1.0.0:librastrum-platform.so.1 \
  librastrum-platform-x11.so.1.0.0:librastrum-platform-x11.so.1; do
  file=${row%%:*} soname=${row#*:}
  objdump -p "$lib/$file" >"$work/objdump.txt"
  grep -qE "^ +SONAME +$soname\$" "$work/objdump.txt" || fail "$file: no SONAME $soname"
  if grep -qE '^ +(RPATH|RUNPATH) ' "$work/objdump.txt"; then fail "$file carries a search path"; fi
done
# Every library of ours that a packaged binary needs is in the root under
# that soname, and the loader finds all of them there.
while IFS= read -r -d '' elf; do
  file -b "$elf" | grep -q '^ELF' || continue
  for needed in $(objdump -p "$elf" | awk '$1 == "NEEDED" && $2 ~ /^librastrum/ {print $2}'); do
    [[ -e $lib/$needed ]] || fail "${elf#"$usr"/} needs $needed, which is not in the packages"
    objdump -p "$lib/$needed" | grep -qE "^ +SONAME +$needed\$" || fail "$needed has another soname"
  done
  LD_LIBRARY_PATH=$lib ldd "$elf" >"$work/ldd.txt" 2>&1 || fail "ldd ${elf#"$usr"/} failed"
  if grep -q 'not found' "$work/ldd.txt"; then cat "$work/ldd.txt" >&2; fail "${elf#"$usr"/} misses a library"; fi
  if grep 'librastrum' "$work/ldd.txt" | grep -vqF "=> $lib/"; then
    cat "$work/ldd.txt" >&2
    fail "${elf#"$usr"/} finds a library of ours outside the scratch root"
  fi
done < <(find "$usr" -type f -print0)
check_links "$usr/share/doc" debs
check_examples "$usr/share/doc/librastrum-dev/examples" "$usr" deb LD_LIBRARY_PATH="$lib"
# The scene host names facetry bare; the runtime loads it from the plug-in
# folder of the scratch root.
LD_LIBRARY_PATH=$lib LD_DEBUG=files "$work/deb-scene-host/scene_host" "$sample" >/dev/null 2>"$work/ld-debug.txt" ||
  fail "scene_host against the packages failed"
grep -q "file=$lib/rastrum/libfacetry.so \[0\]; *dynamically loaded" "$work/ld-debug.txt" ||
  { grep 'file=.*facetry' "$work/ld-debug.txt" >&2; fail "the runtime did not load facetry from $lib/rastrum"; }
PKG_CONFIG_PATH=$lib/pkgconfig cc -std=c99 -Wall -Wextra -Werror \
  "$usr/share/doc/librastrum-dev/examples/c-host/main.c" \
  $(PKG_CONFIG_PATH=$lib/pkgconfig pkg-config --cflags --libs rastrum rastrum-platform) -o "$work/c_host_deb_pc"
LD_LIBRARY_PATH=$lib "$work/c_host_deb_pc" "$work/deb-pc.ppm" || fail "pkg-config c_host against the packages failed"
cmp "$work/intree.ppm" "$work/deb-pc.ppm" || fail "pkg-config c_host against the packages draws another picture"
LD_LIBRARY_PATH=$lib "$usr/bin/viewport" render -o "$work/deb.png" || fail "viewport from the packages cannot render"
"$build/bin/viewport" render -o "$work/intree.png" || fail "in-tree viewport cannot render"
cmp "$work/intree.png" "$work/deb.png" || fail "viewport from the packages renders another picture"

echo "== a UTF-16 scene through the host runtime" >&2
# Both byte orders, each with its byte-order mark: the scene host (the
# host runtime's import) and viewport inspect report the mesh of the UTF-8
# file, in the tree and from the packages.
{ printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$sample"; } >"$work/utf16le.obj"
{ printf '\xfe\xff'; iconv -f UTF-8 -t UTF-16BE "$sample"; } >"$work/utf16be.obj"
grep '^node ' "$work/intree-scene.txt" >"$work/utf8-node.txt"
for scene in utf16le utf16be; do
  for row in "intree|$build/bin/example_scene_host|$build/bin/viewport|" \
    "deb|$work/deb-scene-host/scene_host|$usr/bin/viewport|$lib"; do
    IFS='|' read -r tag host viewport path <<<"$row"
    LD_LIBRARY_PATH=$path "$host" "$work/$scene.obj" >"$work/$tag-$scene-host.txt" ||
      fail "$tag: scene_host cannot import the $scene scene"
    LD_LIBRARY_PATH=$path "$viewport" inspect "$work/$scene.obj" >"$work/$tag-$scene-inspect.txt" ||
      fail "$tag: viewport cannot inspect the $scene scene"
    for report in host inspect; do
      grep '^node ' "$work/$tag-$scene-$report.txt" | diff "$work/utf8-node.txt" - ||
        fail "$tag: the $scene scene's mesh through $report differs from the UTF-8 file's"
    done
  done
done

echo "test-packaging: install, examples, pkg-config, documents, packages and UTF-16 import all good" >&2
