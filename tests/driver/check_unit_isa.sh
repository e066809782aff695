#!/usr/bin/env bash
# The unit of the AVX2 fills may hand AVX2 code to the rest of the driver
# only through fillByAvx2, which runs after the processor's check: every
# other function it defines under a name another unit may link to must be
# compiled as the other units compile it (no VEX instruction), unless it
# carries its own target attribute (span_x86::avx2...). Its fills
# themselves must be AVX2 code, or the strategy is not what its name says.
# Usage: check_unit_isa.sh OBJECT-FILE...   (the driver's objects; the
# AVX2 fills' one is picked by name)
set -euo pipefail
object=""
for argument in "$@"; do
  IFS=';' read -ra objects <<<"$argument"
  for o in "${objects[@]}"; do
    [[ "$o" == *avx2_fills.cpp.o* ]] && object=$o
  done
done
if [[ -z "$object" ]]; then
  echo "no object of avx2_fills.cpp among the arguments" >&2
  exit 1
fi
# Functions with VEX instructions, by mangled name.
vex=$(objdump -d --no-show-raw-insn "$object" |
  awk '/^[0-9a-f]+ <.*>:$/ {name = substr($2, 2, length($2) - 3)} /\tv[a-z0-9]+ / {print name}' |
  LC_ALL=C sort -u)
# Functions other units may link to: global and weak code symbols.
shared=$(nm --defined-only "$object" | awk '$2 ~ /^[TWi]$/ {print $3}' | LC_ALL=C sort -u)
status=0
if ! grep -q "^_ZN7rastrum4fill12_GLOBAL__N_1" <<<"$vex"; then
  echo "the fills of $object are not compiled for AVX2" >&2
  status=1
fi
while read -r symbol; do
  [[ -z "$symbol" ]] && continue
  name=$(c++filt "$symbol")
  case "$name" in
  rastrum::fillByAvx2\(*) continue ;;
  rastrum::span_x86::avx2* | *" rastrum::span_x86::avx2"* | rastrum::span_x86::Avx2*) continue ;;
  esac
  echo "shared function compiled for AVX2 in $object: $name" >&2
  status=1
done < <(LC_ALL=C comm -12 <(echo "$shared") <(echo "$vex"))
exit $status
