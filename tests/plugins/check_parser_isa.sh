#!/usr/bin/env bash
# The parser's unit compiled for AVX2 (parser_avx2.cpp) may hand code of
# that processor to the rest of the module only through facetry::avx2,
# which parser.cpp calls after the processor's check: every function it
# defines under a name another unit may link to, if it holds an AVX2, BMI
# or POPCNT instruction, must be one of facetry::avx2 (or take its types).
# Its passes themselves must be such code, or the unit is not what its
# name says.
# Usage: check_parser_isa.sh OBJECT-FILE...   (the parser's objects; the
# AVX2 unit's one is picked by name)
set -euo pipefail
object=""
for argument in "$@"; do
  IFS=';' read -ra objects <<<"$argument"
  for o in "${objects[@]}"; do
    [[ "$o" == *parser_avx2.cpp.o* ]] && object=$o
  done
done
if [[ -z "$object" ]]; then
  echo "no object of parser_avx2.cpp among the arguments" >&2
  exit 1
fi
# Functions with such instructions, by mangled name.
special=$(objdump -d --no-show-raw-insn "$object" |
  awk '/^[0-9a-f]+ <.*>:$/ {name = substr($2, 2, length($2) - 3)}
       /\t(v[a-z0-9]+|tzcnt|popcnt|andn|bextr|blsi|blsmsk|blsr|bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx) / {print name}' |
  LC_ALL=C sort -u)
# Functions other units may link to: global and weak code symbols.
shared=$(nm --defined-only "$object" | awk '$2 ~ /^[TWi]$/ {print $3}' | LC_ALL=C sort -u)
status=0
if ! c++filt <<<"$special" | grep -q "^facetry::avx2::readFile("; then
  echo "the passes of $object are not compiled for AVX2" >&2
  status=1
fi
while read -r symbol; do
  [[ -z "$symbol" ]] && continue
  name=$(c++filt "$symbol")
  [[ "$name" == *facetry::avx2::* ]] && continue
  echo "shared function compiled for AVX2 in $object: $name" >&2
  status=1
done < <(LC_ALL=C comm -12 <(echo "$shared") <(echo "$special"))
exit $status
