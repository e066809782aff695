// Arguments and record fields outside the caller's contract: nothing the
// host passes or writes may lead to undefined behaviour (the sanitizer build
// halts on any), and where the driver still answers, its answer is the
// documented one brought into range.
#include "platform/offscreen.h"
#include "platform/platform.h"
#include "rastrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Opens a framed window without a parent at (0, 0). The result is null if openUp refuses, so
// callers assert on it, and the caller closes it with shutDown.
DriverWindow *openTopLevel(int32_t width, int32_t height) {
    const int32_t pos[2] = {0, 0}, size[2] = {width, height};
    return openUp(nullptr, pos, size, plat::kStyleOverlappedWindow, "wild");
}

// A colour level is trunc(component x scale), saturated to the int32 range
// (NaN gives 0) when the host has written a scale that takes it outside.
struct ScaleCase {
    float scale;
    float component;
    int32_t level;
};

// The rows sit on both sides of the range limits. 4294967296 x 0.5 is 2147483648, one above the
// int32 maximum, so it saturates; the negative twin is exactly the minimum and fits. 2147483520 is
// the largest float below 2^31 and must pass unchanged. Infinity x 0 is NaN and so gives 0,
// whereas 1e30 x 0 is an ordinary 0.
const ScaleCase kScaleCases[] = {
    {327675.0f, 1.0f, 327675},
    {1e30f, 1.0f, kMax},
    {-1e30f, 1.0f, kMin},
    {kInf, 1.0f, kMax},
    {-kInf, 0.5f, kMin},
    {kNaN, 1.0f, 0},
    {1e30f, 0.0f, 0},
    {kInf, 0.0f, 0},
    {4294967296.0f, 0.5f, kMax},
    {-4294967296.0f, 0.5f, kMin},
    {2147483520.0f, 1.0f, 2147483520},
};

TEST(OutOfContract, ColourLevelsSaturateForWildScales) {
    DriverWindow *w = openTopLevel(16, 16);
    ASSERT_NE(w, nullptr);
    for (const ScaleCase &k : kScaleCases) {
        for (int channel = 0; channel < 3; ++channel) {
            // The three scales are reset in each round, so that a wild scale from the previous
            // channel or row does not linger and only one channel is under test.
            w->redScale = w->greenScale = w->blueScale = 327675.0f;
            (channel == 0 ? w->redScale : channel == 1 ? w->greenScale : w->blueScale) = k.scale;
            // The other two components are 0, which keeps their levels at 0 under the normal
            // scale.
            const float c[3] = {channel == 0 ? k.component : 0.0f,
                                channel == 1 ? k.component : 0.0f,
                                channel == 2 ? k.component : 0.0f};
            // The level is worked out from the scale in force when setColor is called, so each
            // slot needs a call of its own after the scale is written.
            for (int32_t slot = 0; slot < 4; ++slot) {
                setColor(w, slot, c[0], c[1], c[2]);
                EXPECT_EQ(w->colorLevels[slot][channel], k.level)
                    << "scale " << k.scale << " component " << k.component << " channel " << channel
                    << " slot " << slot;
            }
        }
    }
    shutDown(w);
}

// A driver window resized through its window, to sizes a minimised or
// collapsed window reports: buffers as documented, and the screen keeps the
// client size.
struct ResizeCase {
    // The first pair is the client size given to the window; the second is what the record should
    // hold afterwards.
    int32_t clientWidth, clientHeight;
    int32_t width, height;
};

// A client side of 0 gives a buffer side of 10, whatever came before: {1, 0} follows a height of 5
// and still expects 10. Other widths round up to even, so 7 gives 8, 1 gives 2 and 33 gives 34,
// while heights are kept. The repeated {0, 0} row covers a resize to the size the window already
// has.
const ResizeCase kResizeCases[] = {
    {0, 10, 10, 10}, {10, 0, 10, 10}, {0, 0, 10, 10}, {0, 0, 10, 10},
    {7, 5, 8, 5},    {1, 0, 2, 10},   {0, 1, 10, 1},  {33, 17, 34, 17},
};

TEST(OutOfContract, ResizesToZeroWidthOrHeight) {
    DriverWindow *w = openTopLevel(24, 16);
    ASSERT_NE(w, nullptr);
    for (const ResizeCase &k : kResizeCases) {
        // One window goes through all the rows, so each resize starts from the buffers the
        // previous one left. The new size reaches the record through the window, not through a
        // driver export.
        ASSERT_TRUE(offscreen::moveWindow(w->hwnd, 0, 0, k.clientWidth, k.clientHeight));
        EXPECT_EQ(w->width, k.width) << k.clientWidth << " x " << k.clientHeight;
        EXPECT_EQ(w->height, k.height) << k.clientWidth << " x " << k.clientHeight;
        // Starting at -1, which no row expects, exposes a call that leaves the sizes unwritten.
        int32_t sw = -1, sh = -1;
        ASSERT_TRUE(offscreen::screenSize(w->hwnd, &sw, &sh));
        EXPECT_EQ(sw, k.clientWidth);
        EXPECT_EQ(sh, k.clientHeight);
        // Clearing and updating with no rectangle use the whole buffer, here sometimes larger than
        // the screen: a 0 x 0 client still has a 10 x 10 buffer.
        clearFb2d(w, nullptr);
        setUpdateRect(w, nullptr);
        updateScreen(w);
        // The extra byte keeps the vector non-empty when the screen has no pixels, as data() of an
        // empty vector may be null. The product is formed in size_t.
        std::vector<uint8_t> screen(static_cast<size_t>(sw) * static_cast<size_t>(sh) + 1);
        EXPECT_TRUE(offscreen::readScreenIndices(w->hwnd, screen.data()));
    }
    shutDown(w);
}

// openUp with sizes and positions no window can have: a null answer or a
// record of the documented width and height, never a fault.
struct OpenCase {
    int32_t x, y, width, height;
    bool opens;
};

// Negative sizes and a width of kMax are refused, and rounding kMax up to even would not fit in
// int32. Extreme positions with an ordinary size must still open.
const OpenCase kOpenCases[] = {
    {0, 0, kMax, 16, false},   {0, 0, 16, kMin, false},   {0, 0, -1, 16, false},
    {0, 0, kMin, kMin, false}, {kMin, kMax, 16, 8, true}, {kMax, kMin, 16, 8, true},
};

TEST(OutOfContract, OpenUpWithWildSizesAndPositions) {
    const int32_t windows = offscreen::liveWindows();
    const int32_t objects = offscreen::liveGdiObjects();
    for (const OpenCase &k : kOpenCases) {
        const int32_t pos[2] = {k.x, k.y}, size[2] = {k.width, k.height};
        DriverWindow *w = openUp(nullptr, pos, size, plat::kStyleOverlappedWindow, "wild");
        EXPECT_EQ(w != nullptr, k.opens) << k.width << " x " << k.height;
        // Besides skipping a null record, this keeps the rounding below away from refused widths:
        // kMax + 1 would overflow in the test itself. For the rows that open, (16 + 1) & ~1 = 16.
        if (!w) continue;
        EXPECT_EQ(w->width, (k.width + 1) & ~1);
        EXPECT_EQ(w->height, k.height);
        setUpdateRect(w, nullptr);
        updateScreen(w);
        shutDown(w);
    }
    // Refused calls count here too: they must leave no window or graphics object behind.
    EXPECT_EQ(offscreen::liveWindows(), windows);
    EXPECT_EQ(offscreen::liveGdiObjects(), objects);
}

// The services and window calls with edges and positions at the ends of the
// int32 range: they clip, draw what lies inside and return.
struct ServiceCase {
    const char *name;
    // The answer is dropped; a row passes by returning without a fault.
    std::function<void(DriverWindow *)> call;
};

const ServiceCase kServiceCases[] = {
    {"clearFb3d",
     [](DriverWindow *w) {
         // The distance from kMin to kMax is 2^32 - 1, which int32 cannot hold, so a width or
         // height taken from these edges before clipping would overflow.
         int32_t r[4] = {kMin, kMin, kMax, kMax};
         clearFb3d(w, r);
     }},
    {"setBuf",
     [](DriverWindow *w) {
         // One byte per pixel of buffer 0, so the size given is right and only the rectangle is
         // out of range.
         std::vector<uint8_t> image(static_cast<size_t>(w->width) * w->height);
         const int32_t r[4] = {kMin, kMin, kMax, kMax};
         setBuf(w, 0, static_cast<int32_t>(image.size()), image.data(), r);
     }},
    {"writePixels",
     [](DriverWindow *w) {
         const uint8_t px[8] = {255, 255, 255, 0, 1, 2, 3, 4};
         // Two pixels are written from each start. From x = kMax the second one would be at kMax +
         // 1, so the position of a later pixel can overflow even though the start itself is
         // representable.
         writePixels(w, kMax, kMax, 2, px);
         writePixels(w, kMin, kMin, 2, px);
         writePixels(w, kMax, kMin, 2, px);
     }},
    {"text2d",
     [](DriverWindow *w) {
         // The middle values, -5 and 5, lie near the window's edges; the ends put the text far
         // outside. Both axes are combined, so each x meets each y.
         for (const int32_t x : {kMin, -5, kMax})
             for (const int32_t y : {kMin, 5, kMax}) {
                 const int32_t pos[2] = {x, y};
                 text2d(w, pos, "wild");
             }
     }},
    {"text3d",
     [](DriverWindow *w) {
         for (const int32_t z : {kMin, kMax}) {
             // The first point is far outside the window. The second, at x = -3, starts just left
             // of it, so that extreme depths are also tried where text can reach visible pixels.
             const ScreenPoint p{kMax - 1, kMax, z};
             text3d(w, &p, "Wg");
             const ScreenPoint q{-3, 12, z};
             text3d(w, &q, "Wg");
         }
     }},
    {"xorBox",
     [](DriverWindow *w) {
         // The box is given from both corner orders, so the edges also arrive reversed.
         xorBox(w, kMin, kMin, kMax, kMax);
         xorBox(w, kMax, kMax, kMin, kMin);
     }},
    {"setUpdateRect",
     [](DriverWindow *w) {
         const int32_t r[4] = {kMin, kMin, kMax, kMax};
         setUpdateRect(w, r);
         // Updating straight away makes the driver use the extreme rectangle as well as accept it.
         updateScreen(w);
     }},
    {"setColor",
     [](DriverWindow *w) {
         // The slot numbers are far outside the 0 to 3 used elsewhere in these tests, and the
         // components mix NaN, infinities and huge values.
         setColor(w, kMin, kNaN, kInf, -kInf);
         setColor(w, kMax, 1e30f, -1e30f, kNaN);
     }},
};

// The rows share one window, so a colour or rectangle set by one is still in force for the next.
TEST(OutOfContract, ServicesAtTheEndsOfTheIntRange) {
    DriverWindow *w = openTopLevel(20, 16);
    ASSERT_NE(w, nullptr);
    for (const ServiceCase &k : kServiceCases) {
        SCOPED_TRACE(k.name);
        k.call(w);
    }
    shutDown(w);
}

// Null where a call needs a record, an array or a pointer: the call does
// nothing and answers 0, as a drawing export that draws nothing does. Each
// call is made with no record; a call whose own argument is null is also
// made on a window, whose buffers it must leave as they are.
struct NullCase {
    const char *name;
    // True if the call itself passes a null argument. Such rows also run on a real window; the
    // others would be ordinary calls there, free to change its buffers.
    bool nullArgument;
    std::function<int32_t(DriverWindow *)> call; // given the record or null
};

int32_t box[4] = {0, 0, 4, 4};
// A triangle inside the 16 x 16 window, so drawing it despite the null argument could show in the
// buffers. Not const, since the drawing exports take non-const pointers.
ScreenPoint tri[4] = {{1, 1, 70000}, {9, 1, 70000}, {1, 9, 70000}, {}};
ColorRGB cols[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {}};

// The rows build their size arguments before the export sees the record, so this must accept null;
// reading w->width there would fault in the test instead of in the driver.
int32_t pixelsOf(const DriverWindow *w) {
    return w ? w->width * w->height : 0;
}

// Apart from the null under test, the arguments are kept valid, so that nothing else explains a 0.
// setBuf, for instance, passes 2 x 256 = 512 bytes, the full size of buffer 1 on a 16 x 16 window.
// The handle from getExportData is turned into 1 or 0 to fit the common answer type.
const NullCase kNullCases[] = {
    {"setColor", false, [](DriverWindow *w) { return setColor(w, 0, 1, 0, 0); }},
    {"setConfigVec", false, [](DriverWindow *w) { return setConfigVec(w, RASTRUM_STIPPLE); }},
    {"getConfigVec", false, [](DriverWindow *w) { return getConfigVec(w); }},
    {"setTexData", false, [](DriverWindow *w) { return setTexData(w, nullptr, nullptr); }},
    {"setUpdateRect", false, [](DriverWindow *w) { return setUpdateRect(w, box); }},
    {"updateScreen", false, [](DriverWindow *w) { return updateScreen(w); }},
    {"clearFb2d", false, [](DriverWindow *w) { return clearFb2d(w, nullptr); }},
    {"clearFb3d", false, [](DriverWindow *w) { return clearFb3d(w, box); }},
    {"xorBox", false, [](DriverWindow *w) { return xorBox(w, 0, 0, 4, 4); }},
    {"getExportData", false, [](DriverWindow *w) { return getExportData(w, 0) ? 1 : 0; }},
    {"getBufSize", true, [](DriverWindow *w) { return getBufSize(w, 0, nullptr); }},
    {"getBuf", true, [](DriverWindow *w) { return getBuf(w, 0, pixelsOf(w), nullptr); }},
    {"setBuf", true, [](DriverWindow *w) { return setBuf(w, 1, 2 * pixelsOf(w), nullptr, box); }},
    {"writePixels", true, [](DriverWindow *w) { return writePixels(w, 0, 0, 4, nullptr); }},
    {"text2d pos", true, [](DriverWindow *w) { return text2d(w, nullptr, "text"); }},
    {"text2d string", true,
     [](DriverWindow *w) {
         // A valid position, so the null string is the only thing wrong with the call.
         const int32_t pos[2] = {2, 12};
         return text2d(w, pos, nullptr);
     }},
    {"text3d point", true, [](DriverWindow *w) { return text3d(w, nullptr, "text"); }},
    {"text3d string", true,
     [](DriverWindow *w) {
         const ScreenPoint p{2, 12, 5};
         return text3d(w, &p, nullptr);
     }},
    {"polyline2d", true, [](DriverWindow *w) { return polyline2d(w, 3, nullptr, 1, nullptr); }},
    {"cPolyline2d", true,
     [](DriverWindow *w) { return cPolyline2d(w, 3, tri, nullptr, 1, nullptr); }},
    {"ctPolyline3d", true,
     [](DriverWindow *w) { return ctPolyline3d(w, 3, tri, cols, nullptr, 1, nullptr); }},
    {"polygon3d", true, [](DriverWindow *w) { return polygon3d(w, 3, nullptr); }},
    {"cPolygon2d", true, [](DriverWindow *w) { return cPolygon2d(w, 3, tri, nullptr); }},
    {"ctPolygon3d", true, [](DriverWindow *w) { return ctPolygon3d(w, 3, tri, cols, nullptr); }},
};

// data must point to an int, which is raised by one per call. The test passes the address of its
// own counter, so the counter has to outlive the use of the callback.
int32_t countingTexture(void *data, const float *, const float *, const float *, const float *,
                        float *result) {
    ++*static_cast<int *>(data);
    result[0] = result[1] = result[2] = 1;
    return 0;
}

TEST(OutOfContract, NullRecordsArraysAndPointersDoNothing) {
    DriverWindow *w = openTopLevel(16, 16);
    ASSERT_NE(w, nullptr);
    int calls = 0;
    for (const NullCase &k : kNullCases) {
        SCOPED_TRACE(k.name);
        // Each row is tried without a record first, including those whose other argument is null
        // as well.
        EXPECT_EQ(k.call(nullptr), 0) << "no record";
        if (!k.nullArgument) continue;
        // Each row on the window starts from freshly cleared buffers and an installed callback, so
        // a change made by one row cannot affect the comparison in the next.
        setColor(w, RASTRUM_SLOT_CLEAR, 0.5f, 0.1f, 0.9f);
        clearFb3d(w, nullptr);
        setTexData(w, &countingTexture, &calls);
        // The record holds raw pointers to its buffers, so their contents are copied out before
        // the call: 256 bytes of frame and 256 depth values of 16 bits.
        const std::vector<uint8_t> frame(w->frameBuffer, w->frameBuffer + pixelsOf(w));
        const std::vector<uint16_t> depth(w->depthBuffer, w->depthBuffer + pixelsOf(w));
        EXPECT_EQ(k.call(w), 0) << "a null argument";
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), w->frameBuffer));
        EXPECT_TRUE(std::equal(depth.begin(), depth.end(), w->depthBuffer));
    }
    // The callback was in place when ctPolygon3d ran with null texture coordinates, so a count of
    // 0 shows that the call stopped before any texture lookup.
    EXPECT_EQ(calls, 0) << "no callback for a polygon without texture coordinates";
    const int32_t size[2] = {16, 16}, pos[2] = {0, 0};
    // openUp has no record to check, so its pointers are tried here: position and size are
    // required, and a null for either gives a null answer.
    EXPECT_EQ(openUp(nullptr, nullptr, size, plat::kStyleOverlappedWindow, "w"), nullptr);
    EXPECT_EQ(openUp(nullptr, pos, nullptr, plat::kStyleOverlappedWindow, "w"), nullptr);
    DriverWindow *unnamed = openUp(nullptr, pos, size, plat::kStyleOverlappedWindow, nullptr);
    EXPECT_NE(unnamed, nullptr) << "the name is optional";
    shutDown(unnamed);
    shutDown(w);
}

} // namespace
