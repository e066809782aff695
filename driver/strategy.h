// How lines and fills are drawn: the strategies, and the one switch that
// forces any of them for the tests and the benchmarks. Every strategy gives
// the same bytes, depths and callback calls (arguments included) as the
// reference:
//  kReference  the plain algorithm: every segment and edge walked step by
//              step over its whole length, testing each pixel or row, and
//              every span filled pixel by pixel (fill.h, lines.cpp);
//  kPortable   segments and edges walked only where they cross the buffer
//              and the scan tables, with ramps for their channels; spans
//              pixel by pixel (what a processor without vector loops runs);
//  kSse2       kPortable with the SSE2 span loops and the textured block
//              loop (strategies/sse2_fills.cpp);
//  kAvx2       the fills compiled for AVX2: edge ramps set up four lanes at
//              once, the test that leaves out a wholly hidden triangle,
//              eight-pixel rows and the AVX2 span loops
//              (strategies/avx2_fills.cpp).
// kAuto is the fastest the processor has, and what runs unless a test or a
// benchmark forces another. Lines walk as kReference or as kPortable.
#pragma once

#include "tables.h"

#include <cstdint>

namespace rastrum {

enum class Strategy { kAuto, kReference, kPortable, kSse2, kAvx2 };

const char *strategyName(Strategy strategy);
// Whether the build has the strategy and the processor runs it.
bool strategyAvailable(Strategy strategy);
// Makes every later line and fill use `strategy` and answers whether it
// exists here (nothing changes when it does not).
bool forceStrategy(Strategy strategy);
// The strategy in force, kAuto resolved to the one it names.
Strategy activeStrategy();
// Whether the reference is in force: walks over every step.
bool referenceWalks();

struct VertexArrays;

// The eight polygon exports.
enum class FillKind {
    kFlat2d,
    kFlat3d,
    kColor2d,
    kColor3d,
    kTex2d,
    kTex3d,
    kColorTex2d,
    kColorTex3d,
};

// A strategy's polygon fill: `n` vertices, closing copies done, every array
// the kind needs present, the record's buffers and PaletteMap present.
using FillEntry = void (*)(FillKind kind, DriverWindow &w, int32_t n, const VertexArrays &v);

// Each strategy's fill, in a unit of its own. fillByAvx2 runs AVX2
// instructions: it is reached only through fillEntry, after the
// processor's check.
void fillByReference(FillKind kind, DriverWindow &w, int32_t n, const VertexArrays &v);
void fillByPortable(FillKind kind, DriverWindow &w, int32_t n, const VertexArrays &v);
void fillBySse2(FillKind kind, DriverWindow &w, int32_t n, const VertexArrays &v);
void fillByAvx2(FillKind kind, DriverWindow &w, int32_t n, const VertexArrays &v);

// The fill of the strategy in force.
FillEntry fillEntry();

} // namespace rastrum
