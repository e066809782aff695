// core_model.h - a plain second model of the driver core: the logical
// palette, colour slots, buffers and their services, and text placement.
//
// Written from the documented behaviour alone; the cross-check compares the
// real exports with it.
#pragma once

#include "platform/platform.h"

#include <array>
#include <cstdint>
#include <vector>

namespace xcore {

struct Rgb {
    uint8_t r, g, b;
};

using PaletteMap = std::array<uint8_t, 217>;

// The 217 logical colours: 5 x 8 x 5 cube, then 17 greys.
const std::array<Rgb, 217> &logicalPalette();

// trunc(r * 4.9) * 40 + trunc(g * 7.9) * 5 + trunc(b * 4.9), in double.
int32_t cubeIndex(double r, double g, double b);

// The system entry nearest to c (sum of absolute differences, lowest index
// on ties).
uint8_t nearestSystemEntry(const plat::PaletteEntry system[256], Rgb c);
PaletteMap buildPaletteMap(const plat::PaletteEntry system[256]);
// The same from the window system's palette as it is now.
PaletteMap currentPaletteMap();

// The colour-slot fields of a window record.
struct Slots {
    int32_t colorIndex[5];
    uint8_t deviceIndex[5];
    int32_t colorLevels[4][3];
    float colorFloats[4][3];
};

// The colour index setColor chooses (grey test, else the cube).
int32_t colourIndexOf(float r, float g, float b);
// The secondary line colour's index for a line colour.
int32_t secondaryIndexOf(float r, float g, float b);
void setColor(Slots &s, const PaletteMap &map, int32_t slot, float r, float g, float b);
void refreshDeviceIndices(Slots &s, const PaletteMap &map);
// openUp's defaults.
Slots defaultSlots(const PaletteMap &map);

struct Buffers {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> frame;
    std::vector<uint16_t> depth;

    void allocate(int32_t w, int32_t h);
};

// rect may be null; it is written back as the driver writes it.
void clearFb(Buffers &b, int32_t *rect, uint8_t clearDevice, bool withDepth);
int32_t bufSize(const Buffers &b, int32_t selector);
int32_t setBuf(Buffers &b, int32_t selector, int32_t size, const void *src, const int32_t *rect);
void writePixels(Buffers &b, const PaletteMap &map, int32_t x, int32_t y, int32_t count,
                 const uint8_t *rgbx);

// A rendered text: the 128 x 32 one-bit image and the measured cell.
struct TextImage {
    int32_t cellWidth = 0, cellHeight = 0;
    uint8_t bits[512] = {};
};

// text2d (z null) or text3d. shortenAtLowerEdge: whether h becomes
// height - y - 1 when the cell would reach the lower edge.
int32_t drawText(Buffers &b, const TextImage &image, int32_t x, int32_t y, const int32_t *z,
                 uint8_t textDevice, bool shortenAtLowerEdge);

// WM_SIZE with the low and high 16 bits of the size word; true when the
// buffers were replaced.
bool resizeBuffers(Buffers &b, uint32_t sizeWord);

} // namespace xcore
