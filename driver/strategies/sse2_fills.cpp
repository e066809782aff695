// The SSE2 fills (sse2_path.h). SSE2 is part of every x86-64 processor:
// nothing here needs a check.
#include "strategies/sse2_path.h"

namespace rastrum {

#if RASTRUM_X86_KERNELS

void fillBySse2(FillKind kind, DriverWindow &w, int32_t n, const VertexArrays &v) {
    fill::fillExport<fill::Sse2Path>(kind, w, n, v);
}

#else

// Never chosen where the build has no SSE2 loops (strategyAvailable).
void fillBySse2(FillKind kind, DriverWindow &w, int32_t n, const VertexArrays &v) {
    fillByPortable(kind, w, n, v);
}

#endif

} // namespace rastrum
