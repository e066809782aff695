#!/usr/bin/env bash
# Builds the Debian packages of this tree with dpkg-dev's tools:
#
#   librastrum1       the shared libraries, in /usr/lib/<triplet>, and the
#                     plug-in modules, in /usr/lib/<triplet>/rastrum
#   librastrum-dev    headers, unversioned links, CMake package, pkg-config
#                     files, the host developer's guide and the examples
#   rastrum-viewport  viewport, its man page, guide and sample scene
#
# Each is cut from one install component of an optimised build configured
# for /usr (cmake/Install.cmake), built with dpkg-buildflags' flags, and
# gets the copyright file, the changelog and the control file of
# packaging/debian, dependencies from dpkg-shlibdeps and, for the libraries,
# shlibs and symbols files and the ldconfig trigger.
#
# Usage: scripts/build-debs.sh [OUT_DIR]   (default build/debs)
# The maintainer is DEBFULLNAME <DEBEMAIL> (or NAME / EMAIL, or the tree's
# git user.name / user.email); the build folder is RASTRUM_DEB_BUILD (default
# build/deb). Prints the packages' paths, one a line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/debs}
build=${RASTRUM_DEB_BUILD:-$root/build/deb}
meta=$root/packaging/debian
"$root/scripts/deps.sh"

fail() {
  echo "build-debs: $*" >&2
  exit 1
}

name=${DEBFULLNAME:-${NAME:-$(git -C "$root" config user.name 2>/dev/null || true)}}
email=${DEBEMAIL:-${EMAIL:-$(git -C "$root" config user.email 2>/dev/null || true)}}
if [[ $email == *'<'*'>'* ]]; then
  maintainer=$email # DEBEMAIL may hold the whole "Name <address>"
else
  [[ -n $name && -n $email ]] || fail "set DEBFULLNAME and DEBEMAIL to the packages' maintainer"
  maintainer="$name <$email>"
fi
[[ $maintainer =~ ^[^\<\>]+\ \<[^\<\>@\ ]+@[^\<\>@\ ]+\>$ ]] ||
  fail "the maintainer is not \"Name <address>\": $maintainer"

version=$(sed -n 's/^project(rastrum VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[[ -n $version ]] || fail "no project version in CMakeLists.txt"
major=${version%%.*}
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=usr/lib/$multiarch

# ---- the build --------------------------------------------------------------------
# dpkg-buildflags' hardening and reproducibility flags; CMake reads CFLAGS,
# CXXFLAGS and LDFLAGS, not CPPFLAGS. The optimisation of the release build
# (-O3) comes after them and holds.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS" LDFLAGS
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR="lib/$multiarch" \
  -DRASTRUM_INSTALL_RPATH=OFF -DRASTRUM_TESTS=OFF -DRASTRUM_BENCH=OFF \
  -DRASTRUM_DOC_DIR=share/doc/librastrum-dev \
  -DRASTRUM_VIEWPORT_DOC_DIR=share/doc/rastrum-viewport >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log" >&2; fail "configuring failed"; }
cmake --build "$build" -j "${RASTRUM_DEB_JOBS:-$(nproc)}" >"$build.build.log" 2>&1 ||
  { tail -50 "$build.build.log" >&2; fail "building failed"; }

# ---- the package trees ------------------------------------------------------------
# dpkg-shlibdeps and dpkg-gencontrol work in a scratch source tree: its
# debian/ holds the control file, the changelog signed by the maintainer and
# one folder per package.
work=$(mktemp -d "${TMPDIR:-/tmp}/rastrum-debs.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/debian" "$out"
cp "$meta/control" "$work/debian/control"
sed "s/^ -- MAINTAINER  / -- $maintainer  /" "$meta/changelog" >"$work/debian/changelog"
changelog_version=$(dpkg-parsechangelog -l "$work/debian/changelog" -S Version)
[[ $changelog_version == "$version" ]] ||
  fail "packaging/debian/changelog is at $changelog_version, the tree at $version"

packages=(librastrum1 librastrum-dev rastrum-viewport)
declare -A component=([librastrum1]=Runtime [librastrum-dev]=Development [rastrum-viewport]=Viewport)

for pkg in "${packages[@]}"; do
  dir=$work/debian/$pkg
  DESTDIR=$dir cmake --install "$build" --component "${component[$pkg]}" >/dev/null
  doc=$dir/usr/share/doc/$pkg
  install -d "$doc"
  install -m 0644 "$meta/copyright" "$doc/copyright"
  gzip -9n <"$work/debian/changelog" >"$doc/changelog.gz"
  if [[ -d $dir/usr/share/man ]]; then
    find "$dir/usr/share/man" -type f -name '*.[0-9]' -exec gzip -9n {} +
  fi
  # What dh_strip and dh_fixperms do: no symbol tables or compiler notes,
  # shared objects not executable, everything else by its kind.
  while IFS= read -r -d '' file; do
    case $(file -b "$file") in
      ELF*shared\ object*)
        if [[ $file == */usr/bin/* ]]; then
          strip --remove-section=.comment --remove-section=.note "$file"
          chmod 0755 "$file"
        else
          strip --remove-section=.comment --remove-section=.note --strip-unneeded "$file"
          chmod 0644 "$file"
        fi
        ;;
      ELF*executable*)
        strip --remove-section=.comment --remove-section=.note "$file"
        chmod 0755 "$file"
        ;;
      *) chmod 0644 "$file" ;;
    esac
  done < <(find "$dir" -type f -print0)
  find "$dir" -type d -exec chmod 0755 {} +
  install -d -m 0755 "$dir/DEBIAN"
done

# The libraries' shlibs file: a package linked against any of them depends
# on librastrum1 of this version or later, until the sonames change.
runtime=$work/debian/librastrum1
for library in "$runtime/$libdir"/lib*.so.*.*; do
  soname=$(objdump -p "$library" | awk '$1 == "SONAME" {print $2}')
  [[ $soname == *.so.$major ]] || fail "$(basename "$library") has the soname '$soname'"
  echo "${soname%.so.*} $major librastrum1 (>= $version)"
done | sort >"$runtime/DEBIAN/shlibs"
echo "activate-noawait ldconfig" >"$runtime/DEBIAN/triggers"
chmod 0644 "$runtime/DEBIAN/shlibs" "$runtime/DEBIAN/triggers"

# And a symbols file, made from the libraries themselves: every symbol is
# there since this version (the first release). The driver's exports are
# its C interface, the names of driver/rastrum.def, and nothing else.
driver=$runtime/$libdir/librastrum.so.$version
diff <(awk '$1 != "LIBRARY" && $1 != "EXPORTS" && NF {print $1}' "$root/driver/rastrum.def" | LC_ALL=C sort) \
  <(nm -D --defined-only "$driver" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | LC_ALL=C sort) >&2 ||
  fail "librastrum.so.$major does not export what driver/rastrum.def names"
(cd "$work" && dpkg-gensymbols -plibrastrum1 -Pdebian/librastrum1 -v"$version" -O"$work/symbols" \
  >"$work/gensymbols.log" 2>&1) || { cat "$work/gensymbols.log" >&2; fail "dpkg-gensymbols failed"; }
# Every library's entry names the package to build against.
awk '{print} /^[^ *#|]/ {print "* Build-Depends-Package: librastrum-dev"}' "$work/symbols" \
  >"$runtime/DEBIAN/symbols"
chmod 0644 "$runtime/DEBIAN/symbols"

# Dependencies, control files, checksums, packages.
(
  cd "$work"
  for pkg in "${packages[@]}"; do
    dir=debian/$pkg
    : >"debian/$pkg.substvars"
    echo "misc:Depends=" >>"debian/$pkg.substvars"
    mapfile -t elves < <(find "$dir" -type f ! -path "$dir/DEBIAN/*" -exec sh -c \
      'file -b "$1" | grep -q "^ELF" && echo "$1"' sh {} \; | sort)
    if ((${#elves[@]})); then
      dpkg-shlibdeps -x"$pkg" -T"debian/$pkg.substvars" "${elves[@]}" 2>"debian/$pkg.shlibdeps.log" ||
        { cat "debian/$pkg.shlibdeps.log" >&2; fail "dpkg-shlibdeps failed for $pkg"; }
      if grep -q warning "debian/$pkg.shlibdeps.log"; then
        cat "debian/$pkg.shlibdeps.log" >&2
        fail "dpkg-shlibdeps warns for $pkg"
      fi
    fi
    dpkg-gencontrol -p"$pkg" -P"$dir" -T"debian/$pkg.substvars" -DMaintainer="$maintainer" \
      -cdebian/control -ldebian/changelog
    (cd "$dir" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | LC_ALL=C sort -z |
      xargs -0r md5sum >DEBIAN/md5sums)
    chmod 0644 "$dir/DEBIAN/control" "$dir/DEBIAN/md5sums"
    arch=$(sed -n 's/^Architecture: //p' "$dir/DEBIAN/control")
    deb=$out/${pkg}_${version}_$arch.deb
    dpkg-deb --root-owner-group -Zxz --build "$dir" "$deb" >/dev/null
    echo "$deb"
  done
)
