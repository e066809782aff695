// Polygon fills: one scan converter shared by all eight polygon exports.
// walkEdges walks every edge into the module's scan tables (one start and
// one end per scan line); the row loop then fills each row's span from left
// to right, parameterised by the channels the fill carries and by how a
// pixel gets its byte (spans.h).
#include "raster.h"
#include "spans.h"

namespace rastrum {
namespace {

using namespace spans;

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
