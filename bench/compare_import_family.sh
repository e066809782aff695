#!/usr/bin/env bash
# The import on the benchmarks' file family, side by side on one core:
# `viewport inspect` (the whole process), facetry in process and
# tinyobjloader (compare_import, each import in a process of its own), in
# interleaved rounds; medians of the rounds.
#
#   bench/compare_import_family.sh BIN DIR [ROUNDS [CPU [OLDBIN]]]
#
# BIN holds viewport, compare_import and objgen (build/release/bin); DIR the
# family, written there by objgen when a file is missing. OLDBIN, when
# given, is another build whose viewport and facetry take part in the same
# rounds (before and after a change). Prints a Markdown table: seconds, the
# ratios to tinyobjloader's time, and peak resident memory in MiB.
set -euo pipefail
bin=$1 dir=$2 rounds=${3:-5} cpu=${4:-2} old=${5:-}
# shellcheck source=bench/family.sh
source "$(dirname "$0")/family.sh"
names=$("$bin/objgen" --list)
# shellcheck disable=SC2086 # one name a word
family_files "$bin" "$dir" $names
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# run BIN READER FILE: "seconds peak-KiB"
run() {
  local b=$1 reader=$2 file=$3
  if [[ $reader == viewport ]]; then
    timed_process "$tmp" "$cpu" "$b/viewport" inspect "$file"
  else
    timed_import "$cpu" "$b/compare_import" "$reader" "$file"
  fi
}
runs="viewport facetry tinyobjloader"
[[ -n $old ]] && runs="$runs oldviewport oldfacetry"
header="| file | MB | viewport inspect | facetry in process | tinyobjloader | inspect vs tinyobj | facetry vs tinyobj | inspect peak MiB | facetry peak MiB |"
rule="|---|---|---|---|---|---|---|---|---|"
if [[ -n $old ]]; then
  header="$header before: inspect | before: facetry | before: inspect peak MiB |"
  rule="$rule---|---|---|"
fi
echo "$header"
echo "$rule"
for name in $names; do
  f=$dir/$name.obj
  for p in $runs; do : >"$tmp/$p"; done
  for ((r = 0; r < rounds; ++r)); do
    order=$runs
    ((r % 2 == 1)) && order=$(echo "$runs" | tr ' ' '\n' | tac | tr '\n' ' ')
    for p in $order; do
      case $p in
        viewport) run "$bin" viewport "$f" ;;
        facetry) run "$bin" facetry "$f" ;;
        tinyobjloader) run "$bin" tinyobjloader "$f" ;;
        oldviewport) run "$old" viewport "$f" ;;
        oldfacetry) run "$old" facetry "$f" ;;
      esac >>"$tmp/$p"
    done
  done
  col() { cut -d' ' -f"$2" "$tmp/$1" | median; }
  line=$(awk -v n="$name" -v mb="$(($(stat -c %s "$f") / 1000000))" \
    -v vt="$(col viewport 1)" -v ft="$(col facetry 1)" -v tt="$(col tinyobjloader 1)" \
    -v vm="$(col viewport 2)" -v fm="$(col facetry 2)" 'BEGIN {
    printf "| %s | %d | %.3f s | %.3f s | %.3f s | %.1fx | %.1fx | %.0f | %.0f |", n, mb, vt, ft, tt, tt/vt, tt/ft, vm/1024, fm/1024 }')
  if [[ -n $old ]]; then
    line=$line$(awk -v vt="$(col oldviewport 1)" -v ft="$(col oldfacetry 1)" -v vm="$(col oldviewport 2)" \
      'BEGIN { printf " %.3f s | %.3f s | %.0f |", vt, ft, vm/1024 }')
  fi
  echo "$line"
done
