#!/usr/bin/env bash
# The main job: builds the optimised native tree and renders the sample scene
# through the three modules with viewport. Extra arguments go to
# `viewport render` (default: the sample scene into ./viewport.png).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/deps.sh"
(cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release -j "$(nproc)" >/dev/null)
"$root/build/release/bin/viewport" render "$@"

# Say where the picture went: -o's argument, or the default name.
out=viewport.png
while (($#)); do
  case $1 in
    -o) out=${2:-$out}; shift ;;
    -o*) out=${1#-o} ;;
  esac
  shift
done
echo "wrote $(realpath -m -- "$out")"
