// Vertex and shading conventions shared by the line and polygon rasterizers:
// fixed-point scales and their reciprocals, the integer channel walk, the
// closing copy, the edge-flag rules, depth values and the dithered
// quantization onto the colour cube.
#pragma once

#include "palette.h"
#include "tables.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace rastrum {

// ---- fixed point ---------------------------------------------------------

// 16.16 levels of a full component with the default scales: just under 5.0
// (red, blue) and 8.0 (green) cube levels.
constexpr int32_t kFullRed = 327675;
constexpr int32_t kFullGreen = 524280;
constexpr int32_t kFullBlue = 327675;

// The single-precision numbers nearest to the reciprocals of the default
// scales, used to turn fixed values back into floats for the callback.
constexpr float kRedRecip = 1.0f / 327675.0f;
constexpr float kGreenRecip = 1.0f / 524280.0f;
constexpr float kBlueRecip = kRedRecip;
constexpr float kTexRecip = 1.0f / 65535.0f;

// Vertices this far outside any buffer make a walk of millions of steps;
// primitives that reach them are dropped (nothing within the contract comes
// near: buffers and scan tables are far smaller).
constexpr int32_t kCoordLimit = 1 << 20;

inline bool withinCoordLimit(const ScreenPoint &p) {
    return p.x >= -kCoordLimit && p.x <= kCoordLimit && p.y >= -kCoordLimit && p.y <= kCoordLimit;
}

// Truncation toward zero that saturates instead of leaving the int32 range
// (NaN gives 0).
inline int32_t truncToInt32(double d) {
    if (!(d > -2147483649.0)) return d != d ? 0 : INT32_MIN;
    if (!(d < 2147483648.0)) return INT32_MAX;
    return static_cast<int32_t>(d);
}

// int32 addition that wraps where out-of-contract values would overflow.
inline int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// fixed * reciprocal rounded once to single precision. A double holds the
// exact product while |fixed| < 2^29 (29 + 24 significant bits); beyond
// that the extended product keeps the single rounding.
inline float fixedToFloat(int32_t fixed, float reciprocal) {
    if (fixed > -(1 << 29) && fixed < (1 << 29))
        return static_cast<float>(static_cast<double>(fixed) * static_cast<double>(reciprocal));
    return static_cast<float>(static_cast<long double>(fixed) * reciprocal);
}

// The scale fields of the record, widened once per call.
struct Scales {
    double red, green, blue, tex;
};

inline Scales scalesOf(const DriverWindow &w) {
    return {w.redScale, w.greenScale, w.blueScale, w.texScale};
}

// trunc(a * scale), formed in double precision. Colours are first brought
// into 0 ... 1, which changes nothing for colours within the contract.
inline int32_t scaledColor(float a, double scale) {
    return truncToInt32(static_cast<double>(clampUnit(a)) * scale);
}
inline int32_t scaledTex(float a, double scale) {
    return truncToInt32(static_cast<double>(a) * scale);
}

// ---- depth -----------------------------------------------------------------

// z is 20.12 fixed point; the buffer keeps the low 16 bits of z >> 12.
inline uint16_t depthOf(int32_t z) {
    return static_cast<uint16_t>(z >> 12);
}

// ---- per-vertex data -------------------------------------------------------

// Which channels a primitive carries besides its position.
enum ChannelMask : unsigned { kNoChannels = 0, kDepth = 1, kColor = 2, kTexture = 4 };

// One vertex: its point and, where the export takes them, its colour and
// texture coordinate, all in the caller's arrays.
struct Vertex {
    const ScreenPoint *p;
    const ColorRGB *c;
    const TexUVW *t;
};

struct VertexArrays {
    const ScreenPoint *points;
    const ColorRGB *colors;
    const TexUVW *tex;

    Vertex operator[](int32_t i) const {
        return {points + i, colors ? colors + i : nullptr, tex ? tex + i : nullptr};
    }
};

// The closing copy: element 0 into element n, in the caller's memory.
template <class T> inline void closeArray(T *a, int32_t n) {
    if (a && n >= 0) a[n] = a[0];
}

// ---- channel walk ----------------------------------------------------------

// A quantity stepped over `steps` walk steps from its start value by its
// total change: a whole quotient per step plus one unit on the steps that
// the remainder's error term picks, so the last step lands exactly on
// start + sign * magnitude.
struct ChannelWalk {
    int32_t value;
    int32_t quotient;
    int32_t remainder2;
    int32_t error;
    int32_t sign;

    void setup(int32_t start, uint32_t magnitude, bool decreasing, int32_t steps) {
        const uint32_t whole = magnitude / static_cast<uint32_t>(steps);
        const auto rest = static_cast<int32_t>(magnitude % static_cast<uint32_t>(steps));
        value = start;
        sign = decreasing ? -1 : 1;
        quotient = static_cast<int32_t>(decreasing ? 0u - whole : whole);
        remainder2 = 2 * rest;
        error = remainder2 - steps;
    }

    void step(int32_t steps) {
        value = wrapAdd(value, quotient);
        if (error >= 0) {
            value = wrapAdd(value, sign);
            error += remainder2 - 2 * steps;
        } else {
            error += remainder2;
        }
    }
};

// Channel setup between two vertices for a float channel: the start value
// trunc(a * S), the magnitude trunc(|b - a| * S), both in double precision.
inline void setupFloatChannel(ChannelWalk &c, int32_t start, float a, float b, double scale,
                              int32_t steps) {
    const double change = std::fabs(static_cast<double>(b) - static_cast<double>(a)) * scale;
    c.setup(start, static_cast<uint32_t>(truncToInt32(change)), b < a, steps);
}

// The channels of one primitive, walked together. Only the channels in
// Mask are ever touched.
template <unsigned Mask> struct ChannelSet {
    static constexpr bool kHasDepth = (Mask & kDepth) != 0;
    static constexpr bool kHasColor = (Mask & kColor) != 0;
    static constexpr bool kHasTexture = (Mask & kTexture) != 0;

    ChannelWalk z, r, g, b, u, v, w;

    void setup(const Vertex &from, const Vertex &to, int32_t steps, const Scales &s) {
        if constexpr (kHasDepth) {
            const int64_t change = static_cast<int64_t>(to.p->z) - from.p->z;
            z.setup(from.p->z, static_cast<uint32_t>(change < 0 ? -change : change), change < 0,
                    steps);
        }
        if constexpr (kHasColor) {
            const ColorRGB a = clampColor(*from.c), e = clampColor(*to.c);
            setupFloatChannel(r, scaledColor(a.r, s.red), a.r, e.r, s.red, steps);
            setupFloatChannel(g, scaledColor(a.g, s.green), a.g, e.g, s.green, steps);
            setupFloatChannel(b, scaledColor(a.b, s.blue), a.b, e.b, s.blue, steps);
        }
        if constexpr (kHasTexture) {
            const TexUVW &a = *from.t, &e = *to.t;
            setupFloatChannel(u, scaledTex(a.u, s.tex), a.u, e.u, s.tex, steps);
            setupFloatChannel(v, scaledTex(a.v, s.tex), a.v, e.v, s.tex, steps);
            setupFloatChannel(w, scaledTex(a.w, s.tex), a.w, e.w, s.tex, steps);
        }
    }

    void step(int32_t steps) {
        if constexpr (kHasDepth) z.step(steps);
        if constexpr (kHasColor) {
            r.step(steps);
            g.step(steps);
            b.step(steps);
        }
        if constexpr (kHasTexture) {
            u.step(steps);
            v.step(steps);
            w.step(steps);
        }
    }

    int32_t depth() const {
        if constexpr (kHasDepth) return z.value;
        return 0;
    }

    static ColorRGB clampColor(const ColorRGB &c) {
        return {clampUnit(c.r), clampUnit(c.g), clampUnit(c.b)};
    }
};

// ---- colours -----------------------------------------------------------------

// Frame-buffer byte of undithered 16.16 levels (lines). Levels beyond the
// cube, which only out-of-contract scales produce, stay inside PaletteMap.
inline uint8_t levelByte(int32_t r, int32_t g, int32_t b) {
    const int32_t index = (r >> 16) * 40 + (g >> 16) * 5 + (b >> 16);
    return paletteMap[std::min<uint32_t>(static_cast<uint32_t>(index), kLogicalColors - 1)];
}

// Frame-buffer byte of a float colour taken directly (zero-length segments,
// a line's callback result).
inline uint8_t floatColorByte(float r, float g, float b) {
    return paletteMap[cubeIndex(r, g, b)];
}

// A callback result in 16.16 levels for dithering: the default scales as
// single-precision constants, so the product is formed in single precision.
inline int32_t resultLevel(float c, float fullScale) {
    const float scaled = clampUnit(c) * fullScale;
    return static_cast<int32_t>(scaled);
}

// The 4 x 4 ordered-dither offsets, 3840 times the Bayer rank: fractions of
// one cube level, all below one level.
inline constexpr int32_t kDitherMatrix[4][4] = {{0, 30720, 7680, 38400},
                                                {46080, 15360, 53760, 23040},
                                                {11520, 42240, 3840, 34560},
                                                {57600, 26880, 49920, 19200}};

// Level (R + offset) >> 16 to its part of the colour index; the last entry
// repeats the top level, which is where a full level plus an offset lands.
inline constexpr int32_t redLevelTable[6] = {0, 40, 80, 120, 160, 160};
inline constexpr int32_t greenLevelTable[9] = {0, 5, 10, 15, 20, 25, 30, 35, 35};
inline constexpr int32_t blueLevelTable[6] = {0, 1, 2, 3, 4, 4};

// Brings levels into 0 ... full level; within the contract they are there
// already, and above it this equals the limit of the dithered sum.
inline int32_t clampLevel(int32_t level, int32_t full) {
    return level < 0 ? 0 : (level > full ? full : level);
}

// The dither rows of one scan line: red, green and blue use matrix rows
// y, y + 1 and y + 2 (mod 4), so their thresholds differ at every pixel.
struct DitherRow {
    const int32_t *red, *green, *blue;

    explicit DitherRow(int32_t y)
        : red(kDitherMatrix[y & 3]), green(kDitherMatrix[(y + 1) & 3]),
          blue(kDitherMatrix[(y + 2) & 3]) {}

    // Levels must lie within 0 ... full level (clampLevel).
    int32_t index(int32_t r, int32_t g, int32_t b, int32_t x) const {
        const int32_t c = x & 3;
        return redLevelTable[(r + red[c]) >> 16] + greenLevelTable[(g + green[c]) >> 16] +
               blueLevelTable[(b + blue[c]) >> 16];
    }
};

// Colour index 0 ... 199 of levels R, G, B (each within 0 ... full level)
// dithered at pixel (x, y), x and y not negative.
inline int32_t ditheredIndex(int32_t r, int32_t g, int32_t b, int32_t x, int32_t y) {
    return DitherRow(y).index(r, g, b, x);
}

// ---- edge flags --------------------------------------------------------------

// Flat lines: 0 skips, 1 is the line colour, anything else the secondary
// line colour when secondary edges are drawn. Answers the entry of
// deviceIndex to draw with, or -1 to skip.
inline int flatSegmentColor(const int32_t *flags, int32_t segment, bool secondaryEdges) {
    if (!flags) return RASTRUM_COLOR_LINE;
    const int32_t flag = flags[segment];
    if (flag == 0) return -1;
    if (flag == 1) return RASTRUM_COLOR_LINE;
    return secondaryEdges ? RASTRUM_COLOR_SECONDARY : -1;
}

// Shaded lines: 0 skips, 2 draws only with secondary edges, anything else
// draws.
inline bool shadedSegmentDrawn(const int32_t *flags, int32_t segment, bool secondaryEdges) {
    if (!flags) return true;
    const int32_t flag = flags[segment];
    return flag != 0 && (flag != 2 || secondaryEdges);
}

} // namespace rastrum
