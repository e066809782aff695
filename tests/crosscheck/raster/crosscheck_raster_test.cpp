// Every drawing export against the plain model of reference_model.cpp, on
// generated in-contract input: frame buffer, depth buffer, the texture
// callback's calls and arguments, and the caller's arrays after the call.
#include "reference_model.h"

#include "drawing_exports.h"

#include "palette.h"
#include "tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ---- module tables ----------------------------------------------------------

// Logical colour c sits at system entry (37c + 11) mod 256, so every cube
// colour has a device index of its own and a wrong colour index always shows
// as a wrong byte. The remaining entries hold colours no logical entry has.
uint8_t colorOfByte[256];

// Registered as a global test environment, so the tables are set up once before the first test and
// freed after the last one.
class ModuleTables : public ::testing::Environment {
public:
    void SetUp() override {
        rastrum::allocateModuleTables();
        rastrum::PaletteColor system[256];
        for (int s = 0; s < 256; ++s)
            system[s] = {1, 2, static_cast<uint8_t>(3 + s % 50), 0};
        // 37 is odd, so multiplying by it modulo 256 sends different colours to different entries.
        // Colour 0 goes to 11, colour 1 to 48 and colour 7 to 270 - 256 = 14.
        for (int c = 0; c < rastrum::kLogicalColors; ++c)
            system[(37 * c + 11) & 255] = rastrum::logicalPalette->entries[c];
        rastrum::mapPaletteOnto(system);
        // The model writes device bytes through the driver's own map, so a differing byte means a
        // different colour choice, not a different mapping.
        refmodel::colorMap = rastrum::paletteMap;
        std::memset(colorOfByte, 0xFF, sizeof colorOfByte);
        // Runs downwards so that the lowest colour index would win if two cube colours shared a
        // byte.
        for (int c = rastrum::kCubeColors - 1; c >= 0; --c)
            colorOfByte[rastrum::paletteMap[c]] = static_cast<uint8_t>(c);
    }
    void TearDown() override { rastrum::freeModuleTables(); }
};
const auto *const kTablesEnv = ::testing::AddGlobalTestEnvironment(new ModuleTables);

// ---- deterministic random numbers ---------------------------------------------

// Components a few units in the last place from where a cube level changes:
// i / 4.9 and j / 7.9 (cube index of a float colour), and (65536 L - d) / S
// for every level L, dither offset d and scale S (16.16 levels, dithered).
// Here single-precision arithmetic and the documented exact products part.
const std::vector<float> &nearLevelChanges() {
    // Built once on first use. Both the case generator and the callback's answers index into this
    // list, so changing its order or length changes the generated cases.
    static const std::vector<float> values = [] {
        std::vector<float> out;
        auto around = [&out](double t) {
            // Steps three representable floats down from t, then the next loop collects seven
            // going up, which covers t itself and three neighbours on either side.
            float f = static_cast<float>(t);
            for (int k = 0; k < 3; ++k)
                f = std::nextafter(f, 0.0f);
            for (int k = 0; k < 7; ++k, f = std::nextafter(f, 2.0f))
                if (f >= 0.0f && f <= 1.0f) out.push_back(f);
        };
        for (int i = 1; i <= 4; ++i)
            around(i / 4.9);
        for (int j = 1; j <= 7; ++j)
            around(j / 7.9);
        // For d = 1 and L = 1 the red formula gives (65536 - 3840) / 327675, about 0.1883: the
        // component at which that dither offset just lifts the colour to level 1.
        for (int d = 0; d < 16; ++d) {
            for (int L = 1; L <= 4; ++L)
                around((65536.0 * L - 3840.0 * d) / 327675.0);
            for (int L = 1; L <= 7; ++L)
                around((65536.0 * L - 3840.0 * d) / 524280.0);
        }
        return out;
    }();
    return values;
}

// The generator's sequence is fixed by the C++ standard, while the results of the standard
// distributions are not. Deriving values by hand therefore gives the same cases with different
// standard libraries.
struct Rng {
    std::mt19937_64 gen;
    explicit Rng(uint64_t seed) : gen(seed) {}
    uint64_t bits() { return gen(); }
    int32_t range(int32_t lo, int32_t hi) { // both included
        // hi - lo + 1 is computed in int32, so hi must not be below lo and the number of values
        // must fit in that type.
        return lo + static_cast<int32_t>(bits() % static_cast<uint64_t>(hi - lo + 1));
    }
    bool chance(int percent) { return range(0, 99) < percent; }
    // Takes the top 24 bits, which a float holds exactly, so the result lies in 0 to 1 - 2^-24
    // without rounding up to 1.
    float unit() { return static_cast<float>(bits() >> 40) / 16777216.0f; }
    // A colour component in 0 ... 1, often one that lies on or next to a level.
    float component() {
        static const float kNotable[] = {0.0f, 1.0f, 0.5f, 0.25f,       0.75f,  0.81f,
                                         0.2f, 0.3f, 0.7f, 1.0f / 3.0f, 0.999f, 0.001f};
        if (chance(20)) return kNotable[range(0, 11)];
        // Reached only when the first draw fails, so about 12 in 100 components come from this
        // list and 68 are uniform.
        if (chance(15)) {
            const auto &near = nearLevelChanges();
            return near[bits() % near.size()];
        }
        return unit();
    }
    float texCoord(int32_t limit) {
        if (chance(20)) return static_cast<float>(range(-limit, limit));
        // Quarter steps within the same limits, which single precision holds exactly.
        if (chance(20)) return static_cast<float>(range(-4 * limit, 4 * limit)) / 4.0f;
        return (unit() * 2.0f - 1.0f) * static_cast<float>(limit);
    }
};

// ---- the recording texture callback -----------------------------------------

struct Call {
    float base[3];
    // Model and driver run with separate window records, so the raw address could not be compared
    // between them; this flag can.
    bool baseIsFill; // the address of the fill colour's colorFloats in the record
    float uvw[3];
    bool hasDx, hasDy;
    float dx[3], dy[3];
    float result[3];  // what the callback answered
    int32_t pixel[2]; // where the model made the call (model side only)
};

// window has to be set before the first drawing call because the callback reads through it. The
// length of calls also serves as the number of the next call.
struct Recorder {
    const DriverWindow *window = nullptr;
    uint64_t seed = 0;
    std::vector<Call> calls;
};

// The result of call number i: a function of the call's position only, so
// that two runs that make the same calls get the same results.
float resultComponent(uint64_t seed, size_t i, int c) {
    // 3i + c + 1 is different for each call and component: call 0 uses 1 to 3, call 1 uses 4 to 6.
    // The shifts and the multiplication then spread those small differences over the whole word.
    uint64_t h = seed ^ (0x9E3779B97F4A7C15ull * (3 * i + static_cast<size_t>(c) + 1));
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    // Of 16 kinds, one answers 0, one answers 1, one an eighth, three a value beside a level
    // change and the other ten a uniform value. The later draws use bits above these four.
    const unsigned kind = static_cast<unsigned>(h & 15);
    if (kind == 0) return 0.0f;
    if (kind == 1) return 1.0f;
    if (kind == 2) return static_cast<float>((h >> 8) % 9) / 8.0f;
    if (kind <= 5) return nearLevelChanges()[(h >> 8) % nearLevelChanges().size()];
    return static_cast<float>(h >> 40) / 16777216.0f;
}

int32_t recordingCallback(void *data, const float *base, const float *uvw, const float *dx,
                          const float *dy, float *result) {
    auto *rec = static_cast<Recorder *>(data);
    // Zeroed first, so dx and dy have defined contents even when the caller passes null for them.
    Call c{};
    std::memcpy(c.base, base, sizeof c.base);
    c.baseIsFill = base == &rec->window->colorFloats[RASTRUM_SLOT_FILL][0];
    std::memcpy(c.uvw, uvw, sizeof c.uvw);
    c.hasDx = dx != nullptr;
    c.hasDy = dy != nullptr;
    if (dx) std::memcpy(c.dx, dx, sizeof c.dx);
    if (dy) std::memcpy(c.dy, dy, sizeof c.dy);
    // The call is not yet in the list, so calls.size() is its own number, counted from 0.
    for (int k = 0; k < 3; ++k)
        result[k] = resultComponent(rec->seed, rec->calls.size(), k);
    std::memcpy(c.result, result, sizeof c.result);
    // Kept for the failure text; sameCall leaves it out because the value means something only in
    // the model's run.
    c.pixel[0] = refmodel::callPixel[0];
    c.pixel[1] = refmodel::callPixel[1];
    rec->calls.push_back(c);
    return 12345;
}

// ---- exports ------------------------------------------------------------------

using drawing::Args;
using ExportInfo = drawing::DrawingExport;
const auto &kExports = drawing::kDrawingExports;
constexpr int kExportCount = drawing::kDrawingExportCount;

// The model's functions, built from the same list as the driver's table.
using ModelCall = void (*)(DriverWindow &w, const Args &a);
// Indexed by the same id as kExports, so the two tables must stay in the same order. The lambdas
// capture nothing, which lets them convert to plain function pointers.
const ModelCall kModelCalls[] = {
#define MODEL_ENTRY(name, ...)                                                                     \
    [](DriverWindow &w, const Args &a) { drawing::apply(&refmodel::name, w, a); },
    RASTRUM_DRAWING_EXPORT_LIST(MODEL_ENTRY)
#undef MODEL_ENTRY
};

void callDriver(int id, DriverWindow *w, const Args &a) {
    kExports[id].call(w, a);
}
void callModel(int id, DriverWindow &w, const Args &a) {
    kModelCalls[id](w, a);
}

// ---- one generated case -----------------------------------------------------

struct Case {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> frame;
    std::vector<uint16_t> depth;
    float colors[4][3] = {};
    int32_t config = 0;
    bool callback = false;
    int32_t n = 0, closed = 0;
    std::vector<ScreenPoint> pts; // n + 1 elements, the last one garbage
    std::vector<ColorRGB> cols;
    std::vector<TexUVW> tex;
    bool hasFlags = false;
    // One entry per segment, so a closed line has n and an open one n - 1.
    std::vector<int32_t> flags;
    uint64_t resultSeed = 0, tableSeed = 0;
    bool twice = false; // draw the same call twice (every pixel ties)
};

struct Outcome {
    std::vector<uint8_t> frame;
    std::vector<uint16_t> depth;
    std::vector<ScreenPoint> pts;
    std::vector<ColorRGB> cols;
    std::vector<TexUVW> tex;
    std::vector<Call> calls;
    DriverWindow record; // after the call, buffer and callback fields cleared
};

// Scan-table rows hold whatever earlier fills left; give them noise (columns
// inside the buffer) so that a read of a row or field the fill did not write
// shows.
template <typename RowT> void scrambleTable(RowT *rows, uint64_t seed, int32_t width) {
    // This kind of shift generator would stay at 0 forever if it started there, so the lowest bit
    // is forced on.
    uint64_t h = seed | 1;
    auto next = [&h]() {
        h ^= h << 13;
        h ^= h >> 7;
        h ^= h << 17;
        return static_cast<int32_t>(h >> 11);
    };
    for (int i = 0; i < rastrum::kScanRows; ++i) {
        // The remainder is taken unsigned because next() can be negative, and a signed remainder
        // would then give a column left of the buffer.
        rows[i].x =
            static_cast<int32_t>(static_cast<uint32_t>(next()) % static_cast<uint32_t>(width));
        rows[i].z = next();
        rows[i].r = next();
        rows[i].g = next();
        rows[i].b = next();
        rows[i].u = next();
        rows[i].v = next();
        rows[i].w = next();
    }
}

// Draws one case with the model or the driver and returns what the call left behind. Both sides
// get identical inputs except for the scan-table noise, so comparing two outcomes compares the two
// implementations.
Outcome run(int id, const Case &c, bool model) {
    Outcome out;
    out.frame = c.frame;
    out.depth = c.depth;
    out.pts = c.pts;
    out.cols = c.cols;
    out.tex = c.tex;
    Recorder rec;
    rec.seed = c.resultSeed;

    DriverWindow w{};
    // pickDepths uses the same two limits, so generated depths stay inside this range.
    w.zRangeLow = 0x10000;
    w.zRangeHigh = 268365825;
    // These are 5 x 65535 and 8 x 65535, for five red and blue and eight green levels in 16.16
    // form. A component of 1.0 gives 327675 / 65536, just under 5, and so level 4, the highest.
    w.redScale = 327675.0f;
    w.greenScale = 524280.0f;
    w.blueScale = 327675.0f;
    w.texScale = 65535.0f;
    w.width = c.width;
    w.height = c.height;
    w.frameBuffer = out.frame.data();
    w.depthBuffer = out.depth.data();
    for (int slot = 0; slot < 4; ++slot)
        setColor(&w, slot, c.colors[slot][0], c.colors[slot][1], c.colors[slot][2]);
    setConfigVec(&w, c.config);
    setTexData(&w, c.callback ? recordingCallback : nullptr, &rec);
    // recordingCallback compares its base pointer with this record's fill slot, so the pointer has
    // to be in place before the drawing below.
    rec.window = &w;

    if (kExports[id].polygon) {
        // The two sides get different noise on purpose. With equal noise, a stale row read by both
        // would give matching results and pass unnoticed.
        const uint64_t seed = model ? ~c.tableSeed : c.tableSeed;
        if (model) {
            scrambleTable(refmodel::starts, seed, c.width);
            // The factor 3 gives the end rows other noise than the start rows.
            scrambleTable(refmodel::ends, seed * 3, c.width);
        } else {
            scrambleTable(rastrum::spanStarts, seed, c.width);
            scrambleTable(rastrum::spanEnds, seed * 3, c.width);
        }
    }

    // Exactly n + 1 elements each, so that the sanitizers see any access
    // beyond them.
    std::vector<int32_t> flags = c.flags;
    // data() of an empty vector may be null, which would look the same as passing no flags. One
    // element keeps the two cases apart when there are no segments.
    if (flags.empty()) flags.push_back(0);
    const Args a{c.n,
                 out.pts.data(),
                 out.cols.data(),
                 out.tex.data(),
                 c.closed,
                 c.hasFlags ? flags.data() : nullptr};
    // The second pass draws onto the first one's results, and the recorder keeps counting, so its
    // callback calls continue the numbering.
    for (int pass = 0; pass < (c.twice ? 2 : 1); ++pass) {
        if (model)
            callModel(id, w, a);
        else
            callDriver(id, &w, a);
    }
    out.calls = std::move(rec.calls);
    // Copied as raw bytes because the records are later compared with memcmp. The pointers cleared
    // below refer to this run's own storage and would differ between two correct runs.
    std::memcpy(&out.record, &w, sizeof w);
    out.record.frameBuffer = nullptr;
    out.record.depthBuffer = nullptr;
    out.record.texData = nullptr;
    return out;
}

// ---- case generation --------------------------------------------------------

struct DepthRange {
    int32_t center, spread;
};

// Picks a centre and a spread whose whole interval lies inside the z range, so that each z drawn
// from it by pickZ is valid.
DepthRange pickDepths(Rng &rng) {
    const int32_t lo = 0x10000, hi = 268365825;
    DepthRange d;
    // z has 12 fraction bits below the stored 16-bit depth: 65536 >> 12 is 16 and 268365825 >> 12
    // is 65519. The spread is therefore up to 40 or up to 4000 depth units.
    d.spread = rng.chance(30) ? rng.range(0, 40 << 12) : rng.range(0, 4000 << 12);
    d.center = rng.range(lo + d.spread, hi - d.spread);
    // Moves the interval against one end of the range, so that z values at or near the limits turn
    // up.
    if (rng.chance(10)) d.center = rng.chance(50) ? lo + d.spread : hi - d.spread;
    return d;
}

int32_t pickZ(Rng &rng, const DepthRange &d) {
    return rng.range(d.center - d.spread, d.center + d.spread);
}

ColorRGB pickColor(Rng &rng) {
    // Elements in braces are evaluated left to right, so the draws go to r, g and b in that order.
    // The arguments of an ordinary function call have no such fixed order.
    ColorRGB c{rng.component(), rng.component(), rng.component()};
    if (rng.chance(10)) c.g = c.b = c.r; // grey vertex colours stay on the cube
    return c;
}

// Fills everything that does not depend on the shape. The caller must have set the size, n and n +
// 1 points first; only the z of those points is replaced, apart from the garbage element.
void fillCommon(const ExportInfo &info, Rng &rng, Case &c, const DepthRange &depths) {
    c.frame.resize(static_cast<size_t>(c.width) * static_cast<size_t>(c.height));
    for (auto &b : c.frame)
        b = static_cast<uint8_t>(rng.bits());
    c.depth.assign(c.frame.size(), 0);
    // Drawn once for the case, not per pixel, so the whole depth buffer follows one pattern.
    const int mode = rng.range(0, 99);
    // Centre and spread in depth-buffer units. The extra 2 makes some stored values fall just
    // outside the depths the shape can have.
    const int32_t dc = depths.center >> 12, ds = (depths.spread >> 12) + 2;
    for (auto &d : c.depth) {
        // A greater depth wins, as the worked spans below show, and the smallest generated z
        // already has depth 16. On a zero buffer nothing is therefore hidden.
        if (mode < 20)
            d = 0;
        else if (mode < 70)
            d = static_cast<uint16_t>(std::clamp(rng.range(dc - ds, dc + ds), 0, 65535));
        else if (mode < 85)
            d = static_cast<uint16_t>(rng.range(0, 65535));
        else
            d = static_cast<uint16_t>(dc);
    }
    for (auto &slot : c.colors)
        for (auto &comp : slot)
            comp = rng.component();
    if (rng.chance(20)) c.colors[0][1] = c.colors[0][2] = c.colors[0][0];
    if (rng.chance(20)) c.colors[1][1] = c.colors[1][2] = c.colors[1][0];
    c.config = 0;
    if (rng.chance(40)) c.config |= RASTRUM_STIPPLE;
    if (rng.chance(40)) c.config |= RASTRUM_THICK_LINES;
    if (rng.chance(50)) c.config |= RASTRUM_SECONDARY_EDGES;
    if (rng.chance(20)) c.config |= static_cast<int32_t>(rng.bits() & 0x30F3);
    c.callback = (info.arrays & drawing::kTexture) ? rng.chance(85) : rng.chance(30);
    c.resultSeed = rng.bits();
    c.tableSeed = rng.bits();
    // Limited to exports with a depth buffer, since a repeated call produces depth ties only
    // there.
    c.twice = info.depth && rng.chance(10);

    // Mostly small coordinates; now and then large ones, whose fixed values
    // pass 2^24 and so lose bits on the way back to single precision. Any two
    // vertices then differ by at most 32000, and a polygon's y derivative
    // (the sum of two edges' changes) still fits in int32.
    int32_t limit = rng.chance(60) ? 2 : (rng.chance(65) ? 100 : 250);
    // At 8000 one polygon edge changes by at most 16000, and two edges by 32000. Times 65535 that
    // is 2097120000, still below the int32 limit of 2147483647. A line has no such sum, so it may
    // use 16000.
    if (rng.chance(5)) limit = info.polygon ? 8000 : 16000;
    const size_t count = static_cast<size_t>(c.n) + 1;
    c.cols.resize(count);
    c.tex.resize(count);
    for (size_t i = 0; i < count; ++i) {
        c.cols[i] = pickColor(rng);
        c.tex[i] = {rng.texCoord(limit), rng.texCoord(limit), rng.texCoord(limit)};
        // Copying the previous vertex gives edges along which the texture or colour does not
        // change at all.
        if (i > 0 && rng.chance(10)) c.tex[i] = c.tex[i - 1];
        if (i > 0 && rng.chance(10)) c.cols[i] = c.cols[i - 1];
    }
    for (size_t i = 0; i < count; ++i)
        c.pts[i].z = pickZ(rng, depths);
    // Element n is garbage: a closing export must overwrite it, any other
    // must leave it alone.
    c.pts[count - 1] = {rng.range(-99, -1), rng.range(-99, -1), rng.range(-99, -1)};
    // Lies outside the 0 to 1 range of real components, so a read past element n - 1 is likely to
    // show in the result.
    c.cols[count - 1] = {7.0f, 8.0f, 9.0f};
    c.tex[count - 1] = {-7.0f, -8.0f, -9.0f};
}

// Tall buffers are about 1024 rows high, on both sides of the last row, 1023, that a polygon
// vertex may use. They are kept narrow, which limits the number of pixels to compare.
void pickSize(Rng &rng, Case &c, bool tall) {
    static const int32_t kWidths[] = {2, 8, 16, 30, 64, 100};
    static const int32_t kHeights[] = {1, 6, 20, 48, 64};
    if (tall) {
        c.width = kWidths[rng.range(0, 2)];
        c.height = rng.chance(50) ? 1024 : rng.range(1020, 1030);
    } else {
        c.width = kWidths[rng.range(0, 5)];
        c.height = kHeights[rng.range(0, 4)];
    }
}

Case makeLineCase(const ExportInfo &info, Rng &rng) {
    Case c;
    pickSize(rng, c, rng.chance(5));
    const int pick = rng.range(0, 99);
    // Gives no point in 4 of 100 cases, one point in 8, two in 28 and a longer line in the other
    // 60.
    c.n = pick < 4 ? 0 : pick < 12 ? 1 : pick < 40 ? 2 : rng.range(3, 8);
    // The closed argument also takes the value -3, so that testing for 1 instead of nonzero would
    // show.
    c.closed = rng.chance(50) ? (rng.chance(80) ? 1 : -3) : 0;
    c.pts.assign(static_cast<size_t>(c.n) + 1, ScreenPoint{0, 0, 0});
    for (int32_t i = 0; i < c.n; ++i) {
        ScreenPoint p{rng.range(0, c.width - 1), rng.range(0, c.height - 1), 0};
        if (i > 0) {
            const ScreenPoint q = c.pts[static_cast<size_t>(i - 1)];
            // Ten in 100 each are zero-length, vertical and horizontal, 12 run at 45 degrees and
            // 20 are short. The rest keep the random point chosen above.
            const int kind = rng.range(0, 99);
            if (kind < 10) {
                p = q; // zero-length segment
            } else if (kind < 20) {
                p.x = q.x; // vertical
            } else if (kind < 30) {
                p.y = q.y; // horizontal
            } else if (kind < 42) {
                const int32_t sx = rng.chance(50) ? 1 : -1, sy = rng.chance(50) ? 1 : -1;
                int32_t len = rng.range(1, 20);
                // Shortens the step until its end is inside the buffer. The loop ends at the
                // latest at 0, because q is already inside, and that leaves a zero-length segment.
                while (len > 0 && (q.x + sx * len < 0 || q.x + sx * len >= c.width ||
                                   q.y + sy * len < 0 || q.y + sy * len >= c.height))
                    --len;
                p = {q.x + sx * len, q.y + sy * len, 0}; // 45 degrees
            } else if (kind < 62) {
                p = {std::clamp(q.x + rng.range(-3, 3), 0, c.width - 1),
                     std::clamp(q.y + rng.range(-3, 3), 0, c.height - 1), 0};
            }
        }
        c.pts[static_cast<size_t>(i)] = p;
    }
    // A closed line has one more segment, from the last point back to the first. The max keeps an
    // open line without points from giving -1.
    const int32_t segments = c.closed ? c.n : std::max(c.n - 1, 0);
    c.hasFlags = rng.chance(60);
    // 1 and 2 are listed twice and so come up twice as often as the other values.
    static const int32_t kFlags[] = {0, 1, 1, 2, 2, 3, -1, 7};
    c.flags.resize(static_cast<size_t>(segments));
    for (auto &f : c.flags)
        f = kFlags[rng.range(0, 7)];
    fillCommon(info, rng, c, pickDepths(rng));
    return c;
}

// Twice the signed area of the triangle o, a, b: the sign tells the turning direction, and 0 means
// the points lie on one line. Widened to 64 bits before multiplying so that the products cannot
// overflow.
int64_t cross(const ScreenPoint &o, const ScreenPoint &a, const ScreenPoint &b) {
    return static_cast<int64_t>(a.x - o.x) * (b.y - o.y) -
           static_cast<int64_t>(a.y - o.y) * (b.x - o.x);
}

// Strictly convex hull, in the order that walks down the left side of the
// screen and up the right side.
std::vector<ScreenPoint> screenHull(std::vector<ScreenPoint> pts) {
    // Builds the hull in two sweeps over points sorted by x, then y. Equal points have to go
    // first, since a repeated point makes the cross product 0 and tells nothing about the turn.
    std::sort(pts.begin(), pts.end(), [](const ScreenPoint &a, const ScreenPoint &b) {
        return a.x != b.x ? a.x < b.x : a.y < b.y;
    });
    pts.erase(std::unique(pts.begin(), pts.end(),
                          [](const ScreenPoint &a, const ScreenPoint &b) {
                              return a.x == b.x && a.y == b.y;
                          }),
              pts.end());
    if (pts.size() < 3) return pts;
    std::vector<ScreenPoint> h(2 * pts.size());
    size_t k = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        // Dropping on 0 as well as on wrong turns removes vertices in the middle of an edge, which
        // keeps the hull strictly convex.
        while (k >= 2 && cross(h[k - 2], h[k - 1], pts[i]) <= 0)
            --k;
        h[k++] = pts[i];
    }
    // t keeps the second sweep from removing points of the first chain. The loop uses i - 1 as its
    // index because an unsigned counter could not go below 0.
    for (size_t i = pts.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(h[k - 2], h[k - 1], pts[i - 1]) <= 0)
            --k;
        h[k++] = pts[i - 1];
    }
    // The second sweep ends on the starting point again, so that copy is cut off. If the points
    // all lie on one line, just its two ends remain.
    h.resize(k - 1);
    // Positive turns in (x, y) run clockwise on a screen whose y points down.
    std::reverse(h.begin(), h.end());
    return h;
}

// Chooses a bounding box first and then one of several shapes inside it. Columns stay within the
// buffer, while rows may lie below it.
Case makePolygonCase(const ExportInfo &info, Rng &rng) {
    Case c;
    pickSize(rng, c, rng.chance(8));
    const int32_t W = c.width;
    // Vertex rows may run past the buffer's last row, up to row 1023.
    auto row = [&](int32_t lo, int32_t hi) { return std::clamp(rng.range(lo, hi), 0, 1023); };
    int32_t top = rng.range(0, std::max(c.height - 1, 0));
    int32_t rows = rng.chance(50) ? rng.range(0, 6) : rng.range(0, c.height + 4);
    // Moves the shape to the region between the buffer's last rows and row 1023, the lowest row a
    // vertex may have.
    if (rng.chance(10)) {
        top = rng.range(std::min(std::max(c.height - 6, 0), 1023), 1023);
        rows = rng.range(0, 1023 - top);
    }
    int32_t left = rng.range(0, W - 1);
    int32_t cols = rng.chance(50) ? rng.range(0, 6) : rng.range(0, W - 1);
    // Shifts the box left until it fits. With W = 8, left = 6 and cols = 5, left becomes 2 and the
    // box covers columns 2 to 7.
    left = std::min(left, W - 1 - std::min(cols, W - 1));
    cols = std::min(cols, W - 1 - left);
    auto point = [&]() {
        return ScreenPoint{rng.range(left, left + cols), row(top, top + rows), 0};
    };

    std::vector<ScreenPoint> poly;
    // Of 100 cases, 3 have no vertex, 6 have one, 9 have two, 6 are collinear, 8 are on a single
    // row, 10 are upright rectangles and 58 are convex hulls.
    const int pick = rng.range(0, 99);
    if (pick < 3) {
        // n = 0
    } else if (pick < 9) {
        poly = {point()};
    } else if (pick < 18) {
        poly = {point(), point()};
        if (rng.chance(20)) poly[1] = poly[0];
        if (rng.chance(20)) poly[1].y = poly[0].y;
        if (rng.chance(20)) poly[1].x = poly[0].x;
    } else if (pick < 24) {
        // Collinear vertices along one line.
        const ScreenPoint a = point();
        // Both steps can be 0, which repeats one vertex. Leaving the allowed area ends the run
        // early, so fewer than three vertices are possible as well.
        const int32_t sx = rng.range(0, 3), sy = rng.range(-3, 3);
        const int k = rng.range(3, 5);
        for (int i = 0; i < k; ++i) {
            ScreenPoint p{a.x + i * sx, a.y + i * sy, 0};
            if (p.x >= W || p.y < 0 || p.y > 1023) break;
            poly.push_back(p);
        }
        if (rng.chance(50)) std::reverse(poly.begin(), poly.end());
    } else if (pick < 32) {
        // A single row.
        const int32_t y = row(top, top + rows);
        const int k = rng.range(2, 4);
        // The columns are not sorted, so the vertices may run back and forth along the row or
        // coincide.
        for (int i = 0; i < k; ++i)
            poly.push_back({rng.range(left, left + cols), y, 0});
    } else if (pick < 42) {
        const int32_t l = rng.range(left, left + cols), r = rng.range(l, left + cols);
        const int32_t t = row(top, top + rows), b = row(t, top + rows);
        // Listed down the left side and up the right side, the same order that screenHull returns.
        // Width and height may both be 0.
        poly = {{l, t, 0}, {l, b, 0}, {r, b, 0}, {r, t, 0}};
    } else {
        std::vector<ScreenPoint> cloud(static_cast<size_t>(rng.range(3, 12)));
        for (auto &p : cloud)
            p = point();
        poly = screenHull(cloud);
        if (poly.size() >= 3 && rng.chance(40)) {
            // A vertex on an edge, where the edge passes through a pixel.
            const size_t i =
                static_cast<size_t>(rng.range(0, static_cast<int32_t>(poly.size()) - 1));
            const ScreenPoint a = poly[i], b = poly[(i + 1) % poly.size()];
            // An edge passes through g - 1 grid points between its ends, where g is the greatest
            // common divisor of its extents. From (0,0) to (6,4) g is 2, and k = 1 gives (3,2);
            // the division is exact because g divides both extents.
            const int32_t g = std::gcd(std::abs(b.x - a.x), std::abs(b.y - a.y));
            if (g >= 2) {
                const int32_t k = rng.range(1, g - 1);
                poly.insert(poly.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                            ScreenPoint{a.x + k * (b.x - a.x) / g, a.y + k * (b.y - a.y) / g, 0});
            }
        }
        // Starts the list at a random vertex without changing its order, so the topmost vertex is
        // not tied to one index.
        if (!poly.empty())
            std::rotate(poly.begin(),
                        poly.begin() + rng.range(0, static_cast<int32_t>(poly.size()) - 1),
                        poly.end());
    }
    c.n = static_cast<int32_t>(poly.size());
    c.pts = poly;
    // The additional element that closing calls may write; fillCommon replaces it with garbage.
    c.pts.push_back({0, 0, 0});
    fillCommon(info, rng, c, pickDepths(rng));
    return c;
}

// ---- describing and comparing ---------------------------------------------------

std::string fmt(float f) {
    char buf[32];
    // Nine significant digits are enough to tell any two different floats apart, so a printed case
    // can be typed back exactly.
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f));
    return buf;
}

// Prints the inputs that matter for the export, leaving out arrays it does not take and the
// garbage element at index n.
std::string describe(const ExportInfo &info, const Case &c) {
    std::ostringstream s;
    s << info.name << " on a " << c.width << "x" << c.height << " buffer, n=" << c.n
      << (info.polygon ? "" : (c.closed ? " closed" : " open"))
      << ", stipple=" << ((c.config & RASTRUM_STIPPLE) != 0)
      << " thick=" << ((c.config & RASTRUM_THICK_LINES) != 0)
      << " secondary=" << ((c.config & RASTRUM_SECONDARY_EDGES) != 0) << " callback=" << c.callback
      << (c.twice ? " drawn twice" : "") << "\n  points:";
    for (int32_t i = 0; i < c.n; ++i) {
        const auto &p = c.pts[static_cast<size_t>(i)];
        s << " (" << p.x << "," << p.y;
        if (info.depth) s << "," << p.z;
        s << ")";
    }
    if (info.arrays & drawing::kColours) {
        s << "\n  colours:";
        for (int32_t i = 0; i < c.n; ++i) {
            const auto &k = c.cols[static_cast<size_t>(i)];
            s << " (" << fmt(k.r) << "," << fmt(k.g) << "," << fmt(k.b) << ")";
        }
    }
    if (info.arrays & drawing::kTexture) {
        s << "\n  texture:";
        for (int32_t i = 0; i < c.n; ++i) {
            const auto &k = c.tex[static_cast<size_t>(i)];
            s << " (" << fmt(k.u) << "," << fmt(k.v) << "," << fmt(k.w) << ")";
        }
    }
    if (!info.polygon && c.hasFlags) {
        s << "\n  edge flags:";
        for (int32_t f : c.flags)
            s << " " << f;
    }
    s << "\n  line colour (" << fmt(c.colors[0][0]) << "," << fmt(c.colors[0][1]) << ","
      << fmt(c.colors[0][2]) << "), fill colour (" << fmt(c.colors[1][0]) << ","
      << fmt(c.colors[1][1]) << "," << fmt(c.colors[1][2]) << ")";
    return s.str();
}

std::string byteText(uint8_t b) {
    std::ostringstream s;
    s << static_cast<int>(b);
    // 0xFF marks bytes that no cube colour maps to, such as those of the random starting frame.
    if (colorOfByte[b] != 0xFF) s << " (colour index " << static_cast<int>(colorOfByte[b]) << ")";
    return s.str();
}

std::string vec(const float *v) {
    return "(" + fmt(v[0]) + ", " + fmt(v[1]) + ", " + fmt(v[2]) + ")";
}

std::string callText(const Call &c) {
    std::ostringstream s;
    s << "base " << vec(c.base) << (c.baseIsFill ? " [fill colour slot]" : "") << ", uvw "
      << vec(c.uvw) << ", dx " << (c.hasDx ? vec(c.dx) : "null") << ", dy "
      << (c.hasDy ? vec(c.dy) : "null");
    return s.str();
}

// Compares bit patterns, so 0 and -0 count as different and two NaNs with the same bits count as
// equal.
bool sameFloats(const float *a, const float *b) {
    for (int k = 0; k < 3; ++k)
        if (std::bit_cast<uint32_t>(a[k]) != std::bit_cast<uint32_t>(b[k])) return false;
    return true;
}

// A derivative's values are compared only where both calls passed one. The answer is not compared
// because it follows from the call's number alone.
bool sameCall(const Call &a, const Call &b) {
    return sameFloats(a.base, b.base) && a.baseIsFill == b.baseIsFill && sameFloats(a.uvw, b.uvw) &&
           a.hasDx == b.hasDx && a.hasDy == b.hasDy && (!a.hasDx || sameFloats(a.dx, b.dx)) &&
           (!a.hasDy || sameFloats(a.dy, b.dy));
}

template <typename T> bool sameBytes(const T &a, const T &b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The first difference between the model's outcome (expected) and the
// driver's (actual), or an empty string.
std::string firstDifference(const Case &c, const Outcome &want, const Outcome &got) {
    std::ostringstream s;
    // Callback calls first: a differing call explains the pixels after it.
    const size_t calls = std::min(want.calls.size(), got.calls.size());
    for (size_t i = 0; i < calls; ++i) {
        if (!sameCall(want.calls[i], got.calls[i])) {
            s << "callback call " << i << " differs:\n    expected " << callText(want.calls[i])
              << "\n    actual   " << callText(got.calls[i]);
            return s.str();
        }
    }
    if (want.calls.size() != got.calls.size()) {
        s << "expected " << want.calls.size() << " callback calls, driver made "
          << got.calls.size();
        // calls is the smaller of the two counts, so it indexes the driver's first call beyond the
        // model's list.
        if (got.calls.size() > calls) s << "; first extra: " << callText(got.calls[calls]);
        return s.str();
    }
    for (size_t i = 0; i < want.frame.size(); ++i) {
        if (want.frame[i] != got.frame[i]) {
            // The buffer is stored row by row: in a buffer 8 wide, index 19 is pixel (3, 2).
            const size_t x = i % static_cast<size_t>(c.width), y = i / static_cast<size_t>(c.width);
            s << "pixel (" << x << ", " << y << "): expected byte " << byteText(want.frame[i])
              << ", actual " << byteText(got.frame[i]) << ", before the call "
              << byteText(c.frame[i]);
            // A pixel can have several callback calls, for instance in a case drawn twice, so each
            // matching one is listed.
            for (const Call &call : want.calls)
                if (call.pixel[0] == static_cast<int32_t>(x) &&
                    call.pixel[1] == static_cast<int32_t>(y))
                    s << "\n    the callback answered " << vec(call.result) << " there";
            return s.str();
        }
    }
    for (size_t i = 0; i < want.depth.size(); ++i) {
        if (want.depth[i] != got.depth[i]) {
            const size_t x = i % static_cast<size_t>(c.width), y = i / static_cast<size_t>(c.width);
            s << "depth at (" << x << ", " << y << "): expected " << want.depth[i] << ", actual "
              << got.depth[i] << ", before the call " << c.depth[i];
            return s.str();
        }
    }
    // Covers element n as well, which shows both a missing closing write and one that should not
    // have been made.
    for (size_t i = 0; i < want.pts.size(); ++i)
        if (!sameBytes(want.pts[i], got.pts[i])) {
            s << "points[" << i << "] after the call: expected (" << want.pts[i].x << ","
              << want.pts[i].y << "," << want.pts[i].z << "), actual (" << got.pts[i].x << ","
              << got.pts[i].y << "," << got.pts[i].z << ")";
            return s.str();
        }
    for (size_t i = 0; i < want.cols.size(); ++i)
        if (!sameBytes(want.cols[i], got.cols[i])) {
            s << "colours[" << i << "] after the call: expected " << vec(&want.cols[i].r)
              << ", actual " << vec(&got.cols[i].r);
            return s.str();
        }
    for (size_t i = 0; i < want.tex.size(); ++i)
        if (!sameBytes(want.tex[i], got.tex[i])) {
            s << "texture[" << i << "] after the call: expected " << vec(&want.tex[i].u)
              << ", actual " << vec(&got.tex[i].u);
            return s.str();
        }
    // Drawing changes no field of the record.
    if (!sameBytes(want.record, got.record)) return "the call changed the window record";
    return {};
}

// ---- the comparison ---------------------------------------------------------------

// Instrumented builds run a third of the cases, to keep their run short.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kCaseDivisor = 3;
#else
constexpr int kCaseDivisor = 1;
#endif
// With the divisor 3 this gives 1000 line cases and, by integer division, 666 polygon cases.
constexpr int kLineCases = 3000 / kCaseDivisor;
constexpr int kPolygonCases = 2000 / kCaseDivisor;

class EveryExport : public ::testing::TestWithParam<int> {};

TEST_P(EveryExport, AgreesWithThePlainModelOnGeneratedInput) {
    const int id = GetParam();
    const ExportInfo &info = kExports[id];
    // Each export has its own fixed seed, so a failure repeats on the next run. The cases come
    // from one stream, so reaching case i means generating those before it.
    Rng rng(0xC0FFEEull * 977 + static_cast<uint64_t>(id));
    const int cases = info.polygon ? kPolygonCases : kLineCases;
    int differing = 0;
    std::string first;
    for (int i = 0; i < cases; ++i) {
        const Case c = info.polygon ? makePolygonCase(info, rng) : makeLineCase(info, rng);
        const Outcome want = run(id, c, true);
        const Outcome got = run(id, c, false);
        const std::string diff = firstDifference(c, want, got);
        // The count goes up for each differing case, but text is built for the first alone, which
        // keeps the report readable.
        if (!diff.empty() && differing++ == 0)
            first = "case " + std::to_string(i) + ": " + describe(info, c) + "\n  " + diff;
    }
    EXPECT_EQ(differing, 0) << differing << " of " << cases << " cases differ; the first:\n"
                            << first;
}

INSTANTIATE_TEST_SUITE_P(Drawing, EveryExport, ::testing::Range(0, kExportCount),
                         [](const ::testing::TestParamInfo<int> &p) {
                             return std::string(kExports[p.param].name);
                         });

// ---- documented worked examples, through the model and the driver ------------------
// They pin the model's reading of the text to the numbers the text gives.

constexpr uint8_t kUntouched = 104; // system entry of no logical colour

// A small window for the hand-worked cases. w points into this object's own vectors and rec points
// back at w, so a Scene has to stay where it was built and must not be copied.
struct Scene {
    std::vector<uint8_t> frame;
    std::vector<uint16_t> depth;
    DriverWindow w{};
    Recorder rec;
    Scene(int32_t width, int32_t height, bool callback, float fill = 1.0f)
        : frame(static_cast<size_t>(width * height), kUntouched),
          depth(static_cast<size_t>(width * height), 0) {
        w.redScale = w.blueScale = 327675.0f;
        w.greenScale = 524280.0f;
        w.texScale = 65535.0f;
        w.width = width;
        w.height = height;
        w.frameBuffer = frame.data();
        w.depthBuffer = depth.data();
        for (int slot = 0; slot < 4; ++slot)
            setColor(&w, slot, fill, fill, fill);
        rec.window = &w;
        setTexData(&w, callback ? recordingCallback : nullptr, &rec);
    }
    int index(int32_t x, int32_t y) const {
        const uint8_t b = frame[static_cast<size_t>(y * w.width + x)];
        // The equation 37c + 11 = 104 modulo 256 has the solution c = 217, so this marker works
        // only as long as no logical colour has that index.
        return b == kUntouched ? -1 : colorOfByte[b];
    }
    uint16_t depthAt(int32_t x, int32_t y) const {
        return depth[static_cast<size_t>(y * w.width + x)];
    }
    // Lists pixels by row and then column, not in drawing order, so a line drawn backwards also
    // starts with its topmost pixel.
    std::string plotted() const {
        std::string out;
        for (int32_t y = 0; y < w.height; ++y)
            for (int32_t x = 0; x < w.width; ++x)
                if (frame[static_cast<size_t>(y * w.width + x)] != kUntouched)
                    out += "(" + std::to_string(x) + "," + std::to_string(y) + ")";
        return out;
    }
};

void draw(bool model, int id, Scene &s, const Args &a) {
    if (model)
        callModel(id, s.w, a);
    else
        callDriver(id, &s.w, a);
}

class WorkedExamples : public ::testing::TestWithParam<bool> {};

TEST_P(WorkedExamples, LineWalkPixelsDependOnDirectionAndMajorAxis) {
    // Halfway positions go towards the end point. From (0,0) to (4,2) the line is at y = 0.5 for x
    // = 1 and takes row 1; drawn the other way it takes row 0 there. The third line does the same
    // with x, since y is its longer axis.
    const struct {
        ScreenPoint a, b;
        const char *pixels;
    } rows[] = {
        {{0, 0, 0}, {4, 2, 0}, "(0,0)(1,1)(2,1)(3,2)(4,2)"},
        {{4, 2, 0}, {0, 0, 0}, "(0,0)(1,0)(2,1)(3,1)(4,2)"},
        {{0, 0, 0}, {2, 4, 0}, "(0,0)(1,1)(1,2)(2,3)(2,4)"},
    };
    for (const auto &row : rows) {
        Scene s(8, 8, false);
        ScreenPoint pts[3] = {row.a, row.b, {}};
        draw(GetParam(), 0, s, {2, pts, nullptr, nullptr, 0, nullptr});
        EXPECT_EQ(s.plotted(), row.pixels);
    }
}

TEST_P(WorkedExamples, GreenOverTenStepsShowsTheDocumentedLevels) {
    Scene s(12, 1, false);
    ScreenPoint pts[3] = {{0, 0, 0}, {10, 0, 0}, {}};
    ColorRGB cols[3] = {{0, 0, 0}, {0, 1, 0}, {}};
    draw(GetParam(), 1, s, {2, pts, cols, nullptr, 0, nullptr});
    // Each step adds 524280 / 10 = 52428, about 0.8 of a level. After five steps the sum is
    // 262140, just short of 4 x 65536, so level 3 appears twice; level 7 repeats at the end for
    // the same reason.
    const int levels[11] = {0, 0, 1, 2, 3, 3, 4, 5, 6, 7, 7};
    for (int32_t x = 0; x <= 10; ++x)
        EXPECT_EQ(s.index(x, 0), 5 * levels[x]) << "x " << x;
}

TEST_P(WorkedExamples, TriangleAndWindingOfTheFlatFill) {
    Scene s(12, 12, false);
    ScreenPoint tri[4] = {{0, 0, 0}, {0, 4, 0}, {8, 2, 0}, {}};
    draw(GetParam(), 8, s, {3, tri, nullptr, nullptr, 0, nullptr});
    // The last filled column of each row, included in the span: 2 + 6 + 9 + 6 + 2 pixels make the
    // 25 checked below.
    const int32_t ends[5] = {1, 5, 8, 5, 1};
    int count = 0;
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 12; ++x) {
            const bool inside = y <= 4 && x <= ends[y];
            EXPECT_EQ(s.index(x, y) >= 0, inside) << "(" << x << "," << y << ")";
            count += s.index(x, y) >= 0;
        }
    EXPECT_EQ(count, 25);

    Scene cw(12, 12, false);
    // Runs clockwise on the screen, against the order used for the generated polygons, and is
    // expected to leave a single pixel rather than a filled square.
    ScreenPoint square[5] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {}};
    draw(GetParam(), 8, cw, {4, square, nullptr, nullptr, 0, nullptr});
    EXPECT_EQ(cw.plotted(), "(0,10)");
}

TEST_P(WorkedExamples, DitheredRowsOfTheColourAndFlat3dFills) {
    Scene c(4, 2, false);
    ScreenPoint quad[5] = {{0, 0, 0}, {0, 1, 0}, {3, 1, 0}, {3, 0, 0}, {}};
    ColorRGB cols[5] = {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {}};
    draw(GetParam(), 9, c, {4, quad, cols, nullptr, 0, nullptr});
    // Red counts in steps of 40, so the rows show levels 0, 1, 2, 4 and 0, 1, 3, 4. The third
    // column differs although both rows have the same colours, because the dither offset depends
    // on the row.
    const int colour[2][4] = {{0, 40, 80, 160}, {0, 40, 120, 160}};
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(c.index(x, y), colour[y][x]);

    Scene f(4, 4, false, 0.5f);
    ScreenPoint sq[5] = {{0, 0, 65536}, {0, 3, 65536}, {3, 3, 65536}, {3, 0, 65536}, {}};
    draw(GetParam(), 12, f, {4, sq, nullptr, nullptr, 0, nullptr});
    // The index is 40 red + 5 green + blue: 102 is levels 2, 4, 2, 103 is 2, 4, 3 and 143 is 3, 4,
    // 3. One flat colour thus spreads over neighbouring levels.
    const int flat[2][4] = {{102, 103, 102, 143}, {143, 102, 143, 102}};
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(f.index(x, y), flat[y][x]);
}

TEST_P(WorkedExamples, ShortSpansAndSteppedSpansOfThe3dFills) {
    // Depth runs from 65536 to 196608, a change of 131072. Over three plain pixels it is halved,
    // giving 16, 32, 48. Over four it is divided by 4, giving 16, 24, 32, 40. With stipple or a
    // callback three pixels divide it by 3, so the middle is (65536 + 43690) >> 12 = 26.
    const struct {
        int id;
        bool callback;
        int32_t stipple, x1;
        uint16_t stored;
        int depths[4]; // -1: untouched
    } rows[] = {
        {12, false, 0, 2, 0, {16, 32, 48, -1}}, {12, false, 1, 2, 0, {-1, 26, -1, -1}},
        {12, false, 0, 3, 0, {16, 24, 32, 40}}, {15, false, 0, 2, 0, {16, 32, 48, -1}},
        {15, true, 0, 2, 0, {16, 26, 37, -1}},  {15, true, 0, 2, 30, {-1, -1, 37, -1}},
    };
    for (const auto &row : rows) {
        Scene s(4, 1, row.callback);
        std::fill(s.depth.begin(), s.depth.end(), row.stored);
        setConfigVec(&s.w, row.stipple ? RASTRUM_STIPPLE : 0);
        ScreenPoint pts[3] = {{0, 0, 65536}, {row.x1, 0, 196608}, {}};
        ColorRGB cols[3] = {{0, 0, 0}, {1, 1, 1}, {}};
        TexUVW tex[3] = {};
        draw(GetParam(), row.id, s, {2, pts, cols, tex, 0, nullptr});
        for (int32_t x = 0; x < 4; ++x) {
            // An undrawn pixel is recognised by its frame byte, since its depth still holds the
            // stored start value.
            if (row.depths[x] < 0)
                EXPECT_EQ(s.index(x, 0), -1) << kExports[row.id].name << " x " << x;
            else
                EXPECT_EQ(s.depthAt(x, 0), row.depths[x]) << kExports[row.id].name << " x " << x;
        }
        if (row.callback) {
            // Against a stored depth of 30 only the third pixel, at 37, is drawn. The single call
            // shows that hidden pixels do not reach the callback.
            const size_t calls = row.stored == 0 ? 3 : 1;
            ASSERT_EQ(s.rec.calls.size(), calls);
            if (calls == 3)
                for (int k = 0; k < 3; ++k) {
                    // The base colour moves in thirds just like the depth, so the third pixel gets
                    // 2/3 and not the end colour 1.
                    const float third = static_cast<float>(k / 3.0);
                    EXPECT_EQ(s.rec.calls[static_cast<size_t>(k)].base[0], third) << k;
                    EXPECT_EQ(s.rec.calls[static_cast<size_t>(k)].base[1], third) << k;
                }
        }
    }
}

TEST_P(WorkedExamples, TexturedRectangleCallsWithTheDocumentedDerivatives) {
    Scene s(4, 5, true);
    ScreenPoint pts[5] = {{0, 0, 0}, {0, 4, 0}, {3, 4, 0}, {3, 0, 0}, {}};
    TexUVW tex[5] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {}};
    draw(GetParam(), 10, s, {4, pts, nullptr, tex, 0, nullptr});
    ASSERT_EQ(s.rec.calls.size(), 20u);
    // Integer division gives 16383 with remainder 3. The expected first vertical derivative is one
    // unit larger than the next two.
    const int32_t q = 65535 / 4;
    const float k = refmodel::kTex;
    // Multiplies in double and rounds to float once. Doing it in float could change the last bit,
    // and the checks below ask for exact equality.
    auto f = [k](int32_t v) { return static_cast<float>(static_cast<double>(v) * k); };
    for (size_t i = 0; i < 20; ++i) {
        const Call &c = s.rec.calls[i];
        // Calls are expected row by row from the left, so call 5 belongs to pixel (1, 1).
        const int32_t x = static_cast<int32_t>(i % 4), y = static_cast<int32_t>(i / 4);
        // This export is called without a colour array, so the callback receives the address of
        // the window's own fill colour.
        EXPECT_TRUE(c.baseIsFill);
        EXPECT_EQ(c.uvw[0], f(x * q)) << i;
        EXPECT_EQ(c.dx[0], f(q)) << i;
        EXPECT_EQ(c.dy[1], y == 0 ? f(q + 1) : (y <= 2 ? f(q) : 0.0f)) << i;
        EXPECT_EQ(c.dy[0], 0.0f) << i;
    }
}

// Runs each example once per side, so a failure tells whether the model or the driver departs from
// the documented numbers.
INSTANTIATE_TEST_SUITE_P(ModelAndDriver, WorkedExamples, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &p) {
                             return std::string(p.param ? "Model" : "Driver");
                         });

} // namespace
