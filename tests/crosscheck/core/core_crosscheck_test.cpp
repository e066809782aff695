// core_crosscheck_test.cpp - the driver core through its C interface against
// the plain model of core_model.h, on the documented cases and on generated
// in-contract input. Buffers are read only through getBufSize / getBuf.
#include "core_model.h"

#include "platform/offscreen.h"
#include "platform/platform.h"
#include "rastrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using xcore::Buffers;
using xcore::PaletteMap;
using xcore::Slots;

// One driver window and what the model says it holds.
struct Mirror {
    // Null while no driver window belongs to the mirror: openUp failed, or close() has already
    // shut it down. TearDown tests this pointer, so a window that a test closes itself is not shut
    // down a second time.
    DriverWindow *w = nullptr;
    // The width here is the client width rounded up to an even number, as the driver keeps it. A
    // test that opens 21 x 11 therefore compares buffers of 22 x 11 and has to index rows with 22.
    Buffers buf;
    Slots slots{};
};

// Turns the linear index of a buffer element into its column and row for failure messages. The
// width must be the even buffer width, not the client width, and must not be 0 because it divides:
// with width 14, element 30 gives (2, 2).
std::string describe(int32_t width, size_t element) {
    const auto x = static_cast<int32_t>(element % static_cast<size_t>(width));
    const auto y = static_cast<int32_t>(element / static_cast<size_t>(width));
    return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

// Frame and depth buffer as getBuf hands them out, against the model.
::testing::AssertionResult sameBuffers(const Mirror &m) {
    // Both sizes start at -1, which no model buffer has, so a getBufSize that leaves its output
    // unwritten fails the size comparison below instead of passing by chance.
    int32_t frameSize = -1, depthSize = -1;
    getBufSize(m.w, 0, &frameSize);
    getBufSize(m.w, 1, &depthSize);
    // The checks run from the outside in: dimensions, then byte sizes, then contents. The later
    // steps depend on the earlier ones, because the loops index the model's vectors with the
    // driver's element count and describe() divides by the model's width.
    if (m.w->width != m.buf.width || m.w->height != m.buf.height)
        return ::testing::AssertionFailure() << "size " << m.w->width << "x" << m.w->height
                                             << ", model " << m.buf.width << "x" << m.buf.height;
    if (frameSize != xcore::bufSize(m.buf, 0) || depthSize != xcore::bufSize(m.buf, 1))
        return ::testing::AssertionFailure() << "getBufSize " << frameSize << "/" << depthSize;
    std::vector<uint8_t> frame(static_cast<size_t>(frameSize));
    // The element count comes from frameSize, not depthSize: a depth takes two bytes, so a 14 x 7
    // buffer has 98 frame bytes and 196 depth bytes, which are 98 values. getBuf below still
    // receives the size in bytes.
    std::vector<uint16_t> depth(static_cast<size_t>(frameSize));
    if (getBuf(m.w, 0, frameSize, frame.data()) != 1 ||
        getBuf(m.w, 1, depthSize, depth.data()) != 1)
        return ::testing::AssertionFailure() << "getBuf refused the buffer's own size";
    // The postfix increment sits behind the comparison, so it counts mismatches only, and it
    // yields 0 just once, which is when first is recorded. The depth loop can go on with the same
    // counter because a nonzero count has already returned by then.
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < frame.size(); ++i)
        if (frame[i] != m.buf.frame[i] && differing++ == 0) first = i;
    if (differing)
        return ::testing::AssertionFailure()
               << differing << " frame bytes differ, first at " << describe(m.buf.width, first)
               << ": " << int{frame[first]} << ", model " << int{m.buf.frame[first]};
    for (size_t i = 0; i < depth.size(); ++i)
        if (depth[i] != m.buf.depth[i] && differing++ == 0) first = i;
    if (differing)
        return ::testing::AssertionFailure()
               << differing << " depths differ, first at " << describe(m.buf.width, first) << ": "
               << depth[first] << ", model " << m.buf.depth[first];
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameSlots(const Mirror &m) {
    const DriverWindow &w = *m.w;
    const Slots &s = m.slots;
    // Five index entries serve four colour slots. Slot 0 fills entry 0 and the secondary line
    // colour in entry 1, while slots 1 to 3 fill entries 2 to 4. The colour index is compared
    // before the device index, since the second is looked up from the first and a wrong colour
    // index is the more useful report.
    for (int i = 0; i < 5; ++i) {
        if (w.colorIndex[i] != s.colorIndex[i])
            return ::testing::AssertionFailure() << "colorIndex[" << i << "] " << w.colorIndex[i]
                                                 << ", model " << s.colorIndex[i];
        if (w.deviceIndex[i] != s.deviceIndex[i])
            return ::testing::AssertionFailure()
                   << "deviceIndex[" << i << "] " << int{w.deviceIndex[i]} << ", model "
                   << int{s.deviceIndex[i]} << " (colour index " << s.colorIndex[i] << ")";
    }
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c) {
            if (w.colorLevels[i][c] != s.colorLevels[i][c])
                return ::testing::AssertionFailure()
                       << "colorLevels[" << i << "][" << c << "] " << w.colorLevels[i][c]
                       << ", model " << s.colorLevels[i][c];
            // Compares the bit patterns and not the values, so 0.0f and -0.0f count as different
            // and a NaN would match itself if its bits agree. The driver has to store the same
            // float as the model, not one that merely compares equal.
            if (std::memcmp(&w.colorFloats[i][c], &s.colorFloats[i][c], sizeof(float)) != 0)
                return ::testing::AssertionFailure()
                       << "colorFloats[" << i << "][" << c << "] " << w.colorFloats[i][c]
                       << ", model " << s.colorFloats[i][c];
        }
    return ::testing::AssertionSuccess();
}

std::string colourText(float r, float g, float b) {
    char text[96];
    // Nine significant digits are enough to tell any two floats apart, so a colour printed by a
    // failing run can be typed back in as exactly the same value. With fewer digits, neighbours
    // one step apart at a level boundary would print alike.
    std::snprintf(text, sizeof text, "(%.9g, %.9g, %.9g)", static_cast<double>(r),
                  static_cast<double>(g), static_cast<double>(b));
    return text;
}

// Colours in 0 ... 1 that favour the decision edges: grey-test distances
// around 1/17, cube level boundaries, the ends of the range.
float edgeComponent(std::mt19937 &rng) {
    // A level edge lies at level / multiplier: 4.9 for red and blue, 7.9 for green, 16 for the
    // grey steps, and 1.0 for the ends of the range. For 4.9 the level is drawn from 0 to 4, so
    // the highest edge is 4 / 4.9, about 0.816.
    static const double kMultipliers[] = {4.9, 7.9, 16.0, 1.0};
    // Six outcomes give the edges one sixth of the draws, the exact values 0 and 1 another sixth,
    // and plain uniform values the remaining four sixths.
    std::uniform_int_distribution<int> pick(0, 5);
    switch (pick(rng)) {
    case 0: {
        const double m = kMultipliers[std::uniform_int_distribution<int>(0, 3)(rng)];
        const int level = std::uniform_int_distribution<int>(0, static_cast<int>(m))(rng);
        auto v = static_cast<float>(level / m);
        // Moves the edge by up to two representable floats either way, so the value falls just
        // below, on or just above the point where truncation changes the level. A fixed offset
        // would be too coarse for small values and could vanish in the rounding of large ones.
        const int ulps = std::uniform_int_distribution<int>(-2, 2)(rng);
        for (int i = 0; i < std::abs(ulps); ++i)
            v = std::nextafter(v, ulps < 0 ? 0.0f : 1.0f);
        return std::clamp(v, 0.0f, 1.0f);
    }
    case 1:
        return std::uniform_int_distribution<int>(0, 1)(rng) ? 1.0f : 0.0f;
    default:
        return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
    }
}

// Red is drawn first because the near-grey shapes build the other components from it. Callers seed
// the engine with constants, so a failure repeats on the same toolchain; the standard leaves the
// distributions' algorithms open, so another standard library may draw different colours.
void randomColour(std::mt19937 &rng, float *r, float *g, float *b) {
    *r = edgeComponent(rng);
    // Shape 0, a quarter of the colours, has three independent components. Shape 1 repeats red in
    // blue, so green alone decides whether the colour is grey, and shapes 2 and 3 place both green
    // and blue near red.
    const int shape = std::uniform_int_distribution<int>(0, 3)(rng);
    if (shape == 0) {
        *g = edgeComponent(rng);
        *b = edgeComponent(rng);
        return;
    }
    // Near grey: the other components lie about 1/17 away from red.
    const float k = 1.0f / 17.0f;
    // Half the distances start at exactly 1/17, about 0.0588, and the rest come from 0 to 0.08,
    // which spans that limit. The final clamp can shorten a distance: red 0.02 minus 0.0588
    // becomes 0, leaving a distance of 0.02.
    auto near = [&](float base) {
        float d = std::uniform_int_distribution<int>(0, 1)(rng)
                      ? k
                      : std::uniform_real_distribution<float>(0.0f, 0.08f)(rng);
        const int ulps = std::uniform_int_distribution<int>(-3, 3)(rng);
        for (int i = 0; i < std::abs(ulps); ++i)
            d = std::nextafter(d, ulps < 0 ? 0.0f : 1.0f);
        const float v = std::uniform_int_distribution<int>(0, 1)(rng) ? base + d : base - d;
        return std::clamp(v, 0.0f, 1.0f);
    };
    *g = near(*r);
    *b = shape == 1 ? *r : near(*r);
}

// A whole-buffer image of random bytes (depth images favour a few values so
// that the depth tests see ties).
std::vector<uint8_t> randomImage(std::mt19937 &rng, const Buffers &b, int32_t selector) {
    // The size is in bytes, and each selector other than 0 means the depth buffer, whose image is
    // twice as long as the frame image for the same dimensions.
    const auto n = static_cast<size_t>(xcore::bufSize(b, selector));
    std::vector<uint8_t> image(n);
    if (selector == 0) {
        for (auto &v : image)
            v = static_cast<uint8_t>(rng());
        return image;
    }
    // The values cluster where comparisons go wrong: both ends of the range, neighbours around
    // 100, and 32767 next to 32768, where a signed 16-bit comparison would reverse the order. Two
    // of three depths come from this list, so equal depths are frequent.
    static const uint16_t kDepths[] = {0, 1, 99, 100, 101, 32767, 32768, 65534, 65535};
    for (size_t i = 0; i < n; i += 2) {
        const uint16_t d = std::uniform_int_distribution<int>(0, 2)(rng)
                               ? kDepths[std::uniform_int_distribution<size_t>(0, 8)(rng)]
                               : static_cast<uint16_t>(rng());
        // The image is a byte vector, so the 16-bit depth is copied in rather than stored through
        // a cast pointer, which would break the aliasing rules. The bytes land in the machine's
        // own order, the form in which getBuf's depths are read back.
        std::memcpy(&image[i], &d, 2);
    }
    return image;
}

// Holds what the tests share: a host window that parents most driver windows, a device context for
// rendering reference text, the model's palette map and the mirrors. A test opens a mirror, sends
// the same call to driver and model, and compares them after each step. Because state carries over
// from call to call, one missed model update makes the later comparisons fail too.
class CoreCrossCheck : public ::testing::Test {
protected:
    void SetUp() override {
        // The system palette outlives a single window, and the device indices depend on it.
        // Resetting it before any window exists gives each test the same starting map whatever ran
        // before it.
        offscreen::resetSystemPalette();
        host_ = offscreen::createHostWindow("host", plat::kStyleOverlappedWindow, 0, 0, 400, 300);
        ASSERT_NE(host_, nullptr);
        textDc_ = plat::createCompatibleDc(nullptr);
        // One bit per pixel at 128 x 32 makes 16 bytes a row and 512 bytes in total, the number
        // render() clears and reads. Text with a larger cell does not fit, so callers have to keep
        // their strings short enough.
        textBitmap_ = plat::createBitmap(128, 32, 1, 1, nullptr);
        oldTextBitmap_ = plat::selectObject(textDc_, textBitmap_);
    }

    // Undoes SetUp in reverse: driver windows before the host window that parents them, and the
    // old bitmap selected back before the text bitmap is deleted, so that the bitmap is not
    // deleted while a device context still holds it.
    void TearDown() override {
        for (auto &m : open_)
            if (m->w) shutDown(m->w);
        open_.clear();
        plat::selectObject(textDc_, oldTextBitmap_);
        plat::deleteObject(textBitmap_);
        plat::deleteDc(textDc_);
        plat::destroyWindow(host_);
    }

    // A driver window as a child of the host window (or top-level when
    // parent is null), with its model.
    // The fixture keeps the mirror until the end of the test.
    Mirror *open(int32_t width, int32_t height, plat::Window parent,
                 uint32_t style = plat::kStyleChild | plat::kStyleVisible) {
        // Each mirror has its own heap allocation, so pointers handed out earlier stay valid when
        // the vector grows. A test with two windows relies on this.
        open_.push_back(std::make_unique<Mirror>());
        Mirror *m = open_.back().get();
        const int32_t pos[2] = {3, 4};
        const int32_t size[2] = {width, height};
        m->w = openUp(parent, pos, size, style, "crosscheck");
        // A failed openUp still returns a mirror, with w null and an empty model. Callers
        // therefore have to test m->w, not m, before they use it.
        if (!m->w) return m;
        // The map must be read after openUp, because opening realizes the driver's palette and may
        // change the system entries that the map points to. The default slots then take their
        // device indices from this new map.
        map_ = xcore::currentPaletteMap();
        // Rounds the width up to even and leaves the height alone: 21 becomes 22 and 20 stays 20.
        m->buf.allocate((width + 1) & ~1, height);
        m->slots = xcore::defaultSlots(map_);
        return m;
    }

    // Releases the window at once but leaves the mirror in open_ until the end of the test. Tests
    // that loop over sizes or count live objects need the window gone at this point, not at
    // TearDown.
    void close(Mirror &m) {
        shutDown(m.w);
        m.w = nullptr;
    }

    // The text image the platform renders for s, as the driver renders it.
    xcore::TextImage render(const char *s) {
        xcore::TextImage image;
        const auto len = static_cast<int32_t>(std::strlen(s));
        plat::Size cell{};
        plat::getTextExtent(textDc_, s, len, &cell);
        image.cellWidth = cell.cx;
        image.cellHeight = cell.cy;
        const uint8_t zeros[512] = {};
        // Clears the bitmap before drawing, since it is reused for each string and textOut covers
        // no more than the new text's cell. Otherwise pixels of a longer earlier string would
        // remain in the reference image.
        plat::setBitmapBits(textBitmap_, 512, zeros);
        plat::textOut(textDc_, 0, 0, s, len);
        plat::getBitmapBits(textBitmap_, 512, image.bits);
        return image;
    }

    // Keeps driver and model in step by giving both the same colour. The model looks up device
    // indices in map_, so after a palette change map_ must be read again before this is called, or
    // the two differ for a reason unrelated to setColor.
    void setColour(Mirror &m, int32_t slot, float r, float g, float b) {
        setColor(m.w, slot, r, g, b);
        xcore::setColor(m.slots, map_, slot, r, g, b);
    }

    // Whether the driver shortens a text whose cell reaches the lower edge
    // (the implementer's choice), read from one probe.
    bool shortensAtLowerEdge() {
        // The probe window is small and the text sits near its end, so the two permitted
        // behaviours give different row counts: the full cell height if the driver does not
        // shorten, another number if it does. Tests pass the answer to each drawText of the model,
        // which then accepts either choice but demands that the driver sticks to it.
        auto probe = open(40, 20, host_);
        const int32_t pos[2] = {2, 15};
        const int32_t rows = text2d(probe->w, pos, "Ag");
        const int32_t cell = render("Ag").cellHeight;
        close(*probe);
        return rows != cell;
    }

    plat::Window host_ = nullptr;
    plat::Dc textDc_ = nullptr;
    plat::Bitmap textBitmap_ = nullptr;
    plat::Gdi oldTextBitmap_ = nullptr;
    // One map for all open mirrors, as the driver's windows share theirs. The device indices kept
    // in a mirror's slots are separate copies and change only through setColour or
    // refreshDeviceIndices.
    PaletteMap map_{};
    std::vector<std::unique_ptr<Mirror>> open_;
};

// ---- palette and colour slots --------------------------------------------

// After the driver's foreground realization every logical colour is in the
// system palette, so the colour behind each device index the driver chooses
// is the logical colour itself.
TEST_F(CoreCrossCheck, LogicalColoursReachTheSystemPaletteExactly) {
    // A width of 200 is already even, so cube colour c lands in column c of row 0 and frame[c] can
    // be read without converting coordinates. The palette snapshot below has to follow this call,
    // because opening the window is what realizes the colours.
    auto m = open(200, 2, host_);
    ASSERT_NE(m->w, nullptr);
    plat::PaletteEntry system[256];
    offscreen::systemPalette(system);
    const auto &logical = xcore::logicalPalette();

    std::vector<uint8_t> pixels(4 * 200);
    for (size_t c = 0; c < 200; ++c) {
        pixels[4 * c] = logical[c].r;
        pixels[4 * c + 1] = logical[c].g;
        pixels[4 * c + 2] = logical[c].b;
        // The fourth byte of a pixel differs from one pixel to the next, while the expected colour
        // comes from the first three alone. A driver that mixed it into the colour would fail
        // here.
        pixels[4 * c + 3] = static_cast<uint8_t>(c);
    }
    writePixels(m->w, 0, 0, 200, pixels.data());
    xcore::writePixels(m->buf, map_, 0, 0, 200, pixels.data());
    // Asserted, not merely expected: the loop below looks up the model's frame bytes, and they
    // speak for the driver only once both frames are known to be equal.
    ASSERT_TRUE(sameBuffers(*m));
    for (size_t c = 0; c < 200; ++c) {
        const plat::PaletteEntry &e = system[m->buf.frame[c]];
        EXPECT_TRUE(e.red == logical[c].r && e.green == logical[c].g && e.blue == logical[c].b)
            << "cube entry " << c;
    }
    // The greys through the text slot: n / 16 chooses grey step n.
    static const uint8_t kGreys[17] = {0,   16,  32,  48,  64,  80,  96,  112, 128,
                                       144, 160, 176, 192, 208, 224, 239, 255};
    for (int n = 0; n <= 16; ++n) {
        // Sixteenths are exact in binary, so n / 16 times 16 gives n again without rounding and
        // hits each grey step at its lower edge. Slot 2 is stored in entry 3, and the 17 greys
        // follow the 200 cube colours, hence 200 + n.
        const float v = static_cast<float>(n) / 16.0f;
        setColour(*m, 2, v, v, v);
        ASSERT_TRUE(sameSlots(*m));
        EXPECT_EQ(m->w->colorIndex[3], 200 + n);
        const plat::PaletteEntry &e = system[m->w->deviceIndex[3]];
        EXPECT_TRUE(e.red == kGreys[n] && e.green == kGreys[n] && e.blue == kGreys[n])
            << "grey " << n << " shows " << int{e.red} << "," << int{e.green} << "," << int{e.blue};
    }
}

TEST_F(CoreCrossCheck, SetColorDocumentedExamples) {
    auto m = open(16, 4, host_);
    ASSERT_NE(m->w, nullptr);
    struct Case {
        int32_t slot;
        float r, g, b;
        int32_t index;     // colour index of the slot
        int32_t secondary; // secondary line colour afterwards, -1: unchanged
    };
    // A cube index is 40 * red + 5 * green + blue, the levels being the components times 4.9, 7.9
    // and 4.9, truncated. (0.5, 0.56, 0.5) gives levels 2, 4, 2 and so 102; with green 0.55 the
    // distance 0.05 is below 1/17, and grey 200 + 8 = 208 is chosen. The secondary colour uses (c
    // + 1) / 2 in the cube: black gives levels 2, 3, 2, which is 97.
    static const Case kCases[] = {
        {0, 1.0f, 1.0f, 1.0f, 216, 199}, {1, 0.2f, 0.2f, 0.2f, 203, -1},
        {2, 1.0f, 0.0f, 0.0f, 160, -1},  {3, 0.0f, 1.0f, 0.0f, 35, -1},
        {1, 0.0f, 0.0f, 1.0f, 4, -1},    {2, 0.5f, 0.55f, 0.5f, 208, -1},
        {3, 0.5f, 0.56f, 0.5f, 102, -1}, {0, 0.0f, 0.0f, 0.0f, 200, 97},
        {4, 1.0f, 0.0f, 0.0f, 160, -2},  {-1, 0.0f, 1.0f, 0.0f, 35, -2},
        {100, 0.0f, 0.0f, 1.0f, 4, -2},
    };
    for (const Case &c : kCases) {
        // Read before the call, because slots 1 to 3 must leave the secondary colour as the
        // preceding case left it. The cases form a sequence on one window and are not independent
        // of each other.
        const int32_t secondaryBefore = m->w->colorIndex[1];
        setColour(*m, c.slot, c.r, c.g, c.b);
        SCOPED_TRACE("slot " + std::to_string(c.slot) + " " + colourText(c.r, c.g, c.b));
        // Slots 1 to 3 skip entry 1, which belongs to the secondary line colour. Numbers outside 0
        // to 3, such as 4, -1 and 100, act as slot 0 and change entry 0.
        const int entry = (c.slot >= 1 && c.slot <= 3) ? c.slot + 1 : 0;
        EXPECT_EQ(m->w->colorIndex[entry], c.index);
        // The value -2 in the table matches neither branch: those rows change slot 0, and their
        // secondary colour is left to the comparison with the model in sameSlots.
        if (c.secondary == -1) {
            EXPECT_EQ(m->w->colorIndex[1], secondaryBefore);
        } else if (c.secondary >= 0) {
            EXPECT_EQ(m->w->colorIndex[1], c.secondary);
        }
        EXPECT_TRUE(sameSlots(*m));
    }
    // The secondary colour of black shows as (127, 109, 127).
    setColour(*m, 0, 0.0f, 0.0f, 0.0f);
    plat::PaletteEntry system[256];
    offscreen::systemPalette(system);
    const plat::PaletteEntry &e = system[m->w->deviceIndex[1]];
    EXPECT_TRUE(e.red == 127 && e.green == 109 && e.blue == 127)
        << int{e.red} << "," << int{e.green} << "," << int{e.blue};
}

TEST_F(CoreCrossCheck, SetColorRandomColoursIntoEverySlot) {
    auto m = open(16, 4, host_);
    ASSERT_NE(m->w, nullptr);
    std::mt19937 rng(1101);
    // Includes numbers outside 0 to 3, with INT32_MIN to expose index arithmetic that would
    // overflow. The distribution below draws 0 to 7, so its upper bound has to change together
    // with the length of this list.
    static const int32_t kSlots[] = {0, 1, 2, 3, 4, -1, 100, INT32_MIN};
    for (int i = 0; i < 6000; ++i) {
        float r, g, b;
        randomColour(rng, &r, &g, &b);
        const int32_t slot = kSlots[std::uniform_int_distribution<size_t>(0, 7)(rng)];
        setColour(*m, slot, r, g, b);
        ASSERT_TRUE(sameSlots(*m)) << "slot " << slot << " " << colourText(r, g, b);
    }
}

// Consecutive floats across every cube level boundary, for the colour
// index itself and for the secondary line colour, whose boundaries lie at
// 2k / 4.9 - 1 and 2k / 7.9 - 1 (there a single-precision r + 1 would round
// across the boundary), and grey-test distances on either side of 1/17.
TEST_F(CoreCrossCheck, SetColorAcrossLevelBoundaries) {
    Mirror *m = open(16, 4, host_);
    ASSERT_NE(m->w, nullptr);
    std::vector<double> bounds;
    for (int k = 1; k <= 4; ++k)
        bounds.push_back(k / 4.9);
    for (int k = 1; k <= 7; ++k)
        bounds.push_back(k / 7.9);
    // The loops start where the bound becomes positive and end before it passes 1. For red and
    // blue, k = 2 gives -0.18 and k = 5 gives 1.04, which leaves 3 and 4; for green, 3 gives -0.24
    // and 8 gives 1.03, which leaves 4 to 7.
    for (int k = 3; k <= 4; ++k)
        bounds.push_back(2 * k / 4.9 - 1);
    for (int k = 4; k <= 7; ++k)
        bounds.push_back(2 * k / 7.9 - 1);
    for (double bound : bounds) {
        // Starts 300 floats below the rounded bound and walks up through 600, so the change of
        // level falls inside the run even if the driver and the double arithmetic here disagree by
        // some steps about its position.
        float v = static_cast<float>(bound);
        for (int i = 0; i < 300; ++i)
            v = std::nextafter(v, 0.0f);
        for (int i = 0; i < 600; ++i, v = std::nextafter(v, 1.0f))
            for (int c = 0; c < 3; ++c) {
                float rgb[3] = {0.0f, 0.0f, 0.0f};
                rgb[c] = v;
                const int32_t slot = c == 1 ? 1 : 0;
                setColour(*m, slot, rgb[0], rgb[1], rgb[2]);
                ASSERT_TRUE(sameSlots(*m))
                    << "slot " << slot << " " << colourText(rgb[0], rgb[1], rgb[2]);
            }
    }
    // Grey distances: exact float differences next to k, and differences
    // that only a wider subtraction would keep below k.
    const float k = 1.0f / 17.0f;
    // The base 0.94117647 is 16/17, so adding 1/17 arrives at 1, where the clamp starts to matter.
    // At bases 0 and 1 one of the two signs is clamped back to the base, which makes an exact
    // grey.
    static const float kBases[] = {0.0f, 0.3f, 0.5f, 0.94117647f, 1.0f};
    for (float base : kBases)
        for (float d = std::nextafter(k, 0.0f), i = 0; i < 3; ++i, d = std::nextafter(d, 1.0f))
            for (float sign : {-1.0f, 1.0f}) {
                const float g = std::clamp(base + sign * d, 0.0f, 1.0f);
                setColour(*m, 2, base, g, base);
                ASSERT_TRUE(sameSlots(*m)) << colourText(base, g, base);
            }
    // Floats near 1/17 are about 3.7e-9 apart, so in single precision k - 1e-10 rounds back to k,
    // whereas a double keeps it slightly smaller. These colours reveal which of the two widths the
    // grey test subtracts in.
    static const float kTiny[][3] = {{k, 1e-10f, 1e-10f}, {k, 3e-10f, 3e-10f}, {k, 0.0f, 0.0f}};
    for (const auto &c : kTiny) {
        setColour(*m, 1, c[0], c[1], c[2]);
        EXPECT_TRUE(sameSlots(*m)) << colourText(c[0], c[1], c[2]);
    }
}

// Components outside 0 ... 1 are out of contract; the indices must still
// stay inside the palette.
TEST_F(CoreCrossCheck, SetColorOutOfRangeKeepsIndicesInThePalette) {
    auto m = open(16, 4, host_);
    ASSERT_NE(m->w, nullptr);
    const float nan = std::nanf("");
    const float inf = INFINITY;
    static const float kWild[][3] = {{-1.0f, 0.5f, 2.0f}, {1e30f, -1e30f, 0.0f},
                                     {nan, nan, nan},     {inf, -inf, 0.3f},
                                     {1.5f, 1.5f, 1.5f},  {-0.5f, -0.5f, -0.5f}};
    // Only the driver receives these colours. The model is not asked for an opinion on them, so
    // the mirror is out of step afterwards and sameSlots must not be used on it in this test.
    for (const auto &c : kWild)
        for (int32_t slot = 0; slot < 4; ++slot) {
            setColor(m->w, slot, c[0], c[1], c[2]);
            for (int i = 0; i < 5; ++i) {
                EXPECT_GE(m->w->colorIndex[i], 0);
                // 216 is the last logical colour: 200 cube entries numbered 0 to 199, then 17
                // greys numbered 200 to 216. An index beyond it would read past the end of the
                // palette map.
                EXPECT_LE(m->w->colorIndex[i], 216);
            }
        }
}

// ---- the window record -----------------------------------------------------

TEST_F(CoreCrossCheck, OpenUpRecordValues) {
    struct Case {
        int32_t width, height;
        uint32_t style;
    };
    // The styles with a border and a caption check that the requested size means the client area:
    // the client rectangle has to match the case exactly, whatever the frame adds. Odd widths
    // check that the buffer is rounded up while the client area is not.
    static const Case kCases[] = {{101, 50, plat::kStyleChild | plat::kStyleVisible},
                                  {1, 1, plat::kStyleChild | plat::kStyleBorder},
                                  {64, 3, plat::kStyleChild | plat::kStyleCaption},
                                  {33, 17, plat::kStyleChild}};
    // Counted after SetUp, so the host window and the text objects are part of the baseline. Each
    // case closes its own window, and the final counts then show whether shutDown released
    // everything openUp had created.
    const int32_t windowsBefore = offscreen::liveWindows();
    const int32_t objectsBefore = offscreen::liveGdiObjects();
    for (const Case &c : kCases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        auto m = open(c.width, c.height, host_, c.style);
        ASSERT_NE(m->w, nullptr);
        const DriverWindow &w = *m->w;
        EXPECT_NE(w.hwnd, nullptr);
        EXPECT_EQ(w.zRangeLow, 65536);
        EXPECT_EQ(w.zRangeHigh, 268365825);
        // These scales are whole numbers below 2^24, which a float holds exactly, so they can be
        // compared without a tolerance.
        EXPECT_EQ(w.redScale, 327675.0f);
        EXPECT_EQ(w.greenScale, 524280.0f);
        EXPECT_EQ(w.blueScale, 327675.0f);
        EXPECT_EQ(w.texScale, 65535.0f);
        EXPECT_EQ(w.texCallback, nullptr);
        EXPECT_EQ(w.texData, nullptr);
        EXPECT_EQ(w.width, (c.width + 1) & ~1);
        EXPECT_EQ(w.height, c.height);
        EXPECT_EQ(w.configVec, 0);
        EXPECT_EQ(getConfigVec(m->w), 0);
        // The OR of the three fields is 0 only if each of them is 0, so a single expectation
        // covers them.
        EXPECT_EQ(w.stipple | w.thickLines | w.secondaryEdges, 0);
        EXPECT_NE(w.memDC, nullptr);
        EXPECT_NE(w.memBitmap, nullptr);
        EXPECT_NE(w.textDC, nullptr);
        EXPECT_NE(w.textBitmap, nullptr);
        EXPECT_NE(w.textBits, nullptr);
        plat::Rect client{};
        ASSERT_TRUE(plat::getClientRect(w.hwnd, &client));
        EXPECT_EQ(client.right - client.left, c.width);
        EXPECT_EQ(client.bottom - client.top, c.height);
        EXPECT_TRUE(sameSlots(*m));
        EXPECT_EQ(w.colorIndex[0], 216);
        EXPECT_EQ(w.colorIndex[1], 199);
        EXPECT_EQ(w.colorIndex[4], 203);
        EXPECT_TRUE(sameBuffers(*m));
        close(*m);
    }
    shutDown(nullptr); // no effect
    EXPECT_EQ(offscreen::liveWindows(), windowsBefore);
    EXPECT_EQ(offscreen::liveGdiObjects(), objectsBefore);
}

TEST_F(CoreCrossCheck, ConfigVecAndTexData) {
    auto m = open(8, 8, host_);
    ASSERT_NE(m->w, nullptr);
    // The three derived fields keep the masked bit itself, not 0 or 1: the value 0x800 leaves
    // stipple at 2048 and the other two at 0. INT32_MIN sets none of the three bits and -1 sets
    // them all, and getConfigVec still has to return the full word.
    static const int32_t kValues[] = {
        0x4000 | 0x800 | 0x400, 1, 0x800, 0x400, 0x4000, -1, INT32_MIN, 0x7FFF, 0};
    for (int32_t v : kValues) {
        setConfigVec(m->w, v);
        EXPECT_EQ(getConfigVec(m->w), v);
        EXPECT_EQ(m->w->configVec, v);
        EXPECT_EQ(m->w->stipple, v & 0x800);
        EXPECT_EQ(m->w->thickLines, v & 0x400);
        EXPECT_EQ(m->w->secondaryEdges, v & 0x4000);
    }
    int data = 0;
    // The lambda captures nothing, so it converts to a plain function pointer, and converting it
    // again in the expectation gives the same pointer. This test checks that the pointer and the
    // data are stored; it draws nothing that would call them.
    auto callback = [](void *, const float *, const float *, const float *, const float *,
                       float *result) -> int32_t {
        result[0] = result[1] = result[2] = 0.0f;
        return 0;
    };
    setTexData(m->w, callback, &data);
    EXPECT_EQ(m->w->texCallback, static_cast<TexCallback>(callback));
    EXPECT_EQ(m->w->texData, &data);
    setTexData(m->w, nullptr, nullptr);
    EXPECT_EQ(m->w->texCallback, nullptr);
    EXPECT_EQ(m->w->texData, nullptr);
}

// ---- clears --------------------------------------------------------------

TEST_F(CoreCrossCheck, ClearsDocumentedRectangles) {
    auto m = open(20, 16, host_);
    ASSERT_NE(m->w, nullptr);
    struct Case {
        int32_t in[4];
        int32_t out[4];
    };
    // Clipping raises left and top to 0 and lowers right and bottom to the buffer's size, each on
    // its own. Empty or reversed rectangles are not reordered: in a 20 x 16 buffer {25, 3, 30, 8}
    // becomes {25, 3, 20, 8}, whose right edge lies before its left, so nothing is cleared. The
    // clipped values are written back to the caller.
    static const Case kCases[] = {
        {{-5, -5, 10, 10}, {0, 0, 10, 10}},
        {{10, 10, 10, 20}, {10, 10, 10, 20}},
        {{5, 5, 3, 9}, {5, 5, 3, 9}},
        {{15, 12, 40, 30}, {15, 12, 20, 16}},
        {{25, 3, 30, 8}, {25, 3, 20, 8}},
        {{2, -9, 6, -1}, {2, 0, 6, -1}},
        {{-9, -9, 50, 50}, {0, 0, 20, 16}},
        {{3, 4, 4, 5}, {3, 4, 4, 5}},
        {{INT32_MIN, 2, INT32_MAX, 3}, {0, 2, 20, 3}},
    };
    std::mt19937 rng(7);
    for (const Case &c : kCases)
        for (int depth = 0; depth < 2; ++depth) {
            // Both buffers get new random contents before each clear. This makes a missed pixel
            // visible and also shows a 2d clear that touches the depths, which buffers left over
            // from the previous clear might hide.
            const auto frame = randomImage(rng, m->buf, 0);
            const auto depths = randomImage(rng, m->buf, 1);
            setBuf(m->w, 0, static_cast<int32_t>(frame.size()), frame.data(), nullptr);
            setBuf(m->w, 1, static_cast<int32_t>(depths.size()), depths.data(), nullptr);
            xcore::setBuf(m->buf, 0, static_cast<int32_t>(frame.size()), frame.data(), nullptr);
            xcore::setBuf(m->buf, 1, static_cast<int32_t>(depths.size()), depths.data(), nullptr);
            int32_t rect[4], modelRect[4];
            // Driver and model each get a copy, because both write the clipped rectangle back.
            // With a shared array the second call would receive coordinates that are already
            // clipped.
            std::memcpy(rect, c.in, sizeof rect);
            std::memcpy(modelRect, c.in, sizeof rect);
            (depth ? clearFb3d : clearFb2d)(m->w, rect);
            xcore::clearFb(m->buf, modelRect, m->slots.deviceIndex[4], depth != 0);
            SCOPED_TRACE("rect " + std::to_string(c.in[0]) + "," + std::to_string(c.in[1]) + "," +
                         std::to_string(c.in[2]) + "," + std::to_string(c.in[3]));
            EXPECT_TRUE(std::equal(rect, rect + 4, c.out))
                << rect[0] << "," << rect[1] << "," << rect[2] << "," << rect[3];
            EXPECT_TRUE(std::equal(modelRect, modelRect + 4, c.out));
            EXPECT_TRUE(sameBuffers(*m));
        }
    // Whole buffers; the default clear colour is grey 48.
    EXPECT_EQ(m->w->colorIndex[4], 203);
    clearFb3d(m->w, nullptr);
    xcore::clearFb(m->buf, nullptr, m->slots.deviceIndex[4], true);
    EXPECT_TRUE(sameBuffers(*m));
    setColour(*m, 3, 0.9f, 0.1f, 0.4f);
    clearFb2d(m->w, nullptr);
    xcore::clearFb(m->buf, nullptr, m->slots.deviceIndex[4], false);
    EXPECT_TRUE(sameBuffers(*m));
}

// Two tenths of the edges are extreme or far away, and the rest lie within 8 pixels of the buffer,
// where partial overlaps occur. INT32_MIN and INT32_MAX expose code that subtracts edges before
// clipping them and overflows.
int32_t randomEdge(std::mt19937 &rng, int32_t extent) {
    switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
    case 0:
        return std::uniform_int_distribution<int>(0, 1)(rng) ? INT32_MAX : INT32_MIN;
    case 1:
        return std::uniform_int_distribution<int32_t>(-100000, 100000)(rng);
    default:
        return std::uniform_int_distribution<int32_t>(-8, extent + 8)(rng);
    }
}

TEST_F(CoreCrossCheck, ClearsRandomRectangles) {
    static const int32_t kSizes[][2] = {{37, 23}, {64, 40}, {2, 1}};
    std::mt19937 rng(2024);
    for (const auto &size : kSizes) {
        auto m = open(size[0], size[1], host_);
        ASSERT_NE(m->w, nullptr);
        for (int i = 0; i < 1500; ++i) {
            // Depth clears gradually flatten the buffer to one value, after which a further clear
            // would change nothing. New random depths each 50 calls, starting with the first, keep
            // the comparison meaningful.
            if (i % 50 == 0) {
                const auto depths = randomImage(rng, m->buf, 1);
                setBuf(m->w, 1, static_cast<int32_t>(depths.size()), depths.data(), nullptr);
                xcore::setBuf(m->buf, 1, static_cast<int32_t>(depths.size()), depths.data(),
                              nullptr);
            }
            if (i % 7 == 0) {
                float r, g, b;
                randomColour(rng, &r, &g, &b);
                setColour(*m, 3, r, g, b);
            }
            int32_t rect[4] = {randomEdge(rng, m->buf.width), randomEdge(rng, m->buf.height),
                               randomEdge(rng, m->buf.width), randomEdge(rng, m->buf.height)};
            int32_t modelRect[4];
            std::memcpy(modelRect, rect, sizeof rect);
            const bool depth = rng() & 1;
            // On these calls both sides get a null rectangle, so neither writes back and the
            // rectangle comparison below compares two untouched copies.
            const bool whole = i % 97 == 0;
            (depth ? clearFb3d : clearFb2d)(m->w, whole ? nullptr : rect);
            xcore::clearFb(m->buf, whole ? nullptr : modelRect, m->slots.deviceIndex[4], depth);
            ASSERT_TRUE(std::equal(rect, rect + 4, modelRect))
                << "written back " << rect[0] << "," << rect[1] << "," << rect[2] << "," << rect[3]
                << ", model " << modelRect[0] << "," << modelRect[1] << "," << modelRect[2] << ","
                << modelRect[3];
            ASSERT_TRUE(sameBuffers(*m)) << "call " << i;
        }
        close(*m);
    }
}

// ---- buffer images ----------------------------------------------------------

TEST_F(CoreCrossCheck, GetBufSizesAndRefusals) {
    auto m = open(13, 7, host_); // buffers 14 x 7
    ASSERT_NE(m->w, nullptr);
    struct Case {
        int32_t selector, size, result;
    };
    // The size has to match the chosen buffer exactly: 98 bytes for the frame, 196 for each
    // selector other than 0, negative ones included. A size that fits the other buffer, one that
    // is a byte short, zero and a negative size are refused.
    static const Case kCases[] = {{0, 98, 1},   {1, 196, 1},        {1, 98, 0}, {0, 196, 0},
                                  {-1, 196, 1}, {7, 196, 1},        {0, 97, 0}, {0, 0, 0},
                                  {0, -98, 0},  {INT32_MIN, 196, 1}};
    for (const Case &c : kCases) {
        int32_t size = -1;
        EXPECT_EQ(getBufSize(m->w, c.selector, &size), 1);
        EXPECT_EQ(size, c.selector == 0 ? 98 : 196);
        // The array is longer than the largest buffer and filled with a value that a new, zeroed
        // buffer does not contain. Any byte written after the announced size, or during a refused
        // call, shows up as a changed 0xA5.
        std::vector<uint8_t> out(256, 0xA5);
        EXPECT_EQ(getBuf(m->w, c.selector, c.size, out.data()), c.result)
            << "selector " << c.selector << " size " << c.size;
        const size_t copied = c.result ? static_cast<size_t>(c.size) : 0;
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], i < copied ? 0 : 0xA5) << "byte " << i;
    }
}

TEST_F(CoreCrossCheck, SetBufDocumentedRectangles) {
    auto m = open(12, 9, host_);
    ASSERT_NE(m->w, nullptr);
    struct Case {
        int32_t selector;
        bool rightSize;
        bool hasRect;
        int32_t rect[4];
        int32_t result;
    };
    // A rectangle that misses the 12 x 9 buffer, because it ends before 0 or begins at the width
    // or height, answers 1 even when the size is wrong. A wrong size answers 0 once the rectangle
    // covers pixels or is null. The wrong-size rows fix this order of the two checks.
    static const Case kCases[] = {
        {0, true, true, {0, 0, 0, 0}, 1},
        {1, true, true, {0, 0, 0, 0}, 1},
        {0, false, true, {-3, -3, -1, 5}, 1},
        {1, false, true, {2, 2, 5, -1}, 1},
        {0, false, true, {12, 0, 20, 3}, 1},
        {0, false, true, {0, 9, 3, 30}, 1},
        {0, false, true, {0, 0, 11, 8}, 0},
        {1, false, true, {0, 0, 11, 8}, 0},
        {0, true, true, {11, 8, 11, 8}, 1},
        {0, true, true, {5, 5, 3, 9}, 1},
        {1, true, true, {2, 6, 9, 4}, 1},
        {0, true, true, {-4, 3, 40, 4}, 1},
        {1, true, true, {-9, -9, 99, 99}, 1},
        {0, false, false, {0, 0, 0, 0}, 0},
        {1, true, false, {0, 0, 0, 0}, 1},
        {0, true, true, {11, -5, 11, 0}, 1},
        {0, true, true, {INT32_MIN, 1, INT32_MAX, 2}, 1},
    };
    std::mt19937 rng(31);
    for (const Case &c : kCases) {
        const auto image = randomImage(rng, m->buf, c.selector);
        const int32_t size = static_cast<int32_t>(image.size()) + (c.rightSize ? 0 : 2);
        int32_t rect[4];
        std::memcpy(rect, c.rect, sizeof rect);
        std::vector<uint8_t> source(image);
        // Two spare bytes back the larger size that the wrong-size cases announce, so a driver
        // that did read that many bytes would stay inside the vector and fail by comparison
        // instead of by an invalid read.
        source.resize(image.size() + 2);
        const int32_t result =
            setBuf(m->w, c.selector, size, source.data(), c.hasRect ? rect : nullptr);
        const int32_t model =
            xcore::setBuf(m->buf, c.selector, size, source.data(), c.hasRect ? c.rect : nullptr);
        SCOPED_TRACE("selector " + std::to_string(c.selector) + " rect " +
                     std::to_string(c.rect[0]) + "," + std::to_string(c.rect[1]) + "," +
                     std::to_string(c.rect[2]) + "," + std::to_string(c.rect[3]));
        EXPECT_EQ(model, c.result);
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(std::equal(rect, rect + 4, c.rect)) << "caller's rectangle changed";
        EXPECT_TRUE(sameBuffers(*m));
    }
}

TEST_F(CoreCrossCheck, SetBufRandomRectangles) {
    static const int32_t kSizes[][2] = {{29, 31}, {64, 16}, {1, 5}};
    std::mt19937 rng(4242);
    for (const auto &size : kSizes) {
        auto m = open(size[0], size[1], host_);
        ASSERT_NE(m->w, nullptr);
        for (int i = 0; i < 1200; ++i) {
            const int32_t selector = std::uniform_int_distribution<int>(0, 3)(rng) == 0
                                         ? -5
                                         : static_cast<int>(rng() & 1);
            const auto image = randomImage(rng, m->buf, selector);
            int32_t size32 = static_cast<int32_t>(image.size());
            // One call in ten announces a wrong size, either half the right one or that of the
            // other buffer. As the depth size is twice the frame size and neither is 0, both
            // alternatives differ from the right size.
            if (std::uniform_int_distribution<int>(0, 9)(rng) == 0)
                size32 = std::uniform_int_distribution<int>(0, 1)(rng)
                             ? size32 / 2
                             : xcore::bufSize(m->buf, selector == 0 ? 1 : 0);
            int32_t rect[4] = {randomEdge(rng, m->buf.width), randomEdge(rng, m->buf.height),
                               randomEdge(rng, m->buf.width), randomEdge(rng, m->buf.height)};
            const int32_t saved[4] = {rect[0], rect[1], rect[2], rect[3]};
            const bool whole = i % 89 == 0;
            const int32_t result =
                setBuf(m->w, selector, size32, image.data(), whole ? nullptr : rect);
            const int32_t model =
                xcore::setBuf(m->buf, selector, size32, image.data(), whole ? nullptr : saved);
            ASSERT_EQ(result, model)
                << "selector " << selector << " size " << size32 << " rect " << saved[0] << ","
                << saved[1] << "," << saved[2] << "," << saved[3];
            ASSERT_TRUE(std::equal(rect, rect + 4, saved));
            ASSERT_TRUE(sameBuffers(*m)) << "call " << i;
        }
        close(*m);
    }
}

// ---- writePixels -------------------------------------------------------------

TEST_F(CoreCrossCheck, WritePixelsDocumentedAndRandomRuns) {
    auto m = open(21, 11, host_);
    ASSERT_NE(m->w, nullptr);
    struct Case {
        uint8_t rgbx[4];
        int32_t index;
    };
    // The bytes lie on either side of a level step. Red 51 gives level 0 and 52 gives 1, green 31
    // gives 0 and 32 gives 1, so {52, 32, 51} becomes 40 + 5 + 0 = 45. {204, 224, 205} gives
    // levels 3, 7, 4, which is 120 + 35 + 4 = 159.
    static const Case kCases[] = {{{255, 255, 255, 9}, 199}, {{51, 31, 52, 0}, 1},
                                  {{52, 32, 51, 255}, 45},   {{0, 0, 0, 0}, 0},
                                  {{102, 63, 103, 0}, 47},   {{204, 224, 205, 0}, 159}};
    for (const Case &c : kCases) {
        writePixels(m->w, 4, 3, 1, c.rgbx);
        xcore::writePixels(m->buf, map_, 4, 3, 1, c.rgbx);
        EXPECT_TRUE(sameBuffers(*m));
        // A client width of 21 makes rows of 22 bytes, so column 4 of row 3 is element 70. This
        // ties the model to the documented index, where sameBuffers alone would accept an error
        // made on both sides.
        EXPECT_EQ(m->buf.frame[3 * 22 + 4], map_[static_cast<size_t>(c.index)]);
    }
    std::mt19937 rng(99);
    const int32_t total = m->buf.width * m->buf.height;
    for (int i = 0; i < 800; ++i) {
        const int32_t start = std::uniform_int_distribution<int32_t>(0, total - 1)(rng);
        int32_t count = std::uniform_int_distribution<int32_t>(-3, total - start)(rng);
        if (i % 5 == 0) count = std::uniform_int_distribution<int32_t>(-3, 2)(rng);
        // Needed after the short-run draw above, which can return 2 when a single pixel remains. A
        // run may continue into the following rows, but it must not pass the end of the buffer.
        count = std::min(count, total - start);
        // Holds at least one pixel even for zero and negative counts, so the driver still gets a
        // valid pointer and the case tests the count alone.
        std::vector<uint8_t> pixels(4 * static_cast<size_t>(std::max(count, 1)));
        for (auto &v : pixels)
            v = static_cast<uint8_t>(rng());
        // Any (x, y) naming the same start is in contract: x may exceed the row.
        const int32_t y = std::uniform_int_distribution<int32_t>(0, start / m->buf.width)(rng);
        // Picks one of the coordinate pairs that share a start. With rows of 22, start 50 can be
        // (50, 0), (28, 1) or (6, 2), and all three have to write the same pixels.
        const int32_t x = start - y * m->buf.width;
        writePixels(m->w, x, y, count, pixels.data());
        xcore::writePixels(m->buf, map_, x, y, count, pixels.data());
        ASSERT_TRUE(sameBuffers(*m))
            << "run " << i << " at " << x << "," << y << " count " << count;
    }
}

// ---- text ----------------------------------------------------------------------

TEST_F(CoreCrossCheck, TextDocumentedPlacement) {
    const bool shortens = shortensAtLowerEdge();
    auto m = open(60, 30, host_);
    ASSERT_NE(m->w, nullptr);
    setColour(*m, 2, 1.0f, 0.0f, 0.0f);
    const auto image = render("Hg");
    // The clipping case at y = 5 means something only if the cell is taller than the rows it can
    // use. With a smaller font the text would fit, and the test would pass without any clipping.
    ASSERT_GT(image.cellHeight, 5);

    // y = 0 draws nothing.
    int32_t pos[2] = {3, 0};
    EXPECT_EQ(text2d(m->w, pos, "Hg"),
              xcore::drawText(m->buf, image, 3, 0, nullptr, m->slots.deviceIndex[3], shortens));
    EXPECT_TRUE(sameBuffers(*m));
    EXPECT_EQ(std::count(m->buf.frame.begin(), m->buf.frame.end(), m->slots.deviceIndex[3]), 0);

    // y = 5: only rows 1 ... 4 receive text.
    pos[1] = 5;
    EXPECT_EQ(text2d(m->w, pos, "Hg"), image.cellHeight);
    xcore::drawText(m->buf, image, 3, 5, nullptr, m->slots.deviceIndex[3], shortens);
    EXPECT_TRUE(sameBuffers(*m));
    for (int32_t y = 0; y < m->buf.height; ++y)
        for (int32_t x = 0; x < m->buf.width; ++x)
            if (y == 0 || y >= 5) {
                ASSERT_EQ(m->buf.frame[static_cast<size_t>(y * 60 + x)], 0);
            }
    EXPECT_GT(std::count(m->buf.frame.begin(), m->buf.frame.end(), m->slots.deviceIndex[3]), 0);

    // The right clip leaves the last column untouched.
    clearFb3d(m->w, nullptr);
    xcore::clearFb(m->buf, nullptr, m->slots.deviceIndex[4], true);
    pos[0] = 55;
    pos[1] = 20;
    EXPECT_EQ(text2d(m->w, pos, "WWWW"), xcore::drawText(m->buf, render("WWWW"), 55, 20, nullptr,
                                                         m->slots.deviceIndex[3], shortens));
    EXPECT_TRUE(sameBuffers(*m));

    // text3d: z = 0 draws only over depth 0; z = 65535 over every depth.
    std::vector<uint16_t> depths(60 * 30);
    // A third of the depths are 0 and the rest lie from 40001 to 41799, above the signed 16-bit
    // range. Text at z = 0 thus meets equal depths, which it has to overwrite, next to larger ones
    // that have to hide it.
    for (size_t i = 0; i < depths.size(); ++i)
        depths[i] = static_cast<uint16_t>(i % 3 == 0 ? 0 : 40000 + i);
    setBuf(m->w, 1, 3600, depths.data(), nullptr);
    xcore::setBuf(m->buf, 1, 3600, depths.data(), nullptr);
    for (int32_t z : {0, 65535}) {
        // The text colour changes between the rounds, yellow at z = 0 and green at z = 65535. In
        // one colour, the pixels already drawn in the first round would hide a failure to draw
        // them again in the second.
        setColour(*m, 2, z ? 0.0f : 1.0f, 1.0f, 0.0f);
        const ScreenPoint p{4, 18, z};
        EXPECT_EQ(text3d(m->w, &p, "Hg"),
                  xcore::drawText(m->buf, image, 4, 18, &z, m->slots.deviceIndex[3], shortens));
        EXPECT_TRUE(sameBuffers(*m)) << "z " << z;
    }
}

TEST_F(CoreCrossCheck, TextRandomStringsPositionsAndDepths) {
    const bool shortens = shortensAtLowerEdge();
    // Some buffers are lower than a text cell or narrower than a letter, so one string may be cut
    // on several sides at once.
    static const int32_t kSizes[][2] = {{90, 45}, {33, 20}, {140, 34}, {20, 5}, {7, 40}};
    std::mt19937 rng(777);
    for (const auto &size : kSizes) {
        auto m = open(size[0], size[1], host_);
        ASSERT_NE(m->w, nullptr);
        for (int i = 0; i < 400; ++i) {
            if (i % 20 == 0) {
                const auto depths = randomImage(rng, m->buf, 1);
                setBuf(m->w, 1, static_cast<int32_t>(depths.size()), depths.data(), nullptr);
                xcore::setBuf(m->buf, 1, static_cast<int32_t>(depths.size()), depths.data(),
                              nullptr);
            }
            if (i % 3 == 0) {
                float r, g, b;
                randomColour(rng, &r, &g, &b);
                setColour(*m, 2, r, g, b);
            }
            std::string s;
            const int len = std::uniform_int_distribution<int>(0, 15)(rng);
            for (int k = 0; k < len; ++k) {
                // One character in ten comes from the upper half of the byte range, where a signed
                // char is negative. A driver that uses such a character as an index without
                // converting it would go astray here.
                const int c = std::uniform_int_distribution<int>(0, 9)(rng) == 0
                                  ? std::uniform_int_distribution<int>(0xA1, 0xFF)(rng)
                                  : std::uniform_int_distribution<int>(0x20, 0x7E)(rng);
                s.push_back(static_cast<char>(c));
            }
            auto image = render(s.c_str());
            // Shortens the string until its cell fits the 128 x 32 text bitmap, since larger text
            // is cut off in the reference image. The image has to be rendered again after each
            // removal so that it matches the string that is finally drawn.
            while (!s.empty() && (image.cellWidth > 128 || image.cellHeight > 32)) {
                s.pop_back();
                image = render(s.c_str());
            }
            ASSERT_LE(image.cellHeight, 32);
            const int32_t x = std::uniform_int_distribution<int32_t>(0, m->buf.width + 4)(rng);
            const int32_t y = std::uniform_int_distribution<int32_t>(-4, m->buf.height + 4)(rng);
            const uint8_t ink = m->slots.deviceIndex[3];
            int32_t result, model;
            if (rng() & 1) {
                const int32_t pos[2] = {x, y};
                result = text2d(m->w, pos, s.c_str());
                model = xcore::drawText(m->buf, image, x, y, nullptr, ink, shortens);
            } else {
                // Includes depths that do not fit in 16 bits. 65636 is 65536 + 100, so a driver
                // that kept only the low half would treat it as 100 and fail the depth test in
                // places where the full value passes.
                static const int32_t kZ[] = {-1,    0,     1,     100,       32768,    65534,
                                             65535, 65536, 65636, INT32_MAX, INT32_MIN};
                int32_t z = std::uniform_int_distribution<int>(0, 1)(rng)
                                ? kZ[std::uniform_int_distribution<size_t>(0, 10)(rng)]
                                : std::uniform_int_distribution<int32_t>(0, 65535)(rng);
                const ScreenPoint p{x, y, z};
                result = text3d(m->w, &p, s.c_str());
                model = xcore::drawText(m->buf, image, x, y, &z, ink, shortens);
            }
            ASSERT_EQ(result, model) << "\"" << s << "\" at " << x << "," << y;
            ASSERT_TRUE(sameBuffers(*m)) << "\"" << s << "\" at " << x << "," << y << " cell "
                                         << image.cellWidth << "x" << image.cellHeight;
        }
        close(*m);
    }
}

// ---- resizing --------------------------------------------------------------------

TEST_F(CoreCrossCheck, ResizeDocumentedSizeWords) {
    auto m = open(20, 10, host_);
    ASSERT_NE(m->w, nullptr);
    std::mt19937 rng(5);
    // The cases run in sequence on one window, so each depends on the size before it. A zero width
    // or height is replaced by 10, and odd widths are rounded up afterwards: 0x00050007 gives 8 x
    // 5, and 0x00050008 then asks for the size already present. 0x0001FFFF gives 65536 x 1, which
    // shows that the halves are read as unsigned and that the rounded width needs more than 16
    // bits.
    struct Case {
        uint32_t word;
        int32_t width, height;
    };
    // Width in the low 16 bits, height in the high 16 bits, both unsigned.
    static const Case kCases[] = {
        {0x0005'0007u, 8, 5},
        {0x0005'0007u, 8, 5},
        {0x0005'0008u, 8, 5},
        {0, 10, 10},
        {0, 10, 10},
        {0x000A'000Au, 10, 10},
        {0x000A'0009u, 10, 10},
        {0x000A'0000u, 10, 10},
        {0x0000'000Au, 10, 10},
        {0x0001'FFFFu, 65536, 1},
        {0xFFFF'0002u, 2, 65535},
        {0x0000'0004u, 4, 10},
        {0x0003'0000u, 10, 3},
        {0x0011'0021u, 34, 17},
    };
    for (const Case &c : kCases) {
        const auto frame = randomImage(rng, m->buf, 0);
        const auto depths = randomImage(rng, m->buf, 1);
        setBuf(m->w, 0, static_cast<int32_t>(frame.size()), frame.data(), nullptr);
        setBuf(m->w, 1, static_cast<int32_t>(depths.size()), depths.data(), nullptr);
        xcore::setBuf(m->buf, 0, static_cast<int32_t>(frame.size()), frame.data(), nullptr);
        xcore::setBuf(m->buf, 1, static_cast<int32_t>(depths.size()), depths.data(), nullptr);
        // A marker value: the driver must reset the field to 0 when it replaces its buffers and
        // leave it at 77 when the size stays the same. This tells the two cases apart even if the
        // contents would look alike.
        m->w->resetOnResize = 77;
        const intptr_t handled =
            plat::sendMessage(m->w->hwnd, plat::kMsgSize, 0, static_cast<intptr_t>(c.word));
        const bool replaced = xcore::resizeBuffers(m->buf, c.word);
        SCOPED_TRACE("size word " + std::to_string(c.word));
        EXPECT_EQ(handled, 1);
        EXPECT_EQ(m->buf.width, c.width);
        EXPECT_EQ(m->buf.height, c.height);
        EXPECT_EQ(m->w->resetOnResize, replaced ? 0 : 77);
        ASSERT_TRUE(sameBuffers(*m));
    }
}

TEST_F(CoreCrossCheck, ResizeRandomSequencesThroughMoveWindow) {
    // Taken before the window opens and compared after it closes, so a bitmap forgotten in any of
    // the 300 resizes raises the final count.
    const int32_t objectsBefore = offscreen::liveGdiObjects();
    auto m = open(31, 17, host_);
    ASSERT_NE(m->w, nullptr);
    std::mt19937 rng(606);
    int32_t clientW = 31, clientH = 17;
    for (int i = 0; i < 300; ++i) {
        if (rng() & 1) {
            const auto frame = randomImage(rng, m->buf, 0);
            setBuf(m->w, 0, static_cast<int32_t>(frame.size()), frame.data(), nullptr);
            xcore::setBuf(m->buf, 0, static_cast<int32_t>(frame.size()), frame.data(), nullptr);
        } else {
            const auto depths = randomImage(rng, m->buf, 1);
            setBuf(m->w, 1, static_cast<int32_t>(depths.size()), depths.data(), nullptr);
            xcore::setBuf(m->buf, 1, static_cast<int32_t>(depths.size()), depths.data(), nullptr);
        }
        switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
        case 0:
            break; // the same client size again
        case 1:
            clientW ^= 1;
            break; // odd and even widths that round alike
        case 2:
            (rng() & 1 ? clientW : clientH) = 0;
            if (rng() & 1) clientW = clientH = 0;
            break;
        default:
            clientW = std::uniform_int_distribution<int32_t>(0, 160)(rng);
            clientH = std::uniform_int_distribution<int32_t>(0, 90)(rng);
        }
        const int32_t x = std::uniform_int_distribution<int32_t>(0, 20)(rng);
        ASSERT_TRUE(offscreen::moveWindow(m->w->hwnd, x, 2, clientW, clientH));
        // Packs the client size the way the size message does, width in the low half and height in
        // the high half. The sizes drawn here stay at or below 160, so neither half can spill into
        // the other.
        xcore::resizeBuffers(m->buf, static_cast<uint32_t>(clientW) |
                                         (static_cast<uint32_t>(clientH) << 16));
        ASSERT_TRUE(sameBuffers(*m)) << "step " << i << ": client " << clientW << "x" << clientH;
        EXPECT_FALSE(offscreen::invalidArea(m->w->hwnd, nullptr))
            << "a resize leaves no paint pending";
        // The services work on the new size.
        float r, g, b;
        randomColour(rng, &r, &g, &b);
        setColour(*m, 3, r, g, b);
        // The left and bottom edges reach past the buffer and need clipping, while the right edge
        // stops one column short. The untouched first row and last column show that the clear uses
        // the new dimensions and not those from before the resize.
        int32_t rect[4] = {-1, 1, m->buf.width - 1, m->buf.height + 1}, modelRect[4];
        std::memcpy(modelRect, rect, sizeof rect);
        clearFb3d(m->w, rect);
        xcore::clearFb(m->buf, modelRect, m->slots.deviceIndex[4], true);
        ASSERT_TRUE(sameBuffers(*m)) << "clear after step " << i;
    }
    close(*m);
    EXPECT_EQ(offscreen::liveGdiObjects(), objectsBefore) << "every replaced bitmap deleted";
}

// ---- palette events --------------------------------------------------------------

// Another top-level window that realizes palettes of its own.
struct OtherWindow {
    plat::Window window = nullptr;
    plat::Dc dc = nullptr;
    plat::Palette palette = nullptr, previous = nullptr;

    OtherWindow() {
        window = offscreen::createHostWindow("other", plat::kStyleOverlappedWindow, 500, 0, 50, 50);
        dc = plat::getDc(window);
    }
    // The previous palette goes back into the device context before the window's own is deleted,
    // so the palette is not selected when it dies. A test may also set palette and previous
    // directly, and this cleanup then covers them as well.
    ~OtherWindow() {
        if (palette) {
            plat::selectPalette(dc, previous, false);
            plat::deleteObject(palette);
        }
        plat::releaseDc(window, dc);
        plat::destroyWindow(window);
    }
    // Realizes a new random palette in the foreground; answers the entries
    // changed.
    int32_t realizeRandom(std::mt19937 &rng) {
        // At most 236 entries, the number of system entries from 10 to 245 that a reset leaves
        // open, so a full random palette can compete for all of them.
        std::vector<plat::PaletteEntry> entries(std::uniform_int_distribution<size_t>(1, 236)(rng));
        for (auto &e : entries)
            e = plat::PaletteEntry{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                                   static_cast<uint8_t>(rng()), 0};
        plat::Palette next =
            plat::createPalette(0x300, static_cast<uint16_t>(entries.size()), entries.data());
        // The new palette is selected before the old one is deleted, because the old one is in use
        // until then. Only the first call stores what it replaced, so previous remains the palette
        // that the context started with.
        plat::Palette before = plat::selectPalette(dc, next, false);
        if (palette) {
            plat::deleteObject(palette);
        } else {
            previous = before;
        }
        palette = next;
        // Activation comes before realizing, since the window must be in the foreground for its
        // palette to take system entries. The result tells the caller whether anything changed and
        // therefore whether the driver windows were notified.
        offscreen::activateWindow(window);
        return plat::realizePalette(dc);
    }
};

TEST_F(CoreCrossCheck, PaletteEventsRebuildTheMapAndDeviceIndices) {
    auto d1 = open(24, 8, host_);
    auto d2 = open(18, 6, host_);
    ASSERT_NE(d1->w, nullptr);
    ASSERT_NE(d2->w, nullptr);
    OtherWindow other;
    std::mt19937 rng(2718);
    Mirror *both[2] = {d1, d2};
    for (Mirror *m : both)
        for (int32_t slot = 0; slot < 4; ++slot) {
            float r, g, b;
            randomColour(rng, &r, &g, &b);
            setColour(*m, slot, r, g, b);
        }

    // Writes every cube colour once: shows PaletteMap through writePixels.
    std::vector<uint8_t> cube(4 * 200);
    for (size_t c = 0; c < 200; ++c) {
        const auto &e = xcore::logicalPalette()[c];
        cube[4 * c] = e.r;
        cube[4 * c + 1] = e.g;
        cube[4 * c + 2] = e.b;
    }
    // Compares both windows with the model and also draws, changing slot 2, some pixels and a
    // rectangle on both sides alike. It relies on map_ being current, so each step below brings
    // the model up to date before calling it, and each call leaves slot 2 white.
    auto check = [&](const std::string &what) {
        for (Mirror *m : both) {
            EXPECT_TRUE(sameSlots(*m)) << what;
            // The grey ramp's part of the map, through the text colour.
            for (int n = 0; n <= 16; ++n) {
                const float v = static_cast<float>(n) / 16.0f;
                setColour(*m, 2, v, v, v);
                EXPECT_TRUE(sameSlots(*m)) << what << ", grey " << n;
            }
            // Pixels already drawn keep their device indices; new ones use
            // the map as it is now.
            const int32_t count = std::min(200, m->buf.width * m->buf.height);
            const auto from = cube.data() + 4 * std::uniform_int_distribution<size_t>(
                                                    0, static_cast<size_t>(200 - count))(rng);
            writePixels(m->w, 0, 0, count, from);
            xcore::writePixels(m->buf, map_, 0, 0, count, from);
            int32_t rect[4] = {3, 2, 9, 5}, modelRect[4] = {3, 2, 9, 5};
            clearFb2d(m->w, rect);
            xcore::clearFb(m->buf, modelRect, m->slots.deviceIndex[4], false);
            EXPECT_TRUE(sameBuffers(*m)) << what;
        }
    };
    check("after opening");

    // Another window realizes a different palette: every driver window
    // hears of it and rebuilds.
    for (Mirror *m : both)
        plat::validateRect(m->w->hwnd, nullptr);
    // Requires a real change: if the random palette altered no system entry, no window would be
    // notified and the repaint expectations below would fail without a cause in the driver.
    ASSERT_GT(other.realizeRandom(rng), 0);
    map_ = xcore::currentPaletteMap();
    for (Mirror *m : both) {
        xcore::refreshDeviceIndices(m->slots, map_);
        EXPECT_TRUE(offscreen::invalidArea(m->w->hwnd, nullptr)) << "repaint after the change";
    }
    check("after another window's palette");

    // A change that names the driver's own window changes nothing, even
    // when the system palette has moved on since.
    offscreen::resetSystemPalette();
    plat::sendMessage(d1->w->hwnd, plat::kMsgPaletteChanged,
                      reinterpret_cast<uintptr_t>(d1->w->hwnd), 0);
    check("after a change caused by the window itself");

    // One window alone handles a change: PaletteMap serves both, the device
    // indices of the other window stay as they were.
    offscreen::activateWindow(other.window); // driver realizations go to the background
    plat::validateRect(d1->w->hwnd, nullptr);
    EXPECT_EQ(plat::sendMessage(d1->w->hwnd, plat::kMsgPaletteChanged,
                                reinterpret_cast<uintptr_t>(other.window), 0),
              1);
    // The new map counts for both windows, yet only the first window's slots are refreshed. For
    // the second, the model keeps the old device indices except in slot 2, which check() sets
    // again through the new map.
    map_ = xcore::currentPaletteMap();
    xcore::refreshDeviceIndices(d1->slots, map_);
    EXPECT_TRUE(offscreen::invalidArea(d1->w->hwnd, nullptr));
    check("after a change handled by one window");

    // Activation: both windows realize in the foreground, all logical
    // colours find exact matches. The first is recoloured in place; the
    // second hears of the first one's change and repaints.
    for (Mirror *m : both)
        plat::validateRect(m->w->hwnd, nullptr);
    EXPECT_EQ(offscreen::activateWindow(host_), 2);
    EXPECT_FALSE(offscreen::invalidArea(d1->w->hwnd, nullptr));
    EXPECT_TRUE(offscreen::invalidArea(d2->w->hwnd, nullptr));
    map_ = xcore::currentPaletteMap();
    for (Mirror *m : both)
        xcore::refreshDeviceIndices(m->slots, map_);
    check("after activation");
    plat::PaletteEntry system[256];
    offscreen::systemPalette(system);
    for (size_t c = 0; c < 217; ++c) {
        const auto &e = xcore::logicalPalette()[c];
        const auto &s = system[map_[c]];
        EXPECT_TRUE(e.r == s.red && e.g == s.green && e.b == s.blue) << "colour " << c;
    }

    // A random sequence of the same events.
    for (int i = 0; i < 40; ++i) {
        const int event = std::uniform_int_distribution<int>(0, 3)(rng);
        Mirror *m = both[rng() & 1];
        float r, g, b;
        randomColour(rng, &r, &g, &b);
        // Slot numbers run from 0 to 4, and 4 acts as slot 0. The colour is set before the event,
        // so it is first stored with the old map and then has to be translated by the event
        // itself.
        setColour(*m, static_cast<int32_t>(rng() % 5), r, g, b);
        if (event == 0) {
            // A random palette may change no system entry, and then no driver window is told. The
            // model must leave its map and indices alone in that case as well.
            if (other.realizeRandom(rng) > 0) {
                map_ = xcore::currentPaletteMap();
                for (Mirror *each : both)
                    xcore::refreshDeviceIndices(each->slots, map_);
            }
        } else if (event == 1) {
            offscreen::resetSystemPalette();
            plat::sendMessage(m->w->hwnd, plat::kMsgPaletteChanged,
                              reinterpret_cast<uintptr_t>(m->w->hwnd), 0);
        } else if (event == 2) {
            // The reset changes the palette without telling the driver, the activation moves its
            // realizations to the background, and the message then reaches a single window. The
            // order gives that window an actual difference to pick up.
            offscreen::resetSystemPalette();
            offscreen::activateWindow(other.window);
            plat::sendMessage(m->w->hwnd, plat::kMsgPaletteChanged,
                              reinterpret_cast<uintptr_t>(other.window), 0);
            map_ = xcore::currentPaletteMap();
            xcore::refreshDeviceIndices(m->slots, map_);
        } else {
            offscreen::activateWindow(host_);
            map_ = xcore::currentPaletteMap();
            for (Mirror *each : both)
                xcore::refreshDeviceIndices(each->slots, map_);
        }
        check("event " + std::to_string(i) + " kind " + std::to_string(event));
    }
}

// Two system entries equally near a logical colour: the lower index wins.
TEST_F(CoreCrossCheck, PaletteMapTakesTheLowerOfEquallyNearEntries) {
    Mirror *m = open(8, 2, host_);
    ASSERT_NE(m->w, nullptr);
    OtherWindow other;
    offscreen::resetSystemPalette(); // entries 10 ... 245 black
    // The entry above 63 comes first and the one below comes second, both at distance 3. They land
    // in system entries 10 and 11, so a search that replaces its best match on equal distance
    // would answer 11, while one that demands a smaller distance keeps 10.
    const plat::PaletteEntry entries[2] = {{66, 0, 0, 0}, {60, 0, 0, 0}};
    other.palette = plat::createPalette(0x300, 2, entries);
    other.previous = plat::selectPalette(other.dc, other.palette, false);
    offscreen::activateWindow(other.window);
    ASSERT_GT(plat::realizePalette(other.dc), 0);
    map_ = xcore::currentPaletteMap();
    xcore::refreshDeviceIndices(m->slots, map_);
    EXPECT_EQ(map_[40], 10); // (63, 0, 0): 3 from entry 10 and from entry 11
    const uint8_t pixel[4] = {63, 0, 0, 0};
    writePixels(m->w, 1, 1, 1, pixel);
    xcore::writePixels(m->buf, map_, 1, 1, 1, pixel);
    EXPECT_TRUE(sameBuffers(*m));
    EXPECT_TRUE(sameSlots(*m));
}

// ---- painting and the exported picture ---------------------------------------

TEST_F(CoreCrossCheck, PaintShowsTheFrameBufferOnlyWhenAsked) {
    auto m = open(41, 13, nullptr, 0); // top-level, no frame: the screen is the client area
    ASSERT_NE(m->w, nullptr);
    // The client area is 41 pixels wide and the buffer 42, so the last buffer column is hidden.
    // The screen array is indexed with 41 and frame images with 42; mixing them up would shift
    // each row a little further.
    const int32_t clientW = 41, clientH = 13, width = m->buf.width;
    std::vector<uint8_t> screen(static_cast<size_t>(clientW * clientH));
    auto readScreen = [&] {
        int32_t sw = 0, sh = 0;
        EXPECT_TRUE(offscreen::screenSize(m->w->hwnd, &sw, &sh));
        EXPECT_EQ(sw, clientW);
        EXPECT_EQ(sh, clientH);
        offscreen::readScreenIndices(m->w->hwnd, screen.data());
    };
    auto shown = [&](const std::vector<uint8_t> &frame, int32_t x, int32_t y) {
        return frame[static_cast<size_t>(y * width + x)];
    };

    setUpdateRect(m->w, nullptr);
    EXPECT_NE(updateScreen(m->w), 0);
    readScreen();
    for (uint8_t v : screen)
        ASSERT_EQ(v, 0) << "a new frame buffer shows system entry 0";

    std::mt19937 rng(8);
    const auto first = randomImage(rng, m->buf, 0);
    setBuf(m->w, 0, static_cast<int32_t>(first.size()), first.data(), nullptr);
    // Without a preceding setUpdateRect there is no area to repaint, so the screen must keep the
    // zeros from the first paint although the frame buffer already holds the new image.
    updateScreen(m->w);
    readScreen();
    EXPECT_EQ(std::count(screen.begin(), screen.end(), 0), clientW * clientH)
        << "drawing alone never paints";

    setUpdateRect(m->w, nullptr);
    updateScreen(m->w);
    readScreen();
    for (int32_t y = 0; y < clientH; ++y)
        for (int32_t x = 0; x < clientW; ++x)
            ASSERT_EQ(screen[static_cast<size_t>(y * clientW + x)], shown(first, x, y))
                << x << "," << y;

    // A paint the platform delivers later shows the same.
    clearFb2d(m->w, nullptr);
    setUpdateRect(m->w, nullptr);
    // This time the paint arrives through the queue and not through updateScreen. The clear put
    // one colour over the whole frame, so counting that colour is enough to prove that the full
    // client area was repainted.
    EXPECT_GE(offscreen::dispatchPendingPaints(), 1);
    readScreen();
    EXPECT_EQ(std::count(screen.begin(), screen.end(), m->w->deviceIndex[4]), clientW * clientH);
    setBuf(m->w, 0, static_cast<int32_t>(first.size()), first.data(), nullptr);
    setUpdateRect(m->w, nullptr);
    EXPECT_EQ(plat::sendMessage(m->w->hwnd, plat::kMsgPaint, 0, 0), 1);
    readScreen();
    for (int32_t y = 0; y < clientH; ++y)
        for (int32_t x = 0; x < clientW; ++x)
            ASSERT_EQ(screen[static_cast<size_t>(y * clientW + x)], shown(first, x, y))
                << x << "," << y;

    // A rectangle repaints only itself.
    const auto second = randomImage(rng, m->buf, 0);
    setBuf(m->w, 0, static_cast<int32_t>(second.size()), second.data(), nullptr);
    const int32_t rect[4] = {5, 2, 17, 9};
    setUpdateRect(m->w, rect);
    updateScreen(m->w);
    readScreen();
    for (int32_t y = 0; y < clientH; ++y)
        for (int32_t x = 0; x < clientW; ++x) {
            // The right and bottom edges are exclusive: {5, 2, 17, 9} repaints columns 5 to 16 and
            // rows 2 to 8. Outside it the first image must remain, although the frame buffer no
            // longer contains it.
            const bool inside = x >= 5 && x < 17 && y >= 2 && y < 9;
            ASSERT_EQ(screen[static_cast<size_t>(y * clientW + x)],
                      shown(inside ? second : first, x, y))
                << x << "," << y;
        }

    // The exported picture is memBitmap as last painted: the whole second
    // image, hidden column included; later drawing is not in it.
    clearFb2d(m->w, nullptr);
    EXPECT_EQ(getExportData(m->w, 1), nullptr);
    EXPECT_EQ(getExportData(m->w, -1), nullptr);
    // The returned bitmap belongs to the caller and is deleted at the end of this section.
    // Selectors other than 0 produce no picture, as the two calls above show.
    plat::Bitmap exported = getExportData(m->w, 0);
    ASSERT_NE(exported, nullptr);
    plat::BitmapInfo info{};
    ASSERT_TRUE(plat::getBitmapInfo(exported, &info));
    EXPECT_EQ(info.width, width);
    EXPECT_EQ(info.height, clientH);
    std::vector<uint8_t> rgb(static_cast<size_t>(width * clientH * 3));
    ASSERT_TRUE(offscreen::readBitmapRgb(exported, rgb.data()));
    plat::PaletteEntry system[256];
    offscreen::systemPalette(system);
    for (size_t i = 0; i < second.size(); ++i) {
        // The exported picture is compared by colour, three bytes per pixel, so each index of the
        // second image is first translated through the current system palette. Two indices with
        // the same colour would count as equal here.
        const plat::PaletteEntry &e = system[second[i]];
        ASSERT_TRUE(rgb[3 * i] == e.red && rgb[3 * i + 1] == e.green && rgb[3 * i + 2] == e.blue)
            << "pixel " << describe(width, i);
    }
    plat::deleteObject(exported);

    // xorBox inverts exactly the outline; twice restores the screen.
    readScreen();
    const std::vector<uint8_t> before = screen;
    xorBox(m->w, 3, 1, 12, 8);
    readScreen();
    for (int32_t y = 0; y < clientH; ++y)
        for (int32_t x = 0; x < clientW; ++x) {
            // The box's right and bottom are exclusive too: with 12 and 8 the outline runs through
            // column 11 and row 7. The expectation below works both ways, so pixels inside or
            // outside the outline must stay unchanged.
            const bool outline =
                x >= 3 && x <= 11 && y >= 1 && y <= 7 && (x == 3 || x == 11 || y == 1 || y == 7);
            const size_t i = static_cast<size_t>(y * clientW + x);
            EXPECT_EQ(screen[i] != before[i], outline) << x << "," << y;
        }
    xorBox(m->w, 3, 1, 12, 8);
    readScreen();
    EXPECT_EQ(screen, before);
}

} // namespace
