#!/usr/bin/env bash
# Regenerates the reference pictures of the viewport tests (and the README
# pictures under docs/) with a built viewport. Look at them before
# committing: the tests take them as the truth.
# Usage: tests/viewport/make_references.sh [BUILD_DIR]   (default build/dev)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build/dev}" && pwd)"
viewport="$build/bin/viewport"
[[ -x "$viewport" ]] || { echo "no viewport at $viewport; build it first" >&2; exit 1; }

while read -r name args; do
  [[ -z "$name" || "$name" == \#* ]] && continue
  # shellcheck disable=SC2086
  set -- ${args//@data\//$here/data/}
  "$viewport" render "$@" --size 160x120 -o "$here/reference/$name.png"
  echo "reference/$name.png"
done < "$here/reference/cases.txt"

cd "$root/docs"
"$viewport" render -o viewport.png
echo "docs/viewport.png"
for mode in wire hidden flat textured; do
  "$viewport" render --mode "$mode" --size 320x240 -o "viewport-$mode.png"
  echo "docs/viewport-$mode.png"
done
"$viewport" render --cyc "$here/data/three.cyc" --frames all --size 320x240 -o viewport-cycle.gif
echo "docs/viewport-cycle.gif"
