#!/usr/bin/env bash
# The main job: builds the optimised native tree and renders the sample scene
# through the three modules with viewport. Extra arguments go to
# `viewport render` (default: the sample scene into ./viewport.png), which
# says on stderr which pictures it wrote.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/deps.sh"
(cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release -j "$(nproc)" >/dev/null)
exec "$root/build/release/bin/viewport" render "$@"
