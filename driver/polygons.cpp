// Polygon fills: one scan converter shared by all eight polygon exports.
// walkEdges walks every edge into the module's scan tables (one start and
// one end per scan line); the row loop then fills each row's span from left
// to right, parameterised by the channels the fill carries and by how a
// pixel gets its byte.
#include "raster.h"

#include <cstring>

namespace rastrum {
namespace {

// ---- edges into the scan tables --------------------------------------------

struct ScanRange {
    int32_t ymin;
    int32_t ymax;
};

// Rows outside the tables are not written (only out-of-contract vertices
// reach them).
inline bool tableRow(int32_t row) {
    return static_cast<uint32_t>(row) < kScanRows;
}

template <unsigned Mask>
inline void storeEdge(SpanEdge &row, int32_t x, const ChannelSet<Mask> &ch) {
    row.x = x;
    if constexpr ((Mask & kDepth) != 0) row.z = ch.z.value;
    if constexpr ((Mask & kColor) != 0) {
        row.r = ch.r.value;
        row.g = ch.g.value;
        row.b = ch.b.value;
    }
    if constexpr ((Mask & kTexture) != 0) {
        row.u = ch.u.value;
        row.v = ch.v.value;
        row.w = ch.w.value;
    }
}

// A vertex's own values, as a horizontal edge writes them.
template <unsigned Mask> inline void storeVertex(SpanEdge &row, const Vertex &a, const Scales &s) {
    row.x = a.p->x;
    if constexpr ((Mask & kDepth) != 0) row.z = a.p->z;
    if constexpr ((Mask & kColor) != 0) {
        row.r = scaledColor(a.c->r, s.red);
        row.g = scaledColor(a.c->g, s.green);
        row.b = scaledColor(a.c->b, s.blue);
    }
    if constexpr ((Mask & kTexture) != 0) {
        row.u = scaledTex(a.t->u, s.tex);
        row.v = scaledTex(a.t->v, s.tex);
        row.w = scaledTex(a.t->w, s.tex);
    }
}

// One edge, walked left to right. It feeds spanStarts when it runs down
// the screen in vertex order, spanEnds otherwise. A shallow (x-major) edge
// rewrites its row at every pixel of its run, so each row keeps the run's
// rightmost pixel.
template <unsigned Mask> void walkEdge(const Vertex &p, const Vertex &q, const Scales &s) {
    const bool pLeft = p.p->x <= q.p->x;
    const Vertex &left = pLeft ? p : q, &right = pLeft ? q : p;
    const int32_t y0 = left.p->y, y1 = right.p->y;
    if (y0 == y1) {
        if (tableRow(y0)) {
            storeVertex<Mask>(spanStarts[y0], left, s);
            storeVertex<Mask>(spanEnds[y0], right, s);
        }
        return;
    }
    SpanEdge *const table = q.p->y > p.p->y ? spanStarts : spanEnds;
    const int32_t x1 = right.p->x;
    const int32_t dx = x1 - left.p->x, dy = std::abs(y1 - y0);
    const int32_t ystep = y1 < y0 ? -1 : 1;
    const int32_t major = dx >= dy ? dx : dy;

    ChannelSet<Mask> ch{};
    ch.setup(left, right, major, s);
    int32_t x = left.p->x, row = y0;
    if (tableRow(row)) storeEdge<Mask>(table[row], x, ch);
    if (dx >= dy) {
        int32_t e = 2 * dy - dx;
        while (x != x1) {
            ++x;
            if (e >= 0) {
                row += ystep;
                e += 2 * dy - 2 * dx;
            } else {
                e += 2 * dy;
            }
            ch.step(major);
            if (tableRow(row)) storeEdge<Mask>(table[row], x, ch);
        }
    } else {
        int32_t e = 2 * dx - dy;
        while (row != y1) {
            row += ystep;
            if (e >= 0) {
                ++x;
                e += 2 * dx - 2 * dy;
            } else {
                e += 2 * dx;
            }
            ch.step(major);
            if (tableRow(row)) storeEdge<Mask>(table[row], x, ch);
        }
    }
}

// Walks the edges of the closed chain v[0 ... n] and answers the range of
// vertex rows. A polygon reaching beyond the coordinate limit answers an
// empty range and is not drawn.
template <unsigned Mask> ScanRange walkEdges(const VertexArrays &v, int32_t n, const Scales &s) {
    ScanRange range{10000, 0};
    for (int32_t i = 0; i < n; ++i) {
        const Vertex p = v[i], q = v[i + 1];
        if (!withinCoordLimit(*p.p) || !withinCoordLimit(*q.p)) return {1, 0};
        range.ymin = std::min(range.ymin, p.p->y);
        range.ymax = std::max(range.ymax, p.p->y);
        walkEdge<Mask>(p, q, s);
    }
    return range;
}

// ---- spans -----------------------------------------------------------------

// (t - s) / count, truncating toward zero.
inline int32_t spanStep(int32_t s, int32_t t, int64_t count) {
    return static_cast<int32_t>((static_cast<int64_t>(t) - s) / count);
}

// The channels across one span: values at the current pixel and the
// per-pixel steps. Colour levels are held within 0 ... full level, which
// keeps the dither tables in range whatever the scan tables hold.
template <unsigned Mask> struct SpanChannels {
    static constexpr bool kHasDepth = (Mask & kDepth) != 0;
    static constexpr bool kHasColor = (Mask & kColor) != 0;
    static constexpr bool kHasTexture = (Mask & kTexture) != 0;

    int32_t z = 0, r = 0, g = 0, b = 0, u = 0, v = 0, w = 0;
    int32_t dz = 0, dr = 0, dg = 0, db = 0, du = 0, dv = 0, dw = 0;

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
// beginRow(y) once per drawn row, beginSpan(channels) once per span (the
// steps before any pixel), pixel(x, channels) per written pixel.

// polygon2d: the fill colour's device index.
struct FillDeviceByte {
    static constexpr bool kConstantByte = true;
    uint8_t byte;
    void beginRow(int32_t) {}
    template <class Ch> void beginSpan(const Ch &) {}
    template <class Ch> uint8_t pixel(int32_t, const Ch &) const { return byte; }
};

// polygon3d: the fill colour's levels, dithered; the four bytes of a row
// are formed once per row.
struct DitheredFillByte {
    static constexpr bool kConstantByte = false;
    int32_t red, green, blue;
    uint8_t rowBytes[4] = {};

    DitheredFillByte(const int32_t levels[3])
        : red(clampLevel(levels[0], kFullRed)), green(clampLevel(levels[1], kFullGreen)),
          blue(clampLevel(levels[2], kFullBlue)) {}

    void beginRow(int32_t y) {
        const DitherRow row(y);
        for (int32_t c = 0; c < 4; ++c)
            rowBytes[c] = paletteMap[row.index(red, green, blue, c)];
    }
    template <class Ch> void beginSpan(const Ch &) {}
    template <class Ch> uint8_t pixel(int32_t x, const Ch &) const { return rowBytes[x & 3]; }
};

// cPolygon2d, cPolygon3d: the interpolated levels, dithered.
struct DitheredLevelByte {
    static constexpr bool kConstantByte = false;
    DitherRow row{0};
    void beginRow(int32_t y) { row = DitherRow(y); }
    template <class Ch> void beginSpan(const Ch &) {}
    template <class Ch> uint8_t pixel(int32_t x, const Ch &ch) const {
        return paletteMap[row.index(ch.r, ch.g, ch.b, x)];
    }
};

// The textured fills: the callback's result, dithered. The base colour is
// the interpolated colour, or (without vertex colours) the fill colour in
// the record, the same address for every pixel.
template <bool kVertexColors> struct TexturedFillByte {
    static constexpr bool kConstantByte = false;
    TexCallback callback;
    void *data;
    const float *fillColor;
    DitherRow row{0};
    int32_t rowChange[3] = {};
    float base[3] = {};
    float uvw[3] = {};
    float dx[3] = {};
    float dy[3] = {};
    float result[3] = {};

    void beginRow(int32_t y) { row = DitherRow(y); }
    template <class Ch> void beginSpan(const Ch &ch) {
        dx[0] = fixedToFloat(ch.du, kTexRecip);
        dx[1] = fixedToFloat(ch.dv, kTexRecip);
        dx[2] = fixedToFloat(ch.dw, kTexRecip);
        for (int i = 0; i < 3; ++i)
            dy[i] = fixedToFloat(rowChange[i], kTexRecip);
    }
    template <class Ch> uint8_t pixel(int32_t x, const Ch &ch) {
        if constexpr (kVertexColors) {
            base[0] = fixedToFloat(ch.r, kRedRecip);
            base[1] = fixedToFloat(ch.g, kGreenRecip);
            base[2] = fixedToFloat(ch.b, kBlueRecip);
        }
        uvw[0] = fixedToFloat(ch.u, kTexRecip);
        uvw[1] = fixedToFloat(ch.v, kTexRecip);
        uvw[2] = fixedToFloat(ch.w, kTexRecip);
        callback(data, kVertexColors ? base : fillColor, uvw, dx, dy, result);
        return paletteMap[row.index(resultLevel(result[0], 327675.0f),
                                    resultLevel(result[1], 524280.0f),
                                    resultLevel(result[2], 327675.0f), x)];
    }
};

// ---- the row loop ------------------------------------------------------------

struct FillTarget {
    uint8_t *frame;
    uint16_t *depth;
    int32_t width;
    int32_t height;
    bool stipple;

    explicit FillTarget(const DriverWindow &w)
        : frame(w.frameBuffer), depth(w.depthBuffer), width(w.width), height(w.height),
          stipple(w.stipple != 0) {}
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

// The span of row y from start.x to end.x. Every channel steps by
// (end - start) / N for N pixels, so the last pixel falls short of the
// end value. With kShortSpans (the flat and colour 3D fills) a span of
// one to three pixels takes the end values and their mean instead, unless
// the window stipples.
template <unsigned Mask, bool kShortSpans, class Rule>
void fillSpan(const FillTarget &t, int32_t y, const SpanEdge &start, const SpanEdge &end,
              Rule &rule) {
    uint8_t *const frameRow = t.frame + static_cast<size_t>(y) * static_cast<size_t>(t.width);
    uint16_t *const depthRow = (Mask & kDepth) != 0
                                   ? t.depth + static_cast<size_t>(y) * static_cast<size_t>(t.width)
                                   : nullptr;
    const int64_t count = static_cast<int64_t>(end.x) - start.x + 1;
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
// edges, the sum in int32.
inline int32_t meanRowChange(int32_t SpanEdge::*field, int32_t y) {
    const int32_t ends = wrapSub(spanEnds[y + 1].*field, spanEnds[y].*field);
    const int32_t starts = wrapSub(spanStarts[y + 1].*field, spanStarts[y].*field);
    return wrapAdd(ends, starts) / 2;
}

// Closing copy done: walk the edges, then fill each row from ymin down
// while it lies within the polygon, the buffer and the scan tables.
template <unsigned Mask, bool kShortSpans, class Rule>
void fillPolygon(DriverWindow &w, int32_t n, const VertexArrays &v, Rule rule) {
    const ScanRange range = walkEdges<Mask>(v, n, scalesOf(w));
    const FillTarget t(w);
    const int32_t last = std::min({range.ymax, t.height - 1, kScanRows - 1});
    for (int32_t y = std::max(range.ymin, 0); y <= last; ++y) {
        const SpanEdge &start = spanStarts[y], &end = spanEnds[y];
        if (end.x < start.x) continue;
        rule.beginRow(y);
        if constexpr ((Mask & kTexture) != 0) {
            // The y derivative is zero on the polygon's and the buffer's
            // last two rows.
            const bool below = y < range.ymax - 1 && y < t.height - 2 && y + 1 < kScanRows;
            rule.rowChange[0] = below ? meanRowChange(&SpanEdge::u, y) : 0;
            rule.rowChange[1] = below ? meanRowChange(&SpanEdge::v, y) : 0;
            rule.rowChange[2] = below ? meanRowChange(&SpanEdge::w, y) : 0;
        }
        fillSpan<Mask, kShortSpans>(t, y, start, end, rule);
    }
}

bool cannotFill(const DriverWindow *w, int32_t n, const void *points, bool depth) {
    return !w || !w->frameBuffer || (depth && !w->depthBuffer) || n < 0 || !points || !spanStarts ||
           !spanEnds || !paletteMap;
}

int32_t flatPolygon(DriverWindow *w, int32_t n, ScreenPoint *pts, bool depth) {
    if (cannotFill(w, n, pts, depth)) return 0;
    closeArray(pts, n);
    const VertexArrays v{pts, nullptr, nullptr};
    if (depth)
        fillPolygon<kDepth, true>(*w, n, v, DitheredFillByte(w->colorLevels[RASTRUM_SLOT_FILL]));
    else
        fillPolygon<kNoChannels, false>(*w, n, v,
                                        FillDeviceByte{w->deviceIndex[RASTRUM_COLOR_FILL]});
    return 0;
}

int32_t colorPolygon(DriverWindow *w, int32_t n, ScreenPoint *pts, ColorRGB *colors, bool depth) {
    if (cannotFill(w, n, pts, depth) || !colors) return 0;
    closeArray(pts, n);
    closeArray(colors, n);
    const VertexArrays v{pts, colors, nullptr};
    if (depth)
        fillPolygon<kDepth | kColor, true>(*w, n, v, DitheredLevelByte{});
    else
        fillPolygon<kColor, false>(*w, n, v, DitheredLevelByte{});
    return 0;
}

int32_t texPolygon(DriverWindow *w, int32_t n, ScreenPoint *pts, TexUVW *tex, bool depth) {
    if (w && !w->texCallback) return flatPolygon(w, n, pts, depth);
    if (cannotFill(w, n, pts, depth) || !tex) return 0;
    closeArray(pts, n);
    closeArray(tex, n);
    const VertexArrays v{pts, nullptr, tex};
    const TexturedFillByte<false> rule{w->texCallback, w->texData,
                                       w->colorFloats[RASTRUM_SLOT_FILL]};
    if (depth)
        fillPolygon<kDepth | kTexture, false>(*w, n, v, rule);
    else
        fillPolygon<kTexture, false>(*w, n, v, rule);
    return 0;
}

int32_t colorTexPolygon(DriverWindow *w, int32_t n, ScreenPoint *pts, ColorRGB *colors, TexUVW *tex,
                        bool depth) {
    if (w && !w->texCallback) return colorPolygon(w, n, pts, colors, depth);
    if (cannotFill(w, n, pts, depth) || !colors || !tex) return 0;
    closeArray(pts, n);
    closeArray(colors, n);
    closeArray(tex, n);
    const VertexArrays v{pts, colors, tex};
    const TexturedFillByte<true> rule{w->texCallback, w->texData, nullptr};
    if (depth)
        fillPolygon<kDepth | kColor | kTexture, false>(*w, n, v, rule);
    else
        fillPolygon<kColor | kTexture, false>(*w, n, v, rule);
    return 0;
}

} // namespace
} // namespace rastrum

using namespace rastrum;

extern "C" {

RASTRUM_API int32_t polygon2d(DriverWindow *w, int32_t n, ScreenPoint *pts) {
    return flatPolygon(w, n, pts, false);
}

RASTRUM_API int32_t cPolygon2d(DriverWindow *w, int32_t n, ScreenPoint *pts, ColorRGB *colors) {
    return colorPolygon(w, n, pts, colors, false);
}

RASTRUM_API int32_t tPolygon2d(DriverWindow *w, int32_t n, ScreenPoint *pts, TexUVW *tex) {
    return texPolygon(w, n, pts, tex, false);
}

RASTRUM_API int32_t ctPolygon2d(DriverWindow *w, int32_t n, ScreenPoint *pts, ColorRGB *colors,
                                TexUVW *tex) {
    return colorTexPolygon(w, n, pts, colors, tex, false);
}

RASTRUM_API int32_t polygon3d(DriverWindow *w, int32_t n, ScreenPoint *pts) {
    return flatPolygon(w, n, pts, true);
}

RASTRUM_API int32_t cPolygon3d(DriverWindow *w, int32_t n, ScreenPoint *pts, ColorRGB *colors) {
    return colorPolygon(w, n, pts, colors, true);
}

// Textured and depth-tested without vertex colours: the steps of
// ctPolygon3d with the fill colour as base colour, as tPolygon2d does in
// 2D; polygon3d without a callback.
RASTRUM_API int32_t tPolygon3d(DriverWindow *w, int32_t n, ScreenPoint *pts, TexUVW *tex) {
    return texPolygon(w, n, pts, tex, true);
}

RASTRUM_API int32_t ctPolygon3d(DriverWindow *w, int32_t n, ScreenPoint *pts, ColorRGB *colors,
                                TexUVW *tex) {
    return colorTexPolygon(w, n, pts, colors, tex, true);
}

} // extern "C"
