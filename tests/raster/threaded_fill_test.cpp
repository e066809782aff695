// Fills on different windows from different threads: each window must get
// exactly the picture (and callback calls) it gets when its thread draws
// alone, since every thread walks its edges into scan tables of its own.
#include "record_fixture.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

namespace {

using namespace raster_test;

enum class Fill { Flat2d, Color3d, ColorTex3d };

// One polygon: a random triangle or quadrilateral inside the window,
// convex and counter-clockwise on the screen.
struct Polygon {
    std::vector<ScreenPoint> p;
    std::vector<ColorRGB> c;
    std::vector<TexUVW> t;
};

std::vector<Polygon> polygons(uint32_t seed, int32_t width, int32_t height, int count) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> x(0, width - 1), y(0, height - 1), z(0x10000, 268365825);
    std::uniform_real_distribution<float> unit(0, 1), tex(-4, 4);
    std::vector<Polygon> out;
    while (static_cast<int>(out.size()) < count) {
        // Corners of an axis box, cut to a triangle or kept whole, listed
        // down the left side and up the right: counter-clockwise.
        int32_t x0 = x(rng), x1 = x(rng), y0 = y(rng), y1 = y(rng);
        if (x0 > x1) std::swap(x0, x1);
        if (y0 > y1) std::swap(y0, y1);
        std::vector<ScreenPoint> corners = {
            {x0, y0, z(rng)}, {x0, y1, z(rng)}, {x1, y1, z(rng)}, {x1, y0, z(rng)}};
        if (rng() % 2) corners.erase(corners.begin() + static_cast<long>(rng() % 4));
        Polygon poly;
        poly.p = corners;
        poly.p.push_back({});
        for (size_t i = 0; i < poly.p.size(); ++i) {
            poly.c.push_back({unit(rng), unit(rng), unit(rng)});
            poly.t.push_back({tex(rng), tex(rng), tex(rng)});
        }
        out.push_back(std::move(poly));
    }
    return out;
}

struct Picture {
    std::vector<uint8_t> frame;
    std::vector<uint16_t> depth;
    uint64_t callHash;
};

// Draws the whole list into a fresh record of its own.
Picture draw(Fill fill, std::vector<Polygon> list, int32_t width, int32_t height) {
    Record r(width, height);
    Recorder rec;
    rec.install(r.w);
    uint64_t hash = 1469598103934665603ull;
    for (Polygon &poly : list) {
        const auto n = static_cast<int32_t>(poly.p.size()) - 1;
        switch (fill) {
        case Fill::Flat2d:
            polygon2d(&r.w, n, poly.p.data());
            break;
        case Fill::Color3d:
            cPolygon3d(&r.w, n, poly.p.data(), poly.c.data());
            break;
        case Fill::ColorTex3d:
            ctPolygon3d(&r.w, n, poly.p.data(), poly.c.data(), poly.t.data());
            break;
        }
        // Fold the calls into a hash as they come, to keep memory small.
        for (const CallRecord &c : rec.calls) {
            uint32_t bits[12];
            std::memcpy(bits, c.base, sizeof c.base);
            std::memcpy(bits + 3, c.uvw, sizeof c.uvw);
            std::memcpy(bits + 6, c.dx, sizeof c.dx);
            std::memcpy(bits + 9, c.dy, sizeof c.dy);
            for (uint32_t b : bits)
                hash = (hash ^ b) * 1099511628211ull;
        }
        hash = (hash ^ rec.calls.size()) * 1099511628211ull;
        rec.calls.clear();
    }
    return {r.frame, r.depth, hash};
}

TEST(ThreadedFills, EachWindowGetsThePictureItGetsAlone) {
    constexpr int kThreads = 4;
    constexpr int kPolygons = 1500;
    for (Fill fill : {Fill::Flat2d, Fill::Color3d, Fill::ColorTex3d}) {
        // Windows of different sizes, so that the threads' spans differ.
        std::vector<std::vector<Polygon>> lists;
        std::vector<Picture> alone;
        for (int i = 0; i < kThreads; ++i) {
            const int32_t width = 60 + 17 * i, height = 50 + 11 * i;
            lists.push_back(polygons(static_cast<uint32_t>(100 + i), width, height, kPolygons));
            alone.push_back(draw(fill, lists.back(), width, height));
        }
        std::vector<Picture> together(kThreads);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) {
                }
                together[static_cast<size_t>(i)] =
                    draw(fill, lists[static_cast<size_t>(i)], 60 + 17 * i, 50 + 11 * i);
            });
        for (std::thread &t : threads)
            t.join();
        for (size_t i = 0; i < kThreads; ++i) {
            EXPECT_TRUE(together[i].frame == alone[i].frame)
                << "fill " << static_cast<int>(fill) << ", window " << i;
            EXPECT_TRUE(together[i].depth == alone[i].depth)
                << "fill " << static_cast<int>(fill) << ", window " << i;
            EXPECT_EQ(together[i].callHash, alone[i].callHash)
                << "fill " << static_cast<int>(fill) << ", window " << i;
        }
    }
}

} // namespace
