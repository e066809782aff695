#!/usr/bin/env bash
# What keeping the import's side tables costs on the benchmarks' file family,
# side by side on one core: facetry in process without them and with them
# (compare_import facetry / extras, each import in a process of its own), and
# `viewport render` (the whole process, which keeps them) beside `viewport
# inspect` (which keeps only the counts), in interleaved rounds; medians of
# the rounds.
#
#   bench/extras_cost.sh BIN DIR [ROUNDS [CPU [OLDBIN]]]
#
# BIN holds viewport, compare_import and objgen (build/release/bin); DIR the
# family, written there by objgen when a file is missing. OLDBIN, when
# given, is another build that takes part in the same rounds (before and
# after a change). NAMES, when set, picks files of the family by name
# (objgen --list). Prints a Markdown table: seconds and peak resident memory
# in MiB of each, and the ratio of the import with the tables to the one
# without.
set -euo pipefail
bin=$1 dir=$2 rounds=${3:-3} cpu=${4:-2} old=${5:-}
# shellcheck source=bench/family.sh
source "$(dirname "$0")/family.sh"
names=${NAMES:-$("$bin/objgen" --list)}
# shellcheck disable=SC2086 # one name a word
family_files "$bin" "$dir" $names
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# run BIN WHAT FILE: "seconds peak-KiB"
run() {
  local b=$1 what=$2 file=$3
  case $what in
    inspect) timed_process "$tmp" "$cpu" "$b/viewport" inspect "$file" ;;
    render) timed_process "$tmp" "$cpu" "$b/viewport" render "$file" -o "$tmp/picture.png" --size 320x240 ;;
    *) timed_import "$cpu" "$b/compare_import" "$what" "$file" ;;
  esac
}
whats="facetry extras inspect render"
runs=""
for w in $whats; do runs="$runs new:$w"; done
if [[ -n $old ]]; then
  for w in $whats; do runs="$runs old:$w"; done
fi
builds="new"
[[ -n $old ]] && builds="old new"
printf '| file |'
for b in $builds; do
  printf ' %s: facetry | extras | extras/facetry | facetry MiB | extras MiB | inspect | render | render MiB |' "$b"
done
printf '\n|---|'
for b in $builds; do printf -- '---|---|---|---|---|---|---|---|'; done
printf '\n'
for name in $names; do
  f=$dir/$name.obj
  for p in $runs; do : >"$tmp/${p/:/_}"; done
  for ((r = 0; r < rounds; ++r)); do
    order=$runs
    ((r % 2 == 1)) && order=$(echo "$runs" | tr ' ' '\n' | tac | tr '\n' ' ')
    for p in $order; do
      b=$bin
      [[ ${p%%:*} == old ]] && b=$old
      run "$b" "${p#*:}" "$f" >>"$tmp/${p/:/_}"
    done
  done
  col() { cut -d' ' -f"$2" "$tmp/$1" | median; }
  printf '| %s |' "$name"
  for b in $builds; do
    awk -v ft="$(col "${b}_facetry" 1)" -v et="$(col "${b}_extras" 1)" \
      -v fm="$(col "${b}_facetry" 2)" -v em="$(col "${b}_extras" 2)" \
      -v it="$(col "${b}_inspect" 1)" -v rt="$(col "${b}_render" 1)" -v rm="$(col "${b}_render" 2)" \
      'BEGIN { printf " %.3f s | %.3f s | %.2f | %.0f | %.0f | %.3f s | %.3f s | %.0f |", ft, et, et/ft, fm/1024, em/1024, it, rt, rm/1024 }'
  done
  printf '\n'
done
