// Polylines: one midpoint (Bresenham) walk shared by all eight line
// exports, parameterised by the channels a line carries and by how a pixel
// gets its byte. Lines are neither dithered nor stippled.
#include "raster.h"

namespace rastrum {

WalkHooks walkHooks;

namespace {

// Where a segment draws.
struct LineTarget {
    uint8_t *frame;
    uint16_t *depth;
    int32_t width;
    int32_t height;
    bool thick;
    bool secondaryEdges;
    bool reference; // the strategy of the call walks every step

    explicit LineTarget(const DriverWindow &w)
        : frame(w.frameBuffer), depth(w.depthBuffer), width(w.width), height(w.height),
          thick(w.thickLines != 0), secondaryEdges(w.secondaryEdges != 0),
          reference(referenceWalks()) {}

    bool inside(int32_t x, int32_t y) const {
        return static_cast<uint32_t>(x) < static_cast<uint32_t>(width) &&
               static_cast<uint32_t>(y) < static_cast<uint32_t>(height);
    }
    size_t offset(int32_t x, int32_t y) const {
        return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
    }
};

// ---- pixel rules: how a line pixel gets its byte --------------------------
//
// select(): the edge-flag rule, per segment. first(): the byte at the start
// vertex; next(): at every later step; single(): a zero-length segment of
// an export that draws it as one pixel.

struct FlatLineByte {
    const uint8_t *deviceIndex;
    uint8_t byte = 0;

    bool select(const int32_t *flags, int32_t segment, bool secondaryEdges) {
        const int entry = flatSegmentColor(flags, segment, secondaryEdges);
        if (entry < 0) return false;
        byte = deviceIndex[entry];
        return true;
    }
    template <class Ch> uint8_t first(const Vertex &, const Ch &) const { return byte; }
    template <class Ch> uint8_t next(const Ch &) const { return byte; }
    uint8_t single(const Vertex &) const { return byte; }
};

struct ShadedSegments {
    static bool select(const int32_t *flags, int32_t segment, bool secondaryEdges) {
        return shadedSegmentDrawn(flags, segment, secondaryEdges);
    }
};

// cPolyline: the undithered levels; a zero-length segment takes the cube
// index of its float colour instead.
struct LevelLineByte : ShadedSegments {
    template <class Ch> uint8_t first(const Vertex &, const Ch &ch) const { return next(ch); }
    template <class Ch> uint8_t next(const Ch &ch) const {
        return levelByte(ch.r.value(), ch.g.value(), ch.b.value());
    }
    static uint8_t single(const Vertex &a) { return floatColorByte(a.c->r, a.c->g, a.c->b); }
};

// t and ct polylines: the callback's result, by its cube index. The start
// vertex hands over its own colour and coordinate as passed; later steps
// the interpolated ones. Without vertex colours the base colour is the
// line colour.
template <bool kVertexColors> struct TexturedLineByte : ShadedSegments {
    TexCallback callback;
    void *data;
    const float *lineColor;
    float base[3] = {};
    float uvw[3] = {};
    float result[3] = {};

    uint8_t call(const float *baseColor, const float *coordinate) {
        callback(data, baseColor, coordinate, nullptr, nullptr, result);
        return floatColorByte(result[0], result[1], result[2]);
    }
    uint8_t single(const Vertex &a) { return call(kVertexColors ? &a.c->r : lineColor, &a.t->u); }
    template <class Ch> uint8_t first(const Vertex &a, const Ch &) { return single(a); }
    template <class Ch> uint8_t next(const Ch &ch) {
        if constexpr (kVertexColors) {
            base[0] = fixedToFloat(ch.r.value(), kRedRecip);
            base[1] = fixedToFloat(ch.g.value(), kGreenRecip);
            base[2] = fixedToFloat(ch.b.value(), kBlueRecip);
        }
        uvw[0] = fixedToFloat(ch.u.value(), kTexRecip);
        uvw[1] = fixedToFloat(ch.v.value(), kTexRecip);
        uvw[2] = fixedToFloat(ch.w.value(), kTexRecip);
        return call(kVertexColors ? base : lineColor, uvw);
    }
};

// ---- the walk -------------------------------------------------------------

// Writes one line pixel: the depth test first (3D), then the byte, then
// the thick-line pixel beside it, which takes the same byte and no depth.
// kChecked skips pixels outside the buffer (the plain walk); the clipped
// walk visits only pixels inside.
template <unsigned Mask, bool kChecked, class ByteOf>
inline void plot(const LineTarget &t, int32_t x, int32_t y, int32_t z, bool xMajor, ByteOf byteOf) {
    if constexpr (kChecked) {
        if (!t.inside(x, y)) return;
    }
    const size_t at = t.offset(x, y);
    uint8_t byte;
    if constexpr ((Mask & kDepth) != 0) {
        const uint16_t d = depthOf(z);
        if (t.depth[at] > d) return;
        byte = byteOf();
        t.frame[at] = byte;
        t.depth[at] = d;
    } else {
        byte = byteOf();
        t.frame[at] = byte;
    }
    if (!t.thick) return;
    // The neighbour lies in the buffer whenever the pixel does.
    if (xMajor) {
        if (y > 0) t.frame[at - static_cast<size_t>(t.width)] = byte;
    } else {
        if (x > 0) t.frame[at - 1] = byte;
    }
}

// The steps first ... last of a segment whose pixels all lie inside the
// buffer: the position walked as a frame-buffer offset, the minor
// coordinate kept for the thick-line guard (the neighbour is the row above
// in an x-major segment, the column left in a y-major one: both the minor
// coordinate minus one).
template <unsigned Mask, class Walk, class Rule>
void walkInside(const LineTarget &t, MidpointWalk pos, ChannelSet<Mask, Walk> &ch, bool xMajor,
                int64_t first, int64_t last, const Vertex &a, Rule &rule) {
    const auto width = static_cast<ptrdiff_t>(t.width);
    const ptrdiff_t majorOff = xMajor ? pos.majorStep : pos.majorStep * width;
    const ptrdiff_t minorOff = xMajor ? pos.minorStep * width : pos.minorStep;
    const ptrdiff_t thickOff = xMajor ? width : 1;
    ptrdiff_t at = xMajor ? pos.minor * width + pos.major : pos.major * width + pos.minor;
    int32_t minor = pos.minor;
    int32_t error = pos.term.error;
    const int32_t rise2 = pos.term.rise2, length2 = pos.term.length2;
    const int32_t minorStep = pos.minorStep;

    const auto pixel = [&](auto byteOf) {
        uint8_t byte;
        if constexpr ((Mask & kDepth) != 0) {
            const uint16_t d = depthOf(ch.depth());
            if (t.depth[at] > d) return;
            byte = byteOf();
            t.frame[at] = byte;
            t.depth[at] = d;
        } else {
            byte = byteOf();
            t.frame[at] = byte;
        }
        if (t.thick && minor > 0) t.frame[at - thickOff] = byte;
    };
    if (first == 0)
        pixel([&] { return rule.first(a, ch); });
    else
        pixel([&] { return rule.next(ch); });
    for (int64_t i = first; i < last; ++i) {
        const int32_t unit = error >= 0 ? -1 : 0;
        error += rise2 - (length2 & unit);
        at += majorOff + (minorOff & unit);
        minor += minorStep & unit;
        ch.step();
        pixel([&] { return rule.next(ch); });
    }
}

// The plain walk of a segment: every step, each pixel tested against the
// buffer (the reference of the clipped walk).
template <unsigned Mask, class Walk, class Rule>
void walkPlain(const LineTarget &t, MidpointWalk pos, ChannelSet<Mask, Walk> &ch, bool xMajor,
               int64_t steps, const Vertex &a, Rule &rule) {
    const auto x = [&] { return xMajor ? pos.major : pos.minor; };
    const auto y = [&] { return xMajor ? pos.minor : pos.major; };
    plot<Mask, true>(t, x(), y(), ch.depth(), xMajor, [&] { return rule.first(a, ch); });
    for (int64_t i = 0; i < steps; ++i) {
        pos.step();
        ch.step();
        plot<Mask, true>(t, x(), y(), ch.depth(), xMajor, [&] { return rule.next(ch); });
    }
}

// One segment from a to b; answers the steps walked. The major axis is y
// only when dy > dx (a tie, and a zero-length segment, is x-major); the
// error term is tested before its update, so a tie takes the diagonal step.
// kClip: an end vertex lies outside the buffer, so the walk starts at the
// first step inside (position and channels computed there in closed form)
// and stops after the last one; the pixels in between are all inside.
template <unsigned Mask, bool kClip, class Rule>
int64_t walkSegment(const LineTarget &t, const Vertex &a, const Vertex &b, const Scales &scales,
                    Rule &rule) {
    const int32_t x0 = a.p->x, y0 = a.p->y;
    const int32_t dx = std::abs(b.p->x - x0), dy = std::abs(b.p->y - y0);
    const int32_t sx = b.p->x < x0 ? -1 : 1, sy = b.p->y < y0 ? -1 : 1;
    const bool xMajor = dx >= dy;
    const int32_t steps = xMajor ? dx : dy;

    if constexpr (Mask != kNoChannels) {
        // Every line export but polyline2d draws a zero-length segment as
        // one pixel without its thick-line neighbour.
        if (steps == 0) {
            if constexpr (kClip) {
                if (!t.inside(x0, y0)) return 1;
            }
            const size_t at = t.offset(x0, y0);
            if constexpr ((Mask & kDepth) != 0) {
                const uint16_t d = depthOf(a.p->z);
                if (t.depth[at] > d) return 1;
                t.frame[at] = rule.single(a);
                t.depth[at] = d;
            } else {
                t.frame[at] = rule.single(a);
            }
            return 1;
        }
    }

    MidpointWalk pos{};
    if (xMajor)
        pos.start(x0, y0, sx, sy, dx, dy);
    else
        pos.start(y0, x0, sy, sx, dy, dx);
    int64_t first = 0, last = steps;
    if constexpr (kClip) {
        if (!t.reference) {
            const int64_t majorSize = xMajor ? t.width : t.height;
            const int64_t minorSize = xMajor ? t.height : t.width;
            if (!pos.majorWithin(majorSize, first, last) ||
                !pos.minorWithin(minorSize, first, last))
                return 0;
        }
    }

    const auto walk = [&]<class Walk>() {
        ChannelSet<Mask, Walk> ch;
        ch.setup(a, b, steps, scales);
        if (kClip && t.reference) {
            walkPlain(t, pos, ch, xMajor, steps, a, rule);
            return;
        }
        if (first > 0) {
            pos.advance(first);
            ch.advance(first);
        }
        walkInside(t, pos, ch, xMajor, first, last, a, rule);
    };
    // The plain walk steps its channels with the error term, the reference
    // of the ramps.
    if (steps <= ChannelRamp::kMaxSteps && !(kClip && t.reference))
        walk.template operator()<ChannelRamp>();
    else
        walk.template operator()<ChannelWalk>();
    return last - first + 1;
}

// The chain: closing copy, then segment i from vertex i to i + 1 for every
// segment the edge-flag rule selects, in order.
template <unsigned Mask, class Rule>
void drawChain(DriverWindow &w, int32_t n, const VertexArrays &v, int32_t closed,
               const int32_t *flags, Rule rule) {
    const LineTarget t(w);
    const Scales scales = scalesOf(w);
    const int32_t segments = closed ? n : n - 1;
    int64_t walked = 0;
    for (int32_t i = 0; i < segments; ++i) {
        if (!rule.select(flags, i, t.secondaryEdges)) continue;
        const Vertex a = v[i], b = v[i + 1];
        if (!withinCoordLimit(*a.p) || !withinCoordLimit(*b.p)) continue;
        if (t.inside(a.p->x, a.p->y) && t.inside(b.p->x, b.p->y))
            walked += walkSegment<Mask, false>(t, a, b, scales, rule);
        else
            walked += walkSegment<Mask, true>(t, a, b, scales, rule);
    }
    walkHooks.count(walked);
}

// A call that cannot draw: no record or buffer, a negative count, a
// missing array, or (after WEP) no PaletteMap.
bool cannotDraw(const DriverWindow *w, int32_t n, const void *points, bool depth) {
    return !w || !w->frameBuffer || (depth && !w->depthBuffer) || n < 0 || !points || !paletteMap;
}

int32_t flatPolyline(DriverWindow *w, int32_t n, ScreenPoint *pts, int32_t closed,
                     const int32_t *flags, bool depth) {
    if (cannotDraw(w, n, pts, depth)) return 0;
    if (closed) closeArray(pts, n);
    const FlatLineByte rule{w->deviceIndex};
    if (depth)
        drawChain<kDepth>(*w, n, {pts, nullptr, nullptr}, closed, flags, rule);
    else
        drawChain<kNoChannels>(*w, n, {pts, nullptr, nullptr}, closed, flags, rule);
    return 0;
}

int32_t colorPolyline(DriverWindow *w, int32_t n, ScreenPoint *pts, ColorRGB *colors,
                      int32_t closed, const int32_t *flags, bool depth) {
    if (cannotDraw(w, n, pts, depth) || !colors) return 0;
    if (closed) {
        closeArray(pts, n);
        closeArray(colors, n);
    }
    const VertexArrays v{pts, colors, nullptr};
    if (depth)
        drawChain<kDepth | kColor>(*w, n, v, closed, flags, LevelLineByte{});
    else
        drawChain<kColor>(*w, n, v, closed, flags, LevelLineByte{});
    return 0;
}

int32_t texPolyline(DriverWindow *w, int32_t n, ScreenPoint *pts, TexUVW *tex, int32_t closed,
                    const int32_t *flags, bool depth) {
    if (w && !w->texCallback) return flatPolyline(w, n, pts, closed, flags, depth);
    if (cannotDraw(w, n, pts, depth) || !tex) return 0;
    if (closed) {
        closeArray(pts, n);
        closeArray(tex, n);
    }
    const VertexArrays v{pts, nullptr, tex};
    const TexturedLineByte<false> rule{
        {}, w->texCallback, w->texData, w->colorFloats[RASTRUM_SLOT_LINE]};
    if (depth)
        drawChain<kDepth | kTexture>(*w, n, v, closed, flags, rule);
    else
        drawChain<kTexture>(*w, n, v, closed, flags, rule);
    return 0;
}

int32_t colorTexPolyline(DriverWindow *w, int32_t n, ScreenPoint *pts, ColorRGB *colors,
                         TexUVW *tex, int32_t closed, const int32_t *flags, bool depth) {
    if (w && !w->texCallback) return colorPolyline(w, n, pts, colors, closed, flags, depth);
    if (cannotDraw(w, n, pts, depth) || !colors || !tex) return 0;
    if (closed) {
        closeArray(pts, n);
        closeArray(colors, n);
        closeArray(tex, n);
    }
    const VertexArrays v{pts, colors, tex};
    const TexturedLineByte<true> rule{{}, w->texCallback, w->texData, nullptr};
    if (depth)
        drawChain<kDepth | kColor | kTexture>(*w, n, v, closed, flags, rule);
    else
        drawChain<kColor | kTexture>(*w, n, v, closed, flags, rule);
    return 0;
}

} // namespace
} // namespace rastrum

using namespace rastrum;

extern "C" {

RASTRUM_API int32_t polyline2d(DriverWindow *w, int32_t n, ScreenPoint *pts, int32_t closed,
                               const int32_t *edgeFlags) {
    return flatPolyline(w, n, pts, closed, edgeFlags, false);
}

RASTRUM_API int32_t cPolyline2d(DriverWindow *w, int32_t n, ScreenPoint *pts, ColorRGB *colors,
                                int32_t closed, const int32_t *edgeFlags) {
    return colorPolyline(w, n, pts, colors, closed, edgeFlags, false);
}

RASTRUM_API int32_t tPolyline2d(DriverWindow *w, int32_t n, ScreenPoint *pts, TexUVW *tex,
                                int32_t closed, const int32_t *edgeFlags) {
    return texPolyline(w, n, pts, tex, closed, edgeFlags, false);
}

RASTRUM_API int32_t ctPolyline2d(DriverWindow *w, int32_t n, ScreenPoint *pts, ColorRGB *colors,
                                 TexUVW *tex, int32_t closed, const int32_t *edgeFlags) {
    return colorTexPolyline(w, n, pts, colors, tex, closed, edgeFlags, false);
}

RASTRUM_API int32_t polyline3d(DriverWindow *w, int32_t n, ScreenPoint *pts, int32_t closed,
                               const int32_t *edgeFlags) {
    return flatPolyline(w, n, pts, closed, edgeFlags, true);
}

RASTRUM_API int32_t cPolyline3d(DriverWindow *w, int32_t n, ScreenPoint *pts, ColorRGB *colors,
                                int32_t closed, const int32_t *edgeFlags) {
    return colorPolyline(w, n, pts, colors, closed, edgeFlags, true);
}

RASTRUM_API int32_t tPolyline3d(DriverWindow *w, int32_t n, ScreenPoint *pts, TexUVW *tex,
                                int32_t closed, const int32_t *edgeFlags) {
    return texPolyline(w, n, pts, tex, closed, edgeFlags, true);
}

RASTRUM_API int32_t ctPolyline3d(DriverWindow *w, int32_t n, ScreenPoint *pts, ColorRGB *colors,
                                 TexUVW *tex, int32_t closed, const int32_t *edgeFlags) {
    return colorTexPolyline(w, n, pts, colors, tex, closed, edgeFlags, true);
}

} // extern "C"
