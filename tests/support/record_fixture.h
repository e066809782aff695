// Records built in memory for the rasterizer tests, and a recording
// texture callback.
#pragma once

#include "defaults.h"
#include "palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

namespace raster_test {

// A system palette whose entry 20 + c is logical colour c, so device bytes
// differ from colour indices (most map to c + 20; the duplicate blacks and
// whites map to their first copy) and a missing PaletteMap lookup shows.
// Byte 0 is never a mapped colour: tests use it for "untouched".
struct ModuleTables : ::testing::Environment {
    void SetUp() override {
        rastrum::allocateModuleTables();
        rastrum::PaletteColor system[rastrum::kSystemColors];
        for (auto &s : system)
            s = rastrum::PaletteColor{1, 2, 3, 0};
        for (int c = 0; c < rastrum::kLogicalColors; ++c)
            system[c + 20] = rastrum::logicalPalette->entries[c];
        rastrum::mapPaletteOnto(system);
    }
    void TearDown() override { rastrum::freeModuleTables(); }
};

// Registered once for the whole test program.
inline ::testing::Environment *const kModuleTables =
    ::testing::AddGlobalTestEnvironment(new ModuleTables);

inline uint8_t device(int colorIndex) {
    return rastrum::paletteMap[colorIndex];
}

// A window record with its own buffers and the defaults of openUp.
struct Record {
    DriverWindow w{};
    std::vector<uint8_t> frame;
    std::vector<uint16_t> depth;

    Record(int32_t width, int32_t height)
        : frame(static_cast<size_t>(width) * static_cast<size_t>(height)),
          depth(static_cast<size_t>(width) * static_cast<size_t>(height)) {
        w.width = width;
        w.height = height;
        w.frameBuffer = frame.data();
        w.depthBuffer = depth.data();
        rastrum::setRecordDefaults(w);
    }
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;

    size_t index(int x, int y) const {
        return static_cast<size_t>(y) * static_cast<size_t>(w.width) + static_cast<size_t>(x);
    }
    uint8_t at(int x, int y) const { return frame[index(x, y)]; }
    uint16_t depthAt(int x, int y) const { return depth[index(x, y)]; }
    void fillDepth(uint16_t d) { std::fill(depth.begin(), depth.end(), d); }
    int written() const {
        int count = 0;
        for (uint8_t b : frame)
            count += b != 0;
        return count;
    }
};

// One texture callback call as the callback saw it.
struct CallRecord {
    const float *basePtr;
    float base[3];
    float uvw[3];
    bool hasDx, hasDy;
    float dx[3], dy[3];

    bool operator==(const CallRecord &o) const {
        auto same = [](const float *a, const float *b, bool present) {
            return !present || std::memcmp(a, b, 3 * sizeof(float)) == 0;
        };
        return same(base, o.base, true) && same(uvw, o.uvw, true) && hasDx == o.hasDx &&
               hasDy == o.hasDy && same(dx, o.dx, hasDx) && same(dy, o.dy, hasDy);
    }
};

inline std::ostream &operator<<(std::ostream &os, const CallRecord &c) {
    auto vec = [&](const char *name, const float *v) {
        os << name << "(" << v[0] << ", " << v[1] << ", " << v[2] << ") ";
    };
    os.precision(9);
    vec("base", c.base);
    vec("uvw", c.uvw);
    if (c.hasDx) vec("dx", c.dx);
    if (c.hasDy) vec("dy", c.dy);
    return os;
}

// Records every call and answers a fixed colour, or (when `fixed` is
// unset) a colour derived from the arguments, so that the pixel bytes
// depend on what the callback was given.
struct Recorder {
    std::vector<CallRecord> calls;
    bool useFixed = false;
    float fixed[3] = {0, 0, 0};

    static int32_t callback(void *data, const float *base, const float *uvw, const float *dx,
                            const float *dy, float *result) {
        auto &self = *static_cast<Recorder *>(data);
        CallRecord c{};
        c.basePtr = base;
        std::memcpy(c.base, base, sizeof c.base);
        std::memcpy(c.uvw, uvw, sizeof c.uvw);
        c.hasDx = dx != nullptr;
        c.hasDy = dy != nullptr;
        if (dx) std::memcpy(c.dx, dx, sizeof c.dx);
        if (dy) std::memcpy(c.dy, dy, sizeof c.dy);
        self.calls.push_back(c);
        if (self.useFixed) {
            std::memcpy(result, self.fixed, 3 * sizeof(float));
        } else {
            auto unit = [](float a) {
                const float f = std::fabs(a) * 0.37f;
                return f - std::floor(f);
            };
            result[0] = unit(uvw[0] + base[1]);
            result[1] = unit(uvw[1] + base[2] + 0.25f);
            result[2] = unit(uvw[2] + base[0] + uvw[0]);
        }
        return 7;
    }
    void install(DriverWindow &w) { setTexData(&w, &Recorder::callback, this); }
    void answer(float r, float g, float b) {
        useFixed = true;
        fixed[0] = r;
        fixed[1] = g;
        fixed[2] = b;
    }
};

} // namespace raster_test
