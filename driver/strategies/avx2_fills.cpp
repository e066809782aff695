// The AVX2 fills: the scan converter of fill.h on the entry points of
// avx2_path.h, the whole of it compiled for AVX2.
//
// Everything defined below the target pragma (with clang: the pushed
// target attribute) is compiled for AVX2, and is reached only through
// fillByAvx2, which strategy.cpp hands out after the processor's check.
// What this unit shares with the others is included above the pragma and
// compiled as they compile it; the scan converter, the rules and the path
// below it have internal names (fill.h, spans.h, textured_blocks.h,
// avx2_path.h), so no other unit can link to this unit's copies
// (tests/support/check_unit_isa.sh holds the object to that).
#include "raster.h"
#include "span_kernels.h"
#include "span_kernels_x86.h"
#include "strategy.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

#if RASTRUM_X86_KERNELS

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "strategies/avx2_path.h"

namespace rastrum {

void fillByAvx2(FillKind kind, DriverWindow &w, int32_t n, const VertexArrays &v) {
    fill::fillExport<fill::Avx2Path>(kind, w, n, v);
}

} // namespace rastrum

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

namespace rastrum {

// Never chosen where the build has no AVX2 loops (strategyAvailable).
void fillByAvx2(FillKind kind, DriverWindow &w, int32_t n, const VertexArrays &v) {
    fillByPortable(kind, w, n, v);
}

} // namespace rastrum

#endif
