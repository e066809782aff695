// Vertex and shading conventions shared by the line and polygon rasterizers:
// fixed-point scales and their reciprocals, the integer channel walks and the
// midpoint walk (with the closed forms that start a walk part-way), the
// closing copy, the edge-flag rules, depth values and the dithered
// quantization onto the colour cube.
#pragma once

#include "palette.h"
#include "span_kernels.h"
#include "tables.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rastrum {

// ---- fixed point ---------------------------------------------------------

// Levels of a full component with the default scales: just under 5 (red,
// blue) and 8 (green) cube steps.
constexpr ColorLevel kFullRed = 327675;
constexpr ColorLevel kFullGreen = 524280;
constexpr ColorLevel kFullBlue = 327675;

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
inline ColorLevel scaledColor(float a, double scale) {
    return truncToInt32(static_cast<double>(clampUnit(a)) * scale);
}
inline TexFixed scaledTex(float a, double scale) {
    return truncToInt32(static_cast<double>(a) * scale);
}

// ---- depth -----------------------------------------------------------------

// The buffer keeps the low 16 bits of z >> 12.
inline uint16_t depthOf(DepthZ z) {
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

// ---- error-term walks -------------------------------------------------------

// The integer walk that the midpoint line and every channel share: over
// `length` steps a quantity takes `rise` extra units (0 <= rise <= length),
// one on each step whose error term, tested before its update, is not
// negative. The error stays within 2 rise - 2 length <= error < 2 rise, which
// makes the number of units over the next n steps a closed form: advance()
// and stepsToUnits() jump along the walk and land exactly where n single
// steps would.
struct ErrorTerm {
    int32_t error;   // the next step takes a unit when error >= 0
    int32_t rise2;   // 2 rise, added on every step
    int32_t length2; // 2 length, taken back on every step with a unit

    void start(int32_t rise, int32_t length) {
        rise2 = 2 * rise;
        length2 = 2 * length;
        error = rise2 - length;
    }

    // 1 when the next step takes a unit, else 0.
    int32_t unitNext() const { return error >= 0 ? 1 : 0; }

    // One step; answers 1 when it took a unit, else 0.
    int32_t step() {
        const int32_t unit = unitNext();
        error += rise2 - (length2 & -unit);
        return unit;
    }

    // Units that the next n steps take (n >= 0).
    int64_t unitsIn(int64_t n) const {
        return (static_cast<int64_t>(rise2) * n + error + length2 - rise2) / length2;
    }

    // n steps at once; answers the units they took.
    int64_t advance(int64_t n) {
        const int64_t units = unitsIn(n);
        error = static_cast<int32_t>(error + static_cast<int64_t>(rise2) * n -
                                     static_cast<int64_t>(length2) * units);
        return units;
    }

    // The fewest steps from here that take `units` units (0 for units <= 0);
    // kNever when the walk takes no units at all.
    static constexpr int64_t kNever = INT64_MAX / 4;
    int64_t stepsToUnits(int64_t units) const {
        if (units <= 0) return 0;
        if (rise2 == 0) return kNever;
        // smallest n with rise2 n + error + length2 - rise2 >= length2 units
        const int64_t need = static_cast<int64_t>(length2) * units - (error + length2 - rise2);
        return (need + rise2 - 1) / rise2;
    }
};

// ---- channel walks -----------------------------------------------------------

// A quantity stepped over `steps` walk steps from its start value by its
// total change: a whole quotient per step plus one unit on the steps that
// the remainder's error term picks, so the last step lands exactly on
// start + sign * magnitude. After i steps it stands at
// start + sign * round-half-up(magnitude * i / steps). Values wrap as int32
// where out-of-contract input would overflow.
struct ChannelWalk {
    int32_t current;
    int32_t quotient;
    int32_t sign;
    ErrorTerm term; // rise: the remainder of the change per step

    void setup(int32_t start, uint32_t magnitude, bool decreasing, int32_t steps, double) {
        const uint32_t whole = magnitude / static_cast<uint32_t>(steps);
        const auto rest = static_cast<int32_t>(magnitude % static_cast<uint32_t>(steps));
        current = start;
        sign = decreasing ? -1 : 1;
        quotient = static_cast<int32_t>(decreasing ? 0u - whole : whole);
        term.start(rest, steps);
    }

    int32_t value() const { return current; }

    void step() { current = wrapAdd(current, wrapAdd(quotient, sign & -term.step())); }

    // n steps at once (n >= 0).
    void advance(int64_t n) {
        const int64_t units = term.advance(n);
        current = wrapAdd(current, wrapAdd(wrapMul(static_cast<int32_t>(n), quotient),
                                           wrapMul(static_cast<int32_t>(units), sign)));
    }
};

// The same values from a 32.32 accumulator: one 64-bit addition a step.
// The increment is the change per step rounded up by less than 2.1 units of
// 2^-32, never down; over at most kMaxSteps steps that error stays below the distance
// from any value magnitude * i / steps to the next rounding threshold (at
// least 1 / (2 steps)), so the integer part is exactly ChannelWalk's at
// every step. Half a unit starts the accumulator (just under half for a
// decreasing channel, where the rounding mirrors).
struct ChannelRamp {
    static constexpr int32_t kMaxSteps = 16384;

    uint64_t acc;
    uint64_t inc;

    // recip: 2^32 / steps.
    void setup(int32_t start, uint32_t magnitude, bool decreasing, int32_t steps, double recip) {
        // magnitude / steps without a division: the product lies within
        // 2^-20 of the exact quotient, so its truncation is the quotient or
        // (just below a whole number) one less, and the remainder then holds
        // one more steps' worth, which the fraction below carries back:
        // rest < 2 steps, and rest * recip lies within 2^-19 of
        // rest * 2^32 / steps.
        const auto count = static_cast<uint32_t>(steps);
        const auto whole =
            static_cast<uint32_t>(static_cast<int64_t>(magnitude * (recip * (1.0 / 4294967296.0))));
        const uint32_t rest = magnitude - whole * count;
        const auto fraction = static_cast<uint64_t>(static_cast<int64_t>(rest * recip)) + 2;
        const uint64_t up = (static_cast<uint64_t>(whole) << 32) + fraction;
        const uint64_t base = static_cast<uint64_t>(static_cast<uint32_t>(start)) << 32;
        acc = base + (decreasing ? 0x7FFFFFFFu : 0x80000000u);
        inc = decreasing ? 0 - up : up;
    }

    int32_t value() const { return static_cast<int32_t>(static_cast<uint32_t>(acc >> 32)); }
    void step() { acc += inc; }
    void advance(int64_t n) { acc += static_cast<uint64_t>(n) * inc; }
};

// Channel setup between two vertices for a float channel: the start value
// trunc(a * S), the magnitude trunc(|b - a| * S), both in double precision.
template <class Walk>
inline void setupFloatChannel(Walk &c, int32_t start, float a, float b, double scale, int32_t steps,
                              double recip) {
    const double change = std::fabs(static_cast<double>(b) - static_cast<double>(a)) * scale;
    c.setup(start, static_cast<uint32_t>(truncToInt32(change)), b < a, steps, recip);
}

// The channels of one primitive, walked together by Walk (ChannelRamp for
// walks of up to ChannelRamp::kMaxSteps steps, ChannelWalk beyond). Only
// the channels in Mask are ever touched.
template <unsigned Mask, class Walk = ChannelWalk> struct ChannelSet {
    static constexpr bool kHasDepth = (Mask & kDepth) != 0;
    static constexpr bool kHasColor = (Mask & kColor) != 0;
    static constexpr bool kHasTexture = (Mask & kTexture) != 0;

    Walk z, r, g, b, u, v, w;

    void setup(const Vertex &from, const Vertex &to, int32_t steps, const Scales &s) {
        if constexpr (Mask == kNoChannels) return;
        const double recip = 4294967296.0 / steps;
        if constexpr (kHasDepth) {
            const int64_t change = static_cast<int64_t>(to.p->z) - from.p->z;
            z.setup(from.p->z, static_cast<uint32_t>(change < 0 ? -change : change), change < 0,
                    steps, recip);
        }
        if constexpr (kHasColor) {
            const ColorRGB a = clampColor(*from.c), e = clampColor(*to.c);
            setupFloatChannel(r, scaledColor(a.r, s.red), a.r, e.r, s.red, steps, recip);
            setupFloatChannel(g, scaledColor(a.g, s.green), a.g, e.g, s.green, steps, recip);
            setupFloatChannel(b, scaledColor(a.b, s.blue), a.b, e.b, s.blue, steps, recip);
        }
        if constexpr (kHasTexture) {
            const TexUVW &a = *from.t, &e = *to.t;
            setupFloatChannel(u, scaledTex(a.u, s.tex), a.u, e.u, s.tex, steps, recip);
            setupFloatChannel(v, scaledTex(a.v, s.tex), a.v, e.v, s.tex, steps, recip);
            setupFloatChannel(w, scaledTex(a.w, s.tex), a.w, e.w, s.tex, steps, recip);
        }
    }

    void step() {
        if constexpr (kHasDepth) z.step();
        if constexpr (kHasColor) {
            r.step();
            g.step();
            b.step();
        }
        if constexpr (kHasTexture) {
            u.step();
            v.step();
            w.step();
        }
    }

    // n steps at once (n >= 0), exactly as n single steps.
    void advance(int64_t n) {
        if constexpr (kHasDepth) z.advance(n);
        if constexpr (kHasColor) {
            r.advance(n);
            g.advance(n);
            b.advance(n);
        }
        if constexpr (kHasTexture) {
            u.advance(n);
            v.advance(n);
            w.advance(n);
        }
    }

    int32_t depth() const {
        if constexpr (kHasDepth) return z.value();
        return 0;
    }

    static ColorRGB clampColor(const ColorRGB &c) {
        return {clampUnit(c.r), clampUnit(c.g), clampUnit(c.b)};
    }
};

#if defined(__SSE2__)
#define RASTRUM_PACKED_RAMPS 1

// The z, r, g, b ramps of a depth-tested colour fill's edge, as ChannelSet
// with ChannelRamp steps them, held in the 64-bit lanes of two vectors (z, r
// and g, b): a step is two vector additions, and the integer parts of the
// four values come out as one vector in the order of a scan-table row.
struct PackedRamps {
    __m128i zr, gb;       // accumulators
    __m128i zrInc, gbInc; // increments

    void setup(const Vertex &from, const Vertex &to, int32_t steps, const Scales &s) {
        ChannelSet<kDepth | kColor, ChannelRamp> ramps;
        ramps.setup(from, to, steps, s);
        set(ramps.z, ramps.r, ramps.g, ramps.b);
    }

    // Lanes 0 ... 3 from four ramps.
    void set(const ChannelRamp &l0, const ChannelRamp &l1, const ChannelRamp &l2,
             const ChannelRamp &l3) {
        zr = pack(l0.acc, l1.acc);
        gb = pack(l2.acc, l3.acc);
        zrInc = pack(l0.inc, l1.inc);
        gbInc = pack(l2.inc, l3.inc);
    }

    void step() {
        zr = _mm_add_epi64(zr, zrInc);
        gb = _mm_add_epi64(gb, gbInc);
    }

    // n steps at once (0 <= n < 2^32): n times each increment, modulo 2^64.
    void advance(int64_t n) {
        const __m128i count = _mm_set1_epi64x(n);
        zr = _mm_add_epi64(zr, times(zrInc, count));
        gb = _mm_add_epi64(gb, times(gbInc, count));
    }

    // z, r, g, b: the high halves of the four accumulators.
    __m128i values() const {
        return _mm_castps_si128(
            _mm_shuffle_ps(_mm_castsi128_ps(zr), _mm_castsi128_ps(gb), _MM_SHUFFLE(3, 1, 3, 1)));
    }

private:
    static __m128i pack(uint64_t low, uint64_t high) {
        return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
    }
    static __m128i times(__m128i inc, __m128i count) {
        const __m128i low = _mm_mul_epu32(inc, count);
        const __m128i high = _mm_mul_epu32(_mm_srli_epi64(inc, 32), count);
        return _mm_add_epi64(low, _mm_slli_epi64(high, 32));
    }
};

// The four ramps of a depth-tested textured fill's edge without vertex
// colours, as ChannelSet with ChannelRamp steps them: z, u, v, w in the
// lanes of one PackedRamps.
struct DepthTexPackedRamps {
    PackedRamps zuvw;

    void setup(const Vertex &from, const Vertex &to, int32_t steps, const Scales &s) {
        ChannelSet<kDepth | kTexture, ChannelRamp> ramps;
        ramps.setup(from, to, steps, s);
        zuvw.set(ramps.z, ramps.u, ramps.v, ramps.w);
    }
    void step() { zuvw.step(); }
    void advance(int64_t n) { zuvw.advance(n); }
};

// The seven ramps of a depth-tested textured colour fill's edge, as
// ChannelSet with ChannelRamp steps them: z, r, g, b in one PackedRamps,
// u, v, w in lanes 0 ... 2 of a second (its lane 3 is never read).
struct TexturedPackedRamps {
    PackedRamps zrgb, uvw;

    void setup(const Vertex &from, const Vertex &to, int32_t steps, const Scales &s) {
        ChannelSet<kDepth | kColor | kTexture, ChannelRamp> ramps;
        ramps.setup(from, to, steps, s);
        zrgb.set(ramps.z, ramps.r, ramps.g, ramps.b);
        uvw.set(ramps.u, ramps.v, ramps.w, ChannelRamp{0, 0});
    }
    void step() {
        zrgb.step();
        uvw.step();
    }
    void advance(int64_t n) {
        zrgb.advance(n);
        uvw.advance(n);
    }
};
#endif

// ---- the midpoint walk -------------------------------------------------------

// The position walk of a segment or an edge: the major coordinate moves on
// every step, the minor one on the steps that the error term picks (a tie
// takes the diagonal step, already on the first step). Both coordinates are
// monotone, so the steps that lie inside a range of rows or columns form one
// run, found in closed form.
struct MidpointWalk {
    int32_t major, minor;         // current position
    int32_t majorStep, minorStep; // +1 or -1
    ErrorTerm term;               // rise: the minor length

    void start(int32_t major0, int32_t minor0, int32_t majorDir, int32_t minorDir,
               int32_t majorLength, int32_t minorLength) {
        major = major0;
        minor = minor0;
        majorStep = majorDir;
        minorStep = minorDir;
        term.start(minorLength, majorLength);
    }

    void step() {
        major += majorStep;
        minor += minorStep & -term.step();
    }

    // n steps at once (n >= 0).
    void advance(int64_t n) {
        major += static_cast<int32_t>(majorStep * n);
        minor += static_cast<int32_t>(minorStep * term.advance(n));
    }

    // Narrows the steps from ... to (counted from the current state) to
    // those whose major coordinate lies in 0 ... size - 1. False when none
    // is left.
    bool majorWithin(int64_t size, int64_t &from, int64_t &to) const {
        const int64_t lo = majorStep > 0 ? -static_cast<int64_t>(major) : major - (size - 1);
        const int64_t hi = majorStep > 0 ? size - 1 - major : major;
        from = std::max(from, lo);
        to = std::min(to, hi);
        return from <= to;
    }

    // Likewise for the minor coordinate, through the units the error term
    // takes.
    bool minorWithin(int64_t size, int64_t &from, int64_t &to) const {
        const int64_t lo = minorStep > 0 ? -static_cast<int64_t>(minor) : minor - (size - 1);
        const int64_t hi = minorStep > 0 ? size - 1 - minor : minor;
        if (hi < 0) return false;
        from = std::max(from, term.stepsToUnits(lo));
        to = std::min(to, term.stepsToUnits(hi + 1) - 1);
        return from <= to;
    }
};

// ---- test hooks --------------------------------------------------------------

// While `counting` is set, `steps` adds up the steps that segment and edge
// walks take (a jump counts as one): what tests hold a walk's cost to.
struct WalkHooks {
    std::atomic<bool> counting{false};
    std::atomic<uint64_t> steps{0};

    void count(int64_t n) {
        if (counting.load(std::memory_order_relaxed))
            steps.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    }
};
extern WalkHooks walkHooks;

// ---- colours -----------------------------------------------------------------

// Frame-buffer byte of undithered levels (lines). Levels beyond the cube,
// which only out-of-contract scales produce, stay inside PaletteMap.
inline uint8_t levelByte(ColorLevel r, ColorLevel g, ColorLevel b) {
    const int32_t index = (r >> 16) * 40 + (g >> 16) * 5 + (b >> 16);
    return paletteMap[std::min<uint32_t>(static_cast<uint32_t>(index), kLogicalColors - 1)];
}

// Frame-buffer byte of a float colour taken directly (zero-length segments,
// a line's callback result).
inline uint8_t floatColorByte(float r, float g, float b) {
    return paletteMap[cubeIndex(r, g, b)];
}

// A callback result as a level for dithering: the default scales as
// single-precision constants, so the product is formed in single precision.
inline ColorLevel resultLevel(float c, float fullScale) {
    const float scaled = clampUnit(c) * fullScale;
    return truncToInt32(scaled);
}

// The 4 x 4 ordered-dither offsets, 3840 times the Bayer rank: fractions of
// one cube level, all below one level.
inline constexpr ColorLevel kDitherMatrix[4][4] = {{0, 30720, 7680, 38400},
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
inline ColorLevel clampLevel(ColorLevel level, ColorLevel full) {
    return level < 0 ? 0 : (level > full ? full : level);
}

// The dither rows of one scan line: red, green and blue use matrix rows
// y, y + 1 and y + 2 (mod 4), so their thresholds differ at every pixel.
struct DitherRow {
    const ColorLevel *red, *green, *blue;

    explicit DitherRow(int32_t y)
        : red(kDitherMatrix[y & 3]), green(kDitherMatrix[(y + 1) & 3]),
          blue(kDitherMatrix[(y + 2) & 3]) {}

    // Levels must lie within 0 ... full level (clampLevel).
    int32_t index(ColorLevel r, ColorLevel g, ColorLevel b, int32_t x) const {
        const int32_t c = x & 3;
        return redLevelTable[(r + red[c]) >> 16] + greenLevelTable[(g + green[c]) >> 16] +
               blueLevelTable[(b + blue[c]) >> 16];
    }
};

// Colour index 0 ... 199 of levels R, G, B (each within 0 ... full level)
// dithered at pixel (x, y), x and y not negative.
inline int32_t ditheredIndex(ColorLevel r, ColorLevel g, ColorLevel b, int32_t x, int32_t y) {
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
