// The block loop of the textured fills: the callback's arguments formed
// for a block of pixels at once, its result quantized by compares in SSE2
// lanes. It fills what the reference's per-pixel loop (fill.h with the
// rule's pixel()) fills, call for call and byte for byte. The lanes that
// form the arguments are the strategy's: SseArgumentLanes on every x86-64
// processor, Avx2ArgumentLanes in the fills compiled for AVX2.
#pragma once

#include "span_kernels_x86.h"
#include "spans.h"

#include <algorithm>
#include <bit>
#include <limits>

#if RASTRUM_X86_KERNELS

namespace rastrum {
namespace spans {
namespace {

// The colour index of a callback's result at one dither phase: what
// row.index(unitLevel(...), x) gives the per-pixel loop, from compares of
// the result's floats alone.
//
// The reference's dithered level of a component c is min((L + offset) >>
// 16, top), tops 4, 7 and 4, L = trunc(clampUnit(c) * full) in float, and
// it adds 40, 5 and 1 times that to the index. The level is the number of j =
// 1 ... top with L >= t = j * 65536 - offset, an integer, which for c
// within 0 ... 1 is c * full >= t in float. The product rounds
// monotonically, so that holds from the least float c on that makes it
// hold (thresholds below), and not below: the level counts the thresholds
// at most c. Every t is at least 65536 - 57600 and at most the full level,
// so every threshold lies above 0 and at most 1: a c above 1 (+inf
// included) passes them all as the reference's full level does, and one of
// 0 and below fails them all as its 0 does; a NaN compares false with
// every threshold, and the reference's clampUnit gives 0 for it.
struct Quantizer {
    // red's 4 thresholds, green's 7 and an unused lane, blue's 4
    alignas(16) float lowest[16];

    uint32_t index(const float *result) const {
        // Loaded one by one: each load takes its value from the callback's
        // store, where one wide load would wait for all three to finish.
        const __m128 r = _mm_load1_ps(result), g = _mm_load1_ps(result + 1),
                     b = _mm_load1_ps(result + 2);
        // All ones where the threshold is at most the component.
        const __m128i reds = _mm_castps_si128(_mm_cmple_ps(_mm_load_ps(lowest), r));
        const __m128i greens = _mm_castps_si128(_mm_cmple_ps(_mm_load_ps(lowest + 4), g));
        const __m128i moreGreens = _mm_castps_si128(_mm_cmple_ps(_mm_load_ps(lowest + 8), g));
        const __m128i blues = _mm_castps_si128(_mm_cmple_ps(_mm_load_ps(lowest + 12), b));
        // Sixteen bytes of all ones or 0, in that order, kept as what each
        // adds to the index, summed per half by a sum of absolute differences.
        const __m128i passed =
            _mm_packs_epi16(_mm_packs_epi32(reds, greens), _mm_packs_epi32(moreGreens, blues));
        const __m128i terms = _mm_and_si128(
            passed, _mm_setr_epi8(40, 40, 40, 40, 5, 5, 5, 5, 5, 5, 5, 0, 1, 1, 1, 1));
        const __m128i halves = _mm_sad_epu8(terms, _mm_setzero_si128());
        return static_cast<uint32_t>(
            _mm_cvtsi128_si32(_mm_add_epi32(halves, _mm_shuffle_epi32(halves, 0xEE))));
    }
};

// The least float c above 0 with c * full >= t in float, for t within
// 1 ... full: from the nearest float to t / full, a few steps down or up.
constexpr float lowestPassing(int32_t t, float full) {
    const auto step = [](float c, int32_t by) {
        return std::bit_cast<float>(std::bit_cast<uint32_t>(c) + static_cast<uint32_t>(by));
    };
    float c = static_cast<float>(static_cast<double>(t) / static_cast<double>(full));
    while (c * full >= static_cast<float>(t))
        c = step(c, -1);
    while (c * full < static_cast<float>(t))
        c = step(c, 1);
    return c;
}

// The quantizers of pixel (x, y) at [y & 3][x & 3]: red, green and blue
// take the dither matrix's rows y, y + 1 and y + 2.
struct Quantizers {
    Quantizer phase[4][4];
};

constexpr Quantizers makeQuantizers() {
    Quantizers q{};
    constexpr int32_t kTops[3] = {4, 7, 4}, kFirst[3] = {0, 4, 12};
    constexpr float kFull[3] = {static_cast<float>(kFullRed), static_cast<float>(kFullGreen),
                                static_cast<float>(kFullBlue)};
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            float *lowest = q.phase[y][x].lowest;
            lowest[11] = std::numeric_limits<float>::infinity(); // unused, adds 0
            for (int32_t c = 0; c < 3; ++c)
                for (int32_t j = 1; j <= kTops[c]; ++j)
                    lowest[kFirst[c] + j - 1] =
                        lowestPassing(j * 65536 - kDitherMatrix[(y + c) & 3][x], kFull[c]);
        }
    return q;
}

inline constexpr Quantizers kQuantizers = makeQuantizers();

// Within +-2^24, where every int32 is exact as a float.
inline bool nearZero(int32_t fixed) {
    return fixed >= -(1 << 24) && fixed <= (1 << 24);
}

// Lanes 0 ... 2 of v into p[0 ... 2].
inline void storeThree(float *p, __m128 v) {
    _mm_storel_pi(reinterpret_cast<__m64 *>(p), v);
    _mm_store_ss(p + 2, _mm_movehl_ps(v, v));
}

// n pixels' three floats from `out` on: the lanes of `value`, stepped by
// `steps` pixel by pixel, times `scale`. Each store writes a fourth float,
// which the next pixel's store (or nothing) overwrites.
inline void formLanes(float *out, int32_t n, __m128i value, __m128i steps, __m128 scale) {
    for (int32_t i = 0; i < n; ++i) {
        _mm_storeu_ps(out + 3 * i, _mm_mul_ps(_mm_cvtepi32_ps(value), scale));
        value = _mm_add_epi32(value, steps);
    }
}

// How a block's arguments are formed: base colours and texture
// coordinates, three floats a pixel. form() answers where pixel first + i
// of the run finds its coordinates, having formed at least pixels
// first + i ... first + n - 1 of the block; skip() passes a block and
// forms nothing.

// Four lanes a pixel, from the block's first visible pixel on.
template <bool kVertexColors> struct SseArgumentLanes {
    static constexpr int32_t kBlock = 16;
    template <class Ch> explicit SseArgumentLanes(const Ch &) {}
    template <class Ch>
    const float *form(const Ch &ch, int32_t first, int32_t i, int32_t n, float *coords,
                      float *bases) {
        const int32_t from = first + i;
        const auto at = [from](int32_t value, int32_t step) {
            return wrapAdd(value, wrapMul(from, step));
        };
        formLanes(coords, n - i,
                  _mm_setr_epi32(at(ch.u, ch.du), at(ch.v, ch.dv), at(ch.w, ch.dw), 0),
                  _mm_setr_epi32(ch.du, ch.dv, ch.dw, 0),
                  _mm_setr_ps(kTexRecip, kTexRecip, kTexRecip, 0.0f));
        if constexpr (kVertexColors)
            formLanes(bases, n - i,
                      _mm_setr_epi32(at(ch.r, ch.dr), at(ch.g, ch.dg), at(ch.b, ch.db), 0),
                      _mm_setr_epi32(ch.dr, ch.dg, ch.db, 0),
                      _mm_setr_ps(kRedRecip, kGreenRecip, kBlueRecip, 0.0f));
        else
            (void)bases;
        return coords;
    }
    void skip() {}
};

// Eight lanes, three floats a pixel, the whole block sixteen pixels at a
// time (span_x86::Avx2TexLanes): the same values at a quarter of the cost.
// Only the fills compiled for AVX2 use it.
template <bool kVertexColors> struct Avx2ArgumentLanes {
    static constexpr int32_t kBlock = 64;
    span_x86::Avx2TexLanes coordLanes, baseLanes;
    template <class Ch> explicit Avx2ArgumentLanes(const Ch &ch) {
        coordLanes = span_x86::Avx2TexLanes(_mm_setr_epi32(ch.u, ch.v, ch.w, 0),
                                            _mm_setr_epi32(ch.du, ch.dv, ch.dw, 0),
                                            _mm_setr_ps(kTexRecip, kTexRecip, kTexRecip, 0.0f));
        if constexpr (kVertexColors)
            baseLanes = span_x86::Avx2TexLanes(
                _mm_setr_epi32(ch.r, ch.g, ch.b, 0), _mm_setr_epi32(ch.dr, ch.dg, ch.db, 0),
                _mm_setr_ps(kRedRecip, kGreenRecip, kBlueRecip, 0.0f));
    }
    template <class Ch>
    const float *form(const Ch &, int32_t, int32_t i, int32_t n, float *coords, float *bases) {
        for (int32_t k = 0; k < (n + 15) / 16; ++k) {
            coordLanes.form16(coords + 48 * k);
            if constexpr (kVertexColors) baseLanes.form16(bases + 48 * k);
        }
        (void)bases;
        return coords + 3 * i;
    }
    void skip() {
        for (int32_t k = 0; k < kBlock / 16; ++k) {
            coordLanes.skip16();
            if constexpr (kVertexColors) baseLanes.skip16();
        }
    }
};

// The pixels x, x + kStride, ... (count of them) of a textured run, in
// blocks of Lanes::kBlock. What the loop needs after a call it holds in
// locals that no callback reaches (callback, data, map, quantizers, fill
// colour), not read again through the rule, whose fields the arguments
// escape with; the derivatives and the result it passes are copies in its
// own frame.
template <template <bool> class Lanes, int32_t kStride, bool kVertexColors, unsigned Mask>
void texturedBlocks(const TexturedFillByte<kVertexColors> &rule, const Quantizer *quantizer,
                    const float (&derivatives)[6], uint8_t *frameRow, uint16_t *depthRow, int32_t x,
                    int32_t count, const SpanChannels<Mask> &ch) {
    constexpr bool kHasDepth = (Mask & kDepth) != 0;
    using BlockLanes = Lanes<kVertexColors>;
    constexpr int32_t kBlock = BlockLanes::kBlock;
    const TexCallback call = rule.callback;
    void *const userData = rule.data;
    const uint8_t *const palette = rule.map;
    const float *const fill = rule.fillColor;
    float d[6];
    std::copy(derivatives, derivatives + 6, d);
    // The coordinates, then the base colours, each with room for the fourth
    // lane of the last pixel's store (SSE2), aligned for the AVX2 stores:
    // one pointer reaches both.
    constexpr int32_t kColors = 3 * kBlock + 8;
    alignas(32) float arguments[2 * kColors];
    float *const coords = arguments;
    float *const bases = arguments + kColors;
    float out[3];
    DepthZ z = ch.z;
    BlockLanes lanes(ch);
    for (int32_t first = 0; first < count; first += kBlock) {
        const int32_t n = std::min(kBlock, count - first);
        int32_t i = 0;
        if constexpr (kHasDepth) {
            // The hidden pixels before the block's first visible one; no
            // call comes between this test and the one below.
            for (; i < n && depthRow[x] > depthOf(z); ++i, x += kStride)
                z = wrapAdd(z, ch.dz);
            if (i == n) {
                lanes.skip();
                continue;
            }
        }
        const float *coord = lanes.form(ch, first, i, n, coords, bases);
        for (; i < n; ++i, x += kStride, coord += 3) {
            const uint16_t depth = depthOf(z);
            if constexpr (kHasDepth) {
                z = wrapAdd(z, ch.dz);
                if (depthRow[x] > depth) continue;
            }
            call(userData, kVertexColors ? coord + kColors : fill, coord, d, d + 3, out);
            frameRow[x] = palette[quantizer[x & 3].index(out)];
            if constexpr (kHasDepth) depthRow[x] = depth;
        }
    }
}

// The visited pixels x, x + stride, ... xEnd of row y (stride 2 when
// stippling) of the span from `start` to `end`, channels `ch` at x with
// their steps per pixel: what the per-pixel loop does with the rule's
// beginSpan() and pixel(), call for call and byte for byte. Answers false,
// having done nothing, where a texture coordinate leaves the range in
// which its float is formed exactly: the run is left to that loop.
//
// The lane values are the start plus i steps in int32, exact as floats
// within +-2^24, and the single-precision product of two floats is the
// exact product rounded once, which is what the reference forms through
// doubles. Per pixel remain the depth test, the call with pointers into
// the formed arguments, and the quantization of the result. Every pixel's
// depth is read just before its call and the pixel written just after it:
// a callback may reach the buffers.
template <template <bool> class Lanes, bool kVertexColors, unsigned Mask>
bool texturedRun(const TexturedFillByte<kVertexColors> &rule, int32_t y, uint8_t *frameRow,
                 uint16_t *depthRow, int32_t x, int32_t xEnd, bool stipple, SpanChannels<Mask> ch,
                 const SpanEdge &start, const SpanEdge &end) {
    // Every visited value lies between the span's two end values (the steps
    // truncate toward zero), so no step wraps where both ends are within
    // range. Colour levels always are: within 0 ... full level.
    if (!nearZero(start.u) || !nearZero(start.v) || !nearZero(start.w) || !nearZero(end.u) ||
        !nearZero(end.v) || !nearZero(end.w))
        return false;
    // The derivatives as beginSpan forms them: both vectors at once where
    // every step lies within +-2^24.
    float derivatives[6];
    const TexRowChange &change = rule.rowChange;
    const __m128i steps = _mm_setr_epi32(ch.du, ch.dv, ch.dw, 0);
    const __m128i rows = _mm_setr_epi32(change.u, change.v, change.w, 0);
    const __m128i above = _mm_set1_epi32(1 << 24), below = _mm_set1_epi32(-(1 << 24));
    const __m128i outside =
        _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi32(steps, above), _mm_cmplt_epi32(steps, below)),
                     _mm_or_si128(_mm_cmpgt_epi32(rows, above), _mm_cmplt_epi32(rows, below)));
    if (_mm_movemask_epi8(outside) == 0) {
        const __m128 k = _mm_set1_ps(kTexRecip);
        storeThree(derivatives, _mm_mul_ps(_mm_cvtepi32_ps(steps), k));
        storeThree(derivatives + 3, _mm_mul_ps(_mm_cvtepi32_ps(rows), k));
    } else {
        const TexFixed fixed[6] = {ch.du, ch.dv, ch.dw, change.u, change.v, change.w};
        for (int32_t i = 0; i < 6; ++i)
            derivatives[i] = fixedToFloat(fixed[i], kTexRecip);
    }
    const Quantizer *const quantizer = kQuantizers.phase[y & 3];
    if (stipple) {
        ch.doubleSteps();
        texturedBlocks<Lanes, 2>(rule, quantizer, derivatives, frameRow, depthRow, x,
                                 (xEnd - x) / 2 + 1, ch);
    } else {
        texturedBlocks<Lanes, 1>(rule, quantizer, derivatives, frameRow, depthRow, x, xEnd - x + 1,
                                 ch);
    }
    return true;
}

} // namespace
} // namespace spans
} // namespace rastrum

#endif // RASTRUM_X86_KERNELS
