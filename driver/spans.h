// The channels across one scan-line span and the pixel rules that give a
// fill pixel its byte: the reference of every fill. The scan converter
// (fill.h) runs a rule's pixel() over each span; the strategies' vector
// loops (span_kernels_x86.h, textured_blocks.h) are held pixel for pixel
// equal to it.
#pragma once

#include "raster.h"
#include "span_kernels.h"

#include <cstring>

namespace rastrum {
namespace spans {
// Everything here is compiled again by each unit that draws for an
// instruction set of its own: internal names, so no unit takes another's.
namespace {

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

    TexturedFillByte(TexCallback cb, void *userData, const float *fill, const uint8_t *palette)
        : callback(cb), data(userData), fillColor(fill), map(palette) {}

    void beginRow(int32_t y, const TexRowChange &change) {
        row = DitherRow(y);
        rowChange = change;
    }
    template <class Ch> void beginSpan(const Ch &ch) {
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
        return map[row.index(unitLevel(result[0], static_cast<float>(kFullRed)),
                             unitLevel(result[1], static_cast<float>(kFullGreen)),
                             unitLevel(result[2], static_cast<float>(kFullBlue)), x)];
    }

    // Where fixedToFloat needs no wider product than a double's (colour
    // levels always: they lie within 0 ... full level).
    static bool nearFixed(int32_t fixed) { return fixed > -(1 << 29) && fixed < (1 << 29); }
    static float nearFixedToFloat(int32_t fixed, float reciprocal) {
        return static_cast<float>(static_cast<double>(fixed) * static_cast<double>(reciprocal));
    }
    // resultLevel: the clamped component times the full level lies within
    // 0 ... full level, where truncation needs no saturation.
    static ColorLevel unitLevel(float c, float fullScale) {
        return static_cast<int32_t>(clampUnit(c) * fullScale);
    }
};

} // namespace
} // namespace spans
} // namespace rastrum
