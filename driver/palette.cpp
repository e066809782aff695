// Logical palette, nearest-colour mapping and setColor.
#include "palette.h"

#include "raster.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace rastrum {

// Holds the module-wide colour tables and turns float colours into palette indices. Start-up
// allocates the tables and fills the logical palette; a rebuild then refills paletteMap, which
// takes a logical index to a device index. storeColor quantizes a slot's colour to a logical index
// and caches the mapped byte in the window. That byte goes stale when paletteMap changes, so
// refreshDeviceIndices has to run after a rebuild to derive it again from the kept logical index.
SpanEdge *spanStarts = nullptr;
SpanEdge *spanEnds = nullptr;
uint8_t *paletteMap = nullptr;
LogicalPalette *logicalPalette = nullptr;
PaletteColor *systemPalette = nullptr;
void *paletteObject = nullptr;

// The nesting order is a contract with cubeIndex: red steps by 40, green by 5, blue by 1. For
// example (1, 0.5, 0) gives 4 * 40 + 3 * 5 + 0 = 175, and entry 175 is written here as (255, 109,
// 0). The 17 greys follow from index 200 on, where slotColorIndex expects them.
void buildLogicalPaletteEntries(LogicalPalette &palette) {
    palette.version = 0x300;
    palette.count = kLogicalColors;
    PaletteColor *e = palette.entries;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 8; ++j)
            for (int k = 0; k < 5; ++k)
                *e++ =
                    PaletteColor{static_cast<uint8_t>(i * 63.875), static_cast<uint8_t>(j * 36.5),
                                 static_cast<uint8_t>(k * 63.875), 0};
    // Step 0 gives 0, step 8 gives 128 (128.4 truncated) and step 16 gives 255 (255.9 truncated),
    // so the ramp reaches both ends without overflowing a byte.
    for (int n = 0; n <= 16; ++n) {
        const auto grey = static_cast<uint8_t>(n * 15.9375 + 0.9);
        *e++ = PaletteColor{grey, grey, grey, 0};
    }
}

// Each allocation can fail on its own, so users test the pointers. The zeroed paletteMap sends
// every colour to device index 0 until the first rebuild. The calling thread becomes the one that
// fills through spanStarts and spanEnds.
void allocateModuleTables() {
    spanStarts = static_cast<SpanEdge *>(std::calloc(kScanRows, sizeof(SpanEdge)));
    spanEnds = static_cast<SpanEdge *>(std::calloc(kScanRows, sizeof(SpanEdge)));
    paletteMap = static_cast<uint8_t *>(std::calloc(kLogicalColors, 1));
    logicalPalette = static_cast<LogicalPalette *>(std::malloc(sizeof(LogicalPalette)));
    systemPalette = static_cast<PaletteColor *>(std::calloc(kSystemColors, sizeof(PaletteColor)));
    if (logicalPalette) buildLogicalPaletteEntries(*logicalPalette);
    claimModuleScanTables();
}

// Clearing the pointers is what makes deviceByte return 0, the rebuilds do nothing and
// threadScanTables fall back to per-thread tables. It also makes a second call harmless.
// paletteObject is not released here; WEP deletes it.
void freeModuleTables() {
    std::free(spanStarts);
    std::free(spanEnds);
    std::free(paletteMap);
    std::free(logicalPalette);
    std::free(systemPalette);
    spanStarts = spanEnds = nullptr;
    paletteMap = nullptr;
    logicalPalette = nullptr;
    systemPalette = nullptr;
}

uint8_t nearestSystemEntry(const PaletteColor &c, const PaletteColor *system) {
    // One step above the largest possible distance, 3 * 255 = 765, so entry 0 is always accepted
    // first.
    int best = 768;
    int result = 0;
    for (int s = 0; s < kSystemColors && best != 0; ++s) {
        const int d = std::abs(c.red - system[s].red) + std::abs(c.green - system[s].green) +
                      std::abs(c.blue - system[s].blue);
        if (d < best) {
            best = d;
            result = s;
        }
    }
    return static_cast<uint8_t>(result);
}

namespace {

// Rebuilds of paletteMap and systemPalette take turns; nothing is called
// while it is held.
std::mutex paletteTablesMutex;

// Writes the entries of paletteMap that differ from map; the caller holds
// paletteTablesMutex.
void storePaletteMap(const uint8_t *map) {
    for (int32_t c = 0; c < kLogicalColors; ++c) {
        std::atomic_ref<uint8_t> entry(paletteMap[c]);
        if (entry.load(std::memory_order_relaxed) != map[c])
            entry.store(map[c], std::memory_order_relaxed);
    }
}

} // namespace

void mapPaletteOnto(const PaletteColor *system) {
    if (!moduleTablesPresent()) return;
    // The search runs into a local array, so the lock is held only for the short copy.
    uint8_t map[kLogicalColors];
    for (int c = 0; c < kLogicalColors; ++c)
        map[c] = nearestSystemEntry(logicalPalette->entries[c], system);
    const std::lock_guard guard(paletteTablesMutex);
    storePaletteMap(map);
}

void adoptSystemPalette(const PaletteColor *seen) {
    if (!moduleTablesPresent()) return;
    uint8_t map[kLogicalColors];
    for (int c = 0; c < kLogicalColors; ++c)
        map[c] = nearestSystemEntry(logicalPalette->entries[c], seen);
    // One lock covers both writes, so two concurrent rebuilds cannot leave systemPalette from one
    // and paletteMap from the other.
    const std::lock_guard guard(paletteTablesMutex);
    std::memcpy(systemPalette, seen, sizeof(PaletteColor) * kSystemColors);
    storePaletteMap(map);
}

void mapOntoLogicalPalette() {
    if (!moduleTablesPresent()) return;
    uint8_t map[kLogicalColors];
    for (int c = 0; c < kLogicalColors; ++c)
        map[c] = static_cast<uint8_t>(c);
    const std::lock_guard guard(paletteTablesMutex);
    storePaletteMap(map);
}

namespace {

// Index of a slot colour: a grey ramp step when all three components lie
// within 1/17 of each other, chosen by red alone; otherwise the cube.
int32_t slotColorIndex(float r, float g, float b) {
    const float k = 1.0f / 17.0f;
    // Expects clamped components: red 1.0 gives 200 + 16 = 216, the last entry, and anything
    // larger would leave the palette. (0.5, 0.52, 0.5) counts as grey and gives 208.
    if (std::fabs(r - g) < k && std::fabs(r - b) < k && std::fabs(g - b) < k)
        return 200 + static_cast<int32_t>(r * 16.0f);
    return cubeIndex(r, g, b);
}

// trunc(c * scale) in double precision; a scale the host has written
// outside its contract saturates the level rather than overflow it.
int32_t level(float c, float scale) {
    return truncToInt32(static_cast<double>(c) * static_cast<double>(scale));
}

// Position of a slot's entry in colorIndex / deviceIndex.
int colorEntryOf(int slot) {
    switch (slot) {
    case RASTRUM_SLOT_FILL:
        return RASTRUM_COLOR_FILL;
    case RASTRUM_SLOT_TEXT:
        return RASTRUM_COLOR_TEXT;
    case RASTRUM_SLOT_CLEAR:
        return RASTRUM_COLOR_CLEAR;
    default:
        return RASTRUM_COLOR_LINE;
    }
}

} // namespace

void storeColor(DriverWindow &w, int32_t slot, float r, float g, float b) {
    // An unknown slot is treated as the line slot, which also keeps the array accesses below in
    // range.
    if (slot < RASTRUM_SLOT_FILL || slot > RASTRUM_SLOT_CLEAR) slot = RASTRUM_SLOT_LINE;
    const float cr = clampUnit(r), cg = clampUnit(g), cb = clampUnit(b);
    // Slots and colour entries are numbered separately: colorIndex and deviceIndex go by entry,
    // colorFloats and colorLevels by slot.
    const int entry = colorEntryOf(slot);
    const int32_t index = slotColorIndex(cr, cg, cb);
    w.colorIndex[entry] = index;
    w.deviceIndex[entry] = deviceByte(index);
    // The floats are kept as passed in, unclamped, while indices and levels come from the clamped
    // values.
    w.colorFloats[slot][0] = r;
    w.colorFloats[slot][1] = g;
    w.colorFloats[slot][2] = b;
    w.colorLevels[slot][0] = level(cr, w.redScale);
    w.colorLevels[slot][1] = level(cg, w.greenScale);
    w.colorLevels[slot][2] = level(cb, w.blueScale);
    // A black line gives (0.5, 0.5, 0.5), so 2 * 40 + 3 * 5 + 2 = 97, not grey step 208.
    if (slot == RASTRUM_SLOT_LINE) {
        // Halfway between the line colour and white, always from the cube.
        const int32_t secondary =
            cubeIndex((cr + 1.0f) * 0.5f, (cg + 1.0f) * 0.5f, (cb + 1.0f) * 0.5f);
        w.colorIndex[RASTRUM_COLOR_SECONDARY] = secondary;
        w.deviceIndex[RASTRUM_COLOR_SECONDARY] = deviceByte(secondary);
    }
}

void refreshDeviceIndices(DriverWindow &w) {
    for (int i = 0; i < 5; ++i) {
        int32_t index = w.colorIndex[i];
        // deviceByte does not check its index, so a bad one in the window record is read as colour
        // 0; the record itself is left unchanged.
        if (index < 0 || index >= kLogicalColors) index = 0;
        w.deviceIndex[i] = deviceByte(index);
    }
}

} // namespace rastrum

extern "C" RASTRUM_API int32_t setColor(DriverWindow *w, int32_t slot, float r, float g, float b) {
    if (!w) return 0;
    rastrum::storeColor(*w, slot, r, g, b);
    return 0;
}
