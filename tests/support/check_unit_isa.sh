#!/usr/bin/env bash
# A unit compiled for a wider instruction set may hand such code to the rest
# of its library only through its own entry points, which run after the
# processor's check: every function it defines under a name another unit
# may link to (global and weak code symbols), if it holds one of the wider
# instructions, must be one of the allowed names. Its own code must hold
# them, or the unit is not what its name says.
#
# Usage: check_unit_isa.sh UNIT INSTRUCTIONS REQUIRED ALLOWED OBJECT-FILE...
#   UNIT          the unit's source file name (its object is picked by it
#                 among the objects, which may come as ;-separated lists)
#   INSTRUCTIONS  an awk pattern of the wider instructions' mnemonics
#   REQUIRED      a glob that some demangled function holding them matches
#   ALLOWED       a |-separated list of globs of demangled names that may
#                 be shared
set -euo pipefail
unit=$1 instructions=$2 required=$3 allowed=$4
shift 4
object=""
for argument in "$@"; do
  IFS=';' read -ra objects <<<"$argument"
  for o in "${objects[@]}"; do
    [[ "$o" == "$unit.o" || "$o" == */"$unit.o" ]] && object=$o
  done
done
if [[ -z "$object" ]]; then
  echo "no object of $unit among the arguments" >&2
  exit 1
fi
# Functions with such instructions, by mangled name.
special=$(objdump -d --no-show-raw-insn "$object" |
  awk -v pattern="\t($instructions) " '/^[0-9a-f]+ <.*>:$/ {name = substr($2, 2, length($2) - 3)}
       $0 ~ pattern {print name}' |
  LC_ALL=C sort -u)
shared=$(nm --defined-only "$object" | awk '$2 ~ /^[TWi]$/ {print $3}' | LC_ALL=C sort -u)
status=0
found=0
while read -r symbol; do
  [[ -n "$symbol" ]] || continue
  # shellcheck disable=SC2053 # the pattern is a glob
  [[ "$(c++filt "$symbol")" == $required ]] && found=1 && break
done <<<"$special"
if ((!found)); then
  echo "the code of $object is not compiled for the wider instruction set" >&2
  status=1
fi
IFS='|' read -ra globs <<<"$allowed"
while read -r symbol; do
  [[ -z "$symbol" ]] && continue
  name=$(c++filt "$symbol")
  ok=0
  for glob in "${globs[@]}"; do
    # shellcheck disable=SC2053
    [[ "$name" == $glob ]] && ok=1 && break
  done
  ((ok)) && continue
  echo "shared function compiled for the wider instruction set in $object: $name" >&2
  status=1
done < <(LC_ALL=C comm -12 <(echo "$shared") <(echo "$special"))
exit $status
