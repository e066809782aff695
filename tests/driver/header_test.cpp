// What rastrum.h promises a host beyond the drawing: openUp's style flags,
// and the answers of the exports that report nothing.
#include "platform/offscreen.h"
#include "platform/platform.h"
#include "rastrum.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The header's names are the window system's own values.
static_assert(RASTRUM_STYLE_CHILD == plat::kStyleChild);
static_assert(RASTRUM_STYLE_VISIBLE == plat::kStyleVisible);
static_assert(RASTRUM_STYLE_BORDER == plat::kStyleBorder);
static_assert(RASTRUM_STYLE_CAPTION == plat::kStyleCaption);
static_assert(RASTRUM_STYLE_OVERLAPPEDWINDOW == plat::kStyleOverlappedWindow);

TEST(PublicHeader, StylesMakeTheWindowsTheyName) {
    // Each row opens one window: underHost picks the host or no parent, and opens is whether
    // openUp should return a record. A child style with no parent must be refused with null, while
    // a style of 0 still gives a window.
    const struct {
        const char *what;
        uint32_t style;
        bool underHost;
        bool opens;
    } cases[] = {
        {"child in a host window", RASTRUM_STYLE_CHILD | RASTRUM_STYLE_VISIBLE, true, true},
        {"child without a parent", RASTRUM_STYLE_CHILD | RASTRUM_STYLE_VISIBLE, false, false},
        {"plain, hidden top-level window", 0, false, true},
        {"bordered", RASTRUM_STYLE_BORDER, false, true},
        {"captioned", RASTRUM_STYLE_CAPTION | RASTRUM_STYLE_VISIBLE, false, true},
        {"framed, visible", RASTRUM_STYLE_OVERLAPPEDWINDOW | RASTRUM_STYLE_VISIBLE, false, true},
        {"framed child", RASTRUM_STYLE_CHILD | RASTRUM_STYLE_OVERLAPPEDWINDOW, true, true},
    };
    // The count is taken before the host exists, so the comparison after the loop covers the host
    // as well as the windows opened under it.
    const int32_t windows = offscreen::liveWindows();
    const plat::Window host =
        offscreen::createHostWindow("host", plat::kStyleOverlappedWindow, 0, 0, 200, 100);
    ASSERT_NE(host, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The width is odd on purpose, so that the client width (37) and the width kept in the
        // record (38) differ and can be told apart.
        const int32_t pos[2] = {4, 6}, size[2] = {37, 21};
        DriverWindow *w = openUp(c.underHost ? host : nullptr, pos, size, c.style, "styled");
        ASSERT_EQ(w != nullptr, c.opens);
        // A refused row has nothing to measure or close.
        if (!w) continue;
        // Whatever the frame, the client area is the size asked for.
        plat::Rect client{};
        ASSERT_TRUE(plat::getClientRect(w->hwnd, &client));
        EXPECT_EQ(client.right - client.left, 37);
        EXPECT_EQ(client.bottom - client.top, 21);
        // The record rounds the client width up to an even number: (37 + 1) & ~1 = 38. The height
        // is not rounded.
        EXPECT_EQ(w->width, 38);
        shutDown(w);
    }
    plat::destroyWindow(host);
    EXPECT_EQ(offscreen::liveWindows(), windows);
}

// Exports that report nothing answer 0 whatever they do; the ones that
// report answer as documented.
TEST(PublicHeader, ExportsAnswerAsDocumented) {
    // 16 is already even, so the record's width stays 16 and the buffer sizes below follow from 16
    // x 8 = 128 pixels.
    const int32_t pos[2] = {0, 0}, size[2] = {16, 8};
    DriverWindow *w = openUp(nullptr, pos, size, 0, "answers");
    ASSERT_NE(w, nullptr);
    ScreenPoint quad[5] = {{1, 1, 0x100000}, {1, 6, 0x100000}, {6, 6, 0x100000}, {6, 1, 0x100000}};
    ColorRGB colors[5] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    TexUVW tex[5] = {};
    int32_t rect[4] = {0, 0, 4, 4};
    // Four bytes per pixel, the first three being red, green and blue: one red and one green
    // pixel, matching the count of 2 passed to writePixels.
    const uint8_t rgbx[8] = {255, 0, 0, 0, 0, 255, 0, 0};
    // The calls run while this table is initialised, from top to bottom, and the loop afterwards
    // only compares stored answers. Order therefore matters: setTexData installs a null callback
    // before ctPolygon3d draws, and the word given to setConfigVec is still in force when
    // getConfigVec reads it.
    const struct {
        const char *call;
        int32_t answer;
    } zeros[] = {
        {"setColor", setColor(w, RASTRUM_SLOT_FILL, 0.5f, 0.5f, 1)},
        {"setConfigVec", setConfigVec(w, RASTRUM_STIPPLE | 0x1)},
        {"setTexData", setTexData(w, nullptr, nullptr)},
        {"clearFb2d", clearFb2d(w, nullptr)},
        {"clearFb3d", clearFb3d(w, rect)},
        {"writePixels", writePixels(w, 0, 0, 2, rgbx)},
        {"polyline2d", polyline2d(w, 4, quad, 1, nullptr)},
        {"cPolyline3d", cPolyline3d(w, 4, quad, colors, 0, nullptr)},
        {"tPolyline2d", tPolyline2d(w, 4, quad, tex, 1, nullptr)},
        {"polygon2d", polygon2d(w, 4, quad)},
        {"cPolygon3d", cPolygon3d(w, 4, quad, colors)},
        {"ctPolygon3d", ctPolygon3d(w, 4, quad, colors, tex)},
        {"xorBox", xorBox(w, 0, 0, 3, 3)},
        {"setUpdateRect", setUpdateRect(w, nullptr)},
    };
    for (const auto &z : zeros)
        EXPECT_EQ(z.answer, 0) << z.call;
    EXPECT_EQ(getConfigVec(w), RASTRUM_STIPPLE | 0x1);
    EXPECT_EQ(updateScreen(w), 1);
    int32_t bytes = 0;
    EXPECT_EQ(getBufSize(w, 1, &bytes), 1);
    // Buffer 1 takes two bytes per pixel, 256 here, against one byte per pixel for buffer 0.
    EXPECT_EQ(bytes, 16 * 8 * 2);
    std::vector<uint8_t> frame(16 * 8);
    // One byte more than the buffer holds must be refused before copying, since frame has room for
    // just 128 bytes.
    EXPECT_EQ(getBuf(w, 0, 16 * 8 + 1, frame.data()), 0);
    EXPECT_EQ(getBuf(w, 0, 16 * 8, frame.data()), 1);
    EXPECT_EQ(setBuf(w, 0, 16 * 8, frame.data(), nullptr), 1);
    EXPECT_EQ(getExportData(w, 1), nullptr);
    RastrumHandle picture = getExportData(w, 0);
    EXPECT_NE(picture, nullptr);
    // The caller owns the handle that getExportData returns and has to delete it.
    plat::deleteObject(picture);
    EXPECT_EQ(shutDown(w), 0);
}

} // namespace
