// Vector loops for the runs of the untextured fills, and the exact
// division of the span steps. A run is the visited part of one span: its
// pixels x ... x + count - 1 on one row, the channel values at x and their
// steps per pixel. A kernel writes exactly what the per-pixel loop of
// spans.h writes for the run (bytes, depths), or answers false and writes
// nothing, leaving the run to that loop.
#pragma once

#include "strategy.h"
#include "tables.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace rastrum {

// How a fill pixel gets its byte, as far as a vector loop cares.
enum class SpanKernelKind {
    kCallback, // the texture callback: the block loop of strategies/textured_blocks.h
    kPattern,  // four bytes repeating with the column (x & 3)
    kLevels,   // the dithered colour index of interpolated levels
};

struct SpanRun {
    uint8_t *frame;     // the row's frame-buffer bytes
    uint16_t *depth;    // the row's depths (depth-tested fills)
    int32_t x;          // first pixel
    int32_t count;      // pixels in the run, at least 1
    int32_t room;       // pixels from x to the row's end, at least count
    bool stipple;       // only every other pixel is drawn, x the first
    DepthZ z, dz;       // depth channel at x and its step per pixel
    ColorLevel r, g, b; // colour levels at x, within 0 ... full level
    ColorLevel dr, dg, db;
    uint8_t bytes[4];         // pattern: the byte of column c, c = x & 3
    const int32_t *dither[3]; // levels: the dither rows of red, green, blue
    const uint8_t *map;       // levels: PaletteMap
};

// The answers of a test for the rows of a polygon that the depth buffer
// hides (fill.h, shownFrom) besides a row: no row is known hidden, or all
// are.
constexpr int32_t kShownFromAnyRow = INT32_MIN;
constexpr int32_t kHiddenWhole = INT32_MAX;

// Runs shorter than this are not worth a kernel's setup and stay with the
// per-pixel loop. SSE2 also leaves runs shorter than its block (8) to it.
constexpr int32_t kShortestKernelRun = 4;

// ---- exact division by a span's pixel count --------------------------------

// m(n) = floor((2^64 - 1) / n) + 1 for n = 2 ... kReciprocalCounts - 1
// (entries 0 and 1 unused), so that m * n = 2^64 + e with 0 <= e < n. Then
// for a < 2^32, a * m / 2^64 = a / n + a * e / (n * 2^64), where the second
// term lies below 1 / n (a * e < 2^64) and the fraction of a / n is at most
// (n - 1) / n: floor(a / n) = (a * m) >> 64 exactly.
constexpr int32_t kReciprocalCounts = 4096;
extern const std::array<uint64_t, kReciprocalCounts> countReciprocals;

// 2^32 / n in double precision for n = 1 ... kRampReciprocals - 1 (entry 0
// unused): the reciprocal that edge ramps are set up with, the quotient
// itself, read instead of divided.
constexpr int32_t kRampReciprocals = 1024;
extern const std::array<double, kRampReciprocals> rampReciprocals;

// 2^32 / steps for steps >= 1.
inline double rampReciprocal(int32_t steps) {
    return steps < kRampReciprocals ? rampReciprocals[static_cast<std::size_t>(steps)]
                                    : 4294967296.0 / steps;
}

// floor(a / count) for a < 2^32, count >= 1.
inline uint64_t divideByCount(uint64_t a, int64_t count) {
    if (count == 1) return a;
#if defined(__SIZEOF_INT128__)
    if (count < kReciprocalCounts) {
        __extension__ using Wide = unsigned __int128;
        return static_cast<uint64_t>(
            (static_cast<Wide>(a) * countReciprocals[static_cast<std::size_t>(count)]) >> 64);
    }
#endif
    // Without a 64 x 64 -> 128-bit product (32-bit targets) and beyond the
    // table: the division itself.
    return a / static_cast<uint64_t>(count);
}

// A span's step per pixel: (t - s) / count, truncating toward zero, for
// count >= 1.
inline int32_t spanStep(int32_t s, int32_t t, int64_t count) {
    const int64_t change = static_cast<int64_t>(t) - s;
    const uint64_t magnitude = static_cast<uint64_t>(change < 0 ? -change : change);
    const uint64_t q = divideByCount(magnitude, count);
    return static_cast<int32_t>(change < 0 ? 0 - q : q);
}

} // namespace rastrum
