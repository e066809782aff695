// Segments and polygon edges that reach outside the buffer or the scan
// tables start their walk where they enter and stop where they leave. The
// jumps must land exactly where the plain step-by-step walk would: same
// pixels, depths and callback calls, on random input crossing in and out,
// and on calls far outside whose work the clipping keeps small.
#include "drawing_exports.h"
#include "raster.h"
#include "record_fixture.h"
#include "span_kernels_x86.h"

#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

using namespace raster_test;
using rastrum::walkHooks;

// ---- the closed-form jumps against single steps ---------------------------

TEST(ClippedWalk, JumpsLandWhereSingleStepsDo) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 1500; ++trial) {
        const int32_t steps = trial % 3 == 0
                                  ? std::uniform_int_distribution<int32_t>(1, 12)(rng)
                                  : std::uniform_int_distribution<int32_t>(1, 1 << 21)(rng);
        const uint32_t magnitude =
            trial % 5 == 0 ? std::uniform_int_distribution<uint32_t>(0, UINT32_MAX)(rng)
                           : std::uniform_int_distribution<uint32_t>(0, 4u * steps)(rng);
        rastrum::ChannelWalk stepped{}, jumped{};
        const int32_t start = std::uniform_int_distribution<int32_t>(INT32_MIN, INT32_MAX)(rng);
        stepped.setup(start, magnitude, (trial & 1) != 0, steps, 0);
        jumped = stepped;
        // Several jumps of random lengths, each checked against as many
        // single steps, up to the end of the walk.
        int64_t done = 0;
        for (int jump = 0; jump < 8 && done < steps; ++jump) {
            const int64_t n = std::min<int64_t>(
                steps - done,
                std::uniform_int_distribution<int64_t>(0, trial % 3 == 0 ? 4 : 3000)(rng));
            for (int64_t i = 0; i < n; ++i)
                stepped.step();
            jumped.advance(n);
            done += n;
            ASSERT_EQ(jumped.value(), stepped.value()) << trial << " after " << done;
            ASSERT_EQ(jumped.term.error, stepped.term.error) << trial << " after " << done;
        }
        // The rest in one jump lands on start + change (as int32 wraps).
        jumped.advance(steps - done);
        const int64_t change = static_cast<int64_t>(magnitude) * ((trial & 1) != 0 ? -1 : 1);
        EXPECT_EQ(jumped.value(), static_cast<int32_t>(
                                      static_cast<uint32_t>(static_cast<int64_t>(start) + change)));
    }
}

// The accumulator that short walks use gives the error term's value at
// every step, up to its longest walk and the largest magnitudes.
TEST(ClippedWalk, RampsStepLikeTheErrorTerm) {
    std::mt19937 rng(21);
    constexpr int32_t kLongest = rastrum::ChannelRamp::kMaxSteps;
    for (int trial = 0; trial < 400; ++trial) {
        const int32_t steps =
            trial < 40 ? kLongest - trial % 4
                       : std::uniform_int_distribution<int32_t>(1, trial % 2 ? 64 : kLongest)(rng);
        // Some magnitudes are whole multiples of the steps.
        const uint32_t multiple =
            static_cast<uint32_t>(steps) * std::uniform_int_distribution<uint32_t>(
                                               0, UINT32_MAX / static_cast<uint32_t>(steps))(rng);
        const uint32_t magnitude =
            trial % 5 == 1 ? multiple
            : trial % 3 == 0
                ? UINT32_MAX - static_cast<uint32_t>(trial)
                : std::uniform_int_distribution<uint32_t>(0, UINT32_MAX >> (trial % 32))(rng);
        const bool decreasing = (trial & 4) != 0;
        const int32_t start = std::uniform_int_distribution<int32_t>(INT32_MIN, INT32_MAX)(rng);
        rastrum::ChannelWalk walk{};
        rastrum::ChannelRamp ramp{}, jumped{};
        walk.setup(start, magnitude, decreasing, steps, 0);
        ramp.setup(start, magnitude, decreasing, steps, 4294967296.0 / steps);
        jumped = ramp;
        ASSERT_EQ(ramp.value(), walk.value()) << trial;
        for (int32_t i = 1; i <= steps; ++i) {
            walk.step();
            ramp.step();
            ASSERT_EQ(ramp.value(), walk.value()) << trial << " step " << i << " of " << steps;
        }
        jumped.advance(steps);
        EXPECT_EQ(jumped.value(), walk.value()) << trial;
    }
}

// Quotients that are powers of two over steps whose reciprocal rounds low
// (49 is the first): the product with the reciprocal falls just short of
// the whole number.
TEST(ClippedWalk, RampsOnWholeQuotients) {
    for (int32_t steps : {49, 98, 1323}) {
        for (int k = 0; k < 32; ++k) {
            const uint64_t magnitude = static_cast<uint64_t>(steps) << k;
            if (magnitude > UINT32_MAX) break;
            for (bool decreasing : {false, true}) {
                rastrum::ChannelWalk walk{};
                rastrum::ChannelRamp ramp{};
                walk.setup(7, static_cast<uint32_t>(magnitude), decreasing, steps, 0);
                ramp.setup(7, static_cast<uint32_t>(magnitude), decreasing, steps,
                           4294967296.0 / steps);
                for (int32_t i = 1; i <= steps; ++i) {
                    walk.step();
                    ramp.step();
                    ASSERT_EQ(ramp.value(), walk.value()) << steps << " << " << k << " step " << i;
                }
            }
        }
    }
}

#if RASTRUM_PACKED_RAMPS
#if RASTRUM_X86_KERNELS
__attribute__((target("avx2"))) void avx2Setup(rastrum::PackedRamps &ramps,
                                               const rastrum::Vertex &from,
                                               const rastrum::Vertex &to, int32_t steps,
                                               const rastrum::Scales &s) {
    rastrum::span_x86::avx2SetupPackedRamps(ramps, from, to, steps, s);
}
#endif

// The four-lane setup of the fills compiled for AVX2, where the processor
// has it.
bool setupByAvx2(rastrum::PackedRamps &ramps, const rastrum::Vertex &from,
                 const rastrum::Vertex &to, int32_t steps, const rastrum::Scales &s) {
#if RASTRUM_X86_KERNELS
    if (!rastrum::strategyAvailable(rastrum::Strategy::kAvx2)) return false;
    avx2Setup(ramps, from, to, steps, s);
    return true;
#else
    (void)ramps, (void)from, (void)to, (void)steps, (void)s;
    return false;
#endif
}

#if RASTRUM_X86_KERNELS
__attribute__((target("avx2"))) void avx2TexturedSetup(rastrum::TexturedPackedRamps &ramps,
                                                       const rastrum::Vertex &from,
                                                       const rastrum::Vertex &to, int32_t steps,
                                                       const rastrum::Scales &s) {
    rastrum::span_x86::avx2SetupTexturedPackedRamps(ramps, from, to, steps, s);
}
__attribute__((target("avx2"))) void avx2DepthTexSetup(rastrum::DepthTexPackedRamps &ramps,
                                                       const rastrum::Vertex &from,
                                                       const rastrum::Vertex &to, int32_t steps,
                                                       const rastrum::Scales &s) {
    rastrum::span_x86::avx2SetupDepthTexPackedRamps(ramps, from, to, steps, s);
}
#endif

// The accumulators and increments of lanes 0 ... 2 (or 0 ... 3) of ramps.
void expectLanes(const rastrum::PackedRamps &packed, const rastrum::ChannelRamp *const lanes[4],
                 int count, const std::string &what) {
    uint64_t state[8];
    std::memcpy(state, &packed.zr, 16);
    std::memcpy(state + 2, &packed.gb, 16);
    std::memcpy(state + 4, &packed.zrInc, 16);
    std::memcpy(state + 6, &packed.gbInc, 16);
    for (int k = 0; k < count; ++k) {
        EXPECT_EQ(state[k], lanes[k]->acc) << what << " lane " << k;
        EXPECT_EQ(state[4 + k], lanes[k]->inc) << what << " lane " << k;
    }
}

// The ramps of a textured fill's edge, packed (the seven of the colour fill,
// the four of the one without vertex colours), set up as their channels
// are, by the plain setup and the one of the fills compiled for AVX2:
// texture coordinates small, huge (the magnitude beyond 2^31), NaN and
// infinite, odd texture scales.
TEST(ClippedWalk, TexturedPackedRampsSetUpLikeTheirChannels) {
    std::mt19937 rng(37);
    const float special[] = {std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(), -3e9f, 40000.0f, -0.0f};
    const auto coordinate = [&] {
        return rng() % 6 == 0 ? special[rng() % std::size(special)]
                              : std::uniform_real_distribution<float>(-40.0f, 40.0f)(rng);
    };
    const double texScales[] = {65535.0, -65535.0, 1e12, std::numeric_limits<double>::quiet_NaN()};
    for (int trial = 0; trial < 400; ++trial) {
        const int32_t steps = std::uniform_int_distribution<int32_t>(
            1, trial % 3 ? 64 : rastrum::ChannelRamp::kMaxSteps)(rng);
        ScreenPoint p[2] = {{0, 0, static_cast<int32_t>(rng())},
                            {0, 0, static_cast<int32_t>(rng())}};
        ColorRGB c[2] = {{0.1f, 0.7f, 1.2f}, {0.9f, -0.1f, 0.4f}};
        TexUVW t[2] = {{coordinate(), coordinate(), coordinate()},
                       {coordinate(), coordinate(), coordinate()}};
        if (trial % 9 == 0) t[1] = t[0];
        const rastrum::Scales scales{327675.0, 524280.0, 327675.0,
                                     trial % 5 < 4 ? 65535.0 : texScales[trial % 4]};
        const rastrum::Vertex from{&p[0], &c[0], &t[0]}, to{&p[1], &c[1], &t[1]};
        rastrum::ChannelSet<rastrum::kDepth | rastrum::kColor | rastrum::kTexture,
                            rastrum::ChannelRamp>
            ramps;
        ramps.setup(from, to, steps, scales);
        const rastrum::ChannelRamp *const zrgb[4] = {&ramps.z, &ramps.r, &ramps.g, &ramps.b};
        const rastrum::ChannelRamp *const uvw[4] = {&ramps.u, &ramps.v, &ramps.w, &ramps.w};
        rastrum::TexturedPackedRamps plain;
        plain.setup(from, to, steps, scales);
        expectLanes(plain.zrgb, zrgb, 4, "plain z r g b, trial " + std::to_string(trial));
        expectLanes(plain.uvw, uvw, 3, "plain u v w, trial " + std::to_string(trial));
        rastrum::ChannelSet<rastrum::kDepth | rastrum::kTexture, rastrum::ChannelRamp> depthTex;
        depthTex.setup(from, to, steps, scales);
        const rastrum::ChannelRamp *const zuvw[4] = {&depthTex.z, &depthTex.u, &depthTex.v,
                                                     &depthTex.w};
        rastrum::DepthTexPackedRamps plainDepthTex;
        plainDepthTex.setup(from, to, steps, scales);
        expectLanes(plainDepthTex.zuvw, zuvw, 4, "plain z u v w, trial " + std::to_string(trial));
#if RASTRUM_X86_KERNELS
        if (!rastrum::strategyAvailable(rastrum::Strategy::kAvx2)) continue;
        rastrum::TexturedPackedRamps packed;
        avx2TexturedSetup(packed, from, to, steps, scales);
        expectLanes(packed.zrgb, zrgb, 4, "avx2 z r g b, trial " + std::to_string(trial));
        expectLanes(packed.uvw, uvw, 3, "avx2 u v w, trial " + std::to_string(trial));
        rastrum::DepthTexPackedRamps packedDepthTex;
        avx2DepthTexSetup(packedDepthTex, from, to, steps, scales);
        expectLanes(packedDepthTex.zuvw, zuvw, 4, "avx2 z u v w, trial " + std::to_string(trial));
#endif
    }
}

// The z, r, g, b ramps packed in vector lanes hold the values of the four
// ramps of a colour fill's edge, step by step and after jumps: z anywhere
// in int32 (so changes wrap), colours beyond 0 ... 1 and NaN, odd scales
// (saturating, negative, NaN); set up as the plain fills do and, every
// other trial, as the fills compiled for AVX2 do.
TEST(ClippedWalk, PackedRampsStepLikeTheirChannels) {
    std::mt19937 rng(31);
    const auto anyInt = [&] {
        return std::uniform_int_distribution<int32_t>(INT32_MIN, INT32_MAX)(rng);
    };
    const auto colour = [&] { return std::uniform_real_distribution<float>(-0.25f, 1.25f)(rng); };
    for (int trial = 0; trial < 300; ++trial) {
        const int32_t steps = std::uniform_int_distribution<int32_t>(
            1, trial % 3 ? 64 : rastrum::ChannelRamp::kMaxSteps)(rng);
        ScreenPoint p[2] = {{0, 0, anyInt()}, {0, 0, trial % 4 ? anyInt() : 65536 + trial}};
        ColorRGB c[2] = {{colour(), colour(), colour()}, {colour(), colour(), colour()}};
        if (trial % 7 == 0) c[1] = c[0];
        if (trial % 11 == 0) c[trial % 2].g = std::numeric_limits<float>::quiet_NaN();
        const double odd[4] = {-327675.0, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(), 1e-300};
        const rastrum::Scales scales{327675.0 * (1 + trial % 3),
                                     trial % 13 < 4 ? odd[trial % 13] : 524280.0, 1e9 * (trial % 5),
                                     65535.0};
        const rastrum::Vertex from{&p[0], &c[0], nullptr}, to{&p[1], &c[1], nullptr};
        rastrum::ChannelSet<rastrum::kDepth | rastrum::kColor, rastrum::ChannelRamp> ramps;
        rastrum::PackedRamps packed;
        ramps.setup(from, to, steps, scales);
        if (trial % 2 == 0 || !setupByAvx2(packed, from, to, steps, scales))
            packed.setup(from, to, steps, scales);
        // The same accumulators and increments, not only the same values.
        uint64_t state[8];
        std::memcpy(state, &packed.zr, 16);
        std::memcpy(state + 2, &packed.gb, 16);
        std::memcpy(state + 4, &packed.zrInc, 16);
        std::memcpy(state + 6, &packed.gbInc, 16);
        const uint64_t expected[8] = {ramps.z.acc, ramps.r.acc, ramps.g.acc, ramps.b.acc,
                                      ramps.z.inc, ramps.r.inc, ramps.g.inc, ramps.b.inc};
        for (int k = 0; k < 8; ++k)
            ASSERT_EQ(state[k], expected[k]) << trial << " lane " << k;
        const auto expectSame = [&](int64_t at) {
            int32_t lanes[4];
            _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), packed.values());
            ASSERT_EQ(lanes[0], ramps.z.value()) << trial << " at " << at;
            ASSERT_EQ(lanes[1], ramps.r.value()) << trial << " at " << at;
            ASSERT_EQ(lanes[2], ramps.g.value()) << trial << " at " << at;
            ASSERT_EQ(lanes[3], ramps.b.value()) << trial << " at " << at;
        };
        expectSame(0);
        for (int64_t done = 0; done < steps;) {
            const int64_t n = std::min<int64_t>(
                steps - done, std::uniform_int_distribution<int64_t>(0, trial % 2 ? 3 : 5000)(rng));
            if (n < 3) {
                for (int64_t i = 0; i < n; ++i) {
                    ramps.step();
                    packed.step();
                }
            } else {
                ramps.advance(n);
                packed.advance(n);
            }
            done += n;
            expectSame(done);
        }
    }
}
#endif

TEST(ClippedWalk, StepsToUnitsIsTheFirstStepReachingThem) {
    for (int32_t length = 1; length <= 9; ++length)
        for (int32_t rise = 0; rise <= length; ++rise) {
            rastrum::ErrorTerm term{};
            term.start(rise, length);
            for (int32_t skip = 0; skip <= length; ++skip) {
                rastrum::ErrorTerm probe = term;
                int64_t units = 0;
                std::vector<int64_t> firstReaching{0};
                for (int64_t n = 1; n <= 3 * length; ++n) {
                    units += probe.step();
                    if (units == static_cast<int64_t>(firstReaching.size()))
                        firstReaching.push_back(n);
                }
                for (int64_t u = 0; u < static_cast<int64_t>(firstReaching.size()); ++u)
                    ASSERT_EQ(term.stepsToUnits(u), firstReaching[static_cast<size_t>(u)])
                        << rise << "/" << length << " skip " << skip << " units " << u;
                if (rise == 0) {
                    EXPECT_EQ(term.stepsToUnits(1), rastrum::ErrorTerm::kNever);
                }
                term.step();
            }
        }
}

// ---- whole calls: clipped against the plain walk ----------------------------

struct Arrays {
    std::vector<ScreenPoint> p;
    std::vector<ColorRGB> c;
    std::vector<TexUVW> t;
    std::vector<int32_t> flags;
};

// The line exports are the first eight of the shared table, the fills the
// last eight.
const drawing::DrawingExport *const kLines = drawing::kDrawingExports;
const drawing::DrawingExport *const kFills = drawing::kDrawingExports + 8;

// What one call leaves behind.
struct Outcome {
    std::vector<uint8_t> frame;
    std::vector<uint16_t> depth;
    std::vector<CallRecord> calls;
    uint64_t steps;
};

// Scan-table rows as an earlier fill might have left them, the same for
// both walks (rows that no edge of a fill writes are read as they are).
void scribble(uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> x(-50, 90), any(0, 1 << 18);
    for (int32_t y = 0; y < rastrum::kScanRows; ++y)
        for (rastrum::SpanEdge *t : {rastrum::spanStarts, rastrum::spanEnds})
            t[y] = rastrum::SpanEdge{x(rng),   any(rng), any(rng), any(rng),
                                     any(rng), any(rng), any(rng), any(rng)};
}

struct Scene {
    int32_t width, height, config;
    bool callback;
    uint32_t seed;
};

Outcome drawOnce(const drawing::DrawingExport &e, const Scene &s, Arrays a, int32_t n,
                 int32_t closed, bool plain) {
    Record r(s.width, s.height);
    setConfigVec(&r.w, s.config);
    std::mt19937 rng(s.seed);
    for (auto &d : r.depth)
        d = static_cast<uint16_t>(std::uniform_int_distribution<int>(0, 80)(rng));
    Recorder rec;
    if (s.callback) rec.install(r.w);
    scribble(s.seed);
    const bool forced =
        rastrum::forceStrategy(plain ? rastrum::Strategy::kReference : rastrum::Strategy::kAuto);
    EXPECT_TRUE(forced);
    walkHooks.counting = true;
    walkHooks.steps = 0;
    drawing::Args args;
    args.n = n;
    args.points = a.p.data();
    args.colours = a.c.data();
    args.texture = a.t.data();
    args.closed = closed;
    args.edgeFlags = (s.seed & 1) != 0 ? a.flags.data() : nullptr;
    e.call(&r.w, args);
    rastrum::forceStrategy(rastrum::Strategy::kAuto);
    walkHooks.counting = false;
    return {r.frame, r.depth, rec.calls, walkHooks.steps.load()};
}

// Compares the clipped walk with the plain one; answers the clipped walk's
// outcome.
Outcome expectSameAsPlain(const drawing::DrawingExport &e, const Scene &s, const Arrays &a,
                          int32_t n, int32_t closed, const std::string &what) {
    const Outcome plain = drawOnce(e, s, a, n, closed, true);
    Outcome clipped = drawOnce(e, s, a, n, closed, false);
    EXPECT_TRUE(clipped.frame == plain.frame) << e.name << " frame, " << what;
    EXPECT_TRUE(clipped.depth == plain.depth) << e.name << " depth, " << what;
    EXPECT_EQ(clipped.calls, plain.calls) << e.name << " callback calls, " << what;
    EXPECT_LE(clipped.steps, plain.steps) << e.name << ", " << what;
    return clipped;
}

Arrays randomArrays(std::mt19937 &rng, int32_t n, int32_t lo, int32_t hi, int32_t ylo,
                    int32_t yhi) {
    std::uniform_int_distribution<int32_t> x(lo, hi), y(ylo, yhi), z(0x10000, 0x4000000);
    std::uniform_real_distribution<float> unit(0, 1), tex(-40, 40);
    Arrays a;
    for (int32_t i = 0; i <= n; ++i) {
        a.p.push_back({x(rng), y(rng), z(rng)});
        a.c.push_back({unit(rng), unit(rng), unit(rng)});
        a.t.push_back({tex(rng), tex(rng), tex(rng)});
        a.flags.push_back(std::uniform_int_distribution<int32_t>(0, 3)(rng));
    }
    return a;
}

TEST(ClippedWalk, LinesCrossingTheBufferMatchThePlainWalk) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 300; ++trial) {
        const drawing::DrawingExport &e = kLines[trial % 8];
        const Scene s{std::uniform_int_distribution<int32_t>(1, 40)(rng),
                      std::uniform_int_distribution<int32_t>(1, 30)(rng),
                      trial % 3 == 0 ? 0x400 | 0x4000 : (trial % 3 == 1 ? 0x400 : 0),
                      trial % 4 != 0, static_cast<uint32_t>(trial)};
        const int32_t n = std::uniform_int_distribution<int32_t>(1, 6)(rng);
        const int32_t reach = trial % 10 == 0 ? 5000 : 120;
        const Arrays a = randomArrays(rng, n, -reach, s.width + reach, -reach, s.height + reach);
        expectSameAsPlain(e, s, a, n, trial & 1, "trial " + std::to_string(trial));
    }
}

TEST(ClippedWalk, FillsCrossingTheBufferAndTablesMatchThePlainWalk) {
    std::mt19937 rng(9);
    for (int trial = 0; trial < 400; ++trial) {
        const drawing::DrawingExport &e = kFills[trial % 8];
        // Some buffers are taller than the scan tables.
        const bool tall = trial % 5 == 0;
        const Scene s{std::uniform_int_distribution<int32_t>(1, 40)(rng),
                      tall ? 1100 : std::uniform_int_distribution<int32_t>(1, 30)(rng),
                      trial % 3 == 0 ? 0x4000 : 0, trial % 4 != 0, static_cast<uint32_t>(trial)};
        const int32_t n = std::uniform_int_distribution<int32_t>(1, 6)(rng);
        // Every fourth polygon within the buffer's columns and rows (or just
        // past its last ones): edges that lie wholly inside.
        const int32_t reach = trial % 10 == 0 ? 4000 : (trial % 4 == 1 ? 0 : 150);
        const Arrays a =
            randomArrays(rng, n, -reach, s.width + reach, -reach, tall ? 1500 : s.height + reach);
        expectSameAsPlain(e, s, a, n, 1, "trial " + std::to_string(trial));
    }
}

// ---- calls far outside cost what they can draw ----------------------------

// n vertices alternating between (-2^20, -2^20) and (2^20, 2^20): every edge
// and segment crosses the 64 x 64 buffer on its diagonal.
Arrays alternating(int32_t n) {
    Arrays a;
    for (int32_t i = 0; i <= n; ++i) {
        const int32_t c = i % 2 == 0 ? -(1 << 20) : 1 << 20;
        a.p.push_back({c, c, i % 2 == 0 ? 0x10000 : 0x8000000});
        a.c.push_back({i % 2 == 0 ? 0.0f : 1.0f, 0.5f, i % 2 == 0 ? 1.0f : 0.0f});
        a.t.push_back({i % 2 == 0 ? -3.0f : 3.0f, 1.0f, 0.5f});
        a.flags.push_back(1);
    }
    return a;
}

TEST(ClippedWalk, FarVerticesCostOnlyWhatTheBufferShows) {
    const Scene s{64, 64, 0, true, 3};
    const drawing::DrawingExport fill = kFills[7], line2d = kLines[0], line3d = kLines[7];
    struct Case {
        const drawing::DrawingExport &e;
        int32_t closed;
    };
    for (const Case &k : {Case{fill, 1}, Case{line2d, 0}, Case{line3d, 1}}) {
        // Two vertices through the plain walk: 2^21 steps per edge.
        const Outcome two = expectSameAsPlain(k.e, s, alternating(2), 2, k.closed, "n = 2");
        for (int32_t n : {100, 1000}) {
            const Outcome many = drawOnce(k.e, s, alternating(n), n, k.closed, false);
            // Every edge and segment repeats one of the two of n = 2, so the
            // picture is theirs.
            EXPECT_TRUE(many.frame == two.frame) << k.e.name << " n = " << n;
            EXPECT_TRUE(many.depth == two.depth) << k.e.name << " n = " << n;
            // The 64 rows or pixels of the diagonal and a few steps more per
            // edge; the plain walk takes 2^21 per edge.
            EXPECT_LE(many.steps, static_cast<uint64_t>(n) * (64 + 4)) << k.e.name << " n = " << n;
            EXPECT_GE(many.steps, static_cast<uint64_t>(n - 1) * 64) << k.e.name << " n = " << n;
        }
    }
}

// A shallow edge crossing the buffer's rows far left and right of it jumps
// over the columns outside and still leaves each row its last pixel.
TEST(ClippedWalk, ShallowEdgesFarOutsideTheColumns) {
    const Scene s{32, 16, 0, true, 4};
    Arrays a;
    a.p = {{-(1 << 20), 2, 0x10000}, {10, 12, 0x20000}, {(1 << 20), 6, 0x40000}, {}};
    a.c = {{0, 0, 0}, {1, 1, 1}, {0.5f, 0, 1}, {}};
    a.t = {{0, 0, 0}, {1, 2, 3}, {-4, 0, 9}, {}};
    a.flags = {1, 1, 1, 1};
    for (int f = 0; f < 8; ++f) {
        const drawing::DrawingExport &e = kFills[f];
        const Outcome o = expectSameAsPlain(e, s, a, 3, 1, "far columns");
        EXPECT_LE(o.steps, 3u * (16 + 32 + 8)) << e.name;
    }
}

} // namespace
