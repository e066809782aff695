// The vector span loops against the per-pixel loop: random spans straight
// into the span filler, and random polygons through the exports, each
// drawn once per path on equal buffers; the bytes and depths must agree.
// Also the exact division of the span steps.
#include "fill.h"
#include "record_fixture.h"
#include "strategies/avx2_path.h"
#include "strategies/sse2_path.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>

namespace {

using namespace raster_test;
using namespace rastrum;
using namespace rastrum::spans;
using namespace rastrum::fill;

// A strategy held against the reference, by name.
struct PathCase {
    Strategy path;
    const char *name;
};

constexpr PathCase kVectorPaths[] = {
    {Strategy::kPortable, "portable"}, {Strategy::kSse2, "sse2"}, {Strategy::kAvx2, "avx2"}};

// Whether the processor itself (not the driver) has the instruction set of
// a vector path.
bool processorHas(Strategy path) {
#if defined(__x86_64__) || defined(__i386__)
    if (path == Strategy::kSse2) return __builtin_cpu_supports("sse2");
    if (path == Strategy::kAvx2) return __builtin_cpu_supports("avx2");
#endif
    return path == Strategy::kReference || path == Strategy::kPortable || path == Strategy::kAuto;
}

// Forces a path and restores the default however a test ends. A path that
// the processor has must be forceable: failing that is a fault.
struct ForcedPath {
    explicit ForcedPath(Strategy p) : ok(forceStrategy(p)) {
        if (!ok && processorHas(p))
            ADD_FAILURE() << "the processor has the path's instructions, but it cannot be forced";
    }
    ~ForcedPath() { forceStrategy(Strategy::kAuto); }
    bool ok;
};

// The paths the processor lacks are noted as a test meets them, and the
// test ends skipped (unless it failed), naming them, rather than passing
// silently without them. Paths it has must be available in the driver.
class SpanPathTest : public ::testing::Test {
public:
    void SetUp() override { missing.clear(); }
    void TearDown() override { reportMissing(); }

    bool here(const PathCase &p) {
        if (processorHas(p.path)) {
            EXPECT_TRUE(strategyAvailable(p.path))
                << p.name << ": the processor has it, the driver does not offer it";
            return strategyAvailable(p.path);
        }
        missing.insert(p.name);
        return false;
    }
    // For the per-span loops that answer nothing where AVX2 is missing.
    void lacking(const char *name, bool processorHasIt) {
        if (processorHasIt)
            ADD_FAILURE() << name << ": the processor has it, but the loop did not run";
        else
            missing.insert(name);
    }
    void reportMissing() {
        if (missing.empty()) return;
        std::string names;
        for (const std::string &m : missing)
            names += (names.empty() ? "" : ", ") + m;
        GTEST_SKIP() << "this processor lacks " << names
                     << ": those paths were not held against the reference";
    }

    std::set<std::string> missing;
};
using SpanPaths = SpanPathTest;
using SpanSteps = SpanPathTest;

// ---- spans straight into the filler ------------------------------------------

constexpr int32_t kWidth = 301; // odd, so rows start at every column phase
constexpr int32_t kRows = 8;

struct Buffers {
    std::vector<uint8_t> frame;
    std::vector<uint16_t> depth;
};

// Random bytes, and stored depths half of them random and half 0, so a
// depth test keeps some pixels of a block and hides others.
Buffers randomBuffers(std::mt19937 &rng) {
    Buffers b{std::vector<uint8_t>(kWidth * kRows), std::vector<uint16_t>(kWidth * kRows)};
    for (auto &f : b.frame)
        f = static_cast<uint8_t>(rng());
    for (auto &d : b.depth)
        d = static_cast<uint16_t>(rng() % 2 ? rng() : 0);
    return b;
}

// Which of the textured rule's loops a span goes through: the per-pixel
// reference, the block loop of the SSE2 strategy, or that of the AVX2
// strategy.
enum class TexLoop { kPerPixel, kVector, kVectorAvx2 };

constexpr TexLoop kTexVectorLoops[] = {TexLoop::kVector, TexLoop::kVectorAvx2};

#if RASTRUM_X86_KERNELS
// fillSpan on the AVX2 strategy's entry points, compiled for AVX2 here as
// the driver's unit compiles it.
template <unsigned Mask, bool kShortSpans, class Rule>
__attribute__((target("avx2"), flatten)) void fillSpanAvx2(const FillTarget &t, int32_t y,
                                                           const SpanEdge &start,
                                                           const SpanEdge &end, Rule &rule) {
    fillSpan<Mask, kShortSpans, Avx2Path>(t, y, start, end, rule);
}
#endif

// One span through the span filler on the entry points of `strategy`;
// false where that strategy is not here.
template <unsigned Mask, bool kShortSpans, class Rule>
bool fillSpanBy(Strategy strategy, const FillTarget &t, int32_t y, const SpanEdge &start,
                const SpanEdge &end, Rule &rule) {
    switch (strategy) {
    case Strategy::kAuto:
    case Strategy::kReference:
        fillSpan<Mask, kShortSpans, ReferencePath>(t, y, start, end, rule);
        return true;
    case Strategy::kPortable:
        fillSpan<Mask, kShortSpans, PortablePath>(t, y, start, end, rule);
        return true;
    case Strategy::kSse2:
#if RASTRUM_X86_KERNELS
        fillSpan<Mask, kShortSpans, Sse2Path>(t, y, start, end, rule);
        return true;
#else
        return false;
#endif
    case Strategy::kAvx2:
#if RASTRUM_X86_KERNELS
        if (!strategyAvailable(Strategy::kAvx2)) return false;
        fillSpanAvx2<Mask, kShortSpans>(t, y, start, end, rule);
        return true;
#else
        return false;
#endif
    }
    return false;
}

// One textured span through `loop`; false where that loop is not here.
template <unsigned Mask, class Rule>
bool fillTexturedSpan(TexLoop loop, const FillTarget &t, int32_t y, const SpanEdge &start,
                      const SpanEdge &end, Rule &rule) {
    const Strategy strategy = loop == TexLoop::kPerPixel ? Strategy::kReference
                              : loop == TexLoop::kVector ? Strategy::kSse2
                                                         : Strategy::kAvx2;
    return fillSpanBy<Mask, false>(strategy, t, y, start, end, rule);
}

// Rows 0 and 1 hidden from column 0 to 250 (a stored depth no pixel
// passes), so long spans there begin with whole blocks of hidden pixels.
void hideLongStretches(Buffers &b) {
    for (int32_t y = 0; y < 2; ++y)
        std::fill_n(b.depth.begin() + y * kWidth, 251, uint16_t{65535});
}

// A level anywhere from well below 0 to well above the full level, often
// exactly at an end of the range.
int32_t randomLevel(std::mt19937 &rng, int32_t full) {
    switch (rng() % 4) {
    case 0:
        return rng() % 2 ? 0 : full;
    case 1:
        return std::uniform_int_distribution<int32_t>(-200000, full + 200000)(rng);
    default:
        return std::uniform_int_distribution<int32_t>(0, full)(rng);
    }
}

SpanEdge randomEdge(std::mt19937 &rng, int32_t x) {
    SpanEdge e{};
    e.x = x;
    // Depths of the contract, and any int32 (steps that wrap).
    e.z = rng() % 3 ? std::uniform_int_distribution<int32_t>(0x10000, 268365825)(rng)
                    : static_cast<int32_t>(rng());
    e.r = randomLevel(rng, kFullRed);
    e.g = randomLevel(rng, kFullGreen);
    e.b = randomLevel(rng, kFullBlue);
    return e;
}

// Span start and end columns: mostly short spans, some long, some reaching
// out of the buffer on either side.
std::pair<int32_t, int32_t> randomColumns(std::mt19937 &rng) {
    const int32_t length = rng() % 4 == 0 ? std::uniform_int_distribution<int32_t>(1, 700)(rng)
                                          : std::uniform_int_distribution<int32_t>(1, 70)(rng);
    const int32_t start = std::uniform_int_distribution<int32_t>(-120, kWidth + 20)(rng);
    return {start, start + length - 1};
}

struct SpanJob {
    int32_t y;
    SpanEdge start, end;
    bool stipple;
};

// The jobs' spans on the entry points of `strategy`; none where it is not
// here.
template <unsigned Mask, bool kShortSpans, class Rule>
std::optional<Buffers> drawSpans(Strategy strategy, const std::vector<SpanJob> &jobs,
                                 const Buffers &initial, Rule rule) {
    Buffers b = initial;
    DriverWindow w{};
    w.width = kWidth;
    w.height = kRows;
    w.frameBuffer = b.frame.data();
    w.depthBuffer = b.depth.data();
    for (const SpanJob &job : jobs) {
        w.stipple = job.stipple ? 1 : 0;
        const FillTarget t(w);
        rule.beginRow(job.y);
        if (!fillSpanBy<Mask, kShortSpans>(strategy, t, job.y, job.start, job.end, rule))
            return std::nullopt;
    }
    return b;
}

// The first difference between two buffers, for the failure message.
template <class T> std::string firstDifference(const std::vector<T> &a, const std::vector<T> &b) {
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return "at x " + std::to_string(i % kWidth) + ", y " + std::to_string(i / kWidth) +
                   ": " + std::to_string(a[i]) + " vs " + std::to_string(b[i]);
    return "none";
}

// One kind of fill: spans of random rows with random stored depths and
// bytes, a random PaletteMap, and the rule made from it.
template <unsigned Mask, bool kShortSpans, class MakeRule>
void compareSpanPaths(SpanPathTest &test, MakeRule make) {
    std::mt19937 rng(12345 + Mask);
    std::vector<uint8_t> map(kLogicalColors);
    for (auto &m : map)
        m = static_cast<uint8_t>(rng());
    for (int round = 0; round < 40; ++round) {
        const Buffers initial = randomBuffers(rng);
        std::vector<SpanJob> jobs;
        for (int s = 0; s < 60; ++s) {
            const auto [x0, x1] = randomColumns(rng);
            SpanJob job{static_cast<int32_t>(rng() % kRows), randomEdge(rng, x0),
                        randomEdge(rng, x1), rng() % 4 == 0};
            // Equal or close end values now and then: flat and slow spans.
            if (rng() % 5 == 0) job.end.r = job.start.r;
            if (rng() % 5 == 0) job.end.z = job.start.z + static_cast<int32_t>(rng() % 9000);
            jobs.push_back(job);
        }
        const Buffers expected =
            *drawSpans<Mask, kShortSpans>(Strategy::kReference, jobs, initial, make(map.data()));
        for (const PathCase &p : kVectorPaths) {
            if (!test.here(p)) continue;
            const std::optional<Buffers> drawn =
                drawSpans<Mask, kShortSpans>(p.path, jobs, initial, make(map.data()));
            ASSERT_TRUE(drawn) << p.name << " is available but its spans are not here";
            const Buffers &got = *drawn;
            ASSERT_EQ(got.frame, expected.frame) << p.name << ", round " << round << ": "
                                                 << firstDifference(got.frame, expected.frame);
            ASSERT_EQ(got.depth, expected.depth) << p.name << ", round " << round << ": "
                                                 << firstDifference(got.depth, expected.depth);
        }
    }
}

TEST_F(SpanPaths, DitheredLevelsWithDepth) {
    compareSpanPaths<kDepth | kColor, true>(*this,
                                            [](const uint8_t *m) { return DitheredLevelByte(m); });
}

TEST_F(SpanPaths, DitheredLevelsWithoutDepth) {
    compareSpanPaths<kColor, false>(*this, [](const uint8_t *m) { return DitheredLevelByte(m); });
}

TEST_F(SpanPaths, DitheredFillColourWithDepth) {
    std::mt19937 rng(99);
    for (int colour = 0; colour < 6; ++colour) {
        const int32_t levels[3] = {randomLevel(rng, kFullRed), randomLevel(rng, kFullGreen),
                                   randomLevel(rng, kFullBlue)};
        compareSpanPaths<kDepth, true>(
            *this, [&](const uint8_t *m) { return DitheredFillByte(m, levels); });
    }
}

TEST_F(SpanPaths, DeviceByteWithoutDepth) {
    compareSpanPaths<kNoChannels, false>(*this,
                                         [](const uint8_t *) { return FillDeviceByte{0x5A}; });
}

// Components at the dithered levels' edges: c * full level within a few
// floats of j * 65536 - offset, for every dither offset and level j, both
// full levels (red and blue's, green's).
std::vector<float> levelEdges() {
    std::vector<float> edges;
    for (const double full : {327675.0, 524280.0})
        for (const auto &row : kDitherMatrix)
            for (const int32_t offset : row)
                for (int32_t j = 1; j <= 8; ++j) {
                    float c = static_cast<float>((j * 65536 - offset) / full);
                    for (int k = 0; k < 2; ++k)
                        c = std::nextafter(c, 0.0f);
                    for (int k = 0; k < 5; ++k, c = std::nextafter(c, 2.0f))
                        edges.push_back(c);
                }
    return edges;
}

// A texture callback answering components from a list of awkward values
// (NaN, infinities, signed zeros, values just inside and outside 0 ... 1)
// and from the levels' edges, the same sequence for every run that makes
// the same calls.
struct AwkwardResults {
    std::mt19937 rng{7};
    std::vector<float> edges = levelEdges();
    static int32_t call(void *data, const float *, const float *, const float *, const float *,
                        float *result) {
        static constexpr float kValues[] = {std::numeric_limits<float>::quiet_NaN(),
                                            -std::numeric_limits<float>::infinity(),
                                            std::numeric_limits<float>::infinity(),
                                            -1.0f,
                                            -0.0f,
                                            0.0f,
                                            std::numeric_limits<float>::denorm_min(),
                                            1e-6f,
                                            0.2f,
                                            0.5f,
                                            0.99999994f,
                                            1.0f,
                                            1.0000001f,
                                            3.0f,
                                            1e30f};
        auto &self = *static_cast<AwkwardResults *>(data);
        for (int k = 0; k < 3; ++k)
            switch (self.rng() % 3) {
            case 0:
                result[k] = std::uniform_real_distribution<float>(0.0f, 1.0f)(self.rng);
                break;
            case 1:
                result[k] = kValues[self.rng() % std::size(kValues)];
                break;
            default:
                result[k] = self.edges[self.rng() % self.edges.size()];
            }
        return 0;
    }
};

// The textured rule quantizes the callback's result one way in its vector
// loops and another in the per-pixel one: random textured spans with
// awkward results must give the same bytes.
TEST_F(SpanPaths, TexturedResultsQuantizeAlikeOnEveryPath) {
    std::mt19937 rng(31);
    std::vector<uint8_t> map(kLogicalColors);
    for (auto &m : map)
        m = static_cast<uint8_t>(rng());
    std::vector<SpanJob> jobs;
    for (int s = 0; s < 400; ++s) {
        const auto [x0, x1] = randomColumns(rng);
        jobs.push_back({static_cast<int32_t>(rng() % kRows), randomEdge(rng, x0),
                        randomEdge(rng, x1), rng() % 4 == 0});
    }
    Buffers initial{std::vector<uint8_t>(kWidth * kRows), std::vector<uint16_t>(kWidth * kRows)};
    for (auto &d : initial.depth)
        d = static_cast<uint16_t>(rng() % 2 ? rng() : 0);
    hideLongStretches(initial);
    const auto draw = [&](TexLoop loop) {
        Buffers b = initial;
        DriverWindow w{};
        w.width = kWidth;
        w.height = kRows;
        w.frameBuffer = b.frame.data();
        w.depthBuffer = b.depth.data();
        AwkwardResults results;
        TexturedFillByte<true> rule(&AwkwardResults::call, &results, nullptr, map.data());
        for (const SpanJob &job : jobs) {
            w.stipple = job.stipple ? 1 : 0;
            const FillTarget t(w);
            rule.beginRow(job.y, TexRowChange{});
            if (!fillTexturedSpan<kDepth | kColor | kTexture>(loop, t, job.y, job.start, job.end,
                                                              rule))
                return std::optional<Buffers>();
        }
        return std::optional<Buffers>(b);
    };
    const Buffers expected = *draw(TexLoop::kPerPixel);
    for (const TexLoop loop : kTexVectorLoops) {
        const std::optional<Buffers> got = draw(loop);
        if (!got) {
            lacking("avx2", processorHas(Strategy::kAvx2));
            continue;
        }
        SCOPED_TRACE(loop == TexLoop::kVector ? "vector loop" : "vector loop of the AVX2 fills");
        EXPECT_EQ(got->frame, expected.frame) << firstDifference(got->frame, expected.frame);
        EXPECT_EQ(got->depth, expected.depth);
    }
}

// A texture coordinate's fixed value: small, at the edge of the range in
// which an int32 is exact as a float (2^24, odd values just beyond it),
// within the texture contract, or any int32 (steps that wrap).
int32_t randomTexFixed(std::mt19937 &rng) {
    const int32_t sign = rng() % 2 ? 1 : -1;
    switch (rng() % 6) {
    case 0:
        return sign * ((1 << 24) + std::uniform_int_distribution<int32_t>(-3, 3)(rng));
    case 1:
        return sign * std::uniform_int_distribution<int32_t>(0, 32767 * 65535)(rng);
    case 2:
        return static_cast<int32_t>(rng());
    default:
        return std::uniform_int_distribution<int32_t>(-70000, 70000)(rng);
    }
}

// Records every call's arguments bit for bit, answers awkward results, and
// now and then writes a depth and a byte somewhere in the buffers, as a
// callback that reaches the buffers may: a path that tested depths ahead of
// its calls, or wrote a pixel before its call, would draw otherwise.
struct MeddlingRecorder {
    struct Call {
        float base[3], uvw[3], dx[3], dy[3];
        bool fillBase; // the base colour pointer was the fill colour's
        bool operator==(const Call &o) const {
            return std::memcmp(base, o.base, sizeof base) == 0 &&
                   std::memcmp(uvw, o.uvw, sizeof uvw) == 0 &&
                   std::memcmp(dx, o.dx, sizeof dx) == 0 && std::memcmp(dy, o.dy, sizeof dy) == 0 &&
                   fillBase == o.fillBase;
        }
    };
    friend std::ostream &operator<<(std::ostream &os, const Call &c) {
        const auto three = [&](const char *name, const float *v) {
            os << name << " " << v[0] << " " << v[1] << " " << v[2] << "  ";
        };
        os.precision(9);
        three("base", c.base);
        three("uvw", c.uvw);
        three("dx", c.dx);
        three("dy", c.dy);
        return os << (c.fillBase ? "fill colour" : "own base");
    }
    AwkwardResults results;
    std::vector<Call> calls;
    const float *fillColor = nullptr;
    uint8_t *frame = nullptr;
    uint16_t *depth = nullptr;
    std::mt19937 rng{3};

    static int32_t call(void *data, const float *base, const float *uvw, const float *dx,
                        const float *dy, float *result) {
        auto &self = *static_cast<MeddlingRecorder *>(data);
        Call c{};
        std::memcpy(c.base, base, sizeof c.base);
        std::memcpy(c.uvw, uvw, sizeof c.uvw);
        std::memcpy(c.dx, dx, sizeof c.dx);
        std::memcpy(c.dy, dy, sizeof c.dy);
        c.fillBase = base == self.fillColor;
        self.calls.push_back(c);
        if (self.rng() % 4 == 0) {
            const size_t at = self.rng() % (kWidth * kRows);
            self.depth[at] = static_cast<uint16_t>(self.rng());
            self.frame[at] = static_cast<uint8_t>(self.rng());
        }
        return AwkwardResults::call(&self.results, base, uvw, dx, dy, result);
    }
};

// The textured rule's own loops against its per-pixel reference, on random
// spans with and without depth and vertex colours: stippled, reaching out
// of the buffer, texture coordinates of every size, every other round with
// long hidden stretches (blocks that form no argument). Calls, their
// arguments, bytes and depths must agree.
template <unsigned Mask, bool kVertexColors> void compareTexturedSpans(SpanPathTest &test) {
    std::mt19937 rng(77 + Mask + (kVertexColors ? 100 : 0));
    std::vector<uint8_t> map(kLogicalColors);
    for (auto &m : map)
        m = static_cast<uint8_t>(rng());
    const float fill[3] = {0.25f, 0.5f, 0.75f};
    for (int round = 0; round < 8; ++round) {
        // Every other round long hidden stretches, and coordinates that the
        // vector loops take.
        const bool hiding = round % 2 != 0;
        const auto coordinate = [&] {
            return hiding ? std::uniform_int_distribution<int32_t>(-70000, 70000)(rng)
                          : randomTexFixed(rng);
        };
        std::vector<SpanJob> jobs;
        std::vector<TexRowChange> changes;
        for (int s = 0; s < 120; ++s) {
            const auto [x0, x1] = randomColumns(rng);
            SpanJob job{static_cast<int32_t>(rng() % kRows), randomEdge(rng, x0),
                        randomEdge(rng, x1), rng() % 4 == 0};
            for (SpanEdge *e : {&job.start, &job.end}) {
                e->u = coordinate();
                e->v = coordinate();
                e->w = coordinate();
            }
            // Mostly coordinates near each other, as in a polygon.
            if (rng() % 2) job.end.u = wrapAdd(job.start.u, static_cast<int32_t>(rng() % 9000));
            jobs.push_back(job);
            changes.push_back({randomTexFixed(rng), randomTexFixed(rng), randomTexFixed(rng)});
        }
        Buffers initial = randomBuffers(rng);
        if (hiding) hideLongStretches(initial);
        const auto draw = [&](TexLoop loop, MeddlingRecorder &rec) {
            Buffers b = initial;
            DriverWindow w{};
            w.width = kWidth;
            w.height = kRows;
            w.frameBuffer = b.frame.data();
            w.depthBuffer = b.depth.data();
            rec.fillColor = fill;
            rec.frame = b.frame.data();
            rec.depth = b.depth.data();
            TexturedFillByte<kVertexColors> rule(&MeddlingRecorder::call, &rec, fill, map.data());
            for (size_t k = 0; k < jobs.size(); ++k) {
                w.stipple = jobs[k].stipple ? 1 : 0;
                const FillTarget t(w);
                rule.beginRow(jobs[k].y, changes[k]);
                if (!fillTexturedSpan<Mask>(loop, t, jobs[k].y, jobs[k].start, jobs[k].end, rule))
                    return std::optional<Buffers>();
            }
            return std::optional<Buffers>(b);
        };
        MeddlingRecorder expectedCalls;
        const Buffers expected = *draw(TexLoop::kPerPixel, expectedCalls);
        for (const TexLoop loop : kTexVectorLoops) {
            MeddlingRecorder calls;
            const std::optional<Buffers> got = draw(loop, calls);
            if (!got) {
                test.lacking("avx2", processorHas(Strategy::kAvx2));
                continue;
            }
            SCOPED_TRACE(loop == TexLoop::kVector ? "vector loop"
                                                  : "vector loop of the AVX2 fills");
            ASSERT_EQ(calls.calls.size(), expectedCalls.calls.size()) << "round " << round;
            for (size_t k = 0; k < calls.calls.size(); ++k)
                ASSERT_TRUE(calls.calls[k] == expectedCalls.calls[k])
                    << "round " << round << ", call " << k << ":\n"
                    << calls.calls[k] << "\nvs\n"
                    << expectedCalls.calls[k];
            ASSERT_EQ(got->frame, expected.frame)
                << "round " << round << ": " << firstDifference(got->frame, expected.frame);
            ASSERT_EQ(got->depth, expected.depth)
                << "round " << round << ": " << firstDifference(got->depth, expected.depth);
        }
    }
}

TEST_F(SpanPaths, TexturedSpansCallAlikeOnEveryPath) {
    compareTexturedSpans<kDepth | kColor | kTexture, true>(*this);
    compareTexturedSpans<kColor | kTexture, true>(*this);
    compareTexturedSpans<kDepth | kTexture, false>(*this);
    compareTexturedSpans<kTexture, false>(*this);
}

// ---- whole polygons through the exports ---------------------------------------

enum class Fill {
    kFlat2d,
    kColor2d,
    kFlat3d,
    kColor3d,
    kTextured3d,
    kTextured2d,
    kTexFill3d,
    kTexFill2d
};

struct PolygonScene {
    std::vector<ScreenPoint> points;
    std::vector<ColorRGB> colors;
    std::vector<TexUVW> tex;
};

// Random convex counter-clockwise triangles and quadrilaterals of every
// size, some reaching past the buffer's sides; texture coordinates mostly
// within 0 ... 1, some of hundreds and thousands (fixed values beyond
// 2^24).
std::vector<PolygonScene> randomPolygons(std::mt19937 &rng, int width, int height) {
    std::vector<PolygonScene> scenes;
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < 150; ++i) {
        const int size = i % 3 == 0 ? 200 : 30;
        const int cx = std::uniform_int_distribution<int>(-10, width + 10)(rng);
        const int cy = std::uniform_int_distribution<int>(0, height - 1)(rng);
        const int n = 3 + static_cast<int>(rng() % 2);
        const float texSpan = i % 5 == 3 ? 600.0f : i % 5 == 4 ? 9000.0f : 1.0f;
        PolygonScene s;
        for (int k = 0; k < n; ++k) {
            // Counter-clockwise on the screen: angles decreasing with y down.
            const double a = -2.0 * 3.14159265 * (k + 0.25 * unit(rng)) / n;
            const int rad = 1 + static_cast<int>(rng() % static_cast<unsigned>(size));
            s.points.push_back({cx + static_cast<int>(rad * std::cos(a)),
                                std::clamp(cy + static_cast<int>(rad * std::sin(a)), 0, height - 1),
                                std::uniform_int_distribution<int32_t>(0x10000, 268365825)(rng)});
            s.colors.push_back({unit(rng), unit(rng), rng() % 4 == 0 ? 1.0f : unit(rng)});
            s.tex.push_back({texSpan * (unit(rng) - 0.5f), unit(rng), texSpan * unit(rng)});
        }
        s.points.push_back({});
        s.colors.push_back({});
        s.tex.push_back({});
        scenes.push_back(std::move(s));
    }
    return scenes;
}

void drawScene(Record &r, Fill fill, std::vector<PolygonScene> scenes) {
    for (PolygonScene &s : scenes) {
        const int n = static_cast<int>(s.points.size()) - 1;
        switch (fill) {
        case Fill::kFlat2d:
            polygon2d(&r.w, n, s.points.data());
            break;
        case Fill::kColor2d:
            cPolygon2d(&r.w, n, s.points.data(), s.colors.data());
            break;
        case Fill::kFlat3d:
            polygon3d(&r.w, n, s.points.data());
            break;
        case Fill::kColor3d:
            cPolygon3d(&r.w, n, s.points.data(), s.colors.data());
            break;
        case Fill::kTextured3d:
            ctPolygon3d(&r.w, n, s.points.data(), s.colors.data(), s.tex.data());
            break;
        case Fill::kTextured2d:
            ctPolygon2d(&r.w, n, s.points.data(), s.colors.data(), s.tex.data());
            break;
        case Fill::kTexFill3d:
            tPolygon3d(&r.w, n, s.points.data(), s.tex.data());
            break;
        case Fill::kTexFill2d:
            tPolygon2d(&r.w, n, s.points.data(), s.tex.data());
            break;
        }
    }
}

TEST_F(SpanPaths, PolygonExportsAgreeOnEveryPath) {
    const Fill fills[] = {Fill::kFlat2d,     Fill::kColor2d,    Fill::kFlat3d,    Fill::kColor3d,
                          Fill::kTextured3d, Fill::kTextured2d, Fill::kTexFill3d, Fill::kTexFill2d};
    for (const Fill fill : fills) {
        for (const bool stipple : {false, true}) {
            std::mt19937 rng(static_cast<unsigned>(fill) * 2 + stipple);
            const auto scenes = randomPolygons(rng, 203, 97);
            auto draw = [&](Strategy path, Recorder &rec) {
                const ForcedPath forced(path);
                auto r = std::make_unique<Record>(203, 97);
                r->w.stipple = stipple ? 1 : 0;
                setColor(&r->w, 1, 0.3f, 0.55f, 0.8f);
                if (fill >= Fill::kTextured3d) rec.install(r->w);
                drawScene(*r, fill, scenes);
                return r;
            };
            Recorder expectedCalls;
            const auto expected = draw(Strategy::kReference, expectedCalls);
            for (const PathCase &p : kVectorPaths) {
                if (!here(p)) continue;
                Recorder calls;
                const auto got = draw(p.path, calls);
                SCOPED_TRACE(std::string(p.name) + (stipple ? ", stippled" : "") + ", fill " +
                             std::to_string(static_cast<int>(fill)));
                EXPECT_EQ(got->frame, expected->frame);
                EXPECT_EQ(got->depth, expected->depth);
                EXPECT_EQ(calls.calls, expectedCalls.calls);
            }
        }
    }
}

// Small polygons (spans of a few pixels, the short blocks' case) around
// every corner of buffers narrower and wider than a block: the blocks that
// end on a row's last pixel, and those that cannot fit either way, must
// write what the per-pixel loop writes and never reach outside the buffers
// (exactly width x height, for the sanitizers to see). Depths outside the
// contract too, where the mean of a three-pixel span wraps.
TEST_F(SpanPaths, SmallPolygonsAtTheCornersAgreeOnEveryPath) {
    const int sizes[][2] = {{6, 5}, {9, 7}, {23, 11}, {64, 9}};
    for (const auto &size : sizes) {
        const int width = size[0], height = size[1];
        std::mt19937 rng(static_cast<unsigned>(width * 31 + height));
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<PolygonScene> scenes;
        for (int i = 0; i < 300; ++i) {
            const int cx =
                i % 2 ? width - 1 - static_cast<int>(rng() % 4) : static_cast<int>(rng() % 4);
            const int cy =
                i % 4 < 2 ? height - 1 - static_cast<int>(rng() % 3) : static_cast<int>(rng() % 3);
            PolygonScene sc;
            for (int k = 0; k < 3; ++k) {
                const double a = -2.0 * 3.14159265 * (k + 0.25 * unit(rng)) / 3;
                const int rad = 1 + static_cast<int>(rng() % 9);
                sc.points.push_back(
                    {std::clamp(cx + static_cast<int>(rad * std::cos(a)), 0, width - 1),
                     std::clamp(cy + static_cast<int>(rad * std::sin(a)), 0, height - 1),
                     // Every third polygon with any z, so sums and steps wrap.
                     i % 3 == 0 ? static_cast<int32_t>(rng())
                                : std::uniform_int_distribution<int32_t>(0x10000, 268365825)(rng)});
                sc.colors.push_back({unit(rng), unit(rng), unit(rng)});
                sc.tex.push_back({unit(rng), unit(rng), unit(rng)});
            }
            sc.points.push_back({});
            sc.colors.push_back({});
            sc.tex.push_back({});
            scenes.push_back(std::move(sc));
        }
        for (const Fill fill : {Fill::kColor3d, Fill::kFlat3d, Fill::kColor2d}) {
            for (const bool stipple : {false, true}) {
                auto draw = [&](Strategy path) {
                    const ForcedPath forced(path);
                    auto r = std::make_unique<Record>(width, height);
                    r->w.stipple = stipple ? 1 : 0;
                    setColor(&r->w, 1, 0.3f, 0.55f, 0.8f);
                    drawScene(*r, fill, scenes);
                    return r;
                };
                const auto expected = draw(Strategy::kReference);
                for (const PathCase &p : kVectorPaths) {
                    if (!here(p)) continue;
                    const auto got = draw(p.path);
                    SCOPED_TRACE(std::string(p.name) + (stipple ? ", stippled" : "") + ", fill " +
                                 std::to_string(static_cast<int>(fill)) + ", " +
                                 std::to_string(width) + "x" + std::to_string(height));
                    EXPECT_EQ(got->frame, expected->frame);
                    EXPECT_EQ(got->depth, expected->depth);
                }
            }
        }
    }
}

// Layers of small triangles over stored depths that hide many of them
// whole, which the depth-tested fills compiled for AVX2 leave out without
// walking them, and many others but for a pixel or two: the pixels, depths
// and callback calls of every path agree, for each depth-tested fill. Buffers narrower and wider
// than a block, some windows stippled; triangles of any winding (some degenerate, some wider or
// taller than the box that is tested, some past the sides, some wholly above the buffer, which fill
// row 0 from the scan tables as the fill before left them, each path starting from the same
// tables); z within the contract, at the ends of the range where triangles are tested (0 and 2^28 -
// 1 in it, 2^28 beyond) and anywhere in int32; flat triangles at the stored depth itself, which
// ties let through; and depths stored that hide everything but for a few pixels, often a triangle's
// only visible ones. Each scene starts with a hidden triangle on row 0 and
// one wholly above the buffer, which fills row 0 from the hidden one's
// edges.
TEST_F(SpanPaths, HiddenTrianglesAgreeOnEveryPath) {
    enum class Depths { kContract, kRangeEnds, kAny, kAtStored, kHoles };
    struct Case {
        int width, height;
        Depths depths;
        bool stipple;
    };
    const Case cases[] = {{6, 5, Depths::kContract, false},    {9, 7, Depths::kContract, false},
                          {64, 48, Depths::kContract, false},  {64, 48, Depths::kContract, true},
                          {203, 97, Depths::kContract, false}, {13, 11, Depths::kRangeEnds, false},
                          {64, 48, Depths::kRangeEnds, false}, {9, 7, Depths::kAny, false},
                          {64, 48, Depths::kAny, false},       {8, 9, Depths::kAtStored, false},
                          {64, 48, Depths::kAtStored, false},  {12, 10, Depths::kHoles, false},
                          {64, 48, Depths::kHoles, false},     {64, 48, Depths::kHoles, true}};
    constexpr uint16_t kStored = 30000;
    constexpr int32_t kRangeEnds[] = {
        0,  4095,      4096,     (1 << 28) - 4097, (1 << 28) - 1, 1 << 28, (1 << 28) + 4096,
        -1, INT32_MIN, INT32_MAX};
    for (const Case &c : cases) {
        std::mt19937 rng(static_cast<unsigned>(c.width * 131 + c.height * 7) +
                         static_cast<unsigned>(c.depths));
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        const auto z = [&] {
            switch (c.depths) {
            case Depths::kContract:
            case Depths::kHoles:
                return std::uniform_int_distribution<int32_t>(0x10000, 268365825)(rng);
            case Depths::kRangeEnds:
                // A few either side, wrapping at the ends of int32.
                return wrapAdd(kRangeEnds[rng() % std::size(kRangeEnds)],
                               rng() % 3 == 0 ? static_cast<int32_t>(rng() % 9) - 4 : 0);
            case Depths::kAny:
                return static_cast<int32_t>(rng());
            case Depths::kAtStored:
                break;
            }
            // The stored depth, one below or one above it.
            const int32_t level = kStored + static_cast<int32_t>(rng() % 3) - 1;
            return level * 4096 + static_cast<int32_t>(rng() % 4096);
        };
        std::vector<PolygonScene> scenes;
        const int32_t right = std::min(c.width - 1, 40);
        for (const auto &corners :
             {std::array<int, 4>{0, 0, 3, 0x10000}, std::array<int, 4>{-5, -5, -1, 0x8000000}}) {
            PolygonScene sc;
            sc.points = {{0, corners[0], corners[3]},
                         {right, corners[1], corners[3]},
                         {0, corners[2], corners[3]},
                         {}};
            sc.colors = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {}};
            sc.tex = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {}};
            scenes.push_back(std::move(sc));
        }
        for (int i = 0; i < 600; ++i) {
            const int reach = i % 5 == 0 ? 45 : c.depths == Depths::kHoles ? 5 : 12;
            const int cx = std::uniform_int_distribution<int>(-8, c.width + 8)(rng);
            const int cy = std::uniform_int_distribution<int>(-8, c.height + 8)(rng);
            PolygonScene sc;
            const int32_t flat = z();
            for (int k = 0; k < 3; ++k) {
                sc.points.push_back({cx + std::uniform_int_distribution<int>(-reach, reach)(rng),
                                     cy + std::uniform_int_distribution<int>(-reach, reach)(rng),
                                     c.depths == Depths::kAtStored ? flat : z()});
                sc.colors.push_back({unit(rng), unit(rng), unit(rng)});
                sc.tex.push_back({unit(rng), unit(rng), 1});
            }
            sc.points.push_back({});
            sc.colors.push_back({});
            sc.tex.push_back({});
            scenes.push_back(std::move(sc));
        }
        std::vector<uint16_t> initial(static_cast<size_t>(c.width * c.height), kStored);
        for (uint16_t &d : initial) {
            if (c.depths == Depths::kHoles)
                d = static_cast<uint16_t>(rng() % 16 ? 65535 : rng() % 30000);
            else if (c.depths != Depths::kAtStored)
                d = static_cast<uint16_t>(rng() % 8 ? 40000 + rng() % 25536 : rng());
        }
        auto draw = [&](Strategy path, Fill fill, Recorder &rec) {
            const ForcedPath forced(path);
            const ScanTables tables = threadScanTables();
            std::mt19937 rows(5);
            for (int32_t y = 0; y < kScanRows; ++y) {
                tables.starts[y] = randomEdge(rows, static_cast<int32_t>(rows() % 8) - 2);
                tables.ends[y] = randomEdge(rows, c.width - static_cast<int32_t>(rows() % 8));
            }
            // Row 0 in front of every depth stored.
            tables.starts[0].z = tables.ends[0].z = 0xFFFFFFF;
            auto r = std::make_unique<Record>(c.width, c.height);
            r->depth = initial;
            r->w.depthBuffer = r->depth.data();
            r->w.stipple = c.stipple ? 1 : 0;
            setColor(&r->w, 1, 0.3f, 0.55f, 0.8f);
            if (fill >= Fill::kTextured3d) rec.install(r->w);
            drawScene(*r, fill, scenes);
            return r;
        };
        for (const Fill fill :
             {Fill::kFlat3d, Fill::kColor3d, Fill::kTextured3d, Fill::kTexFill3d}) {
            Recorder expectedCalls;
            const auto expected = draw(Strategy::kReference, fill, expectedCalls);
            for (const PathCase &p : kVectorPaths) {
                if (!here(p)) continue;
                Recorder calls;
                const auto got = draw(p.path, fill, calls);
                SCOPED_TRACE(
                    std::string(p.name) + ", fill " + std::to_string(static_cast<int>(fill)) +
                    ", " + std::to_string(c.width) + "x" + std::to_string(c.height) + ", depths " +
                    std::to_string(static_cast<int>(c.depths)) + (c.stipple ? ", stippled" : ""));
                EXPECT_EQ(got->frame, expected->frame);
                EXPECT_EQ(got->depth, expected->depth);
                EXPECT_EQ(calls.calls, expectedCalls.calls);
            }
        }
    }
}

// A callback that uncovers what comes after it: every call clears a run
// of stored depths to 0, mostly in the rows below the pixel it was called
// for (its arguments recorded bit for bit). Rows that were hidden when the
// polygon began then show, and every path must draw them as the reference
// does: a row is tested when the fill comes to it, after the calls before.
struct UncoveringCallback {
    std::vector<std::array<float, 6>> calls;
    uint16_t *depth = nullptr;
    int32_t width = 0, height = 0;
    std::mt19937 rng{11};

    static int32_t call(void *data, const float *base, const float *uvw, const float *,
                        const float *, float *result) {
        auto &self = *static_cast<UncoveringCallback *>(data);
        self.calls.push_back({base[0], base[1], base[2], uvw[0], uvw[1], uvw[2]});
        const int32_t y = static_cast<int32_t>(self.rng() % static_cast<uint32_t>(self.height));
        const int32_t x = static_cast<int32_t>(self.rng() % static_cast<uint32_t>(self.width));
        const int32_t n = std::min(1 + static_cast<int32_t>(self.rng() % 12), self.width - x);
        std::fill_n(self.depth + static_cast<size_t>(y) * static_cast<size_t>(self.width) + x, n,
                    uint16_t{0});
        result[0] = uvw[0] - std::floor(uvw[0]);
        result[1] = base[1];
        result[2] = uvw[1] - std::floor(uvw[1]);
        return 0;
    }
};

TEST_F(SpanPaths, RowsUncoveredByTheCallbackAgreeOnEveryPath) {
    constexpr int32_t kW = 64, kH = 48;
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<PolygonScene> scenes;
    for (int i = 0; i < 400; ++i) {
        const int cx = std::uniform_int_distribution<int>(0, kW - 1)(rng);
        const int cy = std::uniform_int_distribution<int>(1, kH - 1)(rng);
        PolygonScene sc;
        for (int k = 0; k < 3; ++k) {
            sc.points.push_back({cx + std::uniform_int_distribution<int>(-14, 14)(rng),
                                 cy + std::uniform_int_distribution<int>(-14, 14)(rng),
                                 std::uniform_int_distribution<int32_t>(0x10000, 0x8000000)(rng)});
            sc.colors.push_back({unit(rng), unit(rng), unit(rng)});
            sc.tex.push_back({unit(rng), unit(rng), 1});
        }
        sc.points.push_back({});
        sc.colors.push_back({});
        sc.tex.push_back({});
        scenes.push_back(std::move(sc));
    }
    // Hidden everywhere but in a few holes, which the first calls come
    // through.
    std::vector<uint16_t> initial(static_cast<size_t>(kW * kH), 65535);
    for (int i = 0; i < 40; ++i)
        initial[rng() % initial.size()] = 0;
    for (const Fill fill : {Fill::kTextured3d, Fill::kTexFill3d}) {
        auto draw = [&](Strategy path, UncoveringCallback &cb) {
            const ForcedPath forced(path);
            auto r = std::make_unique<Record>(kW, kH);
            r->depth = initial;
            r->w.depthBuffer = r->depth.data();
            cb.depth = r->depth.data();
            cb.width = kW;
            cb.height = kH;
            setColor(&r->w, 1, 0.3f, 0.55f, 0.8f);
            setTexData(&r->w, &UncoveringCallback::call, &cb);
            drawScene(*r, fill, scenes);
            return r;
        };
        UncoveringCallback expectedCalls;
        const auto expected = draw(Strategy::kReference, expectedCalls);
        for (const PathCase &p : kVectorPaths) {
            if (!here(p)) continue;
            UncoveringCallback calls;
            const auto got = draw(p.path, calls);
            SCOPED_TRACE(std::string(p.name) + ", fill " + std::to_string(static_cast<int>(fill)));
            EXPECT_EQ(got->frame, expected->frame);
            EXPECT_EQ(got->depth, expected->depth);
            EXPECT_EQ(calls.calls, expectedCalls.calls);
        }
    }
}

// Triangles that the stored depths hide but for one pixel, in turn the
// pixel at each extreme of what the triangle draws (its first and last
// rows, its leftmost and rightmost columns): the test that leaves out a
// hidden triangle, or the hidden rows it begins with, must find that pixel
// whatever the width of the triangle's box (narrower than a block, one
// block, two and more, odd widths). Every path draws what the reference
// draws.
TEST_F(SpanPaths, TrianglesShowingAtOnePixelOfTheirEdgesAgreeOnEveryPath) {
    constexpr int32_t kW = 90, kH = 70;
    std::mt19937 rng(61);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const auto inRange = [&](int32_t lo, int32_t hi) {
        return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
    };
    for (int i = 0; i < 126; ++i) {
        const int32_t across = i % 63, down = 1 + (i * 7) % 60;
        const int32_t x0 = inRange(0, kW - 1 - across), y0 = inRange(1, kH - 1 - down);
        PolygonScene sc;
        // One vertex on each side of the box, one on its top or bottom.
        sc.points = {{x0, inRange(y0, y0 + down), 0},
                     {x0 + across, inRange(y0, y0 + down), 0},
                     {inRange(x0, x0 + across), i % 2 ? y0 : y0 + down, 0},
                     {}};
        for (int k = 0; k < 3; ++k) {
            sc.points[k].z = inRange(0x10000, 268365825);
            sc.colors.push_back({unit(rng), unit(rng), unit(rng)});
            sc.tex.push_back({unit(rng), unit(rng), 1});
        }
        sc.colors.push_back({});
        sc.tex.push_back({});
        const ScreenPoint &a = sc.points[0], &b = sc.points[1], &c = sc.points[2];
        if (int64_t{b.x - a.x} * (c.y - a.y) - int64_t{b.y - a.y} * (c.x - a.x) > 0) {
            std::swap(sc.points[1], sc.points[2]);
            std::swap(sc.colors[1], sc.colors[2]);
            std::swap(sc.tex[1], sc.tex[2]);
        }
        const std::vector<PolygonScene> scenes{sc};
        for (const Fill fill : {Fill::kColor3d, Fill::kTextured3d}) {
            auto draw = [&](Strategy path, const std::vector<uint16_t> &depths, Recorder &rec) {
                const ForcedPath forced(path);
                auto r = std::make_unique<Record>(kW, kH);
                r->depth = depths;
                r->w.depthBuffer = r->depth.data();
                if (fill == Fill::kTextured3d) rec.install(r->w);
                drawScene(*r, fill, scenes);
                return r;
            };
            // The pixels the triangle draws where nothing hides it.
            Recorder unused;
            const auto open = draw(Strategy::kReference, std::vector<uint16_t>(kW * kH, 0), unused);
            std::vector<size_t> drawn;
            for (size_t k = 0; k < open->depth.size(); ++k)
                if (open->depth[k] != 0) drawn.push_back(k);
            ASSERT_FALSE(drawn.empty()) << "triangle " << i;
            const auto column = [](size_t k) { return k % kW; };
            const size_t extremes[] = {
                drawn.front(), drawn.back(),
                *std::min_element(drawn.begin(), drawn.end(),
                                  [&](size_t p, size_t q) { return column(p) < column(q); }),
                *std::max_element(drawn.begin(), drawn.end(),
                                  [&](size_t p, size_t q) { return column(p) < column(q); })};
            for (const size_t pixel : extremes) {
                std::vector<uint16_t> depths(kW * kH, 65535);
                depths[pixel] = 0;
                Recorder expectedCalls;
                const auto expected = draw(Strategy::kReference, depths, expectedCalls);
                ASSERT_NE(expected->depth[pixel], 0) << "triangle " << i;
                for (const PathCase &p : kVectorPaths) {
                    if (!here(p)) continue;
                    Recorder calls;
                    const auto got = draw(p.path, depths, calls);
                    SCOPED_TRACE(std::string(p.name) + ", triangle " + std::to_string(i) +
                                 ", fill " + std::to_string(static_cast<int>(fill)) + ", pixel " +
                                 std::to_string(column(pixel)) + ", " + std::to_string(pixel / kW));
                    EXPECT_EQ(got->frame, expected->frame);
                    EXPECT_EQ(got->depth, expected->depth);
                    EXPECT_EQ(calls.calls, expectedCalls.calls);
                }
            }
        }
    }
}

#if RASTRUM_X86_KERNELS
__attribute__((target("avx2"))) bool colourRowByAvx2(uint8_t *frameRow, uint16_t *depthRow,
                                                     int32_t width, int32_t y,
                                                     const SpanEdge &start, const SpanEdge &end,
                                                     const uint8_t *map) {
    return rastrum::span_x86::avx2ColourRow8(frameRow, depthRow, width, y, start, end, map);
}

// The colour fill's short rows, which the AVX2 fills draw as eight-pixel
// blocks straight from the scan-table rows, against fillSpan's per-pixel
// loop: every count from 1 to beyond the longest such row, at every place
// in rows wider and narrower than a block, levels beyond their range, any
// z, and three-pixel spans whose mean of z is odd and negative just at a
// multiple of 4096 (where truncation toward zero and a shift differ in
// depth).
TEST_F(SpanPaths, ShortColourRowsAsBlocks) {
    if (!processorHas(Strategy::kAvx2)) GTEST_SKIP() << "this processor has no AVX2";
    ASSERT_TRUE(strategyAvailable(Strategy::kAvx2)) << "the processor has AVX2, the driver not";
    std::mt19937 rng(41);
    const ForcedPath scalar(Strategy::kReference);
    for (const int32_t width : {5, 8, 13, 40, 90}) {
        for (int trial = 0; trial < 3000; ++trial) {
            const int32_t count = 1 + (trial % 2 ? trial % 9 : trial % 70);
            const int32_t y = static_cast<int32_t>(rng() % 4);
            const int32_t x = std::uniform_int_distribution<int32_t>(-2, width)(rng);
            SpanEdge start = randomEdge(rng, x), end = randomEdge(rng, x + count - 1);
            if (trial % 5 == 0) {
                // s + e = -8192 k - 1 (as int32).
                const int32_t k = std::uniform_int_distribution<int32_t>(0, 1 << 17)(rng);
                end.z = static_cast<int32_t>(static_cast<uint32_t>(-8192 * k - 1) -
                                             static_cast<uint32_t>(start.z));
            }
            Buffers initial{std::vector<uint8_t>(static_cast<size_t>(width)),
                            std::vector<uint16_t>(static_cast<size_t>(width))};
            for (uint8_t &b : initial.frame)
                b = static_cast<uint8_t>(rng());
            for (uint16_t &d : initial.depth)
                d = rng() % 4 ? static_cast<uint16_t>(rng()) : 0;
            Buffers expected = initial, got = initial;
            DriverWindow w{};
            w.width = width;
            w.height = 1;
            w.frameBuffer = expected.frame.data();
            w.depthBuffer = expected.depth.data();
            DitheredLevelByte rule(paletteMap);
            rule.beginRow(y);
            fillSpan<kDepth | kColor, true, ReferencePath>(FillTarget(w), 0, start, end, rule);
            if (!colourRowByAvx2(got.frame.data(), got.depth.data(), width, y, start, end,
                                 paletteMap)) {
                // Left to fillSpan, with nothing written.
                ASSERT_EQ(got.frame, initial.frame) << width << " " << trial;
                ASSERT_EQ(got.depth, initial.depth) << width << " " << trial;
                continue;
            }
            ASSERT_EQ(got.frame, expected.frame) << width << " " << trial << " count " << count;
            ASSERT_EQ(got.depth, expected.depth) << width << " " << trial << " count " << count;
        }
    }
}
#endif

TEST_F(SpanPaths, ReferencePortableAndAutoAreAlwaysAvailable) {
    for (const Strategy s : {Strategy::kReference, Strategy::kPortable, Strategy::kAuto}) {
        EXPECT_TRUE(strategyAvailable(s)) << strategyName(s);
        const ForcedPath forced(s);
        EXPECT_TRUE(forced.ok) << strategyName(s);
        EXPECT_EQ(referenceWalks(), s == Strategy::kReference) << strategyName(s);
        const Strategy fastest = processorHas(Strategy::kAvx2)   ? Strategy::kAvx2
                                 : processorHas(Strategy::kSse2) ? Strategy::kSse2
                                                                 : Strategy::kPortable;
        EXPECT_EQ(activeStrategy(), s == Strategy::kAuto ? fastest : s) << strategyName(s);
    }
#if defined(__x86_64__)
    EXPECT_TRUE(strategyAvailable(Strategy::kSse2));
#endif
    EXPECT_STREQ(strategyName(Strategy::kReference), "reference");
    EXPECT_STREQ(strategyName(Strategy::kAvx2), "avx2");
}

// ---- exact division of the span steps -------------------------------------------

TEST_F(SpanSteps, ReciprocalDivisionIsExactForEveryTabulatedCount) {
    std::mt19937_64 rng(5);
    const uint64_t top = 0xFFFFFFFFu; // the largest |t - s|
    for (int64_t n = 1; n < kReciprocalCounts; ++n) {
        const uint64_t u = static_cast<uint64_t>(n);
        // Around multiples of n, where a truncation error would show: the
        // largest quotients, the smallest, and random ones between.
        std::vector<uint64_t> quotients = {0, 1, 2, top / u, top / u - 1};
        for (int k = 0; k < 40; ++k)
            quotients.push_back(rng() % (top / u + 1));
        for (const uint64_t q : quotients) {
            for (const uint64_t a : {q * u, q * u + u - 1, q * u - 1}) {
                if (a > top) continue;
                ASSERT_EQ(divideByCount(a, n), a / u) << a << " / " << n;
            }
        }
        ASSERT_EQ(divideByCount(top, n), top / u) << n;
    }
}

TEST_F(SpanSteps, StepTruncatesTowardZeroWithBothSignsAndAnyCount) {
    struct Case {
        int32_t s, t;
        int64_t count;
        int32_t step;
    };
    const Case cases[] = {
        {0, 10, 4, 2},
        {10, 0, 4, -2},
        {0, -7, 2, -3},
        {INT32_MIN, INT32_MAX, 1, -1}, // 2^32 - 1 wraps
        {INT32_MAX, INT32_MIN, 3, static_cast<int32_t>(-(4294967295LL / 3))},
        {5, 5, 9, 0},
        {0, 1 << 30, 5000, (1 << 30) / 5000}, // beyond the table
        {1 << 30, 0, 4096, -((1 << 30) / 4096)},
        {0, 327675, 4095, 80},
    };
    for (const Case &c : cases)
        EXPECT_EQ(spanStep(c.s, c.t, c.count), c.step) << c.s << " " << c.t << " " << c.count;
    std::mt19937 rng(8);
    for (int k = 0; k < 100000; ++k) {
        const auto s = static_cast<int32_t>(rng()), t = static_cast<int32_t>(rng());
        const int64_t count = 1 + rng() % 6000;
        const int64_t change = static_cast<int64_t>(t) - s;
        ASSERT_EQ(spanStep(s, t, count), static_cast<int32_t>(change / count))
            << s << " " << t << " " << count;
    }
}

#if RASTRUM_X86_KERNELS
__attribute__((target("avx2"))) void avx2Steps(const SpanEdge &start, const SpanEdge &end,
                                               int64_t count, int32_t (&steps)[4]) {
    rastrum::span_x86::avx2SpanSteps(start, end, count, steps);
}

// The four-lane span steps of the fills compiled for AVX2 against
// SpanChannels' own, on rows with any z (so changes wrap) and levels beyond
// both ends of their range, for every count the lanes take.
TEST_F(SpanSteps, FourLaneStepsMatchTheChannels) {
    if (!processorHas(Strategy::kAvx2)) GTEST_SKIP() << "this processor has no AVX2";
    ASSERT_TRUE(strategyAvailable(Strategy::kAvx2)) << "the processor has AVX2, the driver not";
    std::mt19937 rng(9);
    const auto level = [&](int32_t full) {
        const uint32_t pick = rng() % 8;
        if (pick == 0) return static_cast<int32_t>(rng());
        if (pick == 1) return pick % 2 ? 0 : full;
        return std::uniform_int_distribution<int32_t>(-full / 4, full + full / 4)(rng);
    };
    for (int k = 0; k < 20000; ++k) {
        const int64_t count = 2 + k % (kReciprocalCounts - 2);
        SpanEdge rows[2] = {};
        for (SpanEdge &e : rows) {
            e.z = static_cast<int32_t>(rng());
            e.r = level(327675);
            e.g = level(524280);
            e.b = level(327675);
        }
        SpanChannels<kDepth | kColor> ch = SpanChannels<kDepth | kColor>::at(rows[0]);
        ch.stepToward(SpanChannels<kDepth | kColor>::at(rows[1]), count);
        int32_t steps[4];
        avx2Steps(rows[0], rows[1], count, steps);
        ASSERT_EQ(steps[0], ch.dz) << k;
        ASSERT_EQ(steps[1], ch.dr) << k;
        ASSERT_EQ(steps[2], ch.dg) << k;
        ASSERT_EQ(steps[3], ch.db) << k;
    }
}
#endif

} // namespace
