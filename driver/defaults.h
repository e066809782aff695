// The window record's defaults, in one place: what openUp sets in a new
// record besides its window, sizes and buffers. Tests and benchmarks that
// build records in memory take them from here.
#pragma once

#include "rastrum.h"

#include <cstdint>

namespace rastrum {

// The published depth range (20.12 fixed point): depths 16 ... 65519.
constexpr int32_t kZRangeLow = 0x10000;
constexpr int32_t kZRangeHigh = 4095 * 65535;

// The default scales: a full colour component becomes a level of just under
// 5 (red, blue) or 8 (green) cube steps of 65536, a texture coordinate of
// 1 becomes 65535.
constexpr float kDefaultRedScale = 327675.0f;
constexpr float kDefaultGreenScale = 524280.0f;
constexpr float kDefaultBlueScale = 327675.0f;
constexpr float kDefaultTexScale = 65535.0f;

// Depth range, scales and the four colour slots (line, fill and text white,
// clear colour dark grey). The colour slots go through setColor, so
// PaletteMap must be built.
void setRecordDefaults(DriverWindow &w);

} // namespace rastrum
