// core_model.cpp - the plain model of the driver core.
#include "core_model.h"

#include "platform/offscreen.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace xcore {

// Turns float or byte colours into one of 217 logical indices, looks the index up in a PaletteMap
// to get a device byte, and paints such bytes into a row-major frame that has a parallel depth
// array. The map comes first, since setColor stores both the logical index and the byte it maps
// to. When the map changes, refreshDeviceIndices rebuilds the stored bytes from the stored
// indices, but pixels already in the frame keep their old bytes. Buffers must be allocated before
// the drawing and copying functions run, and a resize that replaces them zeroes both arrays.
const std::array<Rgb, 217> &logicalPalette() {
    static const std::array<Rgb, 217> palette = [] {
        std::array<Rgb, 217> p{};
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 8; ++j)
                for (int k = 0; k < 5; ++k)
                    p[static_cast<size_t>(40 * i + 5 * j + k)] =
                        Rgb{static_cast<uint8_t>(static_cast<int>(i * 63.875)),
                            static_cast<uint8_t>(static_cast<int>(j * 36.5)),
                            static_cast<uint8_t>(static_cast<int>(k * 63.875))};
        // The 0.9 lifts each grey before truncation: n = 8 gives 127.5 + 0.9, stored as 128, and n
        // = 16 gives 255.9, which still fits a byte as 255.
        for (int n = 0; n <= 16; ++n) {
            const auto v = static_cast<uint8_t>(static_cast<int>(n * 15.9375 + 0.9));
            p[static_cast<size_t>(200 + n)] = Rgb{v, v, v};
        }
        return p;
    }();
    return palette;
}

// Components must lie in 0..1. The factors sit just under 5, 8 and 5, so 1.0 lands on the last
// step of each axis: white gives 4 * 40 + 7 * 5 + 4 = 199, one below the first grey.
int32_t cubeIndex(double r, double g, double b) {
    return static_cast<int32_t>(r * 4.9) * 40 + static_cast<int32_t>(g * 7.9) * 5 +
           static_cast<int32_t>(b * 4.9);
}

uint8_t nearestSystemEntry(const plat::PaletteEntry system[256], Rgb c) {
    // 768 exceeds the largest possible distance, 3 * 255 = 765, so entry 0 is accepted at first.
    // The strict comparison below keeps the lowest index on ties, and an exact match ends the
    // loop.
    int best = 768, result = 0;
    for (int s = 0; s < 256 && best != 0; ++s) {
        const int d = std::abs(c.r - system[s].red) + std::abs(c.g - system[s].green) +
                      std::abs(c.b - system[s].blue);
        if (d < best) {
            best = d;
            result = s;
        }
    }
    return static_cast<uint8_t>(result);
}

PaletteMap buildPaletteMap(const plat::PaletteEntry system[256]) {
    PaletteMap map{};
    for (size_t c = 0; c < map.size(); ++c)
        map[c] = nearestSystemEntry(system, logicalPalette()[c]);
    return map;
}

PaletteMap currentPaletteMap() {
    plat::PaletteEntry system[256];
    offscreen::systemPalette(system);
    return buildPaletteMap(system);
}

int32_t colourIndexOf(float r, float g, float b) {
    const float k = 1.0f / 17.0f;
    // All three pairs are tested because g and b can each be close to r and still lie nearly 2/17
    // apart. Red alone then picks the level: 0.2 gives 200 + 3 = 203.
    const bool grey = std::fabs(r - g) < k && std::fabs(r - b) < k && std::fabs(g - b) < k;
    if (grey) return 200 + static_cast<int32_t>(r * 16.0f);
    return cubeIndex(r, g, b);
}

int32_t secondaryIndexOf(float r, float g, float b) {
    // The halfway colour is itself a float colour: r + 1 rounds to single
    // precision before the cube index is taken.
    const float hr = (r + 1.0f) * 0.5f, hg = (g + 1.0f) * 0.5f, hb = (b + 1.0f) * 0.5f;
    // This goes straight to the cube, even for greys: a white line has primary index 216 but
    // secondary index 199, and black gives 2 * 40 + 3 * 5 + 2 = 97.
    return cubeIndex(hr, hg, hb);
}

namespace {

constexpr double kRedScale = 327675.0, kGreenScale = 524280.0, kBlueScale = 327675.0;

} // namespace

void setColor(Slots &s, const PaletteMap &map, int32_t slot, float r, float g, float b) {
    // Slot 1 fill, 2 text, 3 clear; the five-entry arrays put the secondary
    // line colour second.
    const int32_t levelSlot = (slot >= 1 && slot <= 3) ? slot : 0;
    const int32_t entry = levelSlot == 0 ? 0 : levelSlot + 1;
    const int32_t index = colourIndexOf(r, g, b);
    s.colorIndex[entry] = index;
    s.deviceIndex[entry] = map[static_cast<size_t>(index)];
    s.colorFloats[levelSlot][0] = r;
    s.colorFloats[levelSlot][1] = g;
    s.colorFloats[levelSlot][2] = b;
    s.colorLevels[levelSlot][0] = static_cast<int32_t>(static_cast<double>(r) * kRedScale);
    s.colorLevels[levelSlot][1] = static_cast<int32_t>(static_cast<double>(g) * kGreenScale);
    s.colorLevels[levelSlot][2] = static_cast<int32_t>(static_cast<double>(b) * kBlueScale);
    if (levelSlot == 0) {
        s.colorIndex[1] = secondaryIndexOf(r, g, b);
        s.deviceIndex[1] = map[static_cast<size_t>(s.colorIndex[1])];
    }
}

void refreshDeviceIndices(Slots &s, const PaletteMap &map) {
    for (int i = 0; i < 5; ++i)
        s.deviceIndex[i] = map[static_cast<size_t>(s.colorIndex[i])];
}

Slots defaultSlots(const PaletteMap &map) {
    Slots s{};
    setColor(s, map, 0, 1.0f, 1.0f, 1.0f);
    setColor(s, map, 1, 1.0f, 1.0f, 1.0f);
    setColor(s, map, 2, 1.0f, 1.0f, 1.0f);
    setColor(s, map, 3, 0.2f, 0.2f, 0.2f);
    return s;
}

void Buffers::allocate(int32_t w, int32_t h) {
    width = w;
    height = h;
    const auto n = static_cast<size_t>(w) * static_cast<size_t>(h);
    frame.assign(n, 0);
    depth.assign(n, 0);
}

// The rectangle is half-open: right and bottom are excluded. Clipping changes the caller's array,
// except when it arrives empty or inverted, which returns before anything is written back.
void clearFb(Buffers &b, int32_t *rect, uint8_t clearDevice, bool withDepth) {
    if (!rect) {
        std::fill(b.frame.begin(), b.frame.end(), clearDevice);
        if (withDepth) std::fill(b.depth.begin(), b.depth.end(), 0);
        return;
    }
    if (rect[2] <= rect[0] || rect[1] >= rect[3]) return;
    if (rect[0] < 0) rect[0] = 0;
    if (rect[2] > b.width) rect[2] = b.width;
    if (rect[1] < 0) rect[1] = 0;
    if (rect[3] > b.height) rect[3] = b.height;
    // Left and top are not clipped against the far edges: left may lie far
    // beyond the clipped right edge.
    if (int64_t{rect[2]} - rect[0] < 1 || rect[3] <= rect[1]) return;
    for (int32_t y = rect[1]; y < rect[3]; ++y)
        for (int32_t x = rect[0]; x < rect[2]; ++x) {
            const size_t i =
                static_cast<size_t>(y) * static_cast<size_t>(b.width) + static_cast<size_t>(x);
            b.frame[i] = clearDevice;
            if (withDepth) b.depth[i] = 0;
        }
}

int32_t bufSize(const Buffers &b, int32_t selector) {
    return b.width * b.height * (selector == 0 ? 1 : 2);
}

// Here rect is inclusive on all four sides, unlike in clearFb. One wholly outside the buffer
// answers 1 before the size is looked at; otherwise a size other than bufSize answers 0 and copies
// nothing.
int32_t setBuf(Buffers &b, int32_t selector, int32_t size, const void *src, const int32_t *rect) {
    int32_t l = 0, t = 0, r = 0, lo = 0;
    if (rect) {
        if (rect[2] < 0 || rect[3] < 0 || rect[0] > b.width - 1 || rect[1] > b.height - 1) return 1;
        l = std::max(rect[0], 0);
        t = std::max(rect[1], 0);
        r = rect[2] >= b.width ? b.width - 1 : rect[2];
        lo = rect[3] >= b.height ? b.height - 1 : rect[3];
    }
    if (size != bufSize(b, selector)) return 0;
    uint8_t *dst = selector == 0 ? b.frame.data() : reinterpret_cast<uint8_t *>(b.depth.data());
    const auto *from = static_cast<const uint8_t *>(src);
    if (!rect) {
        std::memcpy(dst, from, static_cast<size_t>(size));
        return 1;
    }
    if (lo < t || r < l) return 1;
    const size_t element = selector == 0 ? 1 : 2;
    for (int32_t y = t; y <= lo; ++y) {
        // src has the layout of the whole buffer, not of the rectangle, so one byte offset serves
        // both sides. With width 10, l = 2, y = 1 and two-byte elements it is 24.
        const size_t first =
            (static_cast<size_t>(y) * static_cast<size_t>(b.width) + static_cast<size_t>(l)) *
            element;
        std::memcpy(dst + first, from + first, static_cast<size_t>(r - l + 1) * element);
    }
    return 1;
}

void writePixels(Buffers &b, const PaletteMap &map, int32_t x, int32_t y, int32_t count,
                 const uint8_t *rgbx) {
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t *p = rgbx + 4 * static_cast<size_t>(i);
        // Multiplying by 1280 and shifting by 16 is value * 5 / 256, so 255 gives 4, and the green
        // shift gives 0..7. Greys therefore go to the cube too. Nothing is clipped: the run must
        // lie inside the frame.
        const int R = (p[0] * 1280) >> 16, G = p[1] >> 5, B = (p[2] * 1280) >> 16;
        b.frame[static_cast<size_t>(y) * static_cast<size_t>(b.width) + static_cast<size_t>(x) +
                static_cast<size_t>(i)] = map[static_cast<size_t>(40 * R + 5 * G + B)];
    }
}

int32_t drawText(Buffers &b, const TextImage &image, int32_t x, int32_t y, const int32_t *z,
                 uint8_t textDevice, bool shortenAtLowerEdge) {
    int64_t w = image.cellWidth, h = image.cellHeight;
    // Shortening leaves the last column free: width 100, x = 90 and a cell of 20 give w = 9,
    // columns 90 to 98.
    if (int64_t{x} + image.cellWidth >= b.width) w = int64_t{b.width} - x - 1;
    if (shortenAtLowerEdge && int64_t{y} + image.cellHeight >= b.height)
        h = int64_t{b.height} - y - 1;
    for (int64_t i = 0; i < std::min<int64_t>(h, 32); ++i) {
        // The text ends on row y - 1, so a shortened h also moves its top down. Row 0 is never
        // drawn.
        const int64_t row = int64_t{y} - h + i;
        if (row <= 0 || row >= b.height) continue;
        for (int64_t j = 0; j < std::min<int64_t>(w, 128); ++j) {
            const int64_t col = int64_t{x} + j;
            if (col < 0 || col >= b.width) continue;
            // Clear bits are the ink. Each row takes 16 bytes, with the leftmost pixel in the
            // highest bit.
            if ((image.bits[i * 16 + j / 8] >> (7 - j % 8)) & 1) continue;
            const auto at = static_cast<size_t>(row * b.width + col);
            if (z) {
                // An equal depth still draws; only a greater stored value hides the pixel.
                if (int32_t{b.depth[at]} > *z) continue;
                b.depth[at] = static_cast<uint16_t>(static_cast<uint32_t>(*z) & 0xFFFFu);
            }
            b.frame[at] = textDevice;
        }
    }
    return h > 0 ? static_cast<int32_t>(h) : 0;
}

bool resizeBuffers(Buffers &b, uint32_t sizeWord) {
    const auto w = static_cast<int32_t>(sizeWord & 0xFFFFu);
    const auto h = static_cast<int32_t>((sizeWord >> 16) & 0xFFFFu);
    // Odd widths round up to even, 641 to 642, before the comparison, so a size that rounds to the
    // present one keeps the contents. Zero sides become 10 only afterwards.
    const int32_t newWidth = (w + 1) & ~1;
    if (newWidth == b.width && h == b.height) return false;
    b.allocate(newWidth <= 0 ? 10 : newWidth, h <= 0 ? 10 : h);
    return true;
}

} // namespace xcore
