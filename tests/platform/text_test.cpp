// Monochrome text into bitmaps, as the driver renders its 128 x 32 one-bit
// text image, and the text cell it measures.
#include "recorder.h"

#include <cstring>
#include <string>

namespace {

using namespace testing_platform;

// A one-bit width x height bitmap, cleared, in a memory context.
class TextImage {
public:
    // Builds a memory context with the bitmap selected into it, so the drawing calls land in
    // memory owned by this object.
    TextImage(int32_t width, int32_t height, uint32_t bitsPixel = 1)
        : w(width), h(height), bpp(bitsPixel) {
        dc = plat::createCompatibleDc(nullptr);
        bitmap = plat::createBitmap(width, height, 1, bitsPixel, nullptr);
        // The object selected before is kept because the destructor has to put it back.
        previous = plat::selectObject(dc, bitmap);
        plat::BitmapInfo info{};
        plat::getBitmapInfo(bitmap, &info);
        // The row length is asked for, not computed, since rows are padded: 20 one-bit pixels take
        // 32 bits, which is 4 bytes.
        stride = info.widthBytes;
    }
    ~TextImage() {
        // The former object goes back in first, so the bitmap is no longer selected when it is
        // deleted. Each image is local to a test body and is gone before TearDown compares the
        // object counts.
        plat::selectObject(dc, previous);
        plat::deleteObject(bitmap);
        plat::deleteDc(dc);
    }
    // Returns a copy of all rows, padding included, so two images of the same size can be compared
    // as a whole.
    std::vector<uint8_t> bits() const {
        std::vector<uint8_t> b(static_cast<size_t>(stride * h));
        plat::getBitmapBits(bitmap, static_cast<int32_t>(b.size()), b.data());
        return b;
    }
    // Reads one pixel from a copy made by bits(). With one bit per pixel the leftmost pixel is the
    // highest bit: x = 10 reads byte 1, bit 7 - 2 = 5. There is no bounds check against w, so a
    // caller can look into the padding as long as x stays within the stride.
    int pixel(const std::vector<uint8_t> &b, int32_t x, int32_t y) const {
        const uint8_t *row = b.data() + static_cast<size_t>(y * stride);
        if (bpp == 8) return row[x];
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    }
    plat::Size extent(const char *s) const {
        // Starting at -1 keeps an untouched result apart from the width 0 of an empty text.
        plat::Size size{-1, -1};
        EXPECT_TRUE(plat::getTextExtent(dc, s, static_cast<int32_t>(std::strlen(s)), &size));
        return size;
    }
    bool draw(int32_t x, int32_t y, const char *s) const {
        return plat::textOut(dc, x, y, s, static_cast<int32_t>(std::strlen(s)));
    }

    int32_t w, h;
    uint32_t bpp;
    int32_t stride = 0;
    plat::Dc dc = nullptr;
    plat::Bitmap bitmap = nullptr;
    plat::Gdi previous = nullptr;
};

using Text = PlatformTest;

TEST_F(Text, CellPixelsAreSetExceptTheGlyphs) {
    const char *texts[] = {"Hg", "x", "WWW", "a long text"};
    for (const char *s : texts) {
        // A fresh image for each text, so the pixels of the previous one cannot be counted again.
        TextImage img(128, 32);
        const plat::Size cell = img.extent(s);
        ASSERT_GT(cell.cx, 0) << s;
        ASSERT_GT(cell.cy, 0);
        ASSERT_LE(cell.cx, 128) << s;
        ASSERT_LE(cell.cy, 32);
        ASSERT_TRUE(img.draw(0, 0, s));
        const auto b = img.bits();
        int glyph = 0, background = 0;
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t x = 0; x < 128; ++x) {
                // The text is drawn at (0, 0), so its cell covers x from 0 to cx - 1 and y from 0
                // to cy - 1.
                const bool inCell = x < cell.cx && y < cell.cy;
                const int v = img.pixel(b, x, y);
                // The image starts cleared and drawing sets the background of the cell, so a 0
                // inside the cell is a glyph pixel while a 0 outside it is one that was never
                // touched.
                if (!inCell) {
                    ASSERT_EQ(v, 0) << s << " outside the cell at " << x << "," << y;
                } else {
                    (v ? background : glyph) += 1;
                }
            }
        EXPECT_GT(glyph, 0) << s;
        // Also catches swapped polarity, where the glyphs would be set and the rest of the cell
        // clear.
        EXPECT_GT(background, glyph) << s;
    }
}

TEST_F(Text, CellIsTheSumOfTheAdvancesByTheFontHeight) {
    TextImage img(128, 32);
    const plat::Size h = img.extent("H"), g = img.extent("g"), hg = img.extent("Hg");
    EXPECT_EQ(hg.cx, h.cx + g.cx);
    EXPECT_EQ(hg.cy, h.cy);
    EXPECT_EQ(img.extent("iiii").cx, img.extent("WWWW").cx) << "the default font is monospaced";
    // An empty text has no width but still reports the full height of the font.
    const plat::Size empty = img.extent("");
    EXPECT_EQ(empty.cx, 0);
    EXPECT_EQ(empty.cy, h.cy);
    // Only the first len characters count.
    plat::Size part{};
    ASSERT_TRUE(plat::getTextExtent(img.dc, "Hgxyz", 2, &part));
    EXPECT_EQ(part.cx, hg.cx);

    // A null context, a negative length, a null text and a null result each make the call fail.
    plat::Size size{};
    EXPECT_FALSE(plat::getTextExtent(nullptr, "H", 1, &size));
    EXPECT_FALSE(plat::getTextExtent(img.dc, "H", -1, &size));
    EXPECT_FALSE(plat::getTextExtent(img.dc, nullptr, 3, &size));
    EXPECT_FALSE(plat::getTextExtent(img.dc, "H", 1, nullptr));
}

TEST_F(Text, RenderingIsRepeatableAndFollowsThePosition) {
    TextImage a(128, 32), b(128, 32);
    ASSERT_TRUE(a.draw(0, 0, "Rastrum 42"));
    ASSERT_TRUE(b.draw(0, 0, "Rastrum 42"));
    EXPECT_EQ(a.bits(), b.bits());

    TextImage moved(128, 32);
    ASSERT_TRUE(moved.draw(5, 3, "Rastrum 42"));
    // The copies are taken once, since bits() reads the whole bitmap on each call.
    const auto at0 = a.bits(), at5 = moved.bits();
    // The bounds keep the shifted point inside the image: y ends at 28 and x at 122, which map to
    // 31 and 127.
    for (int32_t y = 0; y + 3 < 32; ++y)
        for (int32_t x = 0; x + 5 < 128; ++x)
            ASSERT_EQ(moved.pixel(at5, x + 5, y + 3), a.pixel(at0, x, y)) << x << "," << y;
}

TEST_F(Text, ColourBitmapsGetWhiteCellsAndBlackGlyphsOnly) {
    TextImage img(64, 20, 8);
    const plat::Size cell = img.extent("Ag");
    ASSERT_TRUE(img.draw(2, 1, "Ag"));
    const auto b = img.bits();
    int black = 0;
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            // The cell moves with the drawing position (2, 1), so both of its edges are offset by
            // it.
            const bool inCell = x >= 2 && x < 2 + cell.cx && y >= 1 && y < 1 + cell.cy;
            const int v = img.pixel(b, x, y);
            if (!inCell) {
                ASSERT_EQ(v, 0);
            } else {
                // In an 8-bit image the background is 255 and the glyphs are 0, with no smoothed
                // edge values between them.
                ASSERT_TRUE(v == 0 || v == 255) << "no shades of grey: " << v;
                // Pixels outside the cell are 0 as well, so black is counted inside it only.
                black += v == 0;
            }
        }
    EXPECT_GT(black, 0);
}

TEST_F(Text, TextStopsAtTheBitmapEdges) {
    // 20 pixels wide: the rows carry 12 bits of padding that stay clear.
    TextImage img(20, 6);
    // Starts three rows above the image and runs past its right edge, so it is cut at the top and
    // the right.
    ASSERT_TRUE(img.draw(14, -3, "WWWWWWWW"));
    // Starts 100 pixels to the left, so the beginning of the text is cut off.
    ASSERT_TRUE(img.draw(-100, 4, "WWWWWWWW"));
    const auto b = img.bits();
    // Columns 20 to 31 are the padding of each 4-byte row. A text cut at the stride instead of the
    // width would set bits there.
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 20; x < 32; ++x)
            ASSERT_EQ(img.pixel(b, x, y), 0) << x << "," << y;
    EXPECT_TRUE(img.draw(0, 0, ""));
    EXPECT_FALSE(plat::textOut(nullptr, 0, 0, "W", 1));
    EXPECT_FALSE(plat::textOut(img.dc, 0, 0, "W", -1));
}

TEST_F(Text, FontsComeFromFontconfig) {
    TextImage img(128, 32);
    const plat::Size normal = img.extent("Hg");
    // An unknown family, a height of 0 and a null name are all refused.
    EXPECT_FALSE(offscreen::setFont("NoSuchFontFamilyAnywhere", 13));
    EXPECT_FALSE(offscreen::setFont("monospace", 0));
    EXPECT_FALSE(offscreen::setFont(nullptr, 13));
    EXPECT_EQ(img.extent("Hg").cx, normal.cx) << "a failed choice keeps the font";
    ASSERT_TRUE(offscreen::setFont("monospace", 26));
    // The context was made before the font changed and still measures with the new one, so the
    // choice is not fixed when a context is created.
    const plat::Size big = img.extent("Hg");
    EXPECT_GT(big.cy, normal.cy);
    EXPECT_GT(big.cx, normal.cx);
    // SetUp does not reset the font, so the default is chosen again here for the tests that run
    // later in this process.
    ASSERT_TRUE(offscreen::setFont("DejaVu Sans Mono", 13)) << "the default font";
    const plat::Size back = img.extent("Hg");
    EXPECT_EQ(back.cx, normal.cx);
    EXPECT_EQ(back.cy, normal.cy);
}

} // namespace
