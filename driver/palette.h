// Logical palette, colour quantization and the colour slots of a window.
#pragma once

#include "tables.h"

#include <cmath>

namespace rastrum {

// Components outside 0 ... 1 (NaN included) are brought inside, so that no
// index can leave the palette.
inline float clampUnit(float c) {
    if (!(c > 0.0f)) return 0.0f;
    return c < 1.0f ? c : 1.0f;
}

// Cube index of a float colour: trunc(r * 4.9) * 40 + trunc(g * 7.9) * 5 +
// trunc(b * 4.9), products in double precision.
inline int32_t cubeIndex(float r, float g, float b) {
    return static_cast<int32_t>(static_cast<double>(clampUnit(r)) * 4.9) * 40 +
           static_cast<int32_t>(static_cast<double>(clampUnit(g)) * 7.9) * 5 +
           static_cast<int32_t>(static_cast<double>(clampUnit(b)) * 4.9);
}

// Fills the 217 entries of the logical palette.
void buildLogicalPaletteEntries(LogicalPalette &palette);

// Index of the system entry nearest to c (sum of absolute differences; the
// lowest index wins a tie, an exact match ends the search).
uint8_t nearestSystemEntry(const PaletteColor &c, const PaletteColor *system);

// paletteMap[c] = nearest system entry of logical colour c, for all 217.
void mapPaletteOnto(const PaletteColor *system);

// The colour-slot part of setColor and of the palette events.
void storeColor(DriverWindow &w, int32_t slot, float r, float g, float b);
void refreshDeviceIndices(DriverWindow &w);

} // namespace rastrum
