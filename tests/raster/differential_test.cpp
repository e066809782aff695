// Every drawing export against the plain reference model on random input
// within the contract: frame buffer, depth buffer, the callback calls in
// order with their arguments, and the closing copies in the caller's
// arrays must all agree.
#include "drawing_exports.h"
#include "model.h"
#include "record_fixture.h"

#include <algorithm>
#include <random>
#include <string>

namespace {

using namespace raster_test;
using model::Shade;

using drawing::DrawingExport;

Shade shadeOf(const DrawingExport &e) {
    const bool c = e.arrays & drawing::kColours, t = e.arrays & drawing::kTexture;
    return c ? (t ? Shade::ColorTex : Shade::Color) : (t ? Shade::Tex : Shade::Flat);
}

// Convex hull of the points, listed counter-clockwise as seen on the
// screen (y downward): down the left side, up the right side.
std::vector<ScreenPoint> screenHull(std::vector<ScreenPoint> pts) {
    std::sort(pts.begin(), pts.end(), [](const ScreenPoint &a, const ScreenPoint &b) {
        return a.x != b.x ? a.x < b.x : a.y < b.y;
    });
    // Positive when the turn from o through a to b is clockwise on the screen, because y grows
    // downward; zero for collinear or repeated points.
    auto cross = [](const ScreenPoint &o, const ScreenPoint &a, const ScreenPoint &b) {
        return static_cast<int64_t>(a.x - o.x) * (b.y - o.y) -
               static_cast<int64_t>(a.y - o.y) * (b.x - o.x);
    };
    std::vector<ScreenPoint> hull(2 * pts.size());
    size_t k = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        // Popping on zero as well removes the middle points of straight runs. For (0, 0), (0, 10),
        // (10, 0) the product is -100, so (0, 10) leaves this chain and the second pass brings it
        // back.
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], pts[i]) <= 0)
            --k;
        hull[k++] = pts[i];
    }
    // Needs a non-empty input, since pts.size() - 1 is unsigned; runTrial passes three points or
    // more. The limit t keeps this pass from popping the first chain.
    for (size_t i = pts.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(hull[k - 2], hull[k - 1], pts[i - 1]) <= 0)
            --k;
        hull[k++] = pts[i - 1];
    }
    // The second pass ends on the starting point again, so the last entry is dropped. Collinear
    // input leaves its two end points, and a set of equal points leaves two copies.
    hull.resize(k > 1 ? k - 1 : k);
    std::reverse(hull.begin(), hull.end());
    return hull;
}

struct Trial {
    // A reference, so draws advance the caller's generator and carry on from trial to trial;
    // adding, removing or reordering a draw changes the input of what follows.
    std::mt19937 &rng;

    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    float unit() { return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng); }
    bool chance(int percent) { return uniform(0, 99) < percent; }

    // About a third of the results are exactly 0 or 1, ends of the range that unit() alone would
    // hardly produce.
    float component() {
        switch (uniform(0, 5)) {
        case 0:
            return 0.0f;
        case 1:
            return 1.0f;
        default:
            return unit();
        }
    }
    float texValue(bool large) {
        // Texture coordinates are scaled by 65535 into 32-bit integers, as the edge case tests
        // expect. Two values 32000 apart then differ by 2097120000, which still fits.
        const float range = large ? 16000.0f : 3.0f;
        return std::uniform_real_distribution<float>(-range, range)(rng);
    }
};

void runTrial(const DrawingExport &e, std::mt19937 &rng, int trial) {
    Trial r{rng};
    const int width = 2 * r.uniform(3, 24), height = r.uniform(4, 36);
    Record a(width, height), b(width, height);
    const int config = (r.chance(40) ? 0x800 : 0) | (r.chance(40) ? 0x400 : 0) |
                       (r.chance(50) ? 0x4000 : 0) | (r.chance(10) ? 1 : 0);
    const float line[3] = {r.component(), r.component(), r.component()};
    const float fill[3] = {r.component(), r.component(), r.component()};
    std::vector<uint8_t> frame(a.frame.size());
    std::vector<uint16_t> depth(a.depth.size());
    const bool deep = r.chance(50);
    for (auto &f : frame)
        f = static_cast<uint8_t>(r.uniform(0, 255));
    for (auto &d : depth)
        d = deep ? static_cast<uint16_t>(r.uniform(0, 65535)) : 0;
    Recorder ra, rb;
    const bool callback = r.chance(85);
    // The model's recorder copies the answer instead of calling answer() with fresh draws, which
    // would give the two sides different colours.
    if (r.chance(50)) {
        ra.answer(r.component(), r.component(), r.component());
        rb.fixed[0] = ra.fixed[0];
        rb.fixed[1] = ra.fixed[1];
        rb.fixed[2] = ra.fixed[2];
        rb.useFixed = true;
    }
    for (Record *rec : {&a, &b}) {
        setConfigVec(&rec->w, config);
        setColor(&rec->w, 0, line[0], line[1], line[2]);
        setColor(&rec->w, 1, fill[0], fill[1], fill[2]);
        rec->frame = frame;
        rec->depth = depth;
        if (callback) (rec == &a ? ra : rb).install(rec->w);
    }

    std::vector<ScreenPoint> pts;
    if (e.polygon) {
        const int count = r.uniform(0, 8);
        const bool tall = r.chance(20);
        std::vector<ScreenPoint> cloud;
        for (int i = 0; i < count; ++i)
            cloud.push_back({r.uniform(0, width - 1), r.uniform(0, tall ? 1023 : height - 1), 0});
        pts = count >= 3 && r.chance(85) ? screenHull(cloud) : cloud;
        if (!pts.empty())
            std::rotate(pts.begin(), pts.begin() + r.uniform(0, int(pts.size()) - 1), pts.end());
    } else {
        const int count = r.uniform(0, 6);
        for (int i = 0; i < count; ++i) {
            // A repeated position gives a zero-length segment. z is drawn later for each vertex,
            // so the two copies can still differ in depth.
            if (i > 0 && r.chance(15)) {
                pts.push_back(pts.back());
                continue;
            }
            pts.push_back({r.uniform(0, width - 1), r.uniform(0, height - 1), 0});
        }
    }
    const int n = static_cast<int>(pts.size());
    // The depth buffer holds z / 4096, so the narrow range covers depths 16 to 64 and the wide one
    // 16 to 65519, within 16 bits.
    const bool nearZ = r.chance(50);
    for (auto &p : pts)
        p.z = nearZ ? r.uniform(0x10000, 0x40000) : r.uniform(0x10000, 268365825);
    const bool large = r.chance(25);
    std::vector<ScreenPoint> pa(pts), pb;
    // Element n is the spare slot that a closing copy goes to, and -1 shows whether it was
    // written. The loops below run to n inclusive to give the other arrays the same slot.
    pa.push_back({-1, -1, -1});
    std::vector<ColorRGB> ca;
    std::vector<TexUVW> ta;
    for (int i = 0; i <= n; ++i) {
        ca.push_back({r.component(), r.component(), r.component()});
        ta.push_back({r.texValue(large), r.texValue(large), r.texValue(large)});
    }
    std::vector<int32_t> flags;
    const bool withFlags = r.chance(50);
    for (int i = 0; i <= n; ++i) {
        const int32_t choices[] = {0, 1, 1, 2, 3, -1};
        flags.push_back(choices[r.uniform(0, 5)]);
    }
    pb = pa;
    std::vector<ColorRGB> cb = ca;
    std::vector<TexUVW> tb = ta;
    const int closed = r.chance(50) ? r.uniform(1, 3) : 0;

    e.call(&a.w, {n, pa.data(), ca.data(), ta.data(), closed, withFlags ? flags.data() : nullptr});
    if (e.polygon)
        model::polygon(b.w, shadeOf(e), e.depth, n, pb.data(), cb.data(), tb.data());
    else
        model::polyline(b.w, shadeOf(e), e.depth, n, pb.data(), cb.data(), tb.data(), closed,
                        withFlags ? flags.data() : nullptr);

    const std::string where = std::string(e.name) + " trial " + std::to_string(trial);
    ASSERT_EQ(a.frame, b.frame) << where;
    ASSERT_EQ(a.depth, b.depth) << where;
    ASSERT_EQ(ra.calls.size(), rb.calls.size()) << where;
    for (size_t i = 0; i < ra.calls.size(); ++i)
        ASSERT_TRUE(ra.calls[i] == rb.calls[i]) << where << " call " << i << "\n  driver "
                                                << ra.calls[i] << "\n  model  " << rb.calls[i];
    // Compares bytes rather than values, so -0.0 and 0.0 count as different. Element n is
    // included, so a missing or unwanted closing copy shows up.
    auto sameBytes = [](const auto &x, const auto &y) {
        return x.size() == y.size() &&
               std::memcmp(x.data(), y.data(), x.size() * sizeof(x[0])) == 0;
    };
    ASSERT_TRUE(sameBytes(pa, pb)) << where;
    ASSERT_TRUE(sameBytes(ca, cb)) << where;
    ASSERT_TRUE(sameBytes(ta, tb)) << where;
}

class AgainstModel : public ::testing::TestWithParam<DrawingExport> {};

TEST_P(AgainstModel, RandomInputWithinTheContract) {
    // Seeding from the name keeps one export's inputs independent of which other exports run and
    // in what order.
    uint32_t seed = 2166136261u;
    for (const char *c = GetParam().name; *c; ++c)
        seed = (seed ^ static_cast<uint8_t>(*c)) * 16777619u;
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 1500; ++trial) {
        runTrial(GetParam(), rng, trial);
        // An ASSERT inside runTrial leaves only that function; without this check the remaining
        // trials would run on after a mismatch.
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Exports, AgainstModel, ::testing::ValuesIn(drawing::kDrawingExports),
                         [](const auto &param) { return std::string(param.param.name); });

} // namespace
