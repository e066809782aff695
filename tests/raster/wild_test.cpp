// Calls far outside the contract: every buffer and table access must stay
// in bounds (the sanitizer build halts on any stray access or overflow),
// and whatever is written must be a byte that PaletteMap can produce.
#include "drawing_exports.h"
#include "record_fixture.h"

#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>

namespace {

using namespace raster_test;

// Calls the sixteen drawing exports with coordinates, colours, texture values, callback results
// and record fields far out of range, and judges them by the frame bytes left behind. A case from
// kCases is copied into Arrays, drawEverything sends it through the export table into a fresh
// Record, and the frame is compared with the set mappedBytes builds from the palette map. The scan
// tables outlive each record, so scribbleOnScanTables spoils them before the drawing starts. The
// last two tests check exact outcomes instead: calls that must draw nothing, and clipped shapes
// with a known pixel count.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Answers whatever it was told to, NaN and huge values included.
struct WildCallback {
    float result[3];
    static int32_t call(void *data, const float *, const float *, const float *, const float *,
                        float *out) {
        std::memcpy(out, static_cast<WildCallback *>(data)->result, sizeof(float) * 3);
        return 0;
    }
};

// Points, colours and texture coordinates for every export, with room for
// the closing copy.
struct Arrays {
    std::vector<ScreenPoint> p;
    std::vector<ColorRGB> c;
    std::vector<TexUVW> t;
    std::vector<int32_t> flags;

    // Members initialise in declaration order, so p already holds the points when c, t and flags
    // read p.size(). Three points give those arrays four entries each; p gets its fourth slot only
    // in the body, and adding it earlier would make the others one too long.
    Arrays(std::vector<ScreenPoint> points, ColorRGB colour, TexUVW tex)
        : p(std::move(points)), c(p.size() + 1, colour), t(p.size() + 1, tex),
          flags(p.size() + 1, 3) {
        p.push_back({});
    }
    int32_t n() const { return static_cast<int32_t>(p.size()) - 1; }
};

// All sixteen exports on the same arrays, the polylines open and closed,
// with and without edge flags.
void drawEverything(DriverWindow *w, Arrays &a, int32_t n) {
    // Edge flags go only with the open pass. The polygon exports take neither argument, so they
    // simply draw twice.
    for (const drawing::DrawingExport &e : drawing::kDrawingExports)
        for (int32_t closed : {0, 1})
            e.call(w, {n, a.p.data(), a.c.data(), a.t.data(), closed,
                       closed == 0 ? a.flags.data() : nullptr});
}

struct WildCase {
    const char *name;
    std::vector<ScreenPoint> points;
    ColorRGB colour;
    TexUVW tex;
    float result[3];
};

// The first test draws these in a 22 x 30 window, columns 0 to 21 and rows 0 to 29. "just outside"
// therefore misses by a few pixels on every side: x runs from -3 to 25 and y from -4 to 31.
const WildCase kCases[] = {
    {"huge coordinates",
     {{kMax, kMax, kMax}, {kMin, kMin, kMin}, {0, kMax, 0}},
     {0.5f, 0.5f, 0.5f},
     {1, 1, 1},
     {0.5f, 0.5f, 0.5f}},
    {"just outside",
     {{-3, -2, 0x10000}, {-1, 30, 0x20000}, {25, 31, 0x30000}, {23, -4, 0}},
     {0.2f, 0.9f, 0.4f},
     {0, 1, 2},
     {0.3f, 0.3f, 0.3f}},
    {"rows beyond the scan tables",
     {{2, -900, 0}, {3, 2000, 1 << 28}, {20, 1500, kMax}},
     {1, 1, 1},
     {1, 2, 3},
     {1, 1, 1}},
    {"near the coordinate limit",
     {{-(1 << 20), 3, 0}, {1 << 20, 5, 0}, {5, 1 << 20, 0}},
     {1, 0, 1},
     {0, 0, 0},
     {0, 0, 0}},
    {"NaN everywhere",
     {{1, 1, kMin}, {1, 9, kMax}, {15, 9, 0}, {15, 1, -1}},
     {kNaN, kNaN, kNaN},
     {kNaN, kNaN, kNaN},
     {kNaN, kNaN, kNaN}},
    {"out-of-range colours and results",
     {{0, 0, 0x10000}, {0, 15, 0x10000}, {20, 15, 0x10000}, {20, 0, 0x10000}},
     {-7, 3, 1e30f},
     {-kInf, kInf, 1e30f},
     {-1e30f, 1e30f, 2}},
    {"texture coordinates beyond the limit",
     {{3, 3, 0}, {5, 12, 0}, {18, 6, 0}},
     {0.5f, 0.5f, 0.5f},
     {1e9f, -1e9f, 3e38f},
     {0.5f, 0.5f, 0.5f}},
    {"clockwise and concave",
     {{0, 0, 0}, {20, 0, 0}, {10, 5, 0}, {20, 12, 0}, {0, 12, 0}},
     {0.7f, 0.1f, 0.2f},
     {0, 1, 0},
     {0.2f, 0.9f, 0.7f}},
};

// Zero is included because frames start zeroed and untouched pixels keep that value. The palette
// map is filled by the global test environment, so call this from inside a test, not from a static
// initialiser.
std::set<uint8_t> mappedBytes() {
    std::set<uint8_t> bytes{0};
    for (int c = 0; c < rastrum::kLogicalColors; ++c)
        bytes.insert(device(c));
    return bytes;
}

// Fills the scan tables with junk, as if an earlier fill had left it.
void scribbleOnScanTables(std::mt19937 &rng) {
    std::uniform_int_distribution<int32_t> any(kMin, kMax);
    for (int y = 0; y < rastrum::kScanRows; ++y)
        for (rastrum::SpanEdge *t : {rastrum::spanStarts, rastrum::spanEnds}) {
            t[y] = rastrum::SpanEdge{any(rng), any(rng), any(rng), any(rng),
                                     any(rng), any(rng), any(rng), any(rng)};
            // An x drawn from the full 32-bit range hardly ever lands near a window. Every third
            // row gets one between -40 and 60, so stale edges also fall on and just beside the
            // columns in use.
            if (y % 3 == 0) t[y].x = std::uniform_int_distribution<int32_t>(-40, 60)(rng);
        }
}

// Eight cases, three configurations and two callback settings make 48 fresh records, each taking
// 32 export calls.
TEST(WildCalls, StayInBoundsAndWriteOnlyMappedBytes) {
    const std::set<uint8_t> valid = mappedBytes();
    std::mt19937 rng(7);
    for (const WildCase &k : kCases) {
        for (int config : {0, 0x400 | 0x4000, 0x800 | 0x400}) {
            for (bool withCallback : {false, true}) {
                Record r(22, 30);
                setConfigVec(&r.w, config);
                WildCallback cb{{k.result[0], k.result[1], k.result[2]}};
                // The record is given the address of cb, so cb has to stay alive until the last
                // drawing call.
                if (withCallback) setTexData(&r.w, &WildCallback::call, &cb);
                scribbleOnScanTables(rng);
                Arrays a(k.points, k.colour, k.tex);
                drawEverything(&r.w, a, a.n());
                for (uint8_t b : r.frame)
                    ASSERT_TRUE(valid.count(b)) << k.name << ": byte " << int(b);
            }
        }
    }
}

TEST(WildCalls, WildRecordFieldsStayInBounds) {
    const std::set<uint8_t> valid = mappedBytes();
    const float scales[] = {kNaN, -1e30f, 1e30f, 3e9f};
    for (float scale : scales) {
        Record r(16, 16);
        // Set after construction, because the Record constructor applies the defaults.
        r.w.redScale = r.w.greenScale = r.w.blueScale = r.w.texScale = scale;
        r.w.colorLevels[1][0] = kMax;
        r.w.colorLevels[1][1] = kMin;
        r.w.colorIndex[0] = 5000;
        Arrays a({{1, 1, 0}, {2, 14, 0}, {14, 8, 0}}, {1, 1, 1}, {1, 1, 1});
        drawEverything(&r.w, a, a.n());
        for (uint8_t b : r.frame)
            ASSERT_TRUE(valid.count(b)) << "scale " << scale;
    }
}

TEST(WildCalls, NegativeCountsNullArraysAndNoBuffersDrawNothing) {
    Record r(8, 8);
    Arrays a({{1, 1, 0}, {5, 5, 0}, {1, 6, 0}}, {1, 1, 1}, {1, 1, 1});
    drawEverything(&r.w, a, -5);
    // The smallest int32_t has no positive counterpart, so negating it or subtracting one would
    // overflow.
    drawEverything(&r.w, a, kMin);
    EXPECT_EQ(r.written(), 0);
    // Slot 3 follows the three points and starts zeroed; a closing copy of the first point would
    // put 1 here.
    EXPECT_EQ(a.p[3].x, 0); // no closing copy either

    polyline2d(&r.w, 3, nullptr, 1, nullptr);
    cPolygon2d(&r.w, 3, a.p.data(), nullptr);
    WildCallback cb{{0.5f, 0.5f, 0.5f}};
    // Needed before the null texture arrays below: without a callback the textured exports draw as
    // their untextured twins.
    setTexData(&r.w, &WildCallback::call, &cb);
    ctPolyline3d(&r.w, 3, a.p.data(), a.c.data(), nullptr, 1, nullptr);
    tPolygon3d(&r.w, 3, a.p.data(), nullptr);
    polygon2d(nullptr, 3, a.p.data());
    r.w.frameBuffer = nullptr;
    polygon2d(&r.w, 3, a.p.data());
    // Nulling the record's pointer leaves the vector behind it intact, so the pixels can still be
    // counted.
    EXPECT_EQ(r.written(), 0);
}

// The part of a segment inside the buffer is drawn; the rest is skipped.
TEST(WildCalls, SegmentsReachingOutsideDrawTheirPixelsInside) {
    Record r(8, 4);
    ScreenPoint p[] = {{-5, 2, 0}, {5, 2, 0}};
    polyline2d(&r.w, 2, p, 0, nullptr);
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(r.at(x, 2) != 0, x <= 5) << x;
    // Columns 0 to 5, end point included; the total also rules out pixels on other rows.
    EXPECT_EQ(r.written(), 6);

    Record fill(8, 8);
    ScreenPoint q[] = {{-4, 2, 0}, {-4, 5, 0}, {12, 5, 0}, {12, 2, 0}, {}};
    polygon2d(&fill.w, 4, q);
    // Rows 2 to 5 inclusive, each cut from -4..12 to columns 0..7, give 32 pixels.
    EXPECT_EQ(fill.written(), 4 * 8); // columns clipped to the buffer
}

} // namespace
