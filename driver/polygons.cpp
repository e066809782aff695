// Polygon fills: one scan converter shared by all eight polygon exports.
// walkEdges walks every edge into the calling thread's scan tables (one
// start and one end per scan line); the row loop then fills each row's span
// from left to right, parameterised by the channels the fill carries and by
// how a pixel gets its byte (spans.h).
#include "raster.h"
#include "spans.h"

#include <atomic>
#include <cstddef>
#include <thread>
#include <type_traits>

namespace rastrum {

namespace {

// Who the calling thread is, cheap to ask once per fill: its thread pointer
// where the compiler reads it directly (unique among live threads, never
// null), its standard id elsewhere.
#if defined(__x86_64__) && defined(__linux__) && defined(__has_builtin)
#if __has_builtin(__builtin_thread_pointer)
#define RASTRUM_THREAD_POINTER 1
#endif
#endif
#if defined(RASTRUM_THREAD_POINTER)
using ThreadKey = uintptr_t;
inline ThreadKey currentThread() {
    return reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
}
#else
using ThreadKey = std::thread::id;
inline ThreadKey currentThread() {
    return std::this_thread::get_id();
}
#endif

// The thread whose fills use the module's own tables.
std::atomic<ThreadKey> moduleTablesThread{};

// Every other thread's tables, zeroed at its first use.
struct OwnScanTables {
    SpanEdge starts[kScanRows];
    SpanEdge ends[kScanRows];
};
thread_local OwnScanTables ownScanTables;

} // namespace

void claimModuleScanTables() {
    moduleTablesThread.store(currentThread(), std::memory_order_relaxed);
}

ScanTables threadScanTables() {
    if (currentThread() == moduleTablesThread.load(std::memory_order_relaxed) && spanStarts &&
        spanEnds)
        return {spanStarts, spanEnds};
    return {ownScanTables.starts, ownScanTables.ends};
}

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
// (those the row loop can read), for a buffer `width` columns wide; and
// whether the call walks as the reference does.
struct EdgeBounds {
    SpanEdge *starts;
    SpanEdge *ends;
    int32_t rows;
    int32_t width;
    bool reference;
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

// An edge of at most ChannelRamp::kMaxSteps steps whose rows all lie in
// the tables and whose columns all lie in the buffer: the steps of
// stepRows over its whole length, steep or shallow in one loop. Both
// coordinates come from 32.32 accumulators: the major one moves by exactly
// one a step, the minor one is a ChannelRamp over the minor length, which
// after i steps stands at start + round-half-up(minor length * i / major
// length), the units the error term has taken by then. Answers the steps
// walked.
template <class Channels>
int64_t walkEdgeInside(SpanEdge *table, int32_t x0, int32_t y0, int32_t dx, int32_t dy,
                       int32_t ystep, int32_t major, Channels &ch) {
    const bool shallow = dx >= dy;
    ChannelRamp minor{};
    minor.setup(shallow ? y0 : x0, static_cast<uint32_t>(shallow ? dy : dx), shallow && ystep < 0,
                major, rampReciprocal(major));
    constexpr uint64_t kUnit = uint64_t{1} << 32;
    const uint64_t rowStart = static_cast<uint64_t>(static_cast<uint32_t>(y0)) << 32;
    const uint64_t columnStart = static_cast<uint64_t>(static_cast<uint32_t>(x0)) << 32;
    uint64_t row = shallow ? minor.acc : rowStart;
    uint64_t column = shallow ? columnStart : minor.acc;
    const uint64_t rowStep = shallow ? minor.inc : (ystep < 0 ? 0 - kUnit : kUnit);
    const uint64_t columnStep = shallow ? kUnit : minor.inc;
    storeEdge(table[y0], x0, ch);
    // The row's byte offset in the table: its whole part times 32.
    static_assert(sizeof(SpanEdge) == 32);
    unsigned char *const base = reinterpret_cast<unsigned char *>(table);
    for (int32_t left = major; left > 0; --left) {
        row += rowStep;
        column += columnStep;
        ch.step();
        storeEdge(*reinterpret_cast<SpanEdge *>(base + ((row >> 27) & ~uint64_t{31})),
                  static_cast<int32_t>(column >> 32), ch);
    }
    return static_cast<int64_t>(major) + 1;
}

// The edge walk over the steps whose rows the tables keep, each row written
// once, with its last step. A shallow edge steps pixel by pixel only over
// the buffer's columns; left and right of them it jumps from row end to
// row end. Answers the steps walked, a jump counting as one. An edge wholly
// inside the tables and the buffer takes walkEdgeInside.
template <class Channels>
int64_t walkEdgeClipped(SpanEdge *table, const Vertex &left, const Vertex &right, int32_t major,
                        Channels &ch, const EdgeBounds &bounds) {
    const int32_t x0 = left.p->x, y0 = left.p->y;
    const int32_t dx = right.p->x - x0, dy = std::abs(right.p->y - y0);
    const int32_t ystep = right.p->y < y0 ? -1 : 1;
    const bool shallow = dx >= dy;
    const auto inRows = [&](int32_t row) { return row >= 0 && row < bounds.rows; };
    if (major <= ChannelRamp::kMaxSteps && inRows(y0) && inRows(right.p->y) && x0 >= 0 &&
        right.p->x < bounds.width)
        return walkEdgeInside(table, x0, y0, dx, dy, ystep, major, ch);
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

// One edge, walked left to right. It feeds spanStarts when it runs down
// the screen in vertex order, spanEnds otherwise. Each row keeps the
// edge's last pixel on it: for a shallow (x-major) edge the rightmost
// pixel of its run on the row.
// kAvx2: the fill compiled for AVX2, whose colour ramps are set up four
// lanes at once.
template <unsigned Mask, bool kAvx2>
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

    // The plain walk steps its channels with the error term, the reference
    // of the ramps.
    if (bounds.reference) {
        ChannelSet<Mask> ch;
        ch.setup(left, right, major, s);
        return walkEdgePlain<Mask>(table, left, right, major, ch);
    }
    if (major <= ChannelRamp::kMaxSteps) {
#if RASTRUM_PACKED_RAMPS
        if constexpr (Mask == (kDepth | kColor)) {
            PackedRamps ch;
#if RASTRUM_X86_KERNELS
            if constexpr (kAvx2)
                span_x86::avx2SetupPackedRamps(ch, left, right, major, s);
            else
#endif
                ch.setup(left, right, major, s);
            return walkEdgeClipped(table, left, right, major, ch, bounds);
        }
        if constexpr (Mask == (kDepth | kTexture)) {
            DepthTexPackedRamps ch;
#if RASTRUM_X86_KERNELS
            if constexpr (kAvx2)
                span_x86::avx2SetupDepthTexPackedRamps(ch, left, right, major, s);
            else
#endif
                ch.setup(left, right, major, s);
            return walkEdgeClipped(table, left, right, major, ch, bounds);
        }
        if constexpr (Mask == (kDepth | kColor | kTexture)) {
            TexturedPackedRamps ch;
#if RASTRUM_X86_KERNELS
            if constexpr (kAvx2)
                span_x86::avx2SetupTexturedPackedRamps(ch, left, right, major, s);
            else
#endif
                ch.setup(left, right, major, s);
            return walkEdgeClipped(table, left, right, major, ch, bounds);
        }
#endif
        ChannelSet<Mask, ChannelRamp> ch;
        ch.setup(left, right, major, s);
        return walkEdgeClipped(table, left, right, major, ch, bounds);
    }
    ChannelSet<Mask> ch;
    ch.setup(left, right, major, s);
    return walkEdgeClipped(table, left, right, major, ch, bounds);
}

#if RASTRUM_X86_KERNELS
// walkEdge of the fills compiled for AVX2, as a function of its own (its
// loops keep their state in registers).
template <unsigned Mask>
__attribute__((target("avx2"), flatten, noinline)) int64_t
walkEdgeAvx2(const Vertex &p, const Vertex &q, const Scales &s, const EdgeBounds &bounds) {
    return walkEdge<Mask, true>(p, q, s, bounds);
}

// How the fills compiled for AVX2 call their edge walk: the depth-tested
// colour fill walks all its edges in one call (walkEdgesAvx2), the others
// make one call an edge (walkEdgeAvx2). Either gives the same tables.
template <unsigned Mask> constexpr bool kAvx2WalkInOneCall = Mask == (kDepth | kColor);
#endif

// Walks the edges of the closed chain v[0 ... n] and answers the range of
// vertex rows. A polygon reaching beyond the coordinate limit answers an
// empty range and is not drawn.
template <unsigned Mask, bool kAvx2>
ScanRange walkEdges(const VertexArrays &v, int32_t n, const Scales &s, const EdgeBounds &bounds) {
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
#if RASTRUM_X86_KERNELS
        if constexpr (kAvx2 && !kAvx2WalkInOneCall<Mask>) {
            walked += walkEdgeAvx2<Mask>(p, q, s, bounds);
            continue;
        }
#endif
        walked += walkEdge<Mask, kAvx2>(p, q, s, bounds);
    }
    walkHooks.count(walked);
    return range;
}

#if RASTRUM_X86_KERNELS
// walkEdges of the fills compiled for AVX2 as a function of its own, where
// it walks all the edges in one call.
template <unsigned Mask>
__attribute__((target("avx2"), flatten, noinline)) ScanRange
walkEdgesAvx2(const VertexArrays &v, int32_t n, const Scales &s, const EdgeBounds &bounds) {
    return walkEdges<Mask, true>(v, n, s, bounds);
}
#endif

// walkEdges, for the fills compiled for AVX2 in the version kAvx2 names.
template <unsigned Mask, bool kAvx2>
inline ScanRange walkPolygonEdges(const VertexArrays &v, int32_t n, const Scales &s,
                                  const EdgeBounds &bounds) {
#if RASTRUM_X86_KERNELS
    if constexpr (kAvx2 && kAvx2WalkInOneCall<Mask>) return walkEdgesAvx2<Mask>(v, n, s, bounds);
#endif
    return walkEdges<Mask, kAvx2>(v, n, s, bounds);
}

#if RASTRUM_X86_KERNELS
// The rows of the depth-tested colour fill compiled for AVX2 from row y,
// which avx2ColourRow8 leaves to the span filler, up to `last` or the next
// row that it takes, in a function of its own: the row loop around it
// keeps its state in registers. Answers the first row not filled here.
template <unsigned Mask, bool kShortSpans, class Rule>
__attribute__((target("avx2"), flatten, noinline)) int32_t
fillOtherRowsAvx2(const FillTarget &t, const EdgeBounds &bounds, int32_t y, int32_t last,
                  Rule &rule) {
    const auto taken = [&](int32_t row) {
        const int32_t x = bounds.starts[row].x, endX = bounds.ends[row].x;
        return !t.stipple && span_x86::avx2ColourRowFits(x, endX - x + 1, endX, t.width);
    };
    do {
        const SpanEdge &start = bounds.starts[y], &end = bounds.ends[y];
        if (end.x >= start.x) {
            rule.beginRow(y);
            fillSpan<Mask, kShortSpans, Rule, true>(t, y, start, end, rule);
        }
        ++y;
    } while (y <= last && !taken(y));
    return y;
}
#endif

// Closing copy done: walk the edges, then fill each row from ymin down
// while it lies within the polygon, the buffer and the scan tables.
// kAvx2Inline: see fillOnChosenPath.
template <unsigned Mask, bool kShortSpans, class Rule, bool kAvx2Inline = false>
void fillPolygon(DriverWindow &w, const StrategyChoice &choice, int32_t n, const VertexArrays &v,
                 Rule rule) {
    const FillTarget t(w, choice.kernels);
    const ScanTables tables = threadScanTables();
    const EdgeBounds bounds{tables.starts, tables.ends, std::clamp(t.height, 0, kScanRows), t.width,
                            choice.reference};
#if RASTRUM_X86_KERNELS
    // Small triangles of many layers are often hidden whole: those that
    // avx2TriangleHidden finds are left out. A hidden pixel gets no
    // callback, so a textured fill's calls stay the same.
    if constexpr (kAvx2Inline && (Mask & kDepth) != 0) {
        if (n == 3 && span_x86::avx2TriangleHidden(t.depth, t.width, t.height, v.points)) return;
    }
#endif
    const ScanRange range = walkPolygonEdges<Mask, kAvx2Inline>(v, n, scalesOf(w), bounds);
    const int32_t last = std::min({range.ymax, t.height - 1, kScanRows - 1});
    for (int32_t y = std::max(range.ymin, 0); y <= last; ++y) {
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
#if RASTRUM_X86_KERNELS
            if constexpr (kAvx2Inline && Mask == (kDepth | kColor) &&
                          std::is_same_v<Rule, DitheredLevelByte>) {
                const size_t row = static_cast<size_t>(y) * static_cast<size_t>(t.width);
                if (!t.stipple && span_x86::avx2ColourRow8(t.frame + row, t.depth + row, t.width, y,
                                                           start, end, rule.map))
                    continue;
                y = fillOtherRowsAvx2<Mask, kShortSpans>(t, bounds, y, last, rule) - 1;
                continue;
            }
#endif
            rule.beginRow(y);
        }
        fillSpan<Mask, kShortSpans, Rule, kAvx2Inline>(t, y, start, end, rule);
    }
}

#if RASTRUM_X86_KERNELS
// fillPolygon compiled for AVX2: the row loop, the span setup and the AVX2
// span loops inlined into it; the edge walk (walkEdgeAvx2 or
// walkEdgesAvx2) and the colour fill's rows left to the span filler
// (fillOtherRowsAvx2) in functions of their own.
template <unsigned Mask, bool kShortSpans, class Rule>
__attribute__((target("avx2"), flatten)) void
fillPolygonAvx2(DriverWindow &w, const StrategyChoice &choice, int32_t n, const VertexArrays &v,
                Rule rule) {
    fillPolygon<Mask, kShortSpans, Rule, true>(w, choice, n, v, rule);
}
#endif

// Every fill on the strategy chosen for the call: its version compiled for
// AVX2 where the strategy has it, otherwise the walks and span loops the
// strategy names. The textured fills keep their rule's own span loop on
// both; what differs for them is the edge walk and the span setup.
template <unsigned Mask, bool kShortSpans, class Rule>
void fillOnChosenPath(DriverWindow &w, const StrategyChoice &choice, int32_t n,
                      const VertexArrays &v, Rule rule) {
#if RASTRUM_X86_KERNELS
    if (choice.kernels && choice.kernels->wholeFillAvx2) {
        fillPolygonAvx2<Mask, kShortSpans>(w, choice, n, v, rule);
        return;
    }
#endif
    fillPolygon<Mask, kShortSpans>(w, choice, n, v, rule);
}

bool cannotFill(const DriverWindow *w, int32_t n, const void *points, bool depth) {
    return !w || !w->frameBuffer || (depth && !w->depthBuffer) || n < 0 || !points || !paletteMap;
}

int32_t flatPolygon(DriverWindow *w, int32_t n, ScreenPoint *pts, bool depth) {
    if (cannotFill(w, n, pts, depth)) return 0;
    closeArray(pts, n);
    const VertexArrays v{pts, nullptr, nullptr};
    const StrategyChoice choice;
    if (depth)
        fillOnChosenPath<kDepth, true>(
            *w, choice, n, v, DitheredFillByte(paletteMap, w->colorLevels[RASTRUM_SLOT_FILL]));
    else
        fillOnChosenPath<kNoChannels, false>(*w, choice, n, v,
                                             FillDeviceByte{w->deviceIndex[RASTRUM_COLOR_FILL]});
    return 0;
}

int32_t colorPolygon(DriverWindow *w, int32_t n, ScreenPoint *pts, ColorRGB *colors, bool depth) {
    if (cannotFill(w, n, pts, depth) || !colors) return 0;
    closeArray(pts, n);
    closeArray(colors, n);
    const VertexArrays v{pts, colors, nullptr};
    const StrategyChoice choice;
    if (depth)
        fillOnChosenPath<kDepth | kColor, true>(*w, choice, n, v, DitheredLevelByte(paletteMap));
    else
        fillOnChosenPath<kColor, false>(*w, choice, n, v, DitheredLevelByte(paletteMap));
    return 0;
}

int32_t texPolygon(DriverWindow *w, int32_t n, ScreenPoint *pts, TexUVW *tex, bool depth) {
    if (w && !w->texCallback) return flatPolygon(w, n, pts, depth);
    if (cannotFill(w, n, pts, depth) || !tex) return 0;
    closeArray(pts, n);
    closeArray(tex, n);
    const VertexArrays v{pts, nullptr, tex};
    const StrategyChoice choice;
    const TexturedFillByte<false> rule(w->texCallback, w->texData,
                                       w->colorFloats[RASTRUM_SLOT_FILL], paletteMap,
                                       choice.kernels != nullptr);
    if (depth)
        fillOnChosenPath<kDepth | kTexture, false>(*w, choice, n, v, rule);
    else
        fillOnChosenPath<kTexture, false>(*w, choice, n, v, rule);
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
    const StrategyChoice choice;
    const TexturedFillByte<true> rule(w->texCallback, w->texData, nullptr, paletteMap,
                                      choice.kernels != nullptr);
    if (depth)
        fillOnChosenPath<kDepth | kColor | kTexture, false>(*w, choice, n, v, rule);
    else
        fillOnChosenPath<kColor | kTexture, false>(*w, choice, n, v, rule);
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
