// The picture the threaded tests draw in each round: colours, clears, lines,
// polygon fills, text, true-colour pixels and a buffer round trip, all
// through the driver's exports on a 40 x 30 window. `round` varies it;
// `textTop` is the row the text starts on.
#pragma once

#include "rastrum.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace threadscene {

inline void draw(DriverWindow *w, int round, int32_t textTop) {
    const float shade = static_cast<float>(round % 5) / 4.0f;
    setColor(w, RASTRUM_SLOT_CLEAR, 0.1f, 0.2f, shade);
    setColor(w, RASTRUM_SLOT_LINE, shade, 1.0f - shade, 0.5f);
    setColor(w, RASTRUM_SLOT_TEXT, 1.0f, shade, 0.0f);
    setConfigVec(w, round % 2 ? RASTRUM_THICK_LINES : 0);
    clearFb3d(w, nullptr);
    ScreenPoint line[5] = {
        {1, 1, 0x10000}, {30 - round, 5, 0x20000}, {20, 25, 0x30000}, {3, 20, 0}};
    polyline2d(w, 4, line, 1, nullptr);
    ColorRGB colours[5] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {shade, shade, 1}};
    cPolyline3d(w, 4, line, colours, 1, nullptr);
    ScreenPoint quad[5] = {
        {4, 4, 0x40000}, {6 + round, 26, 0x50000}, {36, 24, 0x60000}, {30, 3, 0}};
    ColorRGB quadColours[5] = {{shade, 0, 1}, {1, shade, 0}, {0, 1, shade}, {1, 1, 1}};
    cPolygon3d(w, 4, quad, quadColours);
    polygon2d(w, 4, quad);
    const int32_t at[2] = {2 + round, textTop};
    text2d(w, at, "thread");
    std::vector<uint8_t> pixels(4 * 16);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 37 + static_cast<size_t>(round) * 11);
    writePixels(w, 5, 10, 16, pixels.data());
    int32_t bytes = 0;
    getBufSize(w, 1, &bytes);
    std::vector<uint8_t> depth(static_cast<size_t>(bytes));
    getBuf(w, 1, bytes, depth.data());
    setBuf(w, 1, bytes, depth.data(), nullptr);
    setUpdateRect(w, nullptr);
    updateScreen(w);
}

// The window's frame buffer, read through the driver.
inline std::vector<uint8_t> frameOf(DriverWindow *w) {
    std::vector<uint8_t> frame(static_cast<size_t>(w->width) * static_cast<size_t>(w->height));
    getBuf(w, 0, static_cast<int32_t>(frame.size()), frame.data());
    return frame;
}

} // namespace threadscene
