// Contexts, bitmaps, copies and rectangles of the off-screen window system,
// and what they show on a top-level window's presented image.
#include "recorder.h"

#include <cstring>

namespace {

using namespace testing_platform;
using Gdi = PlatformTest;

// An 8-bit memory context holding a width x height bitmap filled with value.
struct MemoryImage {
    // The context must exist before the bitmap can be selected into it, and w and h must be set
    // before fill, which sizes its buffer from them. The bitmap selected before is kept in
    // previous for the destructor.
    MemoryImage(int32_t width, int32_t height, uint8_t value) : w(width), h(height) {
        dc = plat::createCompatibleDc(nullptr);
        bitmap = plat::createBitmap(width, height, 1, 8, nullptr);
        previous = plat::selectObject(dc, bitmap);
        fill(value);
    }
    // Putting the earlier bitmap back first means that bitmap is no longer selected when it is
    // deleted, so it goes at once rather than lingering until its context lets it go.
    ~MemoryImage() {
        plat::selectObject(dc, previous);
        plat::deleteObject(bitmap);
        plat::deleteDc(dc);
    }
    // The buffer covers whole rows, so padding bytes get the value as well. A test can then loop
    // over everything bits() returns and expect one value, whatever the width.
    void fill(uint8_t value) {
        std::vector<uint8_t> bits(static_cast<size_t>(stride() * h), value);
        plat::setBitmapBits(bitmap, static_cast<uint32_t>(bits.size()), bits.data());
    }
    // Rounds a row of one-byte pixels up to an even number of bytes: 7 gives 8, 8 stays 8 and 1
    // gives 2. This holds for 8 bits a pixel only.
    int32_t stride() const { return (w + 1) & ~1; }
    // Returns the rows from the top down with their padding. For an even width there is no
    // padding, so the tests can compare the result directly with a plain list of pixels.
    std::vector<uint8_t> bits() const {
        std::vector<uint8_t> b(static_cast<size_t>(stride() * h));
        plat::getBitmapBits(bitmap, static_cast<int32_t>(b.size()), b.data());
        return b;
    }
    // Each call reads the whole bitmap back to fetch one byte, which is fine for images this
    // small. Nothing checks the range: x must be in 0 ... w - 1 and y in 0 ... h - 1.
    uint8_t at(int32_t x, int32_t y) const { return bits()[static_cast<size_t>(y * stride() + x)]; }

    int32_t w, h;
    plat::Dc dc = nullptr;
    plat::Bitmap bitmap = nullptr;
    plat::Gdi previous = nullptr;
};

// One format and the row size it must give: width times bitsPixel, rounded up to a multiple of 16
// bits and counted in bytes. For 17 pixels of one bit that is 32 bits, or 4 bytes.
struct FormatCase {
    int32_t width, height;
    uint32_t bitsPixel;
    int32_t widthBytes;
};

TEST_F(Gdi, BitmapRowsArePaddedTo16Bits) {
    // The pairs 8 and 7 at 8 bits, and 16 and 17 at one bit, sit on either side of a rounding
    // step: 7 x 8 = 56 bits pads to 64, while 16 bits fill one 16-bit unit exactly.
    const FormatCase cases[] = {{8, 3, 8, 8},  {7, 3, 8, 8},  {1, 1, 8, 2},    {1, 1, 1, 2},
                                {16, 2, 1, 2}, {17, 2, 1, 4}, {128, 32, 1, 16}};
    for (const auto &c : cases) {
        plat::Bitmap b = plat::createBitmap(c.width, c.height, 1, c.bitsPixel, nullptr);
        ASSERT_NE(b, nullptr);
        plat::BitmapInfo info{};
        ASSERT_TRUE(plat::getBitmapInfo(b, &info));
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.widthBytes, c.widthBytes) << c.width << " x " << c.bitsPixel;
        EXPECT_EQ(info.planes, 1);
        EXPECT_EQ(info.bitsPixel, c.bitsPixel);
        // A bitmap made from the description has the same format.
        plat::Bitmap copy = plat::createBitmapIndirect(&info);
        plat::BitmapInfo again{};
        ASSERT_TRUE(plat::getBitmapInfo(copy, &again));
        EXPECT_EQ(again.widthBytes, info.widthBytes);
        EXPECT_EQ(again.bitsPixel, info.bitsPixel);
        plat::deleteObject(copy);
        plat::deleteObject(b);
    }
    // Compatible bitmaps are the display's 8 bits a pixel.
    plat::Window w = make(0, 0, 0, 4, 4);
    // An odd width shows the padding here too: 101 pixels of one byte take 102 bytes.
    plat::Bitmap device = plat::createCompatibleBitmap(plat::getDc(w), 101, 2);
    plat::BitmapInfo info{};
    ASSERT_TRUE(plat::getBitmapInfo(device, &info));
    EXPECT_EQ(info.bitsPixel, 8);
    EXPECT_EQ(info.widthBytes, 102);
    plat::deleteObject(device);
    plat::destroyWindow(w);

    // Each of these breaks one rule and must answer null rather than a bitmap: a zero width, a
    // negative height, two planes, 24 bits a pixel, a size of 2^40 bytes, no context to be
    // compatible with, and no description.
    EXPECT_EQ(plat::createBitmap(0, 5, 1, 8, nullptr), nullptr);
    EXPECT_EQ(plat::createBitmap(5, -1, 1, 8, nullptr), nullptr);
    EXPECT_EQ(plat::createBitmap(5, 5, 2, 1, nullptr), nullptr);
    EXPECT_EQ(plat::createBitmap(5, 5, 1, 24, nullptr), nullptr);
    EXPECT_EQ(plat::createBitmap(1 << 20, 1 << 20, 1, 8, nullptr), nullptr);
    EXPECT_EQ(plat::createCompatibleBitmap(nullptr, 4, 4), nullptr);
    EXPECT_EQ(plat::createBitmapIndirect(nullptr), nullptr);
}

TEST_F(Gdi, BitsCopiesStopAtTheBitmapSize) {
    // Twelve pixels fill a byte and a half, so each row takes two bytes and its last four bits are
    // padding. The first row sets pixels 0 ... 3, the second pixels 4 ... 7.
    const uint8_t initial[4] = {0xF0, 0x00, 0x0F, 0x00}; // 12 x 2, one bit a pixel
    plat::Bitmap mono = plat::createBitmap(12, 2, 1, 1, initial);
    uint8_t out[64] = {};
    // The buffer offers 64 bytes, but two rows of two bytes are all there is, and the answer is
    // the count really copied.
    EXPECT_EQ(plat::getBitmapBits(mono, sizeof out, out), 4);
    EXPECT_EQ(std::memcmp(out, initial, 4), 0);

    std::vector<uint8_t> source(100);
    // Bytes count from 1, so a byte that was written can never be mistaken for the zeros of an
    // untouched buffer.
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint8_t>(i + 1);
    plat::Bitmap b = plat::createBitmap(6, 2, 1, 8, nullptr);
    EXPECT_EQ(plat::setBitmapBits(b, 100, source.data()), 12);
    // A shorter write starts again at the first byte and leaves the rest alone. source[50] is 51,
    // so the bitmap now begins 51, 52, 53 and goes on with 4 from the first write.
    EXPECT_EQ(plat::setBitmapBits(b, 3, source.data() + 50), 3);
    uint8_t back[100] = {};
    EXPECT_EQ(plat::getBitmapBits(b, 5, back), 5);
    EXPECT_EQ(back[5], 0) << "nothing beyond the asked bytes";
    EXPECT_EQ(plat::getBitmapBits(b, 100, back), 12);
    const uint8_t expected[12] = {51, 52, 53, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(std::memcmp(back, expected, 12), 0);
    // A negative count, a missing buffer and a missing bitmap all answer 0 bytes copied.
    EXPECT_EQ(plat::getBitmapBits(b, -1, back), 0);
    EXPECT_EQ(plat::setBitmapBits(b, 12, nullptr), 0);
    EXPECT_EQ(plat::setBitmapBits(nullptr, 12, back), 0);
    plat::deleteObject(b);
    plat::deleteObject(mono);
    EXPECT_EQ(plat::getBitmapBits(b, 12, back), 0) << "a deleted bitmap is gone";
}

TEST_F(Gdi, SelectObjectAnswersWhatWasSelected) {
    plat::Dc one = plat::createCompatibleDc(nullptr);
    plat::Dc two = plat::createCompatibleDc(one);
    // Only the two contexts count. The default bitmap that each of them holds adds nothing to the
    // number of live objects.
    EXPECT_EQ(offscreen::liveGdiObjects(), objectsBefore + 2);
    plat::Bitmap a = plat::createBitmap(4, 4, 1, 8, nullptr);
    plat::Bitmap b = plat::createBitmap(4, 4, 1, 8, nullptr);

    const plat::Gdi original = plat::selectObject(one, a);
    ASSERT_NE(original, nullptr) << "a new context holds a default bitmap";
    EXPECT_EQ(plat::selectObject(one, b), a);
    // A refused selection leaves the context as it was: the next call still gets the default
    // bitmap back from two.
    EXPECT_EQ(plat::selectObject(two, b), nullptr) << "one context at a time";
    // The same handle comes back as from context one, so both contexts start with one shared
    // default bitmap. The rule of one context at a time does not apply to it.
    EXPECT_EQ(plat::selectObject(two, a), original);
    // Context two holds a at this point, so the deletion is accepted but put off. Until a is
    // selected out, it can still be described but neither deleted again nor selected elsewhere.
    EXPECT_TRUE(plat::deleteObject(a)) << "a selected bitmap goes when selected out";
    plat::BitmapInfo info{};
    EXPECT_TRUE(plat::getBitmapInfo(a, &info)) << "still selected";
    EXPECT_FALSE(plat::deleteObject(a)) << "already deleted";
    EXPECT_EQ(plat::selectObject(one, a), nullptr) << "a deleted bitmap is selected nowhere else";
    // Selecting the default bitmap back still answers a, although this very call is what finally
    // frees it.
    EXPECT_EQ(plat::selectObject(two, original), a);
    EXPECT_FALSE(plat::getBitmapInfo(a, &info)) << "gone once selected out";

    // Pens and brushes answer theirs.
    const plat::Gdi pen = plat::selectObject(one, plat::stockWhitePen());
    ASSERT_NE(pen, nullptr);
    EXPECT_EQ(plat::selectObject(one, pen), plat::stockWhitePen());
    const plat::Gdi brush = plat::selectObject(one, plat::stockNullBrush());
    EXPECT_EQ(plat::selectObject(one, brush), plat::stockNullBrush());
    EXPECT_TRUE(plat::deleteObject(plat::stockWhitePen())) << "stock objects stay";

    // Deleting a context lets its bitmap go.
    EXPECT_TRUE(plat::deleteDc(one));
    EXPECT_FALSE(plat::deleteDc(one));
    EXPECT_TRUE(plat::deleteObject(b));
    EXPECT_FALSE(plat::deleteObject(b));
    EXPECT_TRUE(plat::deleteDc(two));

    // A window's context is its own and lasts as long as the window.
    plat::Window w = make(0, 0, 0, 4, 4);
    plat::Window v = make(0, 0, 0, 4, 4);
    plat::Dc dc = plat::getDc(w);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(plat::getDc(w), dc);
    EXPECT_EQ(plat::releaseDc(w, dc), 1);
    // A context is released only through the window it belongs to; v is a different window, so the
    // answer is 0.
    EXPECT_EQ(plat::releaseDc(v, dc), 0);
    // deleteDc is for contexts made with createCompatibleDc. It refuses a window's context, which
    // stays usable for the next check.
    EXPECT_FALSE(plat::deleteDc(dc));
    plat::Bitmap c = plat::createBitmap(4, 4, 1, 8, nullptr);
    EXPECT_EQ(plat::selectObject(dc, c), nullptr) << "no bitmap in a window's context";
    plat::deleteObject(c);
    // Everything created so far has been deleted, so the count is back at its start even though
    // both windows and the context in dc still exist.
    EXPECT_EQ(offscreen::liveGdiObjects(), objectsBefore) << "window contexts are not counted";
    plat::destroyWindow(w);
    plat::destroyWindow(v);
    // dc is a stale handle from here on. Calls that get it must notice this and answer 0 or null,
    // as they do for a null context.
    EXPECT_EQ(plat::setRop2XorPen(dc), 0) << "the context went with its window";
    EXPECT_EQ(plat::selectObject(nullptr, plat::stockWhitePen()), nullptr);
    EXPECT_EQ(plat::createCompatibleDc(dc), nullptr);
}

TEST_F(Gdi, BitBltClipsBothSides) {
    // At 8 pixels a row there is no padding, so the 32 pattern bytes are exactly the pixels. Pixel
    // (x, y) holds y * 8 + x + 1, which names its own place, and 0 is left to mean not copied.
    MemoryImage src(8, 4, 0);
    std::vector<uint8_t> pattern(32);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<uint8_t>(i + 1);
    plat::setBitmapBits(src.bitmap, 32, pattern.data());
    // The cases are: a source wider than the target, negative starts on both sides, a size larger
    // than both images, a source at its last pixel, no width, and a source start past the right
    // edge. The last two copy nothing and still succeed.
    struct Copy {
        int32_t x, y, w, h, sx, sy;
    } copies[] = {{0, 0, 8, 4, 0, 0}, {4, -1, 5, 3, -1, 0}, {-3, 2, 20, 20, 2, 1},
                  {1, 1, 2, 2, 7, 3}, {0, 0, 0, 5, 0, 0},   {0, 0, 4, 4, 9, 0}};
    for (const auto &c : copies) {
        MemoryImage dst(6, 6, 0);
        EXPECT_TRUE(plat::bitBlt(dst.dc, c.x, c.y, c.w, c.h, src.dc, c.sx, c.sy));
        const auto got = dst.bits();
        for (int32_t y = 0; y < 6; ++y)
            for (int32_t x = 0; x < 6; ++x) {
                // Follows a target pixel back to its source. For the second copy, target (5, 0)
                // comes from source (0, 1) and must hold 9, while target (4, 0) would come from
                // column -1 and stays 0.
                const int32_t sx = x - c.x + c.sx, sy = y - c.y + c.sy;
                // A pixel changes only if it lies in the asked rectangle and its source lies in
                // the 8 x 4 image. A target pixel whose source is outside keeps its old value; it
                // is not cleared.
                const bool copied = x - c.x >= 0 && x - c.x < c.w && y - c.y >= 0 &&
                                    y - c.y < c.h && sx >= 0 && sx < 8 && sy >= 0 && sy < 4;
                EXPECT_EQ(got[static_cast<size_t>(y * 6 + x)], copied ? sy * 8 + sx + 1 : 0)
                    << "copy " << c.x << "," << c.y << " pixel " << x << "," << y;
            }
    }
    // Overlapping copies within one bitmap see the source as it was.
    EXPECT_TRUE(plat::bitBlt(src.dc, 1, 0, 7, 1, src.dc, 0, 0));
    const auto row = src.bits();
    const uint8_t shifted[8] = {1, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(std::memcmp(row.data(), shifted, 8), 0);
    EXPECT_FALSE(plat::bitBlt(nullptr, 0, 0, 1, 1, src.dc, 0, 0));
    EXPECT_FALSE(plat::bitBlt(src.dc, 0, 0, 1, 1, nullptr, 0, 0));
}

TEST_F(Gdi, BitBltBetweenMonochromeAndColour) {
    // The highest bit is the leftmost pixel, so 0xA0 starts with 1, 0, 1, 0. The second byte only
    // pads the row to 16 bits.
    const uint8_t bits[2] = {0xA0, 0x00}; // 1 0 1 0 ...
    plat::Bitmap mono = plat::createBitmap(4, 1, 1, 1, bits);
    plat::Dc monoDc = plat::createCompatibleDc(nullptr);
    plat::Gdi previous = plat::selectObject(monoDc, mono);
    // Starts as 9, a value that neither a 0 bit nor a 1 bit turns into, so a pixel the copy missed
    // would show.
    MemoryImage colour(4, 1, 9);
    ASSERT_TRUE(plat::bitBlt(colour.dc, 0, 0, 4, 1, monoDc, 0, 0));
    EXPECT_EQ(colour.bits(), (std::vector<uint8_t>{255, 0, 255, 0}));
    // Back: white stays 1, every other colour becomes 0.
    const uint8_t mixed[4] = {0, 255, 17, 255};
    plat::setBitmapBits(colour.bitmap, 4, mixed);
    ASSERT_TRUE(plat::bitBlt(monoDc, 0, 0, 4, 1, colour.dc, 0, 0));
    uint8_t out[2] = {};
    plat::getBitmapBits(mono, 2, out);
    // The bitmap is four pixels wide, so the lower four bits are padding and are masked off.
    EXPECT_EQ(out[0] & 0xF0, 0x50);
    plat::selectObject(monoDc, previous);
    plat::deleteDc(monoDc);
    plat::deleteObject(mono);
}

TEST_F(Gdi, WindowDrawingLandsOnItsTopLevelImage) {
    constexpr int32_t kFrameW = 40, kFrameH = 30;
    // The frame's own position of (100, 100) plays no part below: the presented image is indexed
    // from the frame's corner.
    plat::Window frame = make(plat::kStyleOverlappedWindow, 100, 100, kFrameW, kFrameH);
    // A bordered child at (5, 6): its client area starts a border further in.
    plat::Window child = make(plat::kStyleChild | plat::kStyleBorder, 5, 6, 10, 8, frame);
    // Sticks out of its parent above and to the right. Of its 10 x 10 pixels, only columns 7 ... 9
    // and rows 0 ... 7 of the child can show.
    plat::Window inner = make(plat::kStyleChild, 7, -2, 10, 10, child);
    constexpr int32_t kChildX = 5 + offscreen::kFrameBorder, kChildY = 6 + offscreen::kFrameBorder;

    MemoryImage paint(20, 20, 7);
    // The copy runs past the client area on all four sides, so clipping alone gives the 10 x 8
    // block. The part under inner is painted too: drawing in a parent does not leave out its
    // children.
    ASSERT_TRUE(plat::bitBlt(plat::getDc(child), -2, -2, 20, 20, paint.dc, 0, 0));
    auto s = screen(frame);
    for (int32_t y = 0; y < kFrameH; ++y)
        for (int32_t x = 0; x < kFrameW; ++x) {
            const bool inside = x >= kChildX && x < kChildX + 10 && y >= kChildY && y < kChildY + 8;
            ASSERT_EQ(s[static_cast<size_t>(y * kFrameW + x)], inside ? 7 : 0) << x << "," << y;
        }

    // A grandchild draws only where its parent's client area is too.
    paint.fill(9);
    ASSERT_TRUE(plat::bitBlt(plat::getDc(inner), 0, 0, 20, 20, paint.dc, 0, 0));
    // Asking through the child gives the image of its top-level window, so the same frame
    // coordinates apply.
    s = screen(child);
    for (int32_t y = 0; y < kFrameH; ++y)
        for (int32_t x = 0; x < kFrameW; ++x) {
            const bool inChild =
                x >= kChildX && x < kChildX + 10 && y >= kChildY && y < kChildY + 8;
            // Needs no right-hand limit, because it is used only where inChild already holds.
            const bool inInner = x >= kChildX + 7 && y >= kChildY && y < kChildY + 8;
            ASSERT_EQ(s[static_cast<size_t>(y * kFrameW + x)], inChild ? (inInner ? 9 : 7) : 0)
                << x << "," << y;
        }

    // Painting reaches only the invalid area.
    paint.fill(3);
    // Right and lower are exclusive: the rectangle covers columns 1 ... 3 of row 2, three pixels
    // in all.
    const plat::Rect part{1, 2, 4, 3};
    plat::invalidateRect(child, &part, false);
    plat::Dc dc = plat::beginPaint(child);
    EXPECT_EQ(dc, plat::getDc(child)) << "the window's own context";
    // The copy asks for the whole client area. Between beginPaint and endPaint, the context lets
    // through only the three invalid pixels.
    ASSERT_TRUE(plat::bitBlt(dc, 0, 0, 10, 8, paint.dc, 0, 0));
    plat::endPaint(child);
    s = screen(frame);
    // Stops before column 7, where the grandchild's 9s begin, so each pixel looked at is either 3
    // or still 7.
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 7; ++x) {
            const bool painted = x >= 1 && x < 4 && y == 2;
            ASSERT_EQ(s[static_cast<size_t>((kChildY + y) * kFrameW + kChildX + x)],
                      painted ? 3 : 7)
                << x << "," << y;
        }

    // The image reads back into a memory context, and as colours.
    MemoryImage copy(2, 1, 0);
    // Here the window is the source. Columns 0 and 1 of row 2 lie on either side of the painted
    // area's left edge, which gives 7 and then 3.
    ASSERT_TRUE(plat::bitBlt(copy.dc, 0, 0, 2, 1, plat::getDc(child), 0, 2));
    EXPECT_EQ(copy.bits(), (std::vector<uint8_t>{7, 3}));
    std::vector<uint8_t> rgb(kFrameW * kFrameH * 3);
    ASSERT_TRUE(offscreen::readScreenRgb(frame, rgb.data()));
    plat::PaletteEntry system[256];
    offscreen::systemPalette(system);
    // Three bytes a pixel and no padding between rows. The child's first pixel still holds 7, so
    // its colour must be that of system entry 7.
    const size_t at = static_cast<size_t>(kChildY * kFrameW + kChildX) * 3;
    EXPECT_EQ(rgb[at], system[7].red);
    EXPECT_EQ(rgb[at + 1], system[7].green);
    EXPECT_EQ(rgb[at + 2], system[7].blue);
    plat::destroyWindow(frame);
}

// The outline of (left, top, right, lower) with right and lower exclusive.
bool onOutline(int32_t x, int32_t y, int32_t l, int32_t t, int32_t r, int32_t b) {
    const bool inX = x >= l && x < r, inY = y >= t && y < b;
    // When the box is one pixel wide or high, its two edges fall together and each pixel in it
    // belongs to the outline. An empty box has none, since inX or inY fails.
    return inX && inY && (x == l || x == r - 1 || y == t || y == b - 1);
}

TEST_F(Gdi, XorRectangleOutlineTwiceRestores) {
    MemoryImage img(10, 8, 0x0F);
    // The null brush leaves the inside alone, so only the pen draws. With the white pen, 0x0F xor
    // 0xFF gives 0xF0, the value expected on the outline.
    plat::selectObject(img.dc, plat::stockNullBrush());
    plat::selectObject(img.dc, plat::stockWhitePen());
    // The call answers the mode it replaces: 13 the first time, then 7, the mode the first call
    // set.
    EXPECT_EQ(plat::setRop2XorPen(img.dc), 13) << "copy-pen mode before";
    EXPECT_EQ(plat::setRop2XorPen(img.dc), 7);
    // In turn: a plain box, one a single pixel wide, one a single row high, one reaching past the
    // image on three sides, and one with its corners swapped. Of the fourth, only column 3 is
    // visible.
    struct Box {
        int32_t l, t, r, b;
    } boxes[] = {{1, 1, 6, 5}, {2, 2, 3, 5}, {0, 0, 10, 1}, {-3, -3, 4, 20}, {7, 4, 4, 2}};
    for (const auto &k : boxes) {
        img.fill(0x0F);
        ASSERT_TRUE(plat::rectangle(img.dc, k.l, k.t, k.r, k.b));
        // The corners may come in either order. {7, 4, 4, 2} is the box from (4, 2) to (7, 4),
        // just two rows high, so it is all outline.
        const int32_t l = std::min(k.l, k.r), r = std::max(k.l, k.r);
        const int32_t t = std::min(k.t, k.b), b = std::max(k.t, k.b);
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 10; ++x)
                ASSERT_EQ(img.at(x, y), onOutline(x, y, l, t, r, b) ? 0xF0 : 0x0F)
                    << k.l << "," << k.t << "," << k.r << "," << k.b << " at " << x << "," << y;
        // The same xor a second time takes 0xF0 back to 0x0F. Had an outline pixel, such as a
        // corner, been drawn twice in one call, the first check would have failed.
        ASSERT_TRUE(plat::rectangle(img.dc, k.l, k.t, k.r, k.b));
        for (uint8_t v : img.bits())
            ASSERT_EQ(v, 0x0F);
    }
    img.fill(0x0F);
    // Left equals right, so there is no column to draw. The call still succeeds, unlike the one
    // without a context below.
    EXPECT_TRUE(plat::rectangle(img.dc, 3, 3, 3, 7));
    for (uint8_t v : img.bits())
        EXPECT_EQ(v, 0x0F) << "an empty rectangle draws nothing";
    EXPECT_FALSE(plat::rectangle(nullptr, 0, 0, 2, 2));
}

TEST_F(Gdi, XorRectangleOnAWindow) {
    plat::Window frame = make(0, 0, 0, 20, 20);
    plat::Window child = make(plat::kStyleChild, 4, 4, 8, 8, frame);
    plat::Dc dc = plat::getDc(child);
    plat::selectObject(dc, plat::stockNullBrush());
    plat::selectObject(dc, plat::stockWhitePen());
    plat::setRop2XorPen(dc);
    const auto before = screen(frame);
    // Position (2, 2) in the child is (6, 6) in the frame. The right and lower edges, at 29, lie
    // beyond the 8 x 8 client area and are clipped away.
    ASSERT_TRUE(plat::rectangle(dc, 2, 2, 30, 30));
    const auto boxed = screen(frame);
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 20; ++x) {
            // Only the left and upper edges fall inside the child.
            const bool edge = x >= 6 && x < 12 && y >= 6 && y < 12 && (x == 6 || y == 6);
            // The image starts as 0 here, so the xor with white leaves 255 on the two visible
            // edges.
            ASSERT_EQ(boxed[static_cast<size_t>(y * 20 + x)], edge ? 255 : 0) << x << "," << y;
        }
    ASSERT_TRUE(plat::rectangle(dc, 2, 2, 30, 30));
    EXPECT_EQ(screen(frame), before);
    plat::destroyWindow(frame);
}

TEST_F(Gdi, CopyOfABitmapThroughItsDescription) {
    // What a driver does to hand out its picture.
    plat::Window w = make(0, 0, 0, 4, 2);
    MemoryImage picture(4, 2, 0);
    const uint8_t bits[8] = {249, 250, 252, 255, 0, 7, 7, 0};
    plat::setBitmapBits(picture.bitmap, 8, bits);
    plat::BitmapInfo info{};
    ASSERT_TRUE(plat::getBitmapInfo(picture.bitmap, &info));
    // The description carries the format and not the pixels; those follow with the bitBlt through
    // a scratch context.
    plat::Bitmap copy = plat::createBitmapIndirect(&info);
    plat::Dc scratch = plat::createCompatibleDc(plat::getDc(w));
    plat::Gdi old = plat::selectObject(scratch, copy);
    ASSERT_TRUE(plat::bitBlt(scratch, 0, 0, info.width, info.height, picture.dc, 0, 0));
    // Takes the copy out before the scratch context goes, leaving a free bitmap whose only owner
    // is the caller.
    plat::selectObject(scratch, old);
    plat::deleteDc(scratch);
    std::vector<uint8_t> rgb(4 * 2 * 3);
    ASSERT_TRUE(offscreen::readBitmapRgb(copy, rgb.data()));
    // Red, green and blue for each pixel, rows from the top: indices 249, 250, 252 and 255 are
    // red, green, blue and white, 0 is black and 7 is light grey.
    const std::vector<uint8_t> expected = {255, 0, 0, 0,   255, 0,   0,   0,   255, 255, 255, 255,
                                           0,   0, 0, 192, 192, 192, 192, 192, 192, 0,   0,   0};
    EXPECT_EQ(rgb, expected);
    plat::deleteObject(copy);

    // Binary 01 in the two highest bits: the first pixel is black and the second white.
    const uint8_t monoBits[2] = {0x40, 0};
    plat::Bitmap mono = plat::createBitmap(2, 1, 1, 1, monoBits);
    uint8_t monoRgb[6] = {};
    ASSERT_TRUE(offscreen::readBitmapRgb(mono, monoRgb));
    const uint8_t blackWhite[6] = {0, 0, 0, 255, 255, 255};
    EXPECT_EQ(std::memcmp(monoRgb, blackWhite, 6), 0);
    plat::deleteObject(mono);
    EXPECT_FALSE(offscreen::readBitmapRgb(nullptr, monoRgb));
    plat::destroyWindow(w);
}

TEST_F(Gdi, IndexedPicturesTakeTheNearestSystemColours) {
    MemoryImage img(4, 2, 5);
    EXPECT_TRUE(plat::isPaletteDevice(img.dc));
    EXPECT_FALSE(plat::isPaletteDevice(nullptr));
    // None of these is a system colour. The nearest ones are red at 249, black at 0 and light grey
    // at 7.
    const plat::PaletteEntry colours[3] = {{250, 5, 5, 0}, {1, 1, 1, 0}, {190, 190, 190, 0}};
    const uint8_t picture[6] = {0, 1, 2, 2, 1, 7}; // 3 x 2; 7 is beyond the table
    // The picture's rows are packed at 3 bytes without padding, and the answer is the number of
    // rows drawn.
    EXPECT_EQ(plat::setIndexedBits(img.dc, 3, 2, picture, colours, 3), 2);
    // The fourth column keeps its 5, as the picture is only three wide. The index 7 has no colour
    // in the table and comes out as 0.
    EXPECT_EQ(img.bits(), (std::vector<uint8_t>{249, 0, 7, 5, 7, 0, 0, 5}));
    const uint8_t tall[15] = {};
    EXPECT_EQ(plat::setIndexedBits(img.dc, 3, 5, tall, colours, 3), 2)
        << "rows beyond the bitmap are not drawn";
    EXPECT_EQ(plat::setIndexedBits(nullptr, 3, 2, picture, colours, 3), 0);
    EXPECT_EQ(plat::setIndexedBits(img.dc, 3, 2, nullptr, colours, 3), 0);
}

TEST(MessageBox, AnswersOkAndKeepsTheRecord) {
    // Compared as a difference, because the count is not reset here and other tests may have
    // raised it.
    const int32_t before = offscreen::messageBoxCount();
    // Only its address is used, as an owner handle that is recorded and compared.
    int owner = 0;
    EXPECT_EQ(plat::messageBox(&owner, "About this", "Plug-in", plat::kMbOk), plat::kIdOk);
    EXPECT_EQ(plat::messageBox(nullptr, nullptr, nullptr, 0x40), plat::kIdOk);
    EXPECT_EQ(offscreen::messageBoxCount(), before + 2);
    const auto last = offscreen::lastMessageBox();
    // The second call replaced the record of the first. Missing texts are recorded as empty
    // strings.
    EXPECT_EQ(last.parent, nullptr);
    EXPECT_EQ(last.text, "");
    EXPECT_EQ(last.caption, "");
    EXPECT_EQ(last.type, 0x40u);
    // Repeats the call with all its arguments, since its earlier record has been overwritten.
    plat::messageBox(&owner, "About this", "Plug-in", plat::kMbOk);
    const auto first = offscreen::lastMessageBox();
    EXPECT_EQ(first.parent, &owner);
    EXPECT_EQ(first.text, "About this");
    EXPECT_EQ(first.caption, "Plug-in");
    EXPECT_EQ(first.type, plat::kMbOk);
}

} // namespace
