#!/usr/bin/env bash
# The guide's pictures of the viewport view window (docs/view-depth8.png and
# docs/view-depth24.png): the X11 view test run on Xvfb at depth 8 and 24,
# leaving what the window shows, help over the picture, in docs/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/deps.sh
cmake --preset dev
cmake --build --preset dev -j "$(nproc)" --target x11_view_tests viewport
for depth in 8 24; do
  VIEWPORT_SCREENSHOTS=$root/docs RASTRUM_X11_DEPTH=$depth \
    tests/x11/with_xvfb.sh "$depth" build/dev/bin/x11_view_tests \
    --gtest_filter='ViewTest.ScreenshotForTheGuide'
done
ls -l docs/view-depth8.png docs/view-depth24.png
