// Module-wide tables of the driver, shared by every window of the process.
#pragma once

#include "rastrum.h"

#include <cstdint>

namespace rastrum {

// The rasterizers' fixed-point values, named by what they hold (each an
// int32 that wraps where out-of-contract input would overflow it).
//
// ColorLevel: a colour component times its scale (redScale, greenScale,
// blueScale). With the default scales a full component is 327675 (red,
// blue) or 524280 (green), just under 5 or 8 steps of 65536, and
// level >> 16 is the component's step on the colour cube.
using ColorLevel = int32_t;
// TexFixed: a texture coordinate times texScale (65535 by default).
using TexFixed = int32_t;
// DepthZ: a vertex z, 20.12 fixed point; the depth buffer keeps z >> 12.
using DepthZ = int32_t;

// One row of a polygon scan table: where the span of a scan line starts
// (spanStarts) or ends (spanEnds), with the channels the fill walks.
struct SpanEdge {
    int32_t x;          // column of the edge on this scan line
    DepthZ z;           // vertex z interpolated along the edge
    ColorLevel r, g, b; // colour levels
    TexFixed u, v, w;   // texture coordinates
};
static_assert(sizeof(SpanEdge) == 32, "a scan-table row is eight int32");

constexpr int32_t kScanRows = 1024;     // rows of each scan table
constexpr int32_t kLogicalColors = 217; // 200 cube colours and 17 greys
constexpr int32_t kCubeColors = 200;
constexpr int32_t kSystemColors = 256;

// One palette entry: red, green, blue, flags (the platform's layout).
struct PaletteColor {
    uint8_t red, green, blue, flags;
};

// The logical palette as handed to the platform: header, then entries.
struct LogicalPalette {
    uint16_t version; // 0x300
    uint16_t count;   // 217
    PaletteColor entries[kLogicalColors];
};

// The polygon scan tables of the thread that allocated the module tables
// (the thread that loaded the module), kScanRows rows each.
extern SpanEdge *spanStarts;
extern SpanEdge *spanEnds;
extern uint8_t *paletteMap; // colour index -> device palette index
extern LogicalPalette *logicalPalette;
extern PaletteColor *systemPalette; // kSystemColors entries, as last read
extern void *paletteObject;         // the platform palette made from logicalPalette

// Allocates the tables and fills the logical palette (no platform object).
// The rasterizers and buffer services need nothing more, so they can run on
// records built in memory.
void allocateModuleTables();
void freeModuleTables();

// The scan tables that a fill on the calling thread uses: spanStarts and
// spanEnds on the thread that allocated them, on any other thread a pair
// of its own, so that fills on different threads never share a row. Each
// thread's rows keep what its own last fill left there.
struct ScanTables {
    SpanEdge *starts;
    SpanEdge *ends;
};
ScanTables threadScanTables();
// Makes the calling thread the one that fills through spanStarts/spanEnds.
void claimModuleScanTables();

} // namespace rastrum
