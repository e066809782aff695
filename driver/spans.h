// Span filling: the channels across one scan-line span, the pixel rules
// that give a fill pixel its byte, and the span filler shared by every
// polygon fill. The per-pixel loop here is the reference; vector loops
// (span_kernels.h) take over the runs of the untextured fills where the
// processor has them, pixel for pixel equal to it, and on those paths the
// textured fills run a loop of their own: the callback's arguments formed
// for a block of pixels at once and its result quantized in SSE2 lanes.
#pragma once

#include "raster.h"
#include "span_kernels.h"
#include "span_kernels_x86.h"

#include <bit>
#include <cstring>
#include <limits>

#if defined(__x86_64__) && defined(__SSE2__)
#define RASTRUM_SSE2_QUANTIZE 1
#include <emmintrin.h>
#endif

namespace rastrum {
namespace spans {

// The channels across one span: values at the current pixel and the
// per-pixel steps. Colour levels are held within 0 ... full level, which
// keeps the dither tables in range whatever the scan tables hold.
template <unsigned Mask> struct SpanChannels {
    static constexpr bool kHasDepth = (Mask & kDepth) != 0;
    static constexpr bool kHasColor = (Mask & kColor) != 0;
    static constexpr bool kHasTexture = (Mask & kTexture) != 0;

    DepthZ z = 0, dz = 0;
    ColorLevel r = 0, g = 0, b = 0, dr = 0, dg = 0, db = 0;
    TexFixed u = 0, v = 0, w = 0, du = 0, dv = 0, dw = 0;

    static SpanChannels at(const SpanEdge &e) {
        SpanChannels c;
        if constexpr (kHasDepth) c.z = e.z;
        if constexpr (kHasColor) {
            c.r = clampLevel(e.r, kFullRed);
            c.g = clampLevel(e.g, kFullGreen);
            c.b = clampLevel(e.b, kFullBlue);
        }
        if constexpr (kHasTexture) {
            c.u = e.u;
            c.v = e.v;
            c.w = e.w;
        }
        return c;
    }

    void stepToward(const SpanChannels &end, int64_t count) {
        if constexpr (kHasDepth) dz = spanStep(z, end.z, count);
        if constexpr (kHasColor) {
            dr = spanStep(r, end.r, count);
            dg = spanStep(g, end.g, count);
            db = spanStep(b, end.b, count);
        }
        if constexpr (kHasTexture) {
            du = spanStep(u, end.u, count);
            dv = spanStep(v, end.v, count);
            dw = spanStep(w, end.w, count);
        }
    }

    // (a + b) / 2 per channel, the sum in int32.
    static SpanChannels midpoint(const SpanChannels &a, const SpanChannels &e) {
        SpanChannels c;
        if constexpr (kHasDepth) c.z = wrapAdd(a.z, e.z) / 2;
        if constexpr (kHasColor) {
            c.r = (a.r + e.r) / 2;
            c.g = (a.g + e.g) / 2;
            c.b = (a.b + e.b) / 2;
        }
        return c;
    }

    void advance() {
        if constexpr (kHasDepth) z = wrapAdd(z, dz);
        if constexpr (kHasColor) {
            r += dr;
            g += dg;
            b += db;
        }
        if constexpr (kHasTexture) {
            u = wrapAdd(u, du);
            v = wrapAdd(v, dv);
            w = wrapAdd(w, dw);
        }
    }

    // Moves over `pixels` pixels at once (a clipped span's start); colour
    // values stay between the span's clamped ends.
    void skip(int32_t pixels) {
        if constexpr (kHasDepth) z = wrapAdd(z, wrapMul(pixels, dz));
        if constexpr (kHasColor) {
            r = wrapAdd(r, wrapMul(pixels, dr));
            g = wrapAdd(g, wrapMul(pixels, dg));
            b = wrapAdd(b, wrapMul(pixels, db));
        }
        if constexpr (kHasTexture) {
            u = wrapAdd(u, wrapMul(pixels, du));
            v = wrapAdd(v, wrapMul(pixels, dv));
            w = wrapAdd(w, wrapMul(pixels, dw));
        }
    }

    // Stippled spans visit every other pixel.
    void doubleSteps() {
        dz = wrapMul(dz, 2);
        dr *= 2;
        dg *= 2;
        db *= 2;
        du = wrapMul(du, 2);
        dv = wrapMul(dv, 2);
        dw = wrapMul(dw, 2);
    }
};

// ---- pixel rules: how a fill pixel gets its byte ---------------------------
//
// beginRow(y) once per drawn row (the textured rules also take the row's
// change of the texture coordinates), beginSpan(channels) once per span
// (the steps before any pixel), pixel(x, channels) per written pixel.
// kKernel names the vector loop that may fill a run instead of pixel();
// pattern() gives a pattern rule's bytes for columns x & 3 = 0 ... 3.
//
// Every rule holds its own copy of the PaletteMap pointer: the frame-buffer
// stores could otherwise alias the module-wide pointer and make the compiler
// load it again for every pixel.

// polygon2d: the fill colour's device index.
struct FillDeviceByte {
    static constexpr bool kConstantByte = true;
    static constexpr SpanKernelKind kKernel = SpanKernelKind::kPattern;
    uint8_t byte;
    void beginRow(int32_t) {}
    template <class Ch> void beginSpan(const Ch &) {}
    template <class Ch> uint8_t pixel(int32_t, const Ch &) const { return byte; }
};

// polygon3d: the fill colour's levels, dithered; the four bytes of a row
// are formed once per row.
struct DitheredFillByte {
    static constexpr bool kConstantByte = false;
    static constexpr SpanKernelKind kKernel = SpanKernelKind::kPattern;
    const uint8_t *map;
    ColorLevel red, green, blue;
    uint8_t rowBytes[4] = {};

    DitheredFillByte(const uint8_t *palette, const ColorLevel levels[3])
        : map(palette), red(clampLevel(levels[0], kFullRed)),
          green(clampLevel(levels[1], kFullGreen)), blue(clampLevel(levels[2], kFullBlue)) {}

    void beginRow(int32_t y) {
        const DitherRow row(y);
        for (int32_t c = 0; c < 4; ++c)
            rowBytes[c] = map[row.index(red, green, blue, c)];
    }
    template <class Ch> void beginSpan(const Ch &) {}
    template <class Ch> uint8_t pixel(int32_t x, const Ch &) const { return rowBytes[x & 3]; }
    const uint8_t *pattern() const { return rowBytes; }
};

// cPolygon2d, cPolygon3d: the interpolated levels, dithered.
struct DitheredLevelByte {
    static constexpr bool kConstantByte = false;
    static constexpr SpanKernelKind kKernel = SpanKernelKind::kLevels;
    const uint8_t *map;
    DitherRow row{0};

    explicit DitheredLevelByte(const uint8_t *palette) : map(palette) {}
    void beginRow(int32_t y) { row = DitherRow(y); }
    template <class Ch> void beginSpan(const Ch &) {}
    template <class Ch> uint8_t pixel(int32_t x, const Ch &ch) const {
        return map[row.index(ch.r, ch.g, ch.b, x)];
    }
};

#if RASTRUM_SSE2_QUANTIZE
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
#endif

// Change of the texture coordinates from one scan line to the next, in
// fixed point (zero on the last two rows).
struct TexRowChange {
    TexFixed u = 0, v = 0, w = 0;
};

// The textured fills: the callback's result, dithered. The base colour is
// the interpolated colour, or (without vertex colours) the fill colour in
// the record, the same address for every pixel.
template <bool kVertexColors> struct TexturedFillByte {
    static constexpr bool kConstantByte = false;
    static constexpr SpanKernelKind kKernel = SpanKernelKind::kCallback;
    TexCallback callback;
    void *data;
    const float *fillColor;
    const uint8_t *map;
    DitherRow row{0};
    TexRowChange rowChange;
    float base[3] = {};
    float uvw[3] = {};
    float dx[3] = {};
    float dy[3] = {};
    float result[3] = {};
#if RASTRUM_SSE2_QUANTIZE
    // Quantize the callback's result by the compares of a Quantizer and
    // run spans through fillRun, chosen once per call; otherwise the
    // reference below.
    bool vectorQuantize;
    const Quantizer *rowQuantizer = kQuantizers.phase[0]; // [x & 3]
#endif

    TexturedFillByte(TexCallback cb, void *userData, const float *fill, const uint8_t *palette,
                     bool vectorPath = false)
        : callback(cb), data(userData), fillColor(fill), map(palette)
#if RASTRUM_SSE2_QUANTIZE
          ,
          vectorQuantize(vectorPath)
#endif
    {
        (void)vectorPath;
    }

    void beginRow(int32_t y, const TexRowChange &change) {
        row = DitherRow(y);
        rowChange = change;
#if RASTRUM_SSE2_QUANTIZE
        rowQuantizer = kQuantizers.phase[y & 3];
#endif
    }
    template <class Ch> void beginSpan(const Ch &ch) {
#if RASTRUM_SSE2_QUANTIZE
        // Both vectors at once where every step lies within +-2^24, exact
        // as a float (fillRun).
        if (vectorQuantize) {
            const __m128i steps = _mm_setr_epi32(ch.du, ch.dv, ch.dw, 0);
            const __m128i change = _mm_setr_epi32(rowChange.u, rowChange.v, rowChange.w, 0);
            const __m128i above = _mm_set1_epi32(1 << 24), below = _mm_set1_epi32(-(1 << 24));
            const __m128i outside = _mm_or_si128(
                _mm_or_si128(_mm_cmpgt_epi32(steps, above), _mm_cmplt_epi32(steps, below)),
                _mm_or_si128(_mm_cmpgt_epi32(change, above), _mm_cmplt_epi32(change, below)));
            if (_mm_movemask_epi8(outside) == 0) {
                const __m128 k = _mm_set1_ps(kTexRecip);
                storeThree(dx, _mm_mul_ps(_mm_cvtepi32_ps(steps), k));
                storeThree(dy, _mm_mul_ps(_mm_cvtepi32_ps(change), k));
                return;
            }
        }
#endif
        dx[0] = fixedToFloat(ch.du, kTexRecip);
        dx[1] = fixedToFloat(ch.dv, kTexRecip);
        dx[2] = fixedToFloat(ch.dw, kTexRecip);
        dy[0] = fixedToFloat(rowChange.u, kTexRecip);
        dy[1] = fixedToFloat(rowChange.v, kTexRecip);
        dy[2] = fixedToFloat(rowChange.w, kTexRecip);
    }
    template <class Ch> uint8_t pixel(int32_t x, const Ch &ch) {
        if constexpr (kVertexColors) {
            base[0] = nearFixedToFloat(ch.r, kRedRecip);
            base[1] = nearFixedToFloat(ch.g, kGreenRecip);
            base[2] = nearFixedToFloat(ch.b, kBlueRecip);
        }
        if (nearFixed(ch.u) && nearFixed(ch.v) && nearFixed(ch.w)) {
            uvw[0] = nearFixedToFloat(ch.u, kTexRecip);
            uvw[1] = nearFixedToFloat(ch.v, kTexRecip);
            uvw[2] = nearFixedToFloat(ch.w, kTexRecip);
        } else {
            uvw[0] = fixedToFloat(ch.u, kTexRecip);
            uvw[1] = fixedToFloat(ch.v, kTexRecip);
            uvw[2] = fixedToFloat(ch.w, kTexRecip);
        }
        callback(data, kVertexColors ? base : fillColor, uvw, dx, dy, result);
#if RASTRUM_SSE2_QUANTIZE
        if (vectorQuantize) return map[rowQuantizer[x & 3].index(result)];
#endif
        return map[row.index(unitLevel(result[0], static_cast<float>(kFullRed)),
                             unitLevel(result[1], static_cast<float>(kFullGreen)),
                             unitLevel(result[2], static_cast<float>(kFullBlue)), x)];
    }

    // The visited pixels x, x + stride, ... xEnd of row `frameRow`
    // (stride 2 when stippling) of the span from `start` to `end`, channels
    // `ch` at x with their steps per pixel: what the per-pixel loop does
    // with pixel() and shadePixel(), call for call and byte for byte.
    // Answers false, having done nothing, where it leaves the run to that
    // loop: off the vector paths, and where a texture coordinate leaves the
    // range in which its float is formed exactly.
    //
    // The base colours and texture coordinates of a block of pixels are
    // formed at once, four lanes a pixel (in the fills compiled for AVX2:
    // eight lanes, three floats a pixel, the whole block), once a pixel of
    // the block passes the depth test: the lane values are the start plus
    // i steps in int32, exact as floats within +-2^24, and the single-
    // precision product of two floats is the exact product rounded once,
    // which is what the reference forms through doubles. Per pixel remain
    // the depth test, the call with pointers into those arrays, and the
    // quantization of the result. Every pixel's depth is read just before its call and the
    // pixel written just after it: a callback may reach the buffers.
    template <bool kAvx2, unsigned Mask>
    bool fillRun(uint8_t *frameRow, uint16_t *depthRow, int32_t x, int32_t xEnd, bool stipple,
                 SpanChannels<Mask> ch, const SpanEdge &start, const SpanEdge &end) {
#if RASTRUM_SSE2_QUANTIZE
        if (!vectorQuantize) return false;
        // Every visited value lies between the span's two end values (the
        // steps truncate toward zero), so no step wraps where both ends are
        // within range. Colour levels always are: within 0 ... full level.
        if (!nearZero(start.u) || !nearZero(start.v) || !nearZero(start.w) || !nearZero(end.u) ||
            !nearZero(end.v) || !nearZero(end.w))
            return false;
        if (stipple) {
            ch.doubleSteps();
            runBlocks<Mask, 2, kAvx2>(frameRow, depthRow, x, (xEnd - x) / 2 + 1, ch);
        } else {
            runBlocks<Mask, 1, kAvx2>(frameRow, depthRow, x, xEnd - x + 1, ch);
        }
        return true;
#else
        (void)frameRow, (void)depthRow, (void)x, (void)xEnd, (void)stipple, (void)ch, (void)start,
            (void)end;
        return false;
#endif
    }

private:
#if RASTRUM_SSE2_QUANTIZE
    // fillRun's pixels x, x + kStride, ... (count of them), in blocks.
    // What the loop needs after a call it holds in locals that no callback
    // reaches (callback, data, map, quantizers, fill colour), not read again
    // through the rule, whose fields the arguments escape with; the
    // derivatives and the result it passes are copies in its own frame.
    // kAvx2 (only inside the fills compiled for AVX2, fillSpan's
    // kAvx2Inline): the arguments formed sixteen pixels at a time in AVX2
    // lanes (span_x86::Avx2TexLanes), the same values.
    template <unsigned Mask, int32_t kStride, bool kAvx2>
    void runBlocks(uint8_t *frameRow, uint16_t *depthRow, int32_t x, int32_t count,
                   const SpanChannels<Mask> &ch) {
        constexpr bool kHasDepth = (Mask & kDepth) != 0;
        constexpr int32_t kBlock = kArgumentBlock<kAvx2>;
        const TexCallback call = callback;
        void *const userData = data;
        const uint8_t *const palette = map;
        const Quantizer *const quantizer = rowQuantizer;
        const float *const fill = fillColor;
        // The coordinates, then the base colours, each with room for the
        // fourth lane of the last pixel's store (SSE2), aligned for the AVX2
        // stores: one pointer reaches both.
        constexpr int32_t kColors = 3 * kBlock + 8;
        alignas(32) float arguments[2 * kColors];
        float *const coords = arguments;
        float *const bases = arguments + kColors;
        float derivatives[6] = {dx[0], dx[1], dx[2], dy[0], dy[1], dy[2]};
        float out[3];
        DepthZ z = ch.z;
#if RASTRUM_X86_KERNELS
        struct NoLanes {};
        using Lanes = std::conditional_t<kAvx2, span_x86::Avx2TexLanes, NoLanes>;
        [[maybe_unused]] Lanes coordLanes, baseLanes;
        if constexpr (kAvx2) {
            coordLanes =
                Lanes(_mm_setr_epi32(ch.u, ch.v, ch.w, 0), _mm_setr_epi32(ch.du, ch.dv, ch.dw, 0),
                      _mm_setr_ps(kTexRecip, kTexRecip, kTexRecip, 0.0f));
            if constexpr (kVertexColors)
                baseLanes = Lanes(_mm_setr_epi32(ch.r, ch.g, ch.b, 0),
                                  _mm_setr_epi32(ch.dr, ch.dg, ch.db, 0),
                                  _mm_setr_ps(kRedRecip, kGreenRecip, kBlueRecip, 0.0f));
        }
#else
        static_assert(!kAvx2);
#endif
        for (int32_t first = 0; first < count; first += kBlock) {
            const int32_t n = std::min(kBlock, count - first);
            int32_t i = 0;
            if constexpr (kHasDepth) {
                // The hidden pixels before the block's first visible one;
                // no call comes between this test and the one below.
                for (; i < n && depthRow[x] > depthOf(z); ++i, x += kStride)
                    z = wrapAdd(z, ch.dz);
                if (i == n) {
#if RASTRUM_X86_KERNELS
                    if constexpr (kAvx2) {
                        for (int32_t k = 0; k < kBlock / 16; ++k) {
                            coordLanes.skip16();
                            if constexpr (kVertexColors) baseLanes.skip16();
                        }
                    }
#endif
                    continue;
                }
            }
            // From the block's first visible pixel on (kAvx2: the whole
            // block, from its first pixel on).
            const float *coord = coords;
#if RASTRUM_X86_KERNELS
            if constexpr (kAvx2) {
                for (int32_t k = 0; k < (n + 15) / 16; ++k) {
                    coordLanes.form16(coords + 48 * k);
                    if constexpr (kVertexColors) baseLanes.form16(bases + 48 * k);
                }
                coord += 3 * i;
            } else
#endif
                formArguments(ch, first + i, n - i, bases, coords);
            for (; i < n; ++i, x += kStride, coord += 3) {
                const uint16_t d = depthOf(z);
                if constexpr (kHasDepth) {
                    z = wrapAdd(z, ch.dz);
                    if (depthRow[x] > d) continue;
                }
                call(userData, kVertexColors ? coord + kColors : fill, coord, derivatives,
                     derivatives + 3, out);
                frameRow[x] = palette[quantizer[x & 3].index(out)];
                if constexpr (kHasDepth) depthRow[x] = d;
            }
        }
    }

    // Pixels whose arguments fillRun forms at once (the AVX2 lanes form
    // them at a quarter of the cost, and their larger blocks measure faster).
    template <bool kAvx2> static constexpr int32_t kArgumentBlock = kAvx2 ? 64 : 16;

    // Lanes 0 ... 2 of v into p[0 ... 2].
    static void storeThree(float *p, __m128 v) {
        _mm_storel_pi(reinterpret_cast<__m64 *>(p), v);
        _mm_store_ss(p + 2, _mm_movehl_ps(v, v));
    }

    // Within +-2^24, where every int32 is exact as a float.
    static bool nearZero(int32_t fixed) {
        return fixed >= -(1 << 24) && fixed <= (1 << 24);
    }

    // The arguments of pixels first ... first + n - 1 of the run, three
    // floats a pixel from `bases` and `coords` on: channel values at pixel
    // `first`, stepped lane by lane and times the reciprocals. Each store
    // writes a fourth float, which the next pixel's store (or nothing)
    // overwrites.
    template <class Ch>
    static void formArguments(const Ch &ch, int32_t first, int32_t n, float *bases, float *coords) {
        const auto at = [first](int32_t value, int32_t step) {
            return wrapAdd(value, wrapMul(first, step));
        };
        formLanes(coords, n, _mm_setr_epi32(at(ch.u, ch.du), at(ch.v, ch.dv), at(ch.w, ch.dw), 0),
                  _mm_setr_epi32(ch.du, ch.dv, ch.dw, 0),
                  _mm_setr_ps(kTexRecip, kTexRecip, kTexRecip, 0.0f));
        if constexpr (kVertexColors)
            formLanes(bases, n,
                      _mm_setr_epi32(at(ch.r, ch.dr), at(ch.g, ch.dg), at(ch.b, ch.db), 0),
                      _mm_setr_epi32(ch.dr, ch.dg, ch.db, 0),
                      _mm_setr_ps(kRedRecip, kGreenRecip, kBlueRecip, 0.0f));
        else
            (void)bases;
    }

    // n pixels' three floats from `out` on: the lanes of `value`, stepped by
    // `steps` pixel by pixel, times `scale`.
    static void formLanes(float *out, int32_t n, __m128i value, __m128i steps, __m128 scale) {
        for (int32_t i = 0; i < n; ++i) {
            _mm_storeu_ps(out + 3 * i, _mm_mul_ps(_mm_cvtepi32_ps(value), scale));
            value = _mm_add_epi32(value, steps);
        }
    }
#endif

    // Where fixedToFloat needs no wider product than a double's (colour
    // levels always: they lie within 0 ... full level).
    static bool nearFixed(int32_t fixed) {
        return fixed > -(1 << 29) && fixed < (1 << 29);
    }
    static float nearFixedToFloat(int32_t fixed, float reciprocal) {
        return static_cast<float>(static_cast<double>(fixed) * static_cast<double>(reciprocal));
    }
    // resultLevel: the clamped component times the full level lies within
    // 0 ... full level, where truncation needs no saturation.
    static ColorLevel unitLevel(float c, float fullScale) {
        return static_cast<int32_t>(clampUnit(c) * fullScale);
    }
};

// ---- the span filler ---------------------------------------------------------

// The buffers of one fill and the vector loops it uses, chosen once per
// call.
struct FillTarget {
    uint8_t *frame;
    uint16_t *depth;
    int32_t width;
    int32_t height;
    bool stipple;
    const SpanKernels *kernels;

    explicit FillTarget(const DriverWindow &w, const SpanKernels *loops = activeSpanKernels())
        : frame(w.frameBuffer), depth(w.depthBuffer), width(w.width), height(w.height),
          stipple(w.stipple != 0), kernels(loops) {}
};

// One pixel of a span: the depth test (3D; ties pass), then the byte and
// the depth.
template <unsigned Mask, class Rule>
inline void shadePixel(uint8_t *frameRow, uint16_t *depthRow, int32_t x,
                       const SpanChannels<Mask> &ch, Rule &rule) {
    if constexpr ((Mask & kDepth) != 0) {
        const uint16_t d = depthOf(ch.z);
        if (depthRow[x] > d) return;
        frameRow[x] = rule.pixel(x, ch);
        depthRow[x] = d;
    } else {
        frameRow[x] = rule.pixel(x, ch);
    }
}

// The vector loop for the run x ... xEnd of a row, channels at x, steps
// per pixel. Answers false where it leaves the run to the pixel loop. With
// kAvx2Inline (the fills compiled for AVX2) the AVX2 loop is called
// directly, to be inlined, instead of the one the target names.
template <unsigned Mask, bool kAvx2Inline, class Rule>
inline bool fillRunByKernel(const FillTarget &t, uint8_t *frameRow, uint16_t *depthRow, int32_t x,
                            int32_t xEnd, const SpanChannels<Mask> &ch, const Rule &rule) {
    constexpr bool kHasDepth = (Mask & kDepth) != 0;
    SpanRun run{};
    run.frame = frameRow;
    run.depth = depthRow;
    run.x = x;
    run.count = xEnd - x + 1;
    run.room = t.width - x;
    run.stipple = t.stipple;
    if constexpr (kHasDepth) {
        run.z = ch.z;
        run.dz = ch.dz;
    }
    if constexpr (Rule::kKernel == SpanKernelKind::kPattern) {
        if constexpr (Rule::kConstantByte)
            std::memset(run.bytes, rule.byte, sizeof run.bytes);
        else
            std::memcpy(run.bytes, rule.pattern(), sizeof run.bytes);
#if RASTRUM_X86_KERNELS
        if constexpr (kAvx2Inline) return span_x86::avx2Run<kHasDepth, false>(run);
#endif
        const SpanKernel k = kHasDepth ? t.kernels->patternDepth : t.kernels->pattern;
        return k(run);
    } else {
        run.r = ch.r;
        run.g = ch.g;
        run.b = ch.b;
        run.dr = ch.dr;
        run.dg = ch.dg;
        run.db = ch.db;
        run.dither[0] = rule.row.red;
        run.dither[1] = rule.row.green;
        run.dither[2] = rule.row.blue;
        run.map = rule.map;
#if RASTRUM_X86_KERNELS
        if constexpr (kAvx2Inline) return span_x86::avx2Run<kHasDepth, true>(run);
#endif
        const SpanKernel k = kHasDepth ? t.kernels->levelsDepth : t.kernels->levels;
        return k(run);
    }
}

// Whether every pixel that fillSpan visits on the span from `start` to
// `end` (count pixels, stippled or not) fails the depth test: the depths
// it visits them with, from start.z in steps of spanStep.
inline bool hiddenWhole(const FillTarget &t, int32_t y, const SpanEdge &start, const SpanEdge &end,
                        int64_t count, const uint16_t *depthRow) {
    const DepthZ dz = spanStep(start.z, end.z, count);
    int32_t x = std::max(start.x, 0);
    const int32_t xEnd = std::min(end.x, t.width - 1);
    if (t.stipple && ((x + y) & 1) == 0) ++x;
    const int32_t stride = t.stipple ? 2 : 1;
    const DepthZ step = wrapMul(dz, stride);
    DepthZ z =
        wrapAdd(start.z, wrapMul(static_cast<int32_t>(static_cast<int64_t>(x) - start.x), dz));
    for (; x <= xEnd; x += stride, z = wrapAdd(z, step))
        if (depthRow[x] <= depthOf(z)) return false;
    return true;
}

// The span of row y from start.x to end.x. Every channel steps by
// (end - start) / N for N pixels, so the last pixel falls short of the
// end value. With kShortSpans (the flat and colour 3D fills) a span of
// one to three pixels takes the end values and their mean instead, unless
// the window stipples. kAvx2Inline: see fillRunByKernel.
template <unsigned Mask, bool kShortSpans, class Rule, bool kAvx2Inline = false>
void fillSpan(const FillTarget &t, int32_t y, const SpanEdge &start, const SpanEdge &end,
              Rule &rule) {
    uint8_t *const frameRow = t.frame + static_cast<size_t>(y) * static_cast<size_t>(t.width);
    uint16_t *const depthRow = (Mask & kDepth) != 0
                                   ? t.depth + static_cast<size_t>(y) * static_cast<size_t>(t.width)
                                   : nullptr;
    const int64_t count = static_cast<int64_t>(end.x) - start.x + 1;
    if constexpr (Rule::kKernel == SpanKernelKind::kCallback && (Mask & kDepth) != 0) {
        // A span that the depth test hides whole makes no call and writes
        // nothing: that is answered from the depths alone, before the other
        // channels' setup (no call comes before the tests below either).
        if (hiddenWhole(t, y, start, end, count, depthRow)) return;
    }
    const auto inColumns = [&](int64_t x) { return x >= 0 && x < t.width; };
    SpanChannels<Mask> ch = SpanChannels<Mask>::at(start);

    if constexpr (kShortSpans) {
        if (!t.stipple && count <= 3) {
            const SpanChannels<Mask> last = SpanChannels<Mask>::at(end);
            const int64_t x0 = start.x;
            if (inColumns(x0)) shadePixel(frameRow, depthRow, start.x, ch, rule);
            if (count == 2 && inColumns(x0 + 1))
                shadePixel(frameRow, depthRow, start.x + 1, last, rule);
            if (count == 3) {
                if (inColumns(x0 + 1))
                    shadePixel(frameRow, depthRow, start.x + 1,
                               SpanChannels<Mask>::midpoint(ch, last), rule);
                if (inColumns(x0 + 2)) shadePixel(frameRow, depthRow, start.x + 2, last, rule);
            }
            return;
        }
    }

#if RASTRUM_X86_KERNELS
    if constexpr (kAvx2Inline && (Mask == (kDepth | kColor) || (Mask & kTexture) != 0)) {
        if (count >= 2 && count < kReciprocalCounts) {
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
        } else {
            ch.stepToward(SpanChannels<Mask>::at(end), count);
        }
    } else
#endif
        ch.stepToward(SpanChannels<Mask>::at(end), count);
    rule.beginSpan(ch);
    int32_t x = std::max(start.x, 0);
    const int32_t xEnd = std::min(end.x, t.width - 1);
    if (x > xEnd) return;
    // Stipple draws only pixels with x + y odd.
    if (t.stipple && ((x + y) & 1) == 0) ++x;
    if (x > xEnd) return;
    ch.skip(static_cast<int32_t>(static_cast<int64_t>(x) - start.x));

    if constexpr (Rule::kConstantByte && (Mask & kDepth) == 0) {
        if (!t.stipple) {
            std::memset(frameRow + x, rule.pixel(x, ch), static_cast<size_t>(xEnd - x + 1));
            return;
        }
    }
    if constexpr (Rule::kKernel == SpanKernelKind::kCallback) {
        if (rule.template fillRun<kAvx2Inline>(frameRow, depthRow, x, xEnd, t.stipple, ch, start,
                                               end))
            return;
    } else {
        if (t.kernels && xEnd - x >= kShortestKernelRun - 1 &&
            fillRunByKernel<Mask, kAvx2Inline>(t, frameRow, depthRow, x, xEnd, ch, rule))
            return;
    }
    if (t.stipple) {
        ch.doubleSteps();
        for (; x <= xEnd; x += 2) {
            shadePixel(frameRow, depthRow, x, ch, rule);
            ch.advance();
        }
    } else {
        for (; x <= xEnd; ++x) {
            shadePixel(frameRow, depthRow, x, ch, rule);
            ch.advance();
        }
    }
}

// Mean change of a texture channel from row y to row y + 1 over both
// edges of the fill's scan tables, the sum in int32.
inline int32_t meanRowChange(const ScanTables &tables, int32_t SpanEdge::*field, int32_t y) {
    const int32_t ends = wrapSub(tables.ends[y + 1].*field, tables.ends[y].*field);
    const int32_t starts = wrapSub(tables.starts[y + 1].*field, tables.starts[y].*field);
    return wrapAdd(ends, starts) / 2;
}

// The row change of the texture coordinates at row y of the fill's tables.
inline TexRowChange texRowChange(const ScanTables &tables, int32_t y) {
    return {meanRowChange(tables, &SpanEdge::u, y), meanRowChange(tables, &SpanEdge::v, y),
            meanRowChange(tables, &SpanEdge::w, y)};
}

} // namespace spans
} // namespace rastrum
