# shellcheck shell=bash
# family.sh - what the import family's scripts share (sourced by
# compare_import_family.sh, extras_cost.sh and strategy_gains.sh): the files,
# the timing of one run, and the median of a column of figures.

# family_files BIN DIR NAME...: writes each file of the family that DIR lacks
# (objgen of BIN).
family_files() {
  local bin=$1 dir=$2
  shift 2
  mkdir -p "$dir"
  for name in "$@"; do
    [[ -s $dir/$name.obj ]] || "$bin/objgen" "$dir" "$name" >/dev/null
  done
}

# timed_process TMP CPU PROGRAM ARGUMENT...: "seconds peak-KiB" of the whole
# process on core CPU (wall clock; peak resident memory from /usr/bin/time,
# written in TMP), its output dropped.
timed_process() {
  local tmp=$1 cpu=$2 start end
  shift 2
  start=$(date +%s%N)
  /usr/bin/time -o "$tmp/m" -f '%M' taskset -c "$cpu" "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f", (b - a) / 1e9}') $(tail -1 "$tmp/m")"
}

# timed_import CPU COMPARE_IMPORT ARGUMENT...: "seconds peak-KiB" as
# compare_import reports them, on core CPU.
timed_import() {
  local cpu=$1
  shift
  # shellcheck disable=SC2046 # its figures, one word each
  set -- $(taskset -c "$cpu" "$@")
  echo "$1 $4"
}

# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
