// The reference of every polygon fill: the scan converter of fill.h with
// none of a strategy's loops.
#include "fill.h"

namespace rastrum {

void fillByReference(FillKind kind, DriverWindow &w, int32_t n, const VertexArrays &v) {
    fill::fillExport<fill::ReferencePath>(kind, w, n, v);
}

} // namespace rastrum
