// The two passes (read_passes.h) compiled for processors with AVX2 and the
// bit-manipulation instructions that come with it (BMI1, BMI2, POPCNT);
// parser.cpp calls them only after the processor's check.
//
// Everything defined below the target pragma (with clang: the pushed
// target attribute) is compiled for those processors. What this unit
// shares with the others (the standard library, the host's interface) is
// included above the pragma and compiled as they compile it; the reading
// itself lies in a namespace of its own (FACETRY_ISA, see digits.h), so no
// other unit can link to this unit's copies (tests/support/check_unit_isa.sh
// holds the object to that). No fused multiply-add is allowed, so that
// every sum and product rounds as in the other unit.
#include "objparser.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,popcnt")
#endif

#define FACETRY_ISA avx2
// The headers' 256-bit loops.
#define FACETRY_AVX2 1
#include "read_passes.h"

namespace facetry::avx2 {

namespace {
int readFileHere(const char *fileName, Mesh &mesh, const ObjScanOptions &options) {
    return readFile(fileName, mesh, options);
}
} // namespace

extern int (*const readFileAvx2)(const char *, Mesh &, const ObjScanOptions &);
int (*const readFileAvx2)(const char *, Mesh &, const ObjScanOptions &) = readFileHere;

} // namespace facetry::avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

namespace facetry::avx2 {
extern int (*const readFileAvx2)(const char *, Mesh &, const ObjScanOptions &);
int (*const readFileAvx2)(const char *, Mesh &, const ObjScanOptions &) = nullptr;
} // namespace facetry::avx2

#endif
