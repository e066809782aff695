// The driver as a host drives it: windows on the off-screen display,
// resizes, painting, palette events, text and overlays.
#include "platform/offscreen.h"
#include "platform/platform.h"
#include "rastrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The host window is created at this size and read back at this size, so screen() and screenAt()
// can use kHostWidth as the row stride. The driver window is a child at (kDriverX, kDriverY),
// which leaves host pixels visible to its left, above it and beyond its right edge.
constexpr int32_t kHostWidth = 320;
constexpr int32_t kHostHeight = 240;
constexpr int32_t kDriverX = 16;
constexpr int32_t kDriverY = 8;

// A host frame window with one driver window in it.
class DriverWindowTest : public ::testing::Test {
protected:
    // The palette is reset first because the device indices the tests compare depend on the system
    // palette that an earlier test may have changed. The two counts are taken before anything is
    // created, so that TearDown can demand the same numbers. The width 101 is odd on purpose: the
    // buffers are then one column wider than the client area. If an ASSERT fails here the test
    // body is skipped, but TearDown still runs, possibly with w null.
    void SetUp() override {
        offscreen::resetSystemPalette();
        windowsBefore = offscreen::liveWindows();
        objectsBefore = offscreen::liveGdiObjects();
        host = offscreen::createHostWindow("host", plat::kStyleOverlappedWindow, 0, 0, kHostWidth,
                                           kHostHeight);
        ASSERT_NE(host, nullptr);
        w = open(101, 50);
        ASSERT_NE(w, nullptr);
    }
    // The child is shut before its host is destroyed, so shutDown works on a window that still
    // exists. The counts are compared only after both are gone; a test that makes further windows
    // or GDI objects has to give them back itself, or it fails here.
    void TearDown() override {
        shutDown(w);
        plat::destroyWindow(host);
        EXPECT_EQ(offscreen::liveWindows(), windowsBefore);
        EXPECT_EQ(offscreen::liveGdiObjects(), objectsBefore);
    }
    DriverWindow *open(int32_t width, int32_t height) {
        const int32_t pos[2] = {kDriverX, kDriverY};
        const int32_t size[2] = {width, height};
        return openUp(host, pos, size, plat::kStyleChild | plat::kStyleVisible, "view");
    }
    // Reads the whole host, one palette index per pixel, so what comes back is what is on display
    // and not what is in the driver's frame buffer.
    std::vector<uint8_t> screen() const {
        std::vector<uint8_t> indices(kHostWidth * kHostHeight);
        EXPECT_TRUE(offscreen::readScreenIndices(host, indices.data()));
        return indices;
    }
    // Takes x and y in the driver window's client coordinates. Pixel (5, 3) is entry (8 + 3) * 320
    // + 16 + 5 = 3541 of the host's picture. An x of 101 is still a valid entry, but it belongs to
    // the host beside the view.
    uint8_t screenAt(const std::vector<uint8_t> &s, int32_t x, int32_t y) const {
        return s[static_cast<size_t>((kDriverY + y) * kHostWidth + kDriverX + x)];
    }
    // A null update rectangle stands for the whole window. Tests that want a partial repaint call
    // setUpdateRect and updateScreen themselves.
    void present() {
        setUpdateRect(w, nullptr);
        EXPECT_NE(updateScreen(w), 0);
    }

    plat::Window host = nullptr;
    DriverWindow *w = nullptr;
    int32_t windowsBefore = 0;
    int32_t objectsBefore = 0;
};

TEST_F(DriverWindowTest, OpenUpMakesTheRecord) {
    // The buffer width is the client width rounded up to an even number: 101 becomes 102, while
    // the client area checked below stays 101.
    EXPECT_EQ(w->width, 102);
    EXPECT_EQ(w->height, 50);
    plat::Rect client{};
    ASSERT_TRUE(plat::getClientRect(w->hwnd, &client));
    EXPECT_EQ(client.right - client.left, 101);
    EXPECT_EQ(client.bottom - client.top, 50);
    EXPECT_EQ(w->zRangeLow, 65536);
    EXPECT_EQ(w->zRangeHigh, 268365825);
    EXPECT_EQ(w->redScale, 327675.0f);
    EXPECT_EQ(w->greenScale, 524280.0f);
    EXPECT_EQ(w->blueScale, 327675.0f);
    EXPECT_EQ(w->texScale, 65535.0f);
    EXPECT_EQ(w->texCallback, nullptr);
    EXPECT_EQ(getConfigVec(w), 0);
    // The palette test below pairs 216 and 199 with white and 203 with a dark grey.
    const int32_t defaults[5] = {216, 199, 216, 216, 203};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(w->colorIndex[i], defaults[i]);
    // ASSERT stops at the first wrong pixel; with EXPECT a bad buffer would report up to 102 * 50
    // = 5100 failures.
    for (int32_t i = 0; i < w->width * w->height; ++i)
        ASSERT_EQ(w->frameBuffer[i], 0);
    for (int32_t i = 0; i < w->width * w->height; ++i)
        ASSERT_EQ(w->depthBuffer[i], 0);
}

// The index column only selects which setColor call is made and labels a failure. What is checked
// is that the resulting device index leads to a system palette entry of exactly the listed colour.
// That colour is a palette level and not the request itself: grey 0.2 would be 51 of 255 but lands
// on 48, and green 0.56 would be about 143 but lands on 146.
TEST_F(DriverWindowTest, RealizedPaletteMapsTheLogicalColoursExactly) {
    plat::PaletteEntry system[256];
    offscreen::systemPalette(system);
    // Pure white and black are static colours; the cube and ramp are placed.
    const struct {
        int32_t index;
        uint8_t r, g, b;
    } colours[] = {
        {216, 255, 255, 255}, {203, 48, 48, 48}, {199, 255, 255, 255}, {102, 127, 146, 127}};
    for (const auto &c : colours) {
        // Each case starts from a black fill, so an index left by the previous case can't pass for
        // the new result.
        setColor(w, 1, 0, 0, 0);
        const uint8_t device = [&] {
            if (c.index == 216 || c.index == 203) {
                const float grey = c.index == 216 ? 1.0f : 0.2f;
                setColor(w, 1, grey, grey, grey);
            } else if (c.index == 199) {
                // setColor takes a slot number, and the result is read through a RASTRUM_COLOR_
                // constant. In these tests slot 0 is read back as secondary, 1 as fill, 2 as text
                // and 3 as clear.
                setColor(w, 0, 1, 1, 1);
                return w->deviceIndex[RASTRUM_COLOR_SECONDARY];
            } else {
                setColor(w, 1, 0.5f, 0.56f, 0.5f);
            }
            return w->deviceIndex[RASTRUM_COLOR_FILL];
        }();
        EXPECT_EQ(system[device].red, c.r) << c.index;
        EXPECT_EQ(system[device].green, c.g) << c.index;
        EXPECT_EQ(system[device].blue, c.b) << c.index;
    }
}

// The first pair is the client size asked for, the second the buffer size expected after it.
// keepsPicture tells whether the old pixels and depths must survive.
struct ResizeCase {
    int32_t width, height;
    int32_t bufferWidth, bufferHeight;
    bool keepsPicture;
};

TEST_F(DriverWindowTest, ResizeReplacesOrKeepsTheBuffers) {
    // The cases run in order on one window, so each result depends on the size before it. Going
    // from 101 to 102 columns keeps the picture because both need a 102-column buffer. A client
    // area of 0 x 0 gets 10 x 10 buffers, and repeating it still expects zeroed ones although the
    // size is the same. Reordering the rows would change what is right.
    const ResizeCase cases[] = {
        {101, 50, 102, 50, true}, {102, 50, 102, 50, true}, {7, 5, 8, 5, false},
        {0, 0, 10, 10, false},    {0, 0, 10, 10, false},    {64, 33, 64, 33, false},
    };
    for (const auto &c : cases) {
        // Two marks in the first pixel show which happened: they survive if the buffers were kept
        // and read 0 if new ones were made.
        w->frameBuffer[0] = 77;
        w->depthBuffer[0] = 99;
        ASSERT_TRUE(offscreen::moveWindow(w->hwnd, kDriverX, kDriverY, c.width, c.height));
        EXPECT_EQ(w->width, c.bufferWidth) << c.width << "x" << c.height;
        EXPECT_EQ(w->height, c.bufferHeight);
        EXPECT_EQ(w->frameBuffer[0], c.keepsPicture ? 77 : 0);
        EXPECT_EQ(w->depthBuffer[0], c.keepsPicture ? 99 : 0);
        EXPECT_FALSE(offscreen::invalidArea(w->hwnd, nullptr))
            << "a resize leaves nothing to paint";
        // The device bitmap follows the buffer.
        plat::BitmapInfo info{};
        ASSERT_TRUE(plat::getBitmapInfo(w->memBitmap, &info));
        EXPECT_EQ(info.width, w->width);
        EXPECT_EQ(info.height, w->height);
    }
}

TEST_F(DriverWindowTest, OnlyUpdateScreenShowsTheFrameBuffer) {
    setColor(w, 3, 1, 0, 0);
    clearFb2d(w, nullptr);
    const uint8_t red = w->deviceIndex[RASTRUM_COLOR_CLEAR];
    w->frameBuffer[3 * w->width + 5] = 42;
    EXPECT_EQ(screenAt(screen(), 5, 3), 0) << "drawing alone never paints";

    present();
    const auto shown = screen();
    EXPECT_EQ(screenAt(shown, 5, 3), 42);
    EXPECT_EQ(screenAt(shown, 0, 0), red);
    EXPECT_EQ(screenAt(shown, 100, 49), red);
    // The buffer column beyond the odd client width is never shown.
    EXPECT_NE(screenAt(shown, 101, 0), red);

    // A partial update shows only its rectangle.
    clearFb2d(w, nullptr);
    // The screen is still red from the first present, apart from the 42 at (5, 3). Of the two new
    // pixels only (10, 10) lies inside the rectangle 8 ... 12, so (20, 20) must still show the old
    // red.
    w->frameBuffer[10 * w->width + 10] = 43;
    w->frameBuffer[20 * w->width + 20] = 44;
    const int32_t rect[4] = {8, 8, 12, 12};
    setUpdateRect(w, rect);
    updateScreen(w);
    const auto partial = screen();
    EXPECT_EQ(screenAt(partial, 10, 10), 43);
    EXPECT_EQ(screenAt(partial, 20, 20), red);
}

TEST_F(DriverWindowTest, PaletteChangedByAnotherWindowRemapsTheColours) {
    setColor(w, 1, 0.5f, 0.56f, 0.5f);
    // Another top-level window takes the free entries for its own colours.
    plat::Window other =
        offscreen::createHostWindow("other", plat::kStyleOverlappedWindow, 0, 0, 8, 8);
    // The other window is made active before it realizes its palette, so that its colours may
    // displace the driver's.
    offscreen::activateWindow(other);
    // 236 is the 256 system entries less the 20 static colours, so the palette asks for every
    // entry that can be replaced. Red runs from 0 to 235, which makes all entries different.
    std::vector<plat::PaletteEntry> entries(236);
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i] = plat::PaletteEntry{static_cast<uint8_t>(i), 1, 2, 0};
    plat::Palette palette = plat::createPalette(0x300, 236, entries.data());
    plat::Dc dc = plat::getDc(other);
    plat::Palette previous = plat::selectPalette(dc, palette, false);
    // Any paint still pending is cleared here, so the invalid area found further down can only
    // come from the palette change.
    plat::validateRect(w->hwnd, nullptr);
    EXPECT_GT(plat::realizePalette(dc), 0);

    // The fill colour now goes to the nearest entry of the changed palette.
    plat::PaletteEntry system[256];
    offscreen::systemPalette(system);
    // 768 is above the largest possible distance, 3 * 255 = 765, so the first entry is always
    // accepted. The strict comparison keeps the lowest index on a tie, and the search ends at an
    // exact match. The driver's choice has to agree in both respects.
    int best = 768, nearest = 0;
    for (int s = 0; s < 256 && best != 0; ++s) {
        const int d = std::abs(system[s].red - 127) + std::abs(system[s].green - 146) +
                      std::abs(system[s].blue - 127);
        if (d < best) best = d, nearest = s;
    }
    EXPECT_EQ(w->deviceIndex[RASTRUM_COLOR_FILL], nearest);
    EXPECT_TRUE(offscreen::invalidArea(w->hwnd, nullptr)) << "the changed window repaints";

    // Activation brings the driver's colours back.
    EXPECT_NE(offscreen::activateWindow(host), 0);
    offscreen::systemPalette(system);
    // The index is read again because the colour may have returned at another place in the
    // palette; only the colour there has to match.
    const uint8_t again = w->deviceIndex[RASTRUM_COLOR_FILL];
    EXPECT_EQ(system[again].red, 127);
    EXPECT_EQ(system[again].green, 146);
    EXPECT_EQ(system[again].blue, 127);

    // The old palette goes back into the device context before the new one is deleted, since a
    // palette should not be deleted while selected. The context is released while its window still
    // exists.
    plat::selectPalette(dc, previous, false);
    plat::releaseDc(other, dc);
    plat::deleteObject(palette);
    plat::destroyWindow(other);
}

TEST_F(DriverWindowTest, PaletteChangedByItselfChangesNothing) {
    // 3 is a planted value. It survives if the message is ignored and is overwritten if the driver
    // maps its colours again.
    w->deviceIndex[RASTRUM_COLOR_FILL] = 3;
    // The first message parameter names the window that realized its palette. A window that
    // answered its own message by realizing again could go on forever, so it has to recognise
    // itself.
    plat::sendMessage(w->hwnd, plat::kMsgPaletteChanged, reinterpret_cast<uintptr_t>(w->hwnd), 0);
    EXPECT_EQ(w->deviceIndex[RASTRUM_COLOR_FILL], 3);
    plat::sendMessage(w->hwnd, plat::kMsgPaletteChanged, reinterpret_cast<uintptr_t>(host), 0);
    EXPECT_NE(w->deviceIndex[RASTRUM_COLOR_FILL], 3) << "another window's change refreshes";
}

// Rows of the frame buffer that hold ink of the text colour.
std::vector<int32_t> inkRows(const DriverWindow *w, uint8_t ink) {
    std::vector<int32_t> rows;
    for (int32_t y = 0; y < w->height; ++y)
        for (int32_t x = 0; x < w->width; ++x)
            if (w->frameBuffer[y * w->width + x] == ink) {
                // One hit is enough for a row, so each row is listed once and in rising order:
                // front() is the topmost row with ink and back() the lowest.
                rows.push_back(y);
                break;
            }
    return rows;
}

TEST_F(DriverWindowTest, TextStandsOnItsPoint) {
    setColor(w, 2, 1, 0, 0);
    const uint8_t ink = w->deviceIndex[RASTRUM_COLOR_TEXT];
    const int32_t at[2] = {4, 30};
    const int32_t rows = text2d(w, at, "Hg");
    ASSERT_GT(rows, 0);
    const auto drawn = inkRows(w, ink);
    ASSERT_FALSE(drawn.empty());
    EXPECT_LE(drawn.back(), 29) << "the last text row is y - 1";
    EXPECT_GE(drawn.front(), 30 - rows);
    // The text starts at x = 4, so the four columns to its left must hold no ink.
    for (int32_t y = 0; y < w->height; ++y)
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_NE(w->frameBuffer[y * w->width + x], ink);

    clearFb2d(w, nullptr);
    const int32_t top[2] = {4, 0};
    // At y = 0 the whole text would lie above the window. The return value is the text's height
    // all the same, not the number of rows drawn.
    EXPECT_EQ(text2d(w, top, "Hg"), rows);
    EXPECT_TRUE(inkRows(w, ink).empty()) << "row 0 never receives text";

    // Standing on row 5, the text would end on row 4 and begin above the window. Only rows 1 to 4
    // may show it.
    const int32_t low[2] = {4, 5};
    text2d(w, low, "Hg");
    for (int32_t y : inkRows(w, ink)) {
        EXPECT_GE(y, 1);
        EXPECT_LE(y, 4);
    }
}

TEST_F(DriverWindowTest, TextIsClippedAtTheRightEdge) {
    const uint8_t ink = w->deviceIndex[RASTRUM_COLOR_TEXT];
    // With a 102-column buffer the text starts at column 96. Columns 96 to 100 may take ink, and
    // column 101 must not.
    const int32_t at[2] = {w->width - 6, 20};
    text2d(w, at, "WWWWWWWW");
    bool any = false;
    for (int32_t y = 0; y < w->height; ++y) {
        EXPECT_NE(w->frameBuffer[y * w->width + w->width - 1], ink) << "the last column stays";
        for (int32_t x = w->width - 6; x < w->width - 1; ++x)
            any = any || w->frameBuffer[y * w->width + x] == ink;
    }
    EXPECT_TRUE(any);
}

// A long text shows what its first characters show: what lies beyond the
// text image changes nothing, wherever the text stands (the window's right
// edge or the image's limiting the columns).
TEST_F(DriverWindowTest, LongTextShowsAsItsVisibleCharacters) {
    std::string text(1000000, ' ');
    // 7 and 94 have no common factor, so the text steps through all 94 characters from '!' to '~'
    // before repeating, and it holds no spaces.
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('!' + (i * 7) % 94);
    // The comparison holds only if these 64 characters already reach past the visible part of the
    // text image. A shorter head could end early, and the longer texts would then rightly show
    // more.
    const std::string head = text.substr(0, 64);
    for (const int32_t x : {0, 3, w->width - 40, -20}) {
        for (const size_t length : {size_t{200}, size_t{5000}, text.size()}) {
            SCOPED_TRACE(testing::Message() << "x " << x << ", " << length << " characters");
            const std::string s = text.substr(0, length);
            const int32_t at[2] = {x, 30};
            clearFb2d(w, nullptr);
            const int32_t headRows = text2d(w, at, head.c_str());
            const std::vector<uint8_t> expected(w->frameBuffer,
                                                w->frameBuffer + w->width * w->height);
            clearFb2d(w, nullptr);
            EXPECT_EQ(text2d(w, at, s.c_str()), headRows);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), w->frameBuffer));
        }
    }
}

// The picture of text2d(w, {x, y}, s) made from the whole string: the text
// drawn by the platform into a 128 x 32 one-bit image of its own, whose
// black pixels inside the string's cell (and the window) become ink.
std::vector<uint8_t> wholeTextPicture(const DriverWindow *w, int32_t x, int32_t y,
                                      const std::string &s) {
    // The picture starts from the current frame buffer, so this has to be called after clearing
    // and before text2d draws.
    std::vector<uint8_t> picture(w->frameBuffer, w->frameBuffer + w->width * w->height);
    // 128 one-bit pixels make 16 bytes a row. The bits start at 0, which counts as ink below;
    // textOut gives only the string's own cell a white background, so the loops must not look
    // beyond the cell.
    std::vector<uint8_t> bits(16 * 32, 0);
    const plat::Bitmap bitmap = plat::createBitmap(128, 32, 1, 1, bits.data());
    const plat::Dc dc = plat::createCompatibleDc(nullptr);
    const plat::Gdi old = plat::selectObject(dc, bitmap);
    plat::Size cell{};
    EXPECT_TRUE(plat::getTextExtent(dc, s.c_str(), static_cast<int32_t>(s.size()), &cell));
    EXPECT_TRUE(plat::textOut(dc, 0, 0, s.c_str(), static_cast<int32_t>(s.size())));
    plat::getBitmapBits(bitmap, static_cast<int32_t>(bits.size()), bits.data());
    // The bitmap is taken out of the device context before either is deleted, because a selected
    // bitmap can't be deleted.
    plat::selectObject(dc, old);
    plat::deleteDc(dc);
    plat::deleteObject(bitmap);
    // The narrowest of three limits wins: the string, the window short of its last column, and the
    // image. At x = 72 in a 102-column buffer that is at most 29 columns. An empty string has no
    // width and leaves the picture as it was.
    const int32_t columns = std::min({cell.cx, w->width - x - 1, 128});
    for (int32_t i = 0; i < std::min(cell.cy, 32); ++i)
        for (int32_t j = 0; j < columns; ++j) {
            const int32_t row = y - cell.cy + i, column = x + j;
            if (row <= 0 || row >= w->height || column < 0 || column >= w->width) continue;
            // The leftmost pixel is the highest bit of its byte. For i = 2 and j = 10 this tests
            // byte 33 with mask 0x20.
            if ((bits[static_cast<size_t>(i * 16 + j / 8)] & (0x80 >> (j % 8))) == 0)
                picture[static_cast<size_t>(row * w->width + column)] =
                    w->deviceIndex[RASTRUM_COLOR_TEXT];
        }
    return picture;
}

// Texts of every length up to well beyond the image's width, drawn as the
// whole string draws.
TEST_F(DriverWindowTest, TextsOfEveryLengthShowAsTheWholeString) {
    std::string text;
    for (int32_t i = 0; i < 2000; ++i)
        text += static_cast<char>("MWHNgjil.,"[i % 10]);
    for (const int32_t x : {0, 5, w->width - 30}) {
        // Lengths 0 to 40 are all tried, since that is where the text grows past the window and
        // the image. After that the step is 97: 137, 234 and so on up to 1980.
        for (size_t n = 0; n <= text.size(); n += n < 40 ? 1 : 97) {
            SCOPED_TRACE(testing::Message() << "x " << x << ", " << n << " characters");
            const std::string s = text.substr(0, n);
            clearFb2d(w, nullptr);
            const std::vector<uint8_t> expected = wholeTextPicture(w, x, 30, s);
            const int32_t at[2] = {x, 30};
            text2d(w, at, s.c_str());
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), w->frameBuffer));
        }
    }
}

TEST_F(DriverWindowTest, Text3dIsDepthTestedInDepthUnits) {
    const uint8_t ink = w->deviceIndex[RASTRUM_COLOR_TEXT];
    // A larger z is nearer. Against stored depths of 500 a text at 499 is hidden, and one at 500
    // shows because equal depths pass.
    for (int32_t i = 0; i < w->width * w->height; ++i)
        w->depthBuffer[i] = 500;
    const ScreenPoint behind{4, 30, 499};
    text3d(w, &behind, "H");
    EXPECT_TRUE(inkRows(w, ink).empty());
    const ScreenPoint level{4, 30, 500};
    text3d(w, &level, "H");
    EXPECT_FALSE(inkRows(w, ink).empty());

    clearFb3d(w, nullptr);
    const ScreenPoint atZero{4, 30, 0};
    text3d(w, &atZero, "H");
    EXPECT_FALSE(inkRows(w, ink).empty()) << "z 0 draws over cleared depths";
    for (int32_t i = 0; i < w->width * w->height; ++i)
        w->depthBuffer[i] = 65534;
    // 65535 is the largest value a 16-bit depth can hold, tested one step above what is stored.
    // The picture is cleared with clearFb2d because clearFb3d would also zero the depths just
    // planted.
    const ScreenPoint front{4, 30, 65535};
    clearFb2d(w, nullptr);
    text3d(w, &front, "H");
    int32_t stored = 0;
    for (int32_t i = 0; i < w->width * w->height; ++i)
        if (w->frameBuffer[i] == ink) {
            EXPECT_EQ(w->depthBuffer[i], 65535);
            ++stored;
        }
    EXPECT_GT(stored, 0);
}

TEST_F(DriverWindowTest, WildTextPositionsStayInside) {
    // Text standing on (x, y) may write only rows y - rows ... y - 1 (never
    // row 0), columns x ... x + 127 short of the last one, and only ink;
    // text2d leaves the depths alone, text3d sets them where it writes.
    const uint8_t ink = w->deviceIndex[RASTRUM_COLOR_TEXT];
    const char *texts[] = {"", "x", "a long string that is wider than the text image allows"};
    const int32_t positions[][2] = {{-50, 20},
                                    {0, 1},
                                    {w->width - 1, 20},
                                    {w->width + 40, 20},
                                    {3, w->height + 40},
                                    {-2147483647, 2147483647},
                                    {90, -7},
                                    {w->width - 20, w->height},
                                    {-120, 25}};
    const size_t pixels = static_cast<size_t>(w->width) * static_cast<size_t>(w->height);
    int32_t inkSeen = 0;
    for (const char *s : texts)
        for (const auto &p : positions)
            for (bool depthTested : {false, true}) {
                SCOPED_TRACE(std::string("\"") + s + "\" at " + std::to_string(p[0]) + "," +
                             std::to_string(p[1]) + (depthTested ? " (3d)" : " (2d)"));
                clearFb3d(w, nullptr);
                // Depth 7 lies below the text's z of 1000, so the depth test passes everywhere and
                // any pixel missing in the 3d case is due to clipping. It also differs from a
                // cleared 0, so a stray write of either value shows.
                for (size_t i = 0; i < pixels; ++i)
                    w->depthBuffer[i] = 7;
                const std::vector<uint8_t> frame(w->frameBuffer, w->frameBuffer + pixels);
                const ScreenPoint q{p[0], p[1], 1000};
                const int32_t rows = depthTested ? text3d(w, &q, s) : text2d(w, p, s);
                ASSERT_GE(rows, 0);
                ASSERT_LE(rows, 32);
                // The bounds are worked out in 64 bits because one position is near both ends of
                // the 32-bit range. Standing on y = 90 in a 50-row window, a text of at most 32
                // rows has top >= 58 and lower = 49, an empty range, so no pixel may change.
                const int64_t top = std::max<int64_t>(int64_t{p[1]} - rows, 1);
                const int64_t lower = std::min<int64_t>(int64_t{p[1]} - 1, w->height - 1);
                const int64_t left = std::max<int64_t>(p[0], 0);
                const int64_t right = std::min<int64_t>(int64_t{p[0]} + 127, w->width - 2);
                for (int32_t y = 0; y < w->height; ++y)
                    for (int32_t x = 0; x < w->width; ++x) {
                        const size_t i = static_cast<size_t>(y) * w->width + x;
                        const bool written = w->frameBuffer[i] != frame[i];
                        if (written) {
                            ++inkSeen;
                            ASSERT_EQ(w->frameBuffer[i], ink) << x << "," << y;
                            ASSERT_TRUE(y >= top && y <= lower && x >= left && x <= right)
                                << "text pixel outside its place at " << x << "," << y;
                        }
                        ASSERT_EQ(w->depthBuffer[i], depthTested && written ? 1000 : 7)
                            << x << "," << y;
                    }
            }
    // Without this the test would also pass if text were never drawn at all.
    EXPECT_GT(inkSeen, 0) << "some of the positions show text";
}

TEST_F(DriverWindowTest, WildRectanglesStayInside) {
    // clearFb3d clears columns left ... right - 1 and rows top ... lower - 1
    // of the rectangle clipped to the buffer and writes the clipped
    // rectangle back; setBuf copies columns left ... right and rows
    // top ... lower of it; repainting and xorBox touch neither buffer.
    const int32_t big = 2147483647, small = -2147483647 - 1;
    const int32_t W = w->width, H = w->height;
    const int32_t rects[][4] = {{small, small, big, big},
                                {big, big, small, small},
                                {-10, -10, -1, -1},
                                {-10, -10, 0, 0},
                                {W, H, W + 5, H + 5},
                                {W - 1, H - 1, W + 5, H + 5},
                                {5, 5, 5, 5},
                                {0, 0, 1, 1},
                                {-3, 4, 10, big},
                                {20, small, 30, 6}};
    const size_t pixels = static_cast<size_t>(W) * static_cast<size_t>(H);
    setColor(w, RASTRUM_SLOT_CLEAR, 0, 0, 1);
    const uint8_t clear = w->deviceIndex[RASTRUM_COLOR_CLEAR];
    // The three values must differ, or a write could not be told from an untouched pixel. before
    // is 9 or 10 and copied is 11 or 12, each moved aside if the clear colour happens to have that
    // index.
    const uint8_t before = clear == 9 ? 10 : 9, copied = clear == 11 ? 12 : 11;
    auto inside = [](int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; };
    for (const auto &r : rects) {
        SCOPED_TRACE(std::to_string(r[0]) + "," + std::to_string(r[1]) + "," +
                     std::to_string(r[2]) + "," + std::to_string(r[3]));
        std::fill(w->frameBuffer, w->frameBuffer + pixels, before);
        std::fill(w->depthBuffer, w->depthBuffer + pixels, uint16_t{500});

        setUpdateRect(w, r);
        updateScreen(w);
        xorBox(w, r[0], r[1], r[2], r[3]);
        // Paints still waiting are run now, so that they too are covered by the buffer checks that
        // follow.
        offscreen::dispatchPendingPaints();
        for (size_t i = 0; i < pixels; ++i) {
            ASSERT_EQ(w->frameBuffer[i], before) << "painting or xorBox wrote the frame buffer";
            ASSERT_EQ(w->depthBuffer[i], 500) << "painting or xorBox wrote the depth buffer";
        }

        // clearFb3d writes to the rectangle it is given, so it gets a copy and r stays intact for
        // setBuf.
        int32_t copy[4] = {r[0], r[1], r[2], r[3]};
        clearFb3d(w, copy);
        // Emptiness is judged before clipping. {-10, -10, -1, -1} is not empty, so it is written
        // back as {0, 0, -1, -1}, although no pixel lies in it. {5, 5, 5, 5} is empty and comes
        // back unchanged.
        const bool clears = r[2] > r[0] && r[3] > r[1];
        const int64_t cl = std::max(r[0], 0), ct = std::max(r[1], 0);
        const int64_t cr = std::min(r[2], W), cb = std::min(r[3], H);
        if (clears) {
            EXPECT_EQ(copy[0], cl);
            EXPECT_EQ(copy[1], ct);
            EXPECT_EQ(copy[2], cr);
            EXPECT_EQ(copy[3], cb);
        } else {
            EXPECT_EQ(std::vector<int32_t>(copy, copy + 4), std::vector<int32_t>(r, r + 4));
        }
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                const size_t i = static_cast<size_t>(y) * W + x;
                const bool cleared = clears && inside(x, cl, cr - 1) && inside(y, ct, cb - 1);
                ASSERT_EQ(w->frameBuffer[i], cleared ? clear : before) << x << "," << y;
                ASSERT_EQ(w->depthBuffer[i], cleared ? 0 : 500) << x << "," << y;
            }

        std::fill(w->frameBuffer, w->frameBuffer + pixels, before);
        const std::vector<uint8_t> image(pixels, copied);
        EXPECT_EQ(setBuf(w, 0, static_cast<int32_t>(image.size()), image.data(), r), 1);
        // Here the right and lower edges count as inside, unlike in clearFb3d. {5, 5, 5, 5} copies
        // one pixel where clearFb3d clears none, and {-10, -10, 0, 0} copies just pixel (0, 0). A
        // reversed rectangle copies nothing.
        const bool copies = r[2] >= 0 && r[3] >= 0 && r[0] <= W - 1 && r[1] <= H - 1;
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                const bool set = copies && inside(x, std::max(r[0], 0), std::min(r[2], W - 1)) &&
                                 inside(y, std::max(r[1], 0), std::min(r[3], H - 1));
                ASSERT_EQ(w->frameBuffer[static_cast<size_t>(y) * W + x], set ? copied : before)
                    << x << "," << y;
            }
    }
}

TEST_F(DriverWindowTest, XorBoxTwiceRestoresTheScreen) {
    setColor(w, 3, 0, 0, 1);
    clearFb2d(w, nullptr);
    present();
    const auto before = screen();
    // The right and lower edges are exclusive: the far corner of the outline is (39, 29), and (40,
    // 30) stays as it was. The box goes to the screen only, which is why the frame buffer is
    // checked as well.
    xorBox(w, 10, 10, 40, 30);
    const auto boxed = screen();
    EXPECT_NE(screenAt(boxed, 10, 10), screenAt(before, 10, 10));
    EXPECT_NE(screenAt(boxed, 39, 29), screenAt(before, 39, 29));
    EXPECT_EQ(screenAt(boxed, 20, 20), screenAt(before, 20, 20)) << "the interior is untouched";
    EXPECT_EQ(screenAt(boxed, 40, 30), screenAt(before, 40, 30));
    EXPECT_EQ(w->frameBuffer[10 * w->width + 10], w->deviceIndex[RASTRUM_COLOR_CLEAR]);
    xorBox(w, 10, 10, 40, 30);
    EXPECT_EQ(screen(), before);
}

TEST_F(DriverWindowTest, ExportDataIsTheLastPaintedPicture) {
    // A non-zero second argument gives no picture; the bitmap is asked for with 0 below.
    EXPECT_EQ(getExportData(w, 1), nullptr);
    setColor(w, 3, 0, 1, 0);
    clearFb2d(w, nullptr);
    present();
    setColor(w, 3, 1, 0, 0);
    clearFb2d(w, nullptr); // not painted: not in the picture
    // Green was painted and red only drawn, so the export must be green. The bitmap has the size
    // of the buffer, 102 columns, not that of the client area.
    plat::Bitmap picture = static_cast<plat::Bitmap>(getExportData(w, 0));
    ASSERT_NE(picture, nullptr);
    plat::BitmapInfo info{};
    ASSERT_TRUE(plat::getBitmapInfo(picture, &info));
    EXPECT_EQ(info.width, w->width);
    EXPECT_EQ(info.height, w->height);
    std::vector<uint8_t> rgb(static_cast<size_t>(info.width * info.height * 3));
    ASSERT_TRUE(offscreen::readBitmapRgb(picture, rgb.data()));
    EXPECT_EQ(rgb[0], 0);
    EXPECT_EQ(rgb[1], 255);
    EXPECT_EQ(rgb[2], 0);
    // The caller owns the exported bitmap. If it were not deleted, the object count in TearDown
    // would be one too high.
    plat::deleteObject(picture);
}

TEST(DriverWindows, ShutDownOfNullDoesNothing) {
    // The fixture relies on this too: TearDown calls shutDown even when openUp gave no window.
    EXPECT_NO_FATAL_FAILURE(shutDown(nullptr));
}

TEST(DriverWindows, TopLevelWindowWithoutParent) {
    // This test has no fixture, so it keeps its own window count and reads the screen through the
    // driver's own handle, there being no host.
    const int32_t windows = offscreen::liveWindows();
    const int32_t pos[2] = {0, 0};
    const int32_t size[2] = {32, 16};
    DriverWindow *w = openUp(nullptr, pos, size, plat::kStyleOverlappedWindow, "alone");
    ASSERT_NE(w, nullptr);
    setColor(w, 3, 1, 1, 0);
    clearFb2d(w, nullptr);
    setUpdateRect(w, nullptr);
    updateScreen(w);
    // Three bytes for each of the 32 x 16 client pixels. The width is already even, so buffer and
    // client area agree here.
    std::vector<uint8_t> rgb(32 * 16 * 3);
    ASSERT_TRUE(offscreen::readScreenRgb(w->hwnd, rgb.data()));
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[1], 255);
    EXPECT_EQ(rgb[2], 0);
    shutDown(w);
    EXPECT_EQ(offscreen::liveWindows(), windows);
}

} // namespace
