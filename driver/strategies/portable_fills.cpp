// The portable fills (fill.h's PortablePath): what a processor without
// vector loops runs.
#include "fill.h"

namespace rastrum {

void fillByPortable(FillKind kind, DriverWindow &w, int32_t n, const VertexArrays &v) {
    fill::fillExport<fill::PortablePath>(kind, w, n, v);
}

} // namespace rastrum
