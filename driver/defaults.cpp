// The window record's defaults.
#include "defaults.h"

namespace rastrum {

// Assigns no sizes, buffers, texture callback or drawing flags, so the caller starts from a zeroed
// record or sets them itself.
void setRecordDefaults(DriverWindow &w) {
    w.zRangeLow = kZRangeLow;
    w.zRangeHigh = kZRangeHigh;
    w.redScale = kDefaultRedScale;
    w.greenScale = kDefaultGreenScale;
    w.blueScale = kDefaultBlueScale;
    w.texScale = kDefaultTexScale;
    // Halfway from white to white is white, so the secondary line colour starts white too.
    setColor(&w, RASTRUM_SLOT_LINE, 1.0f, 1.0f, 1.0f);
    setColor(&w, RASTRUM_SLOT_FILL, 1.0f, 1.0f, 1.0f);
    setColor(&w, RASTRUM_SLOT_TEXT, 1.0f, 1.0f, 1.0f);
    setColor(&w, RASTRUM_SLOT_CLEAR, 0.2f, 0.2f, 0.2f);
}

} // namespace rastrum
