#!/usr/bin/env bash
# Compares the dynamic symbols a shared object defines with a list of names.
# Usage: check_exports.sh LIBRARY EXPECTED-LIST
set -euo pipefail
actual=$(nm -D --defined-only "$1" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | grep -vE '^(_init|_fini)$' | LC_ALL=C sort)
expected=$(LC_ALL=C sort "$2")
if [[ "$actual" != "$expected" ]]; then
  echo "exports of $1 differ from $2:" >&2
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  exit 1
fi
