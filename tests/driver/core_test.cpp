// Palette, colour slots and buffer services on records built in memory.
#include "palette.h"
#include "record_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using namespace rastrum;

using raster_test::Record;

// Entries 0 to 199 are a cube of 5 red, 8 green and 5 blue steps; entries 200 to 216 are a grey
// ramp. Together they give the 217 checked here and the bounds used by the later colour tests.
TEST(LogicalPalette, CubeAndGreyRamp) {
    const PaletteColor *e = logicalPalette->entries;
    EXPECT_EQ(logicalPalette->version, 0x300);
    EXPECT_EQ(logicalPalette->count, 217);
    const uint8_t redBlue[5] = {0, 63, 127, 191, 255};
    const uint8_t green[8] = {0, 36, 73, 109, 146, 182, 219, 255};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 8; ++j)
            for (int k = 0; k < 5; ++k) {
                // Blue varies fastest, then green, then red. Pure red is therefore 4 * 40 = 160,
                // pure green 7 * 5 = 35, and the cube's own white is 160 + 35 + 4 = 199.
                const PaletteColor &c = e[40 * i + 5 * j + k];
                EXPECT_EQ(c.red, redBlue[i]);
                EXPECT_EQ(c.green, green[j]);
                EXPECT_EQ(c.blue, redBlue[k]);
                EXPECT_EQ(c.flags, 0);
            }
    // The ramp rises by 16 up to 224 and then by 15 and 16, so that it ends exactly on 255.
    const uint8_t greys[17] = {0,   16,  32,  48,  64,  80,  96,  112, 128,
                               144, 160, 176, 192, 208, 224, 239, 255};
    for (int n = 0; n < 17; ++n) {
        EXPECT_EQ(e[200 + n].red, greys[n]);
        EXPECT_EQ(e[200 + n].green, greys[n]);
        EXPECT_EQ(e[200 + n].blue, greys[n]);
    }
}

TEST(NearestSystemEntry, LowestIndexWinsTiesAndExactMatchStops) {
    PaletteColor system[kSystemColors];
    for (auto &s : system)
        s = PaletteColor{200, 200, 200, 0};
    // Distance is the sum of the absolute channel differences. From (12, 22, 28), entry 7 gives 2
    // + 2 + 2 = 6 and entry 9 gives the same, so the later tie is decided by index alone.
    system[7] = PaletteColor{10, 20, 30, 0};  // distance 6
    system[9] = PaletteColor{14, 24, 26, 0};  // distance 6 too, higher index
    system[12] = PaletteColor{12, 22, 28, 0}; // exact
    system[13] = PaletteColor{12, 22, 28, 0};
    EXPECT_EQ(nearestSystemEntry(PaletteColor{12, 22, 28, 0}, system), 12);
    // Without the exact matches, the two entries at distance 6 are the closest ones left.
    system[12] = system[13] = PaletteColor{200, 200, 200, 0};
    EXPECT_EQ(nearestSystemEntry(PaletteColor{12, 22, 28, 0}, system), 7);
}

struct ColorCase {
    float r, g, b;
    int32_t index;
};

TEST(SetColor, ColourIndexOfSlotColours) {
    const ColorCase cases[] = {
        {1, 1, 1, 216},
        {0.2f, 0.2f, 0.2f, 203},
        {1, 0, 0, 160},
        {0, 1, 0, 35},
        {0, 0, 1, 4},
        {0.5f, 0.55f, 0.5f, 208},
        {0.5f, 0.56f, 0.5f, 102},
        {0, 0, 0, 200},
        {0.99f, 0.5f, 0.01f, 4 * 40 + 3 * 5},
    };
    for (const auto &c : cases) {
        Record rec(4, 4);
        setColor(&rec.w, 1, c.r, c.g, c.b);
        EXPECT_EQ(rec.w.colorIndex[RASTRUM_COLOR_FILL], c.index) << c.r << " " << c.g << " " << c.b;
        // The device index is the colour index passed through paletteMap, so both must change
        // together.
        EXPECT_EQ(rec.w.deviceIndex[RASTRUM_COLOR_FILL], paletteMap[c.index]);
    }
}

TEST(SetColor, LevelsAndFloatsOfTheSlot) {
    Record rec(4, 4);
    setColor(&rec.w, 2, 1.0f, 0.5f, 0.25f);
    // Red and blue are scaled by 5 * 65535 and green by 8 * 65535, which keeps a full component
    // just under 5 or 8 times 65536. Green 0.5 gives 262140, just under 4 * 65536, which agrees
    // with cube step 3 for that value.
    EXPECT_EQ(rec.w.colorLevels[2][0], 327675);
    EXPECT_EQ(rec.w.colorLevels[2][1], 262140);
    EXPECT_EQ(rec.w.colorLevels[2][2], 81918); // 81918.75 truncated
    EXPECT_EQ(rec.w.colorFloats[2][0], 1.0f);
    EXPECT_EQ(rec.w.colorFloats[2][1], 0.5f);
    EXPECT_EQ(rec.w.colorFloats[2][2], 0.25f);
    setColor(&rec.w, 1, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(rec.w.colorLevels[1][1], 524280);
}

TEST(SetColor, LineColourSetsTheSecondaryColour) {
    struct Case {
        int32_t slot;
        bool line;
    };
    // Slot numbers outside 0 to 3 are treated as the line colour, while 1, 2 and 3 must leave both
    // the line and the secondary colour alone.
    const Case cases[] = {{0, true},  {4, true},  {-1, true}, {100, true},
                          {1, false}, {2, false}, {3, false}};
    for (const auto &c : cases) {
        Record rec(4, 4);
        setColor(&rec.w, c.slot, 0, 0, 0);
        if (c.line) {
            EXPECT_EQ(rec.w.colorIndex[RASTRUM_COLOR_LINE], 200) << c.slot;
            // Black gives a secondary colour of 97 = 2 * 40 + 3 * 5 + 2, the cube entry of 0.5 in
            // each component. That fits a colour halfway between the line colour and white.
            EXPECT_EQ(rec.w.colorIndex[RASTRUM_COLOR_SECONDARY], 97) << c.slot;
            EXPECT_EQ(rec.w.deviceIndex[RASTRUM_COLOR_SECONDARY], paletteMap[97]);
            EXPECT_EQ(rec.w.colorFloats[0][0], 0.0f);
        } else {
            EXPECT_EQ(rec.w.colorIndex[RASTRUM_COLOR_LINE], 216) << c.slot;
            EXPECT_EQ(rec.w.colorIndex[RASTRUM_COLOR_SECONDARY], 199) << c.slot;
        }
    }
    Record rec(4, 4);
    setColor(&rec.w, 0, 0.5f, 0.5f, 0.5f); // grey line, secondary still from the cube
    EXPECT_EQ(rec.w.colorIndex[RASTRUM_COLOR_LINE], 208);
    // Halfway from 0.5 to white is 0.75, which falls on red step 3, green step 5 and blue step 3,
    // giving 148. The ramp is not used, although the line colour itself is grey.
    EXPECT_EQ(rec.w.colorIndex[RASTRUM_COLOR_SECONDARY], 3 * 40 + 5 * 5 + 3);
}

TEST(SetColor, ComponentsOutsideTheUnitRangeStayInThePalette) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // NaN, infinities, negative zero and values far outside 0 to 1 must still end in valid table
    // positions, since the indexes are used to look up paletteMap.
    const float wild[][3] = {
        {nan, nan, nan}, {-1, 2, 0.5f}, {inf, -inf, 1e30f}, {1e-30f, -0.0f, 7}, {nan, 1, 0}};
    for (const auto &c : wild)
        for (int32_t slot = 0; slot < 4; ++slot) {
            Record rec(4, 4);
            setColor(&rec.w, slot, c[0], c[1], c[2]);
            // All five indexes are checked rather than just the slot's own, because setting the
            // line colour changes the secondary one too.
            for (int i = 0; i < 5; ++i) {
                EXPECT_GE(rec.w.colorIndex[i], 0);
                EXPECT_LT(rec.w.colorIndex[i], 217);
            }
            for (int i = 0; i < 3; ++i) {
                // The upper limit is green's full scale, used as a common bound for all three
                // components.
                EXPECT_GE(rec.w.colorLevels[slot][i], 0);
                EXPECT_LE(rec.w.colorLevels[slot][i], 524280);
            }
        }
}

struct ClearCase {
    int32_t rect[4];
    int32_t written[4]; // the rectangle afterwards
    int32_t cleared[4]; // left, top, right, lower of the cleared area (exclusive)
};

// Left and top are only raised to 0, right and lower only reduced to the buffer size. On the 16 by
// 12 buffer {20, 1, 30, 5} becomes {20, 1, 16, 5}: left now exceeds right, so nothing is cleared,
// yet the clipped values are still written back.
TEST(ClearFb, RectanglesAreClippedAndWrittenBack) {
    const ClearCase cases[] = {
        {{-5, -5, 10, 10}, {0, 0, 10, 10}, {0, 0, 10, 10}},
        {{10, 10, 10, 20}, {10, 10, 10, 20}, {0, 0, 0, 0}},
        {{5, 5, 3, 9}, {5, 5, 3, 9}, {0, 0, 0, 0}},
        {{14, 2, 40, 30}, {14, 2, 16, 12}, {14, 2, 16, 12}},
        {{20, 1, 30, 5}, {20, 1, 16, 5}, {0, 0, 0, 0}},
        {{3, -20, 5, -2}, {3, 0, 5, -2}, {0, 0, 0, 0}},
        {{-2147483647 - 1, 0, 2147483647, 1}, {0, 0, 16, 1}, {0, 0, 16, 1}},
    };
    for (const auto &c : cases) {
        for (bool depth : {false, true}) {
            Record rec(16, 12);
            // A nonzero fill makes cleared depths, which become 0, distinguishable from untouched
            // ones.
            std::fill(rec.depth.begin(), rec.depth.end(), 777);
            int32_t rect[4];
            // The call writes into its rectangle, so each run works on a copy and the table stays
            // intact for the second pass.
            std::memcpy(rect, c.rect, sizeof rect);
            if (depth)
                clearFb3d(&rec.w, rect);
            else
                clearFb2d(&rec.w, rect);
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(rect[i], c.written[i]) << c.rect[0] << "," << i;
            // 203 is the clear colour a new record is expected to have, the same ramp entry that
            // 0.2 grey gives.
            const uint8_t clear = paletteMap[203];
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 16; ++x) {
                    const bool in = x >= c.cleared[0] && x < c.cleared[2] && y >= c.cleared[1] &&
                                    y < c.cleared[3];
                    ASSERT_EQ(rec.at(x, y), in ? clear : 0) << x << "," << y;
                    ASSERT_EQ(rec.depth[static_cast<size_t>(y * 16 + x)], in && depth ? 0 : 777);
                }
        }
    }
}

TEST(ClearFb, WholeBuffers) {
    Record rec(6, 3);
    std::fill(rec.depth.begin(), rec.depth.end(), 5);
    // A null rectangle means the whole buffer. The 2D form must leave the depths at 5.
    clearFb2d(&rec.w, nullptr);
    for (auto p : rec.frame)
        EXPECT_EQ(p, paletteMap[203]);
    for (auto d : rec.depth)
        EXPECT_EQ(d, 5);
    // Slot 3 holds the clear colour, so the next clear paints pure red, cube entry 160.
    setColor(&rec.w, 3, 1, 0, 0);
    clearFb3d(&rec.w, nullptr);
    for (auto p : rec.frame)
        EXPECT_EQ(p, paletteMap[160]);
    for (auto d : rec.depth)
        EXPECT_EQ(d, 0);
}

TEST(BufferImages, SizesAndWholeCopies) {
    Record rec(6, 4);
    int32_t size = 0;
    // Selector 0 means the frame, one byte per pixel: 6 * 4 = 24. Any of the nonzero selectors
    // used here means the depths, two bytes each, hence 48.
    EXPECT_EQ(getBufSize(&rec.w, 0, &size), 1);
    EXPECT_EQ(size, 24);
    EXPECT_EQ(getBufSize(&rec.w, 7, &size), 1);
    EXPECT_EQ(size, 48);

    std::vector<uint16_t> depths(24);
    for (size_t i = 0; i < depths.size(); ++i)
        depths[i] = static_cast<uint16_t>(1000 + i);
    EXPECT_EQ(setBuf(&rec.w, 1, 48, depths.data(), nullptr), 1);
    std::vector<uint16_t> back(24);
    // Sizes count bytes, not elements: 24 is the number of depths but half the bytes needed. The
    // call must fail and leave the destination unwritten.
    EXPECT_EQ(getBuf(&rec.w, 1, 24, back.data()), 0);
    EXPECT_EQ(back[0], 0);
    EXPECT_EQ(getBuf(&rec.w, 1, 48, back.data()), 1);
    EXPECT_EQ(back, depths);

    std::vector<uint8_t> image(24, 9);
    EXPECT_EQ(setBuf(&rec.w, 0, 23, image.data(), nullptr), 0);
    EXPECT_EQ(rec.at(0, 0), 0);
    EXPECT_EQ(setBuf(&rec.w, 0, 24, image.data(), nullptr), 1);
    std::vector<uint8_t> out(24);
    // A size that is too large is refused as well; a whole copy needs the exact byte count.
    EXPECT_EQ(getBuf(&rec.w, 0, 25, out.data()), 0);
    EXPECT_EQ(getBuf(&rec.w, 0, 24, out.data()), 1);
    EXPECT_EQ(out, image);
}

struct SetBufCase {
    // Right and lower are inclusive here, unlike the rectangles of the clear calls, so {0, 0, 0,
    // 0} copies one pixel.
    int32_t rect[4];
    int32_t size;
    int32_t result;
    int32_t copied[4]; // inclusive area copied, or left > right for none
};

TEST(BufferImages, SetBufRectangles) {
    // A rectangle with nothing left after clipping succeeds whatever the size, as with size 7 for
    // {-3, -3, -1, 5}. The same wrong size fails once there is something to copy.
    const SetBufCase cases[] = {
        {{0, 0, 0, 0}, 24, 1, {0, 0, 0, 0}},    {{-3, -3, -1, 5}, 7, 1, {1, 0, 0, 0}},
        {{-3, -3, -1, 5}, 24, 1, {1, 0, 0, 0}}, {{0, 0, 5, 3}, 7, 0, {1, 0, 0, 0}},
        {{4, 1, 99, 99}, 24, 1, {4, 1, 5, 3}},  {{-4, 2, 1, 2}, 24, 1, {0, 2, 1, 2}},
        {{6, 0, 9, 3}, 3, 1, {1, 0, 0, 0}},     {{3, 2, 1, 3}, 24, 1, {1, 0, 0, 0}},
    };
    std::vector<uint8_t> image(24);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(100 + i);
    for (const auto &c : cases) {
        Record rec(6, 4);
        int32_t rect[4];
        std::memcpy(rect, c.rect, sizeof rect);
        EXPECT_EQ(setBuf(&rec.w, 0, c.size, image.data(), rect), c.result) << c.rect[0];
        EXPECT_EQ(std::memcmp(rect, c.rect, sizeof rect), 0) << "caller's rectangle changed";
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) {
                const bool in =
                    x >= c.copied[0] && x <= c.copied[2] && y >= c.copied[1] && y <= c.copied[3];
                // The source is an image of the whole buffer, read at the same position as the
                // target. Pixel (4, 1) comes from image[10], not from the start of the image.
                EXPECT_EQ(rec.at(x, y), in ? image[static_cast<size_t>(y * 6 + x)] : 0)
                    << c.rect[0] << "," << c.rect[1] << " at " << x << "," << y;
            }
    }
}

TEST(BufferImages, SetBufRectangleOnDepths) {
    Record rec(6, 4);
    std::vector<uint16_t> depths(24, 0xBEEF);
    const int32_t rect[4] = {1, 1, 2, 1};
    EXPECT_EQ(setBuf(&rec.w, 1, 48, depths.data(), rect), 1);
    // Row 1, columns 1 and 2 of a buffer 6 wide are elements 7 and 8.
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(rec.depth[static_cast<size_t>(i)], i == 7 || i == 8 ? 0xBEEF : 0);
}

TEST(WritePixels, QuantizesToTheCubeWithoutDither) {
    struct Case {
        uint8_t r, g, b;
        int32_t index;
    };
    // The expected steps equal component * 5 / 256 for red and blue and component * 8 / 256 for
    // green, rounded down: 51 gives 0, 52 gives 1, 102 gives 1 and 103 gives 2. Greys stay in the
    // cube here, so white is 199 and not 216.
    const Case cases[] = {{255, 255, 255, 199},
                          {51, 31, 52, 1},
                          {52, 32, 51, 45},
                          {0, 0, 0, 0},
                          {102, 63, 103, 40 + 5 + 2},
                          {205, 224, 154, 4 * 40 + 7 * 5 + 3},
                          {128, 128, 128, 2 * 40 + 4 * 5 + 2}};
    for (const auto &c : cases) {
        Record rec(4, 2);
        // Each source pixel takes four bytes; the fourth has no part in the expected index.
        const uint8_t px[4] = {c.r, c.g, c.b, 0xEE};
        writePixels(&rec.w, 1, 1, 1, px);
        EXPECT_EQ(rec.at(1, 1), paletteMap[c.index])
            << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_EQ(rec.at(0, 1), 0);
        EXPECT_EQ(rec.at(2, 1), 0);
    }
}

TEST(WritePixels, RunsContinueOnTheNextRowAndStayInside) {
    Record rec(4, 3);
    std::vector<uint8_t> px(4 * 40, 255);
    writePixels(&rec.w, 2, 0, 4, px.data());
    const uint8_t white = paletteMap[199];
    // Four pixels from (2, 0) fill the last two of row 0 and the first two of row 1.
    const uint8_t expect[12] = {0, 0, white, white, white, white, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(rec.frame.data(), expect, 12), 0);
    writePixels(&rec.w, 0, 2, 0, px.data());
    writePixels(&rec.w, 0, 2, -5, px.data());
    EXPECT_EQ(rec.at(0, 2), 0);
    // Out of the contract: only the part inside the buffer is written.
    writePixels(&rec.w, -6, 0, 8, px.data());
    // The run covers linear positions -6 to 1, so just its last two pixels land in the buffer.
    EXPECT_EQ(rec.at(0, 0), white);
    EXPECT_EQ(rec.at(1, 0), white);
    writePixels(&rec.w, 3, 2, 40, px.data());
    // (3, 2) is the last pixel of the buffer, so one of the 40 fits.
    EXPECT_EQ(rec.at(3, 2), white);
    writePixels(&rec.w, 0, 1000000, 5, px.data());
    // Row times width exceeds 32 bits here; the start position has to be worked out without
    // wrapping back into the buffer.
    writePixels(&rec.w, 2147483647, 2147483647, 5, px.data());
}

TEST(DrawingFlags, ConfigVecSetsTheMaskedBits) {
    struct Case {
        int32_t value, stipple, thick, secondary;
    };
    // Each field keeps the masked bit itself rather than 1, and the full value must read back
    // unchanged, including bits that none of the three fields uses.
    const Case cases[] = {{0, 0, 0, 0},
                          {0x4000 | 0x800 | 0x400, 0x800, 0x400, 0x4000},
                          {1, 0, 0, 0},
                          {-1, 0x800, 0x400, 0x4000},
                          {0x800, 0x800, 0, 0}};
    for (const auto &c : cases) {
        Record rec(2, 2);
        setConfigVec(&rec.w, c.value);
        EXPECT_EQ(getConfigVec(&rec.w), c.value);
        EXPECT_EQ(rec.w.stipple, c.stipple);
        EXPECT_EQ(rec.w.thickLines, c.thick);
        EXPECT_EQ(rec.w.secondaryEdges, c.secondary);
    }
}

// Only the address of this callback matters to the test below, which never draws.
int32_t noTexture(void *, const float *, const float *, const float *, const float *, float *) {
    return 0;
}

TEST(TexData, InstallsAndRemovesTheCallback) {
    Record rec(2, 2);
    int data = 0;
    setTexData(&rec.w, noTexture, &data);
    EXPECT_EQ(rec.w.texCallback, &noTexture);
    EXPECT_EQ(rec.w.texData, &data);
    setTexData(&rec.w, nullptr, nullptr);
    EXPECT_EQ(rec.w.texCallback, nullptr);
    EXPECT_EQ(rec.w.texData, nullptr);
}

} // namespace
