#!/usr/bin/env bash
# The import on the benchmarks' file family, side by side on one core:
# `viewport inspect` (the whole process), facetry in process and
# tinyobjloader (compare_import, each import in a process of its own), in
# interleaved rounds; medians of the rounds.
#
#   bench/compare_import_family.sh BIN DIR [ROUNDS [CPU]]
#
# BIN holds viewport, compare_import and objgen (build/release/bin); DIR the
# family, written there by objgen when a file is missing. Prints a Markdown
# table: seconds, and peak resident memory in MiB.
set -euo pipefail
bin=$1 dir=$2 rounds=${3:-5} cpu=${4:-2}
mkdir -p "$dir"
names=$("$bin/objgen" --list)
for name in $names; do
  [[ -s $dir/$name.obj ]] || "$bin/objgen" "$dir" "$name" >/dev/null
done
run() { # prints "wall-seconds peak-KiB [in-process-seconds]"
  local out
  case $1 in
    viewport) local start end peak
       start=$(date +%s%N)
       /usr/bin/time -o /tmp/cif.$$.m -f '%M' taskset -c "$cpu" "$bin/viewport" inspect "$2" \
         >/dev/null 2>&1
       end=$(date +%s%N)
       peak=$(tail -1 /tmp/cif.$$.m)
       out="$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f", (b - a) / 1e9}') $peak" ;;
    *) local line
       line=$(taskset -c "$cpu" "$bin/compare_import" "$1" "$2")
       set -- $line
       out="$1 $4 $1" ;;
  esac
  echo "$out"
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
echo "| file | MB | viewport inspect | facetry in process | tinyobjloader | inspect vs tinyobj | facetry vs tinyobj | inspect peak MiB | facetry peak MiB |"
echo "|---|---|---|---|---|---|---|---|---|"
for name in $names; do
  f=$dir/$name.obj
  : >/tmp/cif.$$.v; : >/tmp/cif.$$.f; : >/tmp/cif.$$.t
  for ((r = 0; r < rounds; ++r)); do
    if ((r % 2 == 0)); then order="viewport facetry tinyobjloader"; else order="tinyobjloader facetry viewport"; fi
    for p in $order; do
      case $p in
        viewport) run viewport "$f" >>/tmp/cif.$$.v ;;
        facetry) run facetry "$f" >>/tmp/cif.$$.f ;;
        tinyobjloader) run tinyobjloader "$f" >>/tmp/cif.$$.t ;;
      esac
    done
  done
  vt=$(cut -d' ' -f1 /tmp/cif.$$.v | median); vm=$(cut -d' ' -f2 /tmp/cif.$$.v | median)
  ft=$(cut -d' ' -f1 /tmp/cif.$$.f | median); fm=$(cut -d' ' -f2 /tmp/cif.$$.f | median)
  tt=$(cut -d' ' -f1 /tmp/cif.$$.t | median)
  mb=$(( $(stat -c %s "$f") / 1000000 ))
  awk -v n="$name" -v mb="$mb" -v vt="$vt" -v ft="$ft" -v tt="$tt" -v vm="$vm" -v fm="$fm" 'BEGIN {
    printf "| %s | %d | %.3f s | %.3f s | %.3f s | %.1fx | %.1fx | %.0f | %.0f |\n", n, mb, vt, ft, tt, tt/vt, tt/ft, vm/1024, fm/1024 }'
done
rm -f /tmp/cif.$$.*
