// Logical palette, colour quantization and the colour slots of a window.
#pragma once

#include "tables.h"

#include <atomic>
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

// PaletteMap is module-wide: a window's palette event or a new window
// rebuilds it while other threads may be drawing with it. Entries are
// therefore read and written as relaxed atomic bytes; rebuilds take turns
// and write only the entries that change, so a steady palette is never
// written to at all. After the module's shut-down (WEP) there is no map and
// every colour is device index 0.
inline uint8_t deviceByte(int32_t index) {
    if (!paletteMap) return 0;
    return std::atomic_ref<uint8_t>(paletteMap[index]).load(std::memory_order_relaxed);
}

// Whether the module-wide tables are there: from start-up until WEP.
inline bool moduleTablesPresent() {
    return paletteMap && logicalPalette && systemPalette;
}

// The three rebuilds of paletteMap do nothing without the module's tables.
// paletteMap[c] = nearest system entry of logical colour c, for all 217.
void mapPaletteOnto(const PaletteColor *system);
// Keeps a freshly read system palette in systemPalette and maps onto it.
void adoptSystemPalette(const PaletteColor *seen);
// paletteMap[c] = c: the frame buffer holds colour indices (a display
// without a system palette shows it through the logical palette).
void mapOntoLogicalPalette();

// The colour-slot part of setColor and of the palette events.
void storeColor(DriverWindow &w, int32_t slot, float r, float g, float b);
void refreshDeviceIndices(DriverWindow &w);

} // namespace rastrum
