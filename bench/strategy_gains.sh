#!/usr/bin/env bash
# What each of facetry's reading strategies saves on the benchmarks' file
# family: the parser alone (compare_import parser, a process per import) with
# every strategy, and with every strategy but one, in interleaved rounds on
# one core; the median time of each, and the time without the strategy over
# the time with all (above 1: the strategy pays).
#
#   bench/strategy_gains.sh BIN DIR [ROUNDS [CPU]]
set -euo pipefail
bin=$1 dir=$2 rounds=${3:-3} cpu=${4:-2}
# shellcheck source=bench/family.sh
source "$(dirname "$0")/family.sh"
names=$("$bin/objgen" --list)
# shellcheck disable=SC2086 # one name a word
family_files "$bin" "$dir" $names
every=63
bits="1:count-lines 2:vertex-masks 4:face-masks 8:face-alike 16:alike-tables 32:vertex-wide"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf '| file | all | plain'
for b in $bits; do printf ' | %s' "${b#*:}"; done
printf ' |\n|---|---|---'
for b in $bits; do printf '|---'; done
printf '|\n'
for name in $names; do
  f=$dir/$name.obj
  masks="$every 0"
  for b in $bits; do masks="$masks $((every & ~${b%%:*}))"; done
  for m in $masks; do : >"$tmp/$m"; done
  for ((r = 0; r < rounds; ++r)); do
    for m in $masks; do
      # shellcheck disable=SC2046 # its figures, one word each
      set -- $(taskset -c "$cpu" "$bin/compare_import" parser "$f" "$m")
      echo "$1" >>"$tmp/$m"
    done
  done
  all=$(median <"$tmp/$every")
  printf '| %s | %.3f s | %.2f' "$name" "$all" "$(awk -v a="$(median <"$tmp/0")" -v b="$all" 'BEGIN {print a / b}')"
  for b in $bits; do
    m=$((every & ~${b%%:*}))
    printf ' | %.2f' "$(awk -v a="$(median <"$tmp/$m")" -v b="$all" 'BEGIN {print a / b}')"
  done
  printf ' |\n'
done
