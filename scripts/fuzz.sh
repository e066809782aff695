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
# FUZZ_JOBS=N runs N fuzzing processes side by side (default 1). At the end it
# prints the executions, the CPU time, the coverage of the whole corpus and,
# for the driver, the slowest single call seen.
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
  local bin=$root/build/fuzz/bin/fuzz_$name
  local dir=$root/build/fuzz/campaign/$name
  mkdir -p "$dir/corpus" "$dir/findings" "$dir/logs"
  rm -f "$dir"/logs/*.log
  local args=(-max_total_time="$seconds" -max_len=4096 -timeout=20 -print_final_stats=1
    -artifact_prefix="$dir/findings/")
  if ((jobs > 1)); then args+=(-jobs="$jobs" -workers="$jobs"); fi

  echo "== fuzz_$name: $jobs x ${seconds}s" >&2
  local status=0
  local before after
  before=$(awk '{print $14 + $15 + $16 + $17}' /proc/$$/stat)
  (cd "$dir/logs" && "$bin" "${args[@]}" "$dir/corpus" "$root/fuzz/corpus/$name" \
    2>"$dir/logs/main.log") || status=$?
  after=$(awk '{print $14 + $15 + $16 + $17}' /proc/$$/stat)

  # With one process its own output is the only log; with several, each
  # writes fuzz-N.log and main.log only tells how they ended.
  local logs=("$dir"/logs/fuzz-*.log)
  [[ -e ${logs[0]} ]] || logs=("$dir/logs/main.log")
  local execs
  execs=$(cat "${logs[@]}" | awk '/stat::number_of_executed_units/ {n += $2} END {print n + 0}')
  local coverage
  coverage=$("$bin" -runs=0 -max_len=4096 "$dir/corpus" "$root/fuzz/corpus/$name" 2>&1 |
    grep -m1 -o 'INITED cov: [0-9]* ft: [0-9]* corp: [0-9]*/[0-9a-zA-Z]*' || true)
  local ticks
  ticks=$(getconf CLK_TCK)
  echo "fuzz_$name: $execs executions, $(((after - before) / ticks)) CPU seconds," \
    "${coverage#INITED } (whole corpus), exit status $status"
  if [[ $name == driver ]]; then
    cat "${logs[@]}" | grep -o 'slowest call so far: [0-9.]* ms.*' |
      sort -t: -k2 -g | tail -1 | sed 's/^/fuzz_driver: /' || true
  fi
  ls "$dir/findings" | sed "s|^|fuzz_$name finding: $dir/findings/|"
  return "$status"
}

overall=0
for name in "${targets[@]}"; do
  campaign "$name" || overall=$?
done
exit "$overall"
