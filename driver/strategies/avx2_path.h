// The AVX2 strategy's entry points into the scan converter: edge ramps set
// up four lanes at once, the span steps four channels at once, the test
// that leaves out a wholly hidden triangle (every depth-tested rule: a
// hidden pixel gets no callback, so a textured fill's calls stay the
// same), the colour fill's rows in eight-pixel blocks, the AVX2 span loops
// and the textured block loop with eight-lane arguments. Compiled for AVX2
// in avx2_fills.cpp; run only where the processor has it.
#pragma once

#include "fill.h"
#include "span_kernels_x86.h"
#include "strategies/textured_blocks.h"

#include <type_traits>

#if RASTRUM_X86_KERNELS

namespace rastrum {
namespace fill {
namespace {

using spans::SpanChannels;
using spans::TexturedFillByte;

struct Avx2Path : ReferencePath {
    static constexpr bool kStepByStep = false;
    static constexpr bool kSpanLoops = true;

    template <class Ramps>
    static void setupRamps(Ramps &ch, const Vertex &left, const Vertex &right, int32_t major,
                           const Scales &s) {
        ch.setup(left, right, major, s);
    }
    static void setupRamps(PackedRamps &ch, const Vertex &left, const Vertex &right, int32_t major,
                           const Scales &s) {
        span_x86::avx2SetupPackedRamps(ch, left, right, major, s);
    }
    static void setupRamps(DepthTexPackedRamps &ch, const Vertex &left, const Vertex &right,
                           int32_t major, const Scales &s) {
        span_x86::avx2SetupDepthTexPackedRamps(ch, left, right, major, s);
    }
    static void setupRamps(TexturedPackedRamps &ch, const Vertex &left, const Vertex &right,
                           int32_t major, const Scales &s) {
        span_x86::avx2SetupTexturedPackedRamps(ch, left, right, major, s);
    }

    template <class Channels>
    static int64_t walkInside(SpanEdge *table, int32_t x0, int32_t y0, int32_t dx, int32_t dy,
                              int32_t ystep, int32_t major, Channels &ch) {
        return walkEdgeInside(table, x0, y0, dx, dy, ystep, major, ch);
    }
    // The textured colour fill's edges inside: walkEdgeInside with the
    // column in the unused lane of the texture ramps, every row written
    // whole (x and the seven channels, a scan-table row's order) by one
    // store.
    RASTRUM_AVX2 static int64_t walkInside(SpanEdge *table, int32_t x0, int32_t y0, int32_t dx,
                                           int32_t dy, int32_t ystep, int32_t major,
                                           TexturedPackedRamps &ch) {
        InsidePosition pos(x0, y0, dx, dy, ystep, major);
        const auto withColumn = [](__m128i wAndUnused, uint64_t column) {
            return _mm_insert_epi64(wAndUnused, static_cast<long long>(column), 1);
        };
        // 64-bit lanes z, r, g, b and u, v, w, column.
        __m256i zrgb = _mm256_set_m128i(ch.zrgb.gb, ch.zrgb.zr);
        __m256i uvwx = _mm256_set_m128i(withColumn(ch.uvw.gb, pos.column), ch.uvw.zr);
        const __m256i zrgbInc = _mm256_set_m128i(ch.zrgb.gbInc, ch.zrgb.zrInc);
        const __m256i uvwxInc =
            _mm256_set_m128i(withColumn(ch.uvw.gbInc, pos.columnStep), ch.uvw.zrInc);
        // The high halves, z r u v g b w x, into x z r g b u v w.
        const __m256i order = _mm256_setr_epi32(7, 0, 1, 4, 5, 2, 3, 6);
        unsigned char *const base = reinterpret_cast<unsigned char *>(table);
        const auto store = [&](uint64_t offset) RASTRUM_AVX2_ALWAYS {
            const __m256 high = _mm256_shuffle_ps(
                _mm256_castsi256_ps(zrgb), _mm256_castsi256_ps(uvwx), _MM_SHUFFLE(3, 1, 3, 1));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(base + offset),
                                _mm256_permutevar8x32_epi32(_mm256_castps_si256(high), order));
        };
        store(pos.rowOffset());
        for (int32_t left = major; left > 0; --left) {
            pos.row += pos.rowStep;
            zrgb = _mm256_add_epi64(zrgb, zrgbInc);
            uvwx = _mm256_add_epi64(uvwx, uvwxInc);
            store(pos.rowOffset());
        }
        return static_cast<int64_t>(major) + 1;
    }

    // The depth and colour steps four lanes at once, the texture steps
    // likewise, for spans whose count has an exact reciprocal.
    template <unsigned Mask>
    static void spanSteps(SpanChannels<Mask> &ch, const SpanEdge &start, const SpanEdge &end,
                          int64_t count) {
        constexpr bool kLanes = Mask == (kDepth | kColor) || (Mask & kTexture) != 0;
        if (!kLanes || count < 2 || count >= kReciprocalCounts) {
            ch.stepToward(SpanChannels<Mask>::at(end), count);
            return;
        }
        if constexpr ((Mask & (kDepth | kColor)) != 0) {
            int32_t steps[4];
            span_x86::avx2SpanSteps(start, end, count, steps);
            if constexpr ((Mask & kDepth) != 0) ch.dz = steps[0];
            if constexpr ((Mask & kColor) != 0) {
                ch.dr = steps[1];
                ch.dg = steps[2];
                ch.db = steps[3];
            }
        }
        if constexpr ((Mask & kTexture) != 0) {
            int32_t steps[4];
            span_x86::avx2TexSpanSteps(start, end, count, steps);
            ch.du = steps[0];
            ch.dv = steps[1];
            ch.dw = steps[2];
        }
    }

    template <bool kHasDepth, bool kLevels> static bool runKernel(const SpanRun &run) {
        return span_x86::avx2Run<kHasDepth, kLevels>(run);
    }

    template <bool kVertexColors, unsigned Mask>
    static bool texturedRun(const TexturedFillByte<kVertexColors> &rule, int32_t y,
                            uint8_t *frameRow, uint16_t *depthRow, int32_t x, int32_t xEnd,
                            bool stipple, const SpanChannels<Mask> &ch, const SpanEdge &start,
                            const SpanEdge &end) {
        return spans::texturedRun<spans::Avx2ArgumentLanes>(rule, y, frameRow, depthRow, x, xEnd,
                                                            stipple, ch, start, end);
    }

    // hiddenWhole eight pixels at a time, for unstippled spans, on a buffer
    // at least a block wide.
    static bool rowHidden(const FillTarget &t, const SpanEdge &start, const SpanEdge &end,
                          int64_t count, const uint16_t *depthRow) {
        const int32_t x = std::max(start.x, 0), xEnd = std::min(end.x, t.width - 1);
        if (x > xEnd) return true;
        const DepthZ dz = spanStep(start.z, end.z, count);
        const DepthZ z =
            wrapAdd(start.z, wrapMul(static_cast<int32_t>(static_cast<int64_t>(x) - start.x), dz));
        // A span whose first pixel passes (most, where most pixels do)
        // answers at once.
        if (depthRow[x] <= depthOf(z)) return false;
        return span_x86::avx2RowHidden(depthRow, t.width, x, xEnd - x + 1, z, dz);
    }

    // A call of its own, so that the fill's callback loop, inlined into
    // the fill, is compiled as without it.
    [[gnu::noinline]] static bool spanHidden(const FillTarget &t, int32_t y, const SpanEdge &start,
                                             const SpanEdge &end, int64_t count,
                                             const uint16_t *depthRow) {
        if (t.stipple || t.width < span_x86::kAvx2ShortBlock)
            return hiddenWhole(t, y, start, end, count, depthRow);
        return rowHidden(t, start, end, count, depthRow);
    }

    // The rows' spans tested in one loop from the first on, up to the first
    // that shows. Only those: a callback may change the stored depths, so
    // every later row is tested when the fill comes to it, after the calls
    // before it.
    [[gnu::noinline]] static ScanRange shownRows(const FillTarget &t, const EdgeBounds &bounds,
                                                 ScanRange rows) {
        if (t.stipple || t.width < span_x86::kAvx2ShortBlock) return rows;
        for (; rows.ymin <= rows.ymax; ++rows.ymin) {
            const SpanEdge &start = bounds.starts[rows.ymin], &end = bounds.ends[rows.ymin];
            if (end.x < start.x) continue;
            const int64_t count = static_cast<int64_t>(end.x) - start.x + 1;
            if (!rowHidden(t, start, end, count,
                           t.depth + static_cast<size_t>(rows.ymin) * static_cast<size_t>(t.width)))
                break;
        }
        return rows;
    }

    // Small triangles of many layers are often hidden whole, or in their
    // first rows.
    template <unsigned Mask>
    static int32_t shownFrom(const FillTarget &t, int32_t n, const VertexArrays &v) {
        if constexpr ((Mask & kDepth) != 0)
            return n == 3 ? span_x86::avx2TriangleShownFrom(t.depth, t.width, t.height, v.points)
                          : kShownFromAnyRow;
        else
            return kShownFromAnyRow;
    }

    // The depth-tested colour fill's rows that avx2ColourRow8 takes.
    template <unsigned Mask, class Rule>
    static bool fillRow(const FillTarget &t, int32_t y, const SpanEdge &start, const SpanEdge &end,
                        const Rule &rule) {
        if constexpr (Mask == (kDepth | kColor) && std::is_same_v<Rule, spans::DitheredLevelByte>) {
            const size_t row = static_cast<size_t>(y) * static_cast<size_t>(t.width);
            return !t.stipple && span_x86::avx2ColourRow8(t.frame + row, t.depth + row, t.width, y,
                                                          start, end, rule.map);
        } else {
            return false;
        }
    }
};

} // namespace
} // namespace fill
} // namespace rastrum

#endif // RASTRUM_X86_KERNELS
