// The scan converter that every polygon fill runs, as the reference draws
// it: each edge walked into the calling thread's scan tables (one start and
// one end per scan line), then each row's span filled from left to right,
// parameterised by the channels the fill carries (Mask) and by how a pixel
// gets its byte (the rule, spans.h).
//
// A strategy enters it at a few named points, through the class `Path`
// (PlainPath below is the reference's own): the ramps an edge's channels
// are set up with, a span's steps, the loop that fills a run, a test that
// leaves out a wholly hidden triangle, and a row filled whole. Every
// strategy gives the reference's bytes, depths and callback calls
// (arguments included).
#pragma once

#include "raster.h"
#include "span_kernels.h"
#include "spans.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace rastrum {
namespace fill {
// Compiled again by each unit that draws for an instruction set of its
// own: internal names, so no unit takes another's.
namespace {

using namespace spans;

// The buffers of one fill, read once.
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

template <unsigned Mask, class Walk>
inline void storeEdge(SpanEdge &row, int32_t x, const ChannelSet<Mask, Walk> &ch) {
    row.x = x;
    if constexpr ((Mask & kDepth) != 0) row.z = ch.z.value();
    if constexpr ((Mask & kColor) != 0) {
        row.r = ch.r.value();
        row.g = ch.g.value();
        row.b = ch.b.value();
    }
    if constexpr ((Mask & kTexture) != 0) {
        row.u = ch.u.value();
        row.v = ch.v.value();
        row.w = ch.w.value();
    }
}

#if RASTRUM_PACKED_RAMPS
inline void storeEdge(SpanEdge &row, int32_t x, const PackedRamps &ch) {
    static_assert(offsetof(SpanEdge, r) == offsetof(SpanEdge, z) + 4 &&
                  offsetof(SpanEdge, b) == offsetof(SpanEdge, z) + 12);
    row.x = x;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(reinterpret_cast<unsigned char *>(&row) +
                                                 offsetof(SpanEdge, z)),
                     ch.values());
}

inline void storeEdge(SpanEdge &row, int32_t x, const DepthTexPackedRamps &ch) {
    static_assert(offsetof(SpanEdge, v) == offsetof(SpanEdge, u) + 4 &&
                  offsetof(SpanEdge, w) == offsetof(SpanEdge, u) + 8);
    const __m128i zuvw = ch.zuvw.values();
    row.x = x;
    row.z = _mm_cvtsi128_si32(zuvw);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(reinterpret_cast<unsigned char *>(&row) +
                                                 offsetof(SpanEdge, u)),
                     _mm_srli_si128(zuvw, 4));
    row.w = _mm_cvtsi128_si32(_mm_srli_si128(zuvw, 12));
}

inline void storeEdge(SpanEdge &row, int32_t x, const TexturedPackedRamps &ch) {
    static_assert(offsetof(SpanEdge, v) == offsetof(SpanEdge, u) + 4 &&
                  offsetof(SpanEdge, w) == offsetof(SpanEdge, u) + 8);
    storeEdge(row, x, ch.zrgb);
    const __m128i uvw = ch.uvw.values();
    _mm_storel_epi64(reinterpret_cast<__m128i *>(reinterpret_cast<unsigned char *>(&row) +
                                                 offsetof(SpanEdge, u)),
                     uvw);
    row.w = _mm_cvtsi128_si32(_mm_srli_si128(uvw, 8));
}
#endif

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

// What the walk writes: rows 0 ... rows - 1 of this thread's scan tables
// (those the row loop can read), for a buffer `width` columns wide.
struct EdgeBounds {
    SpanEdge *starts;
    SpanEdge *ends;
    int32_t rows;
    int32_t width;
};

// One edge, walked left to right step by step over all its length, every
// step writing its row when the row lies in the tables: the plain walk,
// kept as the reference of the clipped one.
template <unsigned Mask>
int64_t walkEdgePlain(SpanEdge *table, const Vertex &left, const Vertex &right, int32_t major,
                      ChannelSet<Mask> &ch) {
    const int32_t y0 = left.p->y, y1 = right.p->y, x1 = right.p->x;
    const int32_t dx = x1 - left.p->x, dy = std::abs(y1 - y0);
    const int32_t ystep = y1 < y0 ? -1 : 1;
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
            ch.step();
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
            ch.step();
            if (tableRow(row)) storeEdge<Mask>(table[row], x, ch);
        }
    }
    return major + 1;
}

// The row-by-row walks of the clipped edge walk: each advances `count`
// steps from the current state and writes rows of `table`, each with its
// last step on it.

// The steps over the buffer's rows (steep edge: one row a step) or columns
// (shallow edge: one column a step), the minor coordinate moving on the
// steps its error term picks. Every step writes its row, so a row keeps
// its last step; there is no branch on the error term.
template <bool kShallow, class Channels>
void stepRows(SpanEdge *table, MidpointWalk &pos, Channels &ch, int64_t count) {
    int32_t major = pos.major, minor = pos.minor, error = pos.term.error;
    const int32_t majorStep = pos.majorStep, minorStep = pos.minorStep;
    const int32_t rise2 = pos.term.rise2, length2 = pos.term.length2;
    const auto store = [&] {
        if constexpr (kShallow)
            storeEdge(table[minor], major, ch);
        else
            storeEdge(table[major], minor, ch);
    };
    store();
    for (; count > 0; --count) {
        const int32_t unit = error >= 0 ? -1 : 0;
        error += rise2 - (length2 & unit);
        major += majorStep;
        minor += minorStep & unit;
        ch.step();
        store();
    }
    pos.major = major;
    pos.minor = minor;
    pos.term.error = error;
}

// A shallow edge over columns outside the buffer: one jump to the end of
// each row, position and channels computed there in closed form, then the
// step onto the next row. Answers the jumps and steps taken.
template <class Channels>
int64_t jumpShallowRows(SpanEdge *table, MidpointWalk &pos, Channels &ch, int64_t count) {
    int64_t walked = 0;
    for (;;) {
        const int64_t n = std::min(pos.term.stepsToUnits(1) - 1, count);
        if (n > 0) {
            pos.advance(n);
            ch.advance(n);
            count -= n;
            ++walked;
        }
        storeEdge(table[pos.minor], pos.major, ch);
        if (count == 0) return walked;
        pos.step();
        ch.step();
        --count;
        ++walked;
    }
}

// The position of an edge of at most ChannelRamp::kMaxSteps steps whose
// rows all lie in the tables and whose columns all lie in the buffer, as
// the steps of stepRows move it over its whole length, steep or shallow
// alike: both coordinates in 32.32 accumulators, the major one moving by
// exactly one a step, the minor one a ChannelRamp over the minor length,
// which after i steps stands at start + round-half-up(minor length * i /
// major length), the units the error term has taken by then.
struct InsidePosition {
    uint64_t row, column;         // the high halves are the row and the column
    uint64_t rowStep, columnStep; // added on every step

    InsidePosition(int32_t x0, int32_t y0, int32_t dx, int32_t dy, int32_t ystep, int32_t major) {
        const bool shallow = dx >= dy;
        ChannelRamp minor{};
        minor.setup(shallow ? y0 : x0, static_cast<uint32_t>(shallow ? dy : dx),
                    shallow && ystep < 0, major, rampReciprocal(major));
        constexpr uint64_t kUnit = uint64_t{1} << 32;
        const uint64_t rowStart = static_cast<uint64_t>(static_cast<uint32_t>(y0)) << 32;
        const uint64_t columnStart = static_cast<uint64_t>(static_cast<uint32_t>(x0)) << 32;
        row = shallow ? minor.acc : rowStart;
        column = shallow ? columnStart : minor.acc;
        rowStep = shallow ? minor.inc : (ystep < 0 ? 0 - kUnit : kUnit);
        columnStep = shallow ? kUnit : minor.inc;
    }

    // The current row's byte offset in a table: its whole part times 32.
    uint64_t rowOffset() const {
        static_assert(sizeof(SpanEdge) == 32);
        return (row >> 27) & ~uint64_t{31};
    }
};

// Such an edge walked over its whole length, every step writing its row
// (the steps of stepRows). Answers the steps walked.
template <class Channels>
int64_t walkEdgeInside(SpanEdge *table, int32_t x0, int32_t y0, int32_t dx, int32_t dy,
                       int32_t ystep, int32_t major, Channels &ch) {
    InsidePosition pos(x0, y0, dx, dy, ystep, major);
    storeEdge(table[y0], x0, ch);
    unsigned char *const base = reinterpret_cast<unsigned char *>(table);
    for (int32_t left = major; left > 0; --left) {
        pos.row += pos.rowStep;
        pos.column += pos.columnStep;
        ch.step();
        storeEdge(*reinterpret_cast<SpanEdge *>(base + pos.rowOffset()),
                  static_cast<int32_t>(pos.column >> 32), ch);
    }
    return static_cast<int64_t>(major) + 1;
}

// The edge walk over the steps whose rows the tables keep, each row written
// once, with its last step. A shallow edge steps pixel by pixel only over
// the buffer's columns; left and right of them it jumps from row end to
// row end. Answers the steps walked, a jump counting as one. An edge wholly
// inside the tables and the buffer takes the strategy's walkInside.
template <class Path, class Channels>
int64_t walkEdgeClipped(SpanEdge *table, const Vertex &left, const Vertex &right, int32_t major,
                        Channels &ch, const EdgeBounds &bounds) {
    const int32_t x0 = left.p->x, y0 = left.p->y;
    const int32_t dx = right.p->x - x0, dy = std::abs(right.p->y - y0);
    const int32_t ystep = right.p->y < y0 ? -1 : 1;
    const bool shallow = dx >= dy;
    const auto inRows = [&](int32_t row) { return row >= 0 && row < bounds.rows; };
    if (major <= ChannelRamp::kMaxSteps && inRows(y0) && inRows(right.p->y) && x0 >= 0 &&
        right.p->x < bounds.width)
        return Path::walkInside(table, x0, y0, dx, dy, ystep, major, ch);
    MidpointWalk pos{};
    if (shallow)
        pos.start(x0, y0, 1, ystep, dx, dy);
    else
        pos.start(y0, x0, ystep, 1, dy, dx);

    // Rows are monotone along the edge: with both ends in the tables every
    // step is.
    int64_t from = 0, to = major;
    if (!inRows(y0) || !inRows(right.p->y)) {
        if (shallow ? !pos.minorWithin(bounds.rows, from, to)
                    : !pos.majorWithin(bounds.rows, from, to))
            return 1;
    }
    int64_t walked = 1;
    if (from > 0) {
        pos.advance(from);
        ch.advance(from);
        ++walked;
    }
    if (!shallow) {
        stepRows<false>(table, pos, ch, to - from);
        return walked + (to - from);
    }
    // Columns 0 ... width - 1 are the steps -x0 ... width - 1 - x0: left
    // of them, inside, right of them. Between two parts one step, which
    // leaves the row it ends written.
    int64_t i = from;
    const int64_t ends[3] = {std::min(to, -static_cast<int64_t>(x0) - 1),
                             std::min(to, static_cast<int64_t>(bounds.width) - 1 - x0), to};
    for (int part = 0; part < 3; ++part) {
        if (i > ends[part]) continue;
        if (part == 1) {
            stepRows<true>(table, pos, ch, ends[part] - i);
            walked += ends[part] - i;
        } else {
            walked += jumpShallowRows(table, pos, ch, ends[part] - i);
        }
        i = ends[part];
        if (i == to) break;
        pos.step();
        ch.step();
        ++i;
        ++walked;
    }
    return walked;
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

// ---- the strategy's entry points ---------------------------------------------

// The reference's answer at every entry point: edges walked step by step
// over their whole length (kStepByStep), every span pixel by pixel. A
// strategy derives from it and hides what it does otherwise.
struct ReferencePath {
    // Walk every edge step by step over all its length (the reference of
    // the clipped walk); otherwise walkEdgeClipped with ramps.
    static constexpr bool kStepByStep = true;
    // Whether runKernel and texturedRun may take a span's run.
    static constexpr bool kSpanLoops = false;

    // An edge wholly inside the tables and the buffer (walkEdgeInside).
    template <class Channels>
    static int64_t walkInside(SpanEdge *table, int32_t x0, int32_t y0, int32_t dx, int32_t dy,
                              int32_t ystep, int32_t major, Channels &ch) {
        return walkEdgeInside(table, x0, y0, dx, dy, ystep, major, ch);
    }
    // An edge's ramps set up from `left` to `right` over `major` steps.
    template <class Ramps>
    static void setupRamps(Ramps &ch, const Vertex &left, const Vertex &right, int32_t major,
                           const Scales &s) {
        ch.setup(left, right, major, s);
    }
    // A span's steps per pixel: (end - start) / count per channel.
    template <unsigned Mask>
    static void spanSteps(SpanChannels<Mask> &ch, const SpanEdge &, const SpanEdge &end,
                          int64_t count) {
        ch.stepToward(SpanChannels<Mask>::at(end), count);
    }
    // The run of an untextured fill (span_kernels.h); false leaves it to
    // the pixel loop.
    template <bool kHasDepth, bool kLevels> static bool runKernel(const SpanRun &) { return false; }
    // The run of a textured fill; false leaves it to the pixel loop.
    template <bool kVertexColors, unsigned Mask>
    static bool texturedRun(const TexturedFillByte<kVertexColors> &, int32_t, uint8_t *, uint16_t *,
                            int32_t, int32_t, bool, const SpanChannels<Mask> &, const SpanEdge &,
                            const SpanEdge &) {
        return false;
    }
    // hiddenWhole: the textured fills test a span's depths before anything
    // else, so that a span hidden whole makes no call.
    static bool spanHidden(const FillTarget &t, int32_t y, const SpanEdge &start,
                           const SpanEdge &end, int64_t count, const uint16_t *depthRow) {
        return hiddenWhole(t, y, start, end, count, depthRow);
    }
    // The rows of `rows` (first ... last of the scan tables) from the first
    // whose span is not hidden whole (as spanHidden answers) on, the rows
    // before it tested before any call; an empty range where there is
    // none. The reference tests each span as it comes to it.
    static ScanRange shownRows(const FillTarget &, const EdgeBounds &, ScanRange rows) {
        return rows;
    }
    // The first row from which a pixel of the polygon v[0 ... n - 1] may
    // pass the depth test: the rows before it, all of whose pixels fail it,
    // may be left out, and the polygon whole where it answers kHiddenWhole
    // (no pixel passes), which changes nothing. The reference fills every
    // row.
    template <unsigned Mask>
    static int32_t shownFrom(const FillTarget &, int32_t, const VertexArrays &) {
        return kShownFromAnyRow;
    }
    // Row y filled whole, rule.beginRow included; false: by fillSpan.
    template <unsigned Mask, class Rule>
    static bool fillRow(const FillTarget &, int32_t, const SpanEdge &, const SpanEdge &,
                        const Rule &) {
        return false;
    }
};

// Edges walked only where they cross the buffer and the scan tables, their
// channels on ramps; spans pixel by pixel.
struct PortablePath : ReferencePath {
    static constexpr bool kStepByStep = false;
};

// The ramps an edge's channels step with between its ends: for the depth-
// tested fills, where the build has them, the channels packed in vectors.
template <unsigned Mask> struct EdgeRampsOf { using Type = ChannelSet<Mask, ChannelRamp>; };
#if RASTRUM_PACKED_RAMPS
template <> struct EdgeRampsOf<kDepth | kColor> { using Type = PackedRamps; };
template <> struct EdgeRampsOf<kDepth | kTexture> { using Type = DepthTexPackedRamps; };
template <> struct EdgeRampsOf<kDepth | kColor | kTexture> { using Type = TexturedPackedRamps; };
#endif

// ---- edges -------------------------------------------------------------------

// One edge, walked left to right. It feeds spanStarts when it runs down
// the screen in vertex order, spanEnds otherwise. Each row keeps the
// edge's last pixel on it: for a shallow (x-major) edge the rightmost
// pixel of its run on the row.
template <unsigned Mask, class Path>
int64_t walkEdge(const Vertex &p, const Vertex &q, const Scales &s, const EdgeBounds &bounds) {
    const bool pLeft = p.p->x <= q.p->x;
    const Vertex &left = pLeft ? p : q, &right = pLeft ? q : p;
    const int32_t y0 = left.p->y, y1 = right.p->y;
    if (y0 == y1) {
        if (tableRow(y0)) {
            storeVertex<Mask>(bounds.starts[y0], left, s);
            storeVertex<Mask>(bounds.ends[y0], right, s);
        }
        return 1;
    }
    SpanEdge *const table = q.p->y > p.p->y ? bounds.starts : bounds.ends;
    const int32_t dx = right.p->x - left.p->x, dy = std::abs(y1 - y0);
    const int32_t major = dx >= dy ? dx : dy;
    if constexpr (Path::kStepByStep) {
        // The channels stepped with the error term: the reference of the
        // ramps.
        ChannelSet<Mask> ch;
        ch.setup(left, right, major, s);
        return walkEdgePlain<Mask>(table, left, right, major, ch);
    } else {
        if (major <= ChannelRamp::kMaxSteps) {
            typename EdgeRampsOf<Mask>::Type ch;
            Path::setupRamps(ch, left, right, major, s);
            return walkEdgeClipped<Path>(table, left, right, major, ch, bounds);
        }
        ChannelSet<Mask> ch;
        ch.setup(left, right, major, s);
        return walkEdgeClipped<Path>(table, left, right, major, ch, bounds);
    }
}

// Walks the edges of the closed chain v[0 ... n] and answers the range of
// vertex rows. A polygon reaching beyond the coordinate limit answers an
// empty range and is not drawn. A function of its own with the walks
// inlined into it: its loops keep their state in registers.
template <unsigned Mask, class Path>
[[gnu::flatten, gnu::noinline]] ScanRange walkEdges(const VertexArrays &v, int32_t n,
                                                    const Scales &s, const EdgeBounds &bounds) {
    ScanRange range{10000, 0};
    int64_t walked = 0;
    for (int32_t i = 0; i < n; ++i) {
        const Vertex p = v[i], q = v[i + 1];
        if (!withinCoordLimit(*p.p) || !withinCoordLimit(*q.p)) {
            range = {1, 0};
            break;
        }
        range.ymin = std::min(range.ymin, p.p->y);
        range.ymax = std::max(range.ymax, p.p->y);
        walked += walkEdge<Mask, Path>(p, q, s, bounds);
    }
    walkHooks.count(walked);
    return range;
}

// ---- spans -------------------------------------------------------------------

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

// The run x ... xEnd of a row, channels at x, steps per pixel, by the
// strategy's loop for the rule's kind. Answers false where it leaves the
// run to the pixel loop.
template <unsigned Mask, class Path, class Rule>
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
        return Path::template runKernel<kHasDepth, false>(run);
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
        return Path::template runKernel<kHasDepth, true>(run);
    }
}

// The span of row y from start.x to end.x. Every channel steps by
// (end - start) / N for N pixels, so the last pixel falls short of the
// end value. With kShortSpans (the flat and colour 3D fills) a span of
// one to three pixels takes the end values and their mean instead, unless
// the window stipples.
template <unsigned Mask, bool kShortSpans, class Path, class Rule>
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
        if (Path::spanHidden(t, y, start, end, count, depthRow)) return;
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

    Path::spanSteps(ch, start, end, count);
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
    if constexpr (Path::kSpanLoops) {
        if constexpr (Rule::kKernel == SpanKernelKind::kCallback) {
            if (Path::texturedRun(rule, y, frameRow, depthRow, x, xEnd, t.stipple, ch, start, end))
                return;
        } else {
            if (xEnd - x >= kShortestKernelRun - 1 &&
                fillRunByKernel<Mask, Path>(t, frameRow, depthRow, x, xEnd, ch, rule))
                return;
        }
    }
    rule.beginSpan(ch);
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

// ---- the fill ----------------------------------------------------------------

// Closing copy done: walk the edges, then fill each row from ymin down
// while it lies within the polygon, the buffer and the scan tables. The row
// loop, the span filler and the strategy's loops are inlined into it; the
// edge walk stays a call.
template <unsigned Mask, bool kShortSpans, class Path, class Rule>
[[gnu::flatten]] void fillPolygon(DriverWindow &w, int32_t n, const VertexArrays &v, Rule rule) {
    const FillTarget t(w);
    const ScanTables tables = threadScanTables();
    const EdgeBounds bounds{tables.starts, tables.ends, std::clamp(t.height, 0, kScanRows),
                            t.width};
    const int32_t shownFrom = Path::template shownFrom<Mask>(t, n, v);
    if (shownFrom == kHiddenWhole) return;
    const ScanRange range = walkEdges<Mask, Path>(v, n, scalesOf(w), bounds);
    int32_t last = std::min({range.ymax, t.height - 1, kScanRows - 1});
    int32_t first = std::max({range.ymin, 0, shownFrom});
    if constexpr (Rule::kKernel == SpanKernelKind::kCallback && (Mask & kDepth) != 0) {
        // The rows above the first that is not hidden whole make no call
        // and write nothing.
        const ScanRange shown = Path::shownRows(t, bounds, {first, last});
        first = shown.ymin;
        last = shown.ymax;
    }
    for (int32_t y = first; y <= last; ++y) {
        // No other thread writes these rows, and fillSpan reads both ends
        // before its first pixel (and so before any callback), so the pixel
        // count that it forms is the one checked here: at least one.
        const SpanEdge &start = bounds.starts[y], &end = bounds.ends[y];
        if (end.x < start.x) continue;
        if constexpr ((Mask & kTexture) != 0) {
            // The y derivative is zero on the polygon's and the buffer's
            // last two rows.
            const bool below = y < range.ymax - 1 && y < t.height - 2 && y + 1 < kScanRows;
            rule.beginRow(y, below ? texRowChange(tables, y) : TexRowChange{});
        } else {
            if (Path::template fillRow<Mask>(t, y, start, end, rule)) continue;
            rule.beginRow(y);
        }
        fillSpan<Mask, kShortSpans, Path>(t, y, start, end, rule);
    }
}

// One of the eight polygon exports on the strategy Path, closing copies
// done and every array it needs present.
template <class Path>
void fillExport(FillKind kind, DriverWindow &w, int32_t n, const VertexArrays &v) {
    switch (kind) {
    case FillKind::kFlat2d:
        fillPolygon<kNoChannels, false, Path>(w, n, v,
                                              FillDeviceByte{w.deviceIndex[RASTRUM_COLOR_FILL]});
        return;
    case FillKind::kFlat3d:
        fillPolygon<kDepth, true, Path>(
            w, n, v, DitheredFillByte(paletteMap, w.colorLevels[RASTRUM_SLOT_FILL]));
        return;
    case FillKind::kColor2d:
        fillPolygon<kColor, false, Path>(w, n, v, DitheredLevelByte(paletteMap));
        return;
    case FillKind::kColor3d:
        fillPolygon<kDepth | kColor, true, Path>(w, n, v, DitheredLevelByte(paletteMap));
        return;
    case FillKind::kTex2d:
    case FillKind::kTex3d: {
        const TexturedFillByte<false> rule(w.texCallback, w.texData,
                                           w.colorFloats[RASTRUM_SLOT_FILL], paletteMap);
        if (kind == FillKind::kTex3d)
            fillPolygon<kDepth | kTexture, false, Path>(w, n, v, rule);
        else
            fillPolygon<kTexture, false, Path>(w, n, v, rule);
        return;
    }
    case FillKind::kColorTex2d:
    case FillKind::kColorTex3d: {
        const TexturedFillByte<true> rule(w.texCallback, w.texData, nullptr, paletteMap);
        if (kind == FillKind::kColorTex3d)
            fillPolygon<kDepth | kColor | kTexture, false, Path>(w, n, v, rule);
        else
            fillPolygon<kColor | kTexture, false, Path>(w, n, v, rule);
        return;
    }
    }
}

} // namespace
} // namespace fill
} // namespace rastrum
