#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer +
# UndefinedBehaviorSanitizer, preset "fuzz", build/fuzz) and runs them.
#
# Usage: scripts/fuzz.sh                  build, then run every target for a
#                                         short fixed number of inputs over its
#                                         seed corpus (what the test command does)
#        scripts/fuzz.sh TARGET [SECONDS] build, then fuzz TARGET (obj, cyc,
#                                         driver or all, one after the other)
#                                         for SECONDS per process (default 600)
#
# A campaign starts from the seed corpus in fuzz/corpus/TARGET and keeps what
# it finds in build/fuzz/campaign/TARGET: corpus/ (grows across campaigns),
# findings/ (crashes, timeouts, out-of-memory inputs) and the libFuzzer logs.
# FUZZ_JOBS=N runs N fuzzing processes side by side (default 1) in libFuzzer's
# fork mode, which records a crash and goes on fuzzing; a single process stops
# at the first one. At the end it prints the executions, the CPU time, the
# coverage of the whole corpus and, for the driver, the slowest single call.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/deps.sh clang-14 libclang-rt-14-dev
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${FUZZ_BUILD_JOBS:-8}"

if (($# == 0)); then
  exec ctest --preset fuzz
fi

target=$1
seconds=${2:-600}
jobs=${FUZZ_JOBS:-1}
case $target in
  all) targets=(obj cyc driver) ;;
  obj | cyc | driver) targets=("$target") ;;
  *)
    echo "unknown target '$target' (obj, cyc, driver, all)" >&2
    exit 2
    ;;
esac

campaign() {
  local name=$1
  local dir=$root/build/fuzz/campaign/$name
  mkdir -p "$dir/corpus" "$dir/findings" "$dir/logs"
  # A copy of the program (beside it, where it finds its libraries), so that a
  # rebuild during the campaign does not change the code that fork mode's
  # later processes run.
  local bin=$root/build/fuzz/bin/fuzz_$name.campaign
  cp "$root/build/fuzz/bin/fuzz_$name" "$bin.new" && mv "$bin.new" "$bin"
  rm -f "$dir"/logs/*.log
  rm -rf "$dir"/logs/fork-*
  local args=(-max_total_time="$seconds" -max_len=4096 -timeout=20 -print_final_stats=1
    -artifact_prefix="$dir/findings/")
  if ((jobs > 1)); then args+=(-fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1); fi
  export FUZZ_DRIVER_SLOWEST_LOG=$dir/logs/slowest.log

  echo "== fuzz_$name: $jobs x ${seconds}s" >&2
  local status=0
  local before after
  before=$(awk '{print $14 + $15 + $16 + $17}' /proc/$$/stat)
  (cd "$dir/logs" && "$bin" "${args[@]}" "$dir/corpus" "$root/fuzz/corpus/$name" \
    2>"$dir/logs/main.log") || status=$?
  after=$(awk '{print $14 + $15 + $16 + $17}' /proc/$$/stat)

  # A single process reports its executions at the end; fork mode counts
  # them in its progress lines ("#N: cov: ...").
  local execs
  if ((jobs > 1)); then
    execs=$(grep -o '^#[0-9]*:' "$dir/logs/main.log" | tail -1 | tr -d '#:')
  else
    execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$dir/logs/main.log")
  fi
  local coverage
  coverage=$("$bin" -runs=0 -max_len=4096 "$dir/corpus" "$root/fuzz/corpus/$name" 2>&1 |
    grep -m1 -o 'INITED cov: [0-9]* ft: [0-9]* corp: [0-9]*/[0-9a-zA-Z]*' || true)
  local ticks
  ticks=$(getconf CLK_TCK)
  echo "fuzz_$name: $execs executions, $(((after - before) / ticks)) CPU seconds," \
    "${coverage#INITED } (whole corpus), exit status $status"
  if [[ -s $FUZZ_DRIVER_SLOWEST_LOG ]]; then
    sort -t: -k2 -g "$FUZZ_DRIVER_SLOWEST_LOG" | tail -1 | sed "s/^/fuzz_$name: /"
  fi
  ls "$dir/findings" | sed "s|^|fuzz_$name finding: $dir/findings/|"
  return "$status"
}

overall=0
for name in "${targets[@]}"; do
  campaign "$name" || overall=$?
done
exit "$overall"
