#!/usr/bin/env bash
# Stands for the X11 tests in a tree configured without Xvfb or xdpyinfo:
# skipped (77) while either is missing, failed once both are installed,
# since the tree then leaves out tests that this machine can run.
if command -v Xvfb >/dev/null && command -v xdpyinfo >/dev/null; then
  echo "Xvfb and xdpyinfo are installed, but this tree was configured without them:" \
    "the X11 tests are not built; configure again (cmake --preset ...)" >&2
  exit 1
fi
echo "Xvfb or xdpyinfo missing: the X11 tests are not built (scripts/deps.sh installs them)"
exit 77
