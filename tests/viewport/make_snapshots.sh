#!/usr/bin/env bash
# Remakes the regression snapshots of the viewport tests (snapshots/, one
# picture per case of snapshots/cases.txt) and the README's pictures under
# docs/ with a built viewport, and says which of them changed.
#
# A snapshot is what the program drew when it was taken: the tests hold later
# builds to it, bit for bit, so that any change to a picture is seen. It is
# not a reference worked out apart from the program (those are in
# clip_reference_test.cpp), so a wrong picture remade here becomes the
# expected one. Look at every picture that changed, and remake them only in
# a commit whose message says why they changed.
#
# This is the only way the snapshots are made.
# Usage: tests/viewport/make_snapshots.sh [BUILD_DIR]   (default build/dev)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build/dev}" && pwd)"
viewport="$build/bin/viewport"
[[ -x "$viewport" ]] || { echo "no viewport at $viewport; build it first" >&2; exit 1; }

before=$(mktemp -d)
trap 'rm -rf "$before"' EXIT
changed=0
# Runs viewport to write FILE (relative to the root) and says whether the
# picture differs from the one there before.
remake() {
  local file=$1
  shift
  local old=$before/${file//\//_}
  [[ -f $root/$file ]] && cp "$root/$file" "$old"
  "$viewport" render "$@" -o "$root/$file" >/dev/null 2>&1 ||
    { echo "viewport render $* failed" >&2; exit 1; }
  if [[ ! -f $old ]]; then
    echo "new        $file"
    changed=$((changed + 1))
  elif cmp -s "$old" "$root/$file"; then
    echo "unchanged  $file"
  else
    echo "CHANGED    $file"
    changed=$((changed + 1))
  fi
}

while read -r name args; do
  [[ -z "$name" || "$name" == \#* ]] && continue
  # shellcheck disable=SC2086
  set -- ${args//@data\//$here/data/}
  remake "tests/viewport/snapshots/$name.png" "$@" --size 160x120
done < "$here/snapshots/cases.txt"

# The README's pictures, rendered from docs/ as a user would there.
cd "$root/docs"
remake docs/viewport.png
for mode in wire hidden flat textured; do
  remake "docs/viewport-$mode.png" --mode "$mode" --size 320x240
done
remake docs/viewport-cycle.gif --cyc "$here/data/three.cyc" --frames all --size 320x240

if ((changed > 0)); then
  echo "$changed pictures changed: look at each, and say in the commit why they changed" >&2
fi
