// Rasterizer throughput on a record built in memory: depth-tested shaded
// fills of a few sizes, the other fills, and flat lines, in pixels per
// second.
#include "defaults.h"
#include "palette.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

struct Canvas {
    DriverWindow w{};
    std::vector<uint8_t> frame;
    std::vector<uint16_t> depth;

    Canvas(int32_t width, int32_t height)
        : frame(static_cast<size_t>(width * height)), depth(static_cast<size_t>(width * height)) {
        static const bool tables = [] {
            rastrum::allocateModuleTables();
            rastrum::PaletteColor system[rastrum::kSystemColors] = {};
            for (int c = 0; c < rastrum::kLogicalColors; ++c)
                system[c] = rastrum::logicalPalette->entries[c];
            rastrum::mapPaletteOnto(system);
            return true;
        }();
        (void)tables;
        w.width = width;
        w.height = height;
        w.frameBuffer = frame.data();
        w.depthBuffer = depth.data();
        rastrum::setRecordDefaults(w);
        setColor(&w, 1, 0.4f, 0.6f, 0.8f);
    }
};

// A square of side s at (8, 8): (s + 1)^2 pixels, all passing the depth
// test on every iteration (equal depths pass).
struct Square {
    ScreenPoint p[5];
    ColorRGB c[5] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {}};
    TexUVW t[5] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {}};
    explicit Square(int32_t s)
        : p{{8, 8, 0x100000},
            {8, 8 + s, 0x200000},
            {8 + s, 8 + s, 0x300000},
            {8 + s, 8, 0x200000},
            {}} {}
};

int32_t flatTexture(void *, const float *base, const float *uvw, const float *, const float *,
                    float *result) {
    result[0] = base[0];
    result[1] = uvw[1];
    result[2] = 0.5f;
    return 0;
}

template <class Fill> void fillBench(benchmark::State &state, Fill fill) {
    const auto side = static_cast<int32_t>(state.range(0));
    Canvas canvas(1024, 1024);
    setTexData(&canvas.w, &flatTexture, nullptr);
    Square sq(side);
    for (auto _ : state) {
        fill(canvas.w, sq);
        benchmark::ClobberMemory();
    }
    state.counters["pixels/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * (side + 1) * (side + 1),
                           benchmark::Counter::kIsRate);
}

void BM_cPolygon3d(benchmark::State &state) {
    fillBench(state, [](DriverWindow &w, Square &s) { cPolygon3d(&w, 4, s.p, s.c); });
}
void BM_polygon3d(benchmark::State &state) {
    fillBench(state, [](DriverWindow &w, Square &s) { polygon3d(&w, 4, s.p); });
}
void BM_cPolygon2d(benchmark::State &state) {
    fillBench(state, [](DriverWindow &w, Square &s) { cPolygon2d(&w, 4, s.p, s.c); });
}
void BM_polygon2d(benchmark::State &state) {
    fillBench(state, [](DriverWindow &w, Square &s) { polygon2d(&w, 4, s.p); });
}
void BM_ctPolygon3d(benchmark::State &state) {
    fillBench(state, [](DriverWindow &w, Square &s) { ctPolygon3d(&w, 4, s.p, s.c, s.t); });
}

BENCHMARK(BM_cPolygon3d)->Arg(8)->Arg(32)->Arg(128)->Arg(512);
BENCHMARK(BM_polygon3d)->Arg(32)->Arg(512);
BENCHMARK(BM_cPolygon2d)->Arg(32)->Arg(512);
BENCHMARK(BM_polygon2d)->Arg(32)->Arg(512);
BENCHMARK(BM_ctPolygon3d)->Arg(32)->Arg(128);

// Random depth-tested Gouraud triangles of 10 ... 50 pixels across on a
// 640 x 480 buffer, drawn one call a triangle; state.range(0) of them
// after a depth clear in every iteration. 4096 cover the buffer about
// once, so most of their pixels pass the depth test; 200000 cover it
// about 45 times, and most fail it. kTextured: the same triangles drawn
// by ctPolygon3d with texture coordinates within 0 ... 1.
// How the small triangles are drawn.
enum class SmallFill { kColour, kTextured, kTexturedNoColours };

template <SmallFill kFill> void smallTriangles(benchmark::State &state) {
    Canvas canvas(640, 480);
    setTexData(&canvas.w, &flatTexture, nullptr);
    std::mt19937 rng(5);
    auto uniform = [&](int32_t lo, int32_t hi) {
        return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
    };
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    struct Triangle {
        ScreenPoint p[4];
        ColorRGB c[4];
        TexUVW t[4];
    };
    std::vector<Triangle> triangles(static_cast<size_t>(state.range(0)));
    // The texture coordinates from a generator of their own: the triangles
    // are the same with and without them.
    std::mt19937 texRng(6);
    for (Triangle &t : triangles) {
        const int32_t side = uniform(10, 50);
        const int32_t x0 = uniform(0, 639 - side), y0 = uniform(0, 479 - side);
        for (int k = 0; k < 3; ++k) {
            t.p[k] = {x0 + uniform(0, side), y0 + uniform(0, side), uniform(65536, 268365825)};
            t.c[k] = {unit(rng), unit(rng), unit(rng)};
        }
        for (int k = 0; k < 3; ++k)
            t.t[k] = {unit(texRng), unit(texRng), unit(texRng)};
        const int64_t area2 = int64_t(t.p[1].x - t.p[0].x) * (t.p[2].y - t.p[0].y) -
                              int64_t(t.p[1].y - t.p[0].y) * (t.p[2].x - t.p[0].x);
        if (area2 > 0)
            std::swap(t.p[1], t.p[2]), std::swap(t.c[1], t.c[2]), std::swap(t.t[1], t.t[2]);
    }
    // Edge steps (the longer extent of each edge, plus one) and rows a
    // triangle covers, as counters beside the rate.
    double steps = 0, rows = 0;
    for (const Triangle &t : triangles) {
        int32_t lo = t.p[0].y, hi = t.p[0].y;
        for (int k = 0; k < 3; ++k) {
            const ScreenPoint &a = t.p[k], &b = t.p[(k + 1) % 3];
            steps += std::max(std::abs(a.x - b.x), std::abs(a.y - b.y)) + 1;
            lo = std::min(lo, a.y);
            hi = std::max(hi, a.y);
        }
        rows += hi - lo + 1;
    }
    state.counters["steps/triangle"] = steps / static_cast<double>(triangles.size());
    state.counters["rows/triangle"] = rows / static_cast<double>(triangles.size());
    for (auto _ : state) {
        std::fill(canvas.depth.begin(), canvas.depth.end(), uint16_t{0});
        for (Triangle &t : triangles)
            if constexpr (kFill == SmallFill::kTextured)
                ctPolygon3d(&canvas.w, 3, t.p, t.c, t.t);
            else if constexpr (kFill == SmallFill::kTexturedNoColours)
                tPolygon3d(&canvas.w, 3, t.p, t.t);
            else
                cPolygon3d(&canvas.w, 3, t.p, t.c);
        benchmark::ClobberMemory();
    }
    state.counters["triangles/s"] = benchmark::Counter(static_cast<double>(state.iterations()) *
                                                           static_cast<double>(triangles.size()),
                                                       benchmark::Counter::kIsRate);
}
void BM_smallTriangles(benchmark::State &state) {
    smallTriangles<SmallFill::kColour>(state);
}
void BM_smallTexturedTriangles(benchmark::State &state) {
    smallTriangles<SmallFill::kTextured>(state);
}
// tPolygon3d: the fill colour as base colour.
void BM_smallTexFillTriangles(benchmark::State &state) {
    smallTriangles<SmallFill::kTexturedNoColours>(state);
}
BENCHMARK(BM_smallTriangles)->Arg(4096)->Arg(200000);
BENCHMARK(BM_smallTexturedTriangles)->Arg(4096)->Arg(200000);
BENCHMARK(BM_smallTexFillTriangles)->Arg(4096)->Arg(200000);

// A closed chain of random segments across a 1024 x 1024 buffer.
void BM_polyline2d(benchmark::State &state) {
    Canvas canvas(1024, 1024);
    setConfigVec(&canvas.w, state.range(0) ? 0x400 : 0);
    std::mt19937 rng(1);
    std::uniform_int_distribution<int32_t> coord(0, 1023);
    std::vector<ScreenPoint> p(257);
    int64_t pixels = 0;
    for (size_t i = 0; i < 256; ++i)
        p[i] = {coord(rng), coord(rng), 0};
    for (size_t i = 0; i < 256; ++i) {
        const ScreenPoint &a = p[i], &b = p[(i + 1) % 256];
        pixels += std::max(std::abs(a.x - b.x), std::abs(a.y - b.y)) + 1;
    }
    for (auto _ : state) {
        polyline2d(&canvas.w, 256, p.data(), 1, nullptr);
        benchmark::ClobberMemory();
    }
    state.counters["pixels/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * pixels), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_polyline2d)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
