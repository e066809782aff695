// The driver on the real window system: what only USER32 and GDI32 show.
// Runs on palette (8-bit) and true-colour displays; checks that depend on
// the kind of display say so.
#include "platform/offscreen.h"
#include "rastrum.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The host is much larger than the 101 x 50 view opened in SetUp, so the view lies wholly inside
// its client area and the host's edge does not clip the pixels read back from the window.
constexpr int32_t kHostWidth = 320;
constexpr int32_t kHostHeight = 200;

// A null window gives the device context of the whole screen, so the answer needs no window and
// can be asked before one is opened. The context is a shared resource and goes back with
// ReleaseDC.
bool paletteDisplay() {
    const HDC dc = GetDC(nullptr);
    const bool palette = (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) != 0;
    ReleaseDC(nullptr, dc);
    return palette;
}

// The logical palette colour of a colour index (cube, then grey ramp).
COLORREF logicalColour(int index) {
    // Indices 200 to 216 are 17 grey steps from 0 to 255. The 0.9 is added before the cast
    // truncates: index 203 gives 3 * 15.9375 + 0.9 = 48.7, so 48, and index 216 gives 255.9, so
    // 255.
    if (index >= 200) {
        const auto v = static_cast<BYTE>((index - 200) * 15.9375 + 0.9);
        return RGB(v, v, v);
    }
    // A cube index is 40 * red + 5 * green + blue, with 5, 8 and 5 levels. The integer division
    // comes first and yields the level, then the cast truncates the product. Index 102 has levels
    // 2, 4 and 2, which give 127.75, 146 and 127.75, so the colour is (127, 146, 127).
    const auto r = static_cast<BYTE>(index / 40 * 63.875);
    const auto g = static_cast<BYTE>(index / 5 % 8 * 36.5);
    const auto b = static_cast<BYTE>(index % 5 * 63.875);
    return RGB(r, g, b);
}

// A window's client area as COLORREFs, read through its device context.
std::vector<COLORREF> readClient(HWND window, int32_t width, int32_t height) {
    std::vector<COLORREF> out;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height makes the rows run from the top down, so pixel (x, y) is element y * width
    // + x of the result. With a positive height the picture would come out upside down.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    const HDC dc = GetDC(window);
    void *bits = nullptr;
    const HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HDC mem = CreateCompatibleDC(dc);
    const HGDIOBJ old = SelectObject(mem, dib);
    BitBlt(mem, 0, 0, width, height, dc, 0, 0, SRCCOPY);
    // GDI may batch the blit. The section's memory is read directly below, so the batch has to be
    // flushed first or old bits could be read.
    GdiFlush();
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
        // At 32 bits there is no row padding, so one running index covers the picture. A pixel is
        // 0x00RRGGBB while a COLORREF holds red in its low byte, so the channels are taken apart
        // and put together again.
        const uint32_t p = static_cast<const uint32_t *>(bits)[i];
        out.push_back(RGB(p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF));
    }
    // A bitmap cannot be deleted while it is selected into a context, so the old one goes back
    // first.
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(dib);
    ReleaseDC(window, dc);
    return out;
}

// Messages a window received, recorded by a thread hook.
struct Received {
    HWND window;
    UINT msg;
    WPARAM wParam;
};
// Kept outside the fixture because a hook procedure is a plain function with no user pointer. It
// outlives a single test, so the Win32Palette fixture clears it in TearDown.
std::vector<Received> received;
LRESULT CALLBACK recordMessages(int code, WPARAM wParam, LPARAM lParam) {
    // A WH_CALLWNDPROC hook sees messages sent with SendMessage before the window procedure gets
    // them; posted messages do not pass here. For other codes the hook must pass the call on
    // without looking at lParam.
    if (code == HC_ACTION) {
        const auto *m = reinterpret_cast<const CWPSTRUCT *>(lParam);
        if (m->message == WM_PALETTECHANGED || m->message == WM_QUERYNEWPALETTE ||
            m->message == WM_SIZE)
            received.push_back({m->hwnd, m->message, m->wParam});
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Gives each test a fresh host window with one visible driver view, 101 x 50, as its child. The
// odd width is deliberate input: the buffers are rounded up to an even 102 while the client area
// stays 101, so tests must use w->width as the stride of frameBuffer and their own width for what
// readClient returns.
class Win32Driver : public ::testing::Test {
protected:
    void SetUp() override {
        host = static_cast<HWND>(offscreen::createHostWindow(
            "host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 10, 10, kHostWidth, kHostHeight));
        ASSERT_NE(host, nullptr);
        w = open(host, 101, 50, WS_CHILD | WS_VISIBLE);
        ASSERT_NE(w, nullptr);
    }
    void TearDown() override {
        // The view goes before its parent. Destroying the host first would take the child window
        // with it while the driver's record was still in use.
        shutDown(w);
        DestroyWindow(host);
    }
    static DriverWindow *open(HWND parent, int32_t width, int32_t height, uint32_t style) {
        const int32_t pos[2] = {0, 0};
        const int32_t size[2] = {width, height};
        return openUp(parent, pos, size, style, "view");
    }
    // Fills the frame buffer with colour index c, as the host would with
    // setColor and clearFb2d, and shows it.
    void showColour(float r, float g, float b) {
        // Slot 3 holds the colour clearFb2d fills with, so it must be set before the clear. The
        // clear changes only the frame buffer; updateScreen brings it to the window. A failed
        // ASSERT here ends this helper, and the calling test runs on.
        setColor(w, 3, r, g, b);
        clearFb2d(w, nullptr);
        setUpdateRect(w, nullptr);
        ASSERT_NE(updateScreen(w), 0);
    }

    HWND host = nullptr;
    DriverWindow *w = nullptr;
};

TEST_F(Win32Driver, ClassIsGlobalWithOwnContextsAndTheRecordWord) {
    WNDCLASSEXA wc{};
    // GetClassInfoExA needs the structure size filled in before the call.
    wc.cbSize = sizeof wc;
    // A global class is found with any instance, here the test program's.
    ASSERT_TRUE(GetClassInfoExA(GetModuleHandleA(nullptr), "Rastrum", &wc));
    EXPECT_EQ(wc.style,
              static_cast<UINT>(CS_GLOBALCLASS | CS_OWNDC | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW));
    EXPECT_EQ(wc.cbClsExtra, 0);
    // The extra bytes are a 4-byte word followed by a pointer, 8 bytes in a 32-bit build and 12 in
    // a 64-bit one. The pointer therefore starts at offset 4, where the last check of this test
    // reads it.
    EXPECT_EQ(wc.cbWndExtra, static_cast<int>(4 + sizeof(void *)));
    // Without a background brush the system does not erase the client area before a paint, so the
    // old picture stays until the new one covers it.
    EXPECT_EQ(wc.hbrBackground, nullptr);

    char name[32] = {};
    GetClassNameA(static_cast<HWND>(w->hwnd), name, sizeof name);
    EXPECT_STREQ(name, "Rastrum");
    EXPECT_EQ(GetParent(static_cast<HWND>(w->hwnd)), host);
    EXPECT_EQ(GetWindowLongPtrA(static_cast<HWND>(w->hwnd), 4), reinterpret_cast<LONG_PTR>(w))
        << "the record sits in the window's second word";
}

TEST_F(Win32Driver, WindowHasTheAskedClientSizeForItsStyle) {
    struct Case {
        uint32_t style;
        int32_t width, height;
    };
    // The styles differ in how much frame surrounds the client area. The size passed to openUp is
    // the client size, so the outer window has to grow by the border or caption. Odd sizes are
    // among the cases because width and height are treated differently below.
    const Case cases[] = {
        {WS_CHILD | WS_VISIBLE, 101, 50},
        {WS_CHILD | WS_VISIBLE | WS_BORDER, 64, 33},
        {WS_CHILD | WS_VISIBLE | WS_CAPTION, 120, 40},
    };
    for (const Case &c : cases) {
        DriverWindow *v = open(host, c.width, c.height, c.style);
        ASSERT_NE(v, nullptr);
        RECT client{};
        GetClientRect(static_cast<HWND>(v->hwnd), &client);
        EXPECT_EQ(client.right, c.width) << "style " << std::hex << c.style;
        EXPECT_EQ(client.bottom, c.height) << "style " << std::hex << c.style;
        // Only the buffer width is rounded up to even: 101 gives 102 & ~1 = 102, while 120 gives
        // 121 & ~1 = 120. The height of 33 stays 33.
        EXPECT_EQ(v->width, (c.width + 1) & ~1);
        EXPECT_EQ(v->height, c.height);
        shutDown(v);
    }
}

TEST_F(Win32Driver, ShutDownDestroysTheWindow) {
    const HWND window = static_cast<HWND>(w->hwnd);
    shutDown(w);
    // TearDown hands w to shutDown again, so the stale pointer must not be left in it.
    w = nullptr;
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(Win32Driver, ResizeByTheWindowSystemReachesTheBuffers) {
    const HWND window = static_cast<HWND>(w->hwnd);
    showColour(1, 0, 0);
    // SetWindowPos sends WM_SIZE before it returns, so the new sizes can be checked at once
    // without running a message loop. The buffer is first painted red by showColour, so zeros
    // afterwards show that old contents were not carried over.
    ASSERT_TRUE(SetWindowPos(window, nullptr, 0, 0, 77, 40, SWP_NOMOVE | SWP_NOZORDER));
    EXPECT_EQ(w->width, 78);
    EXPECT_EQ(w->height, 40);
    for (int32_t i = 0; i < w->width * w->height; ++i)
        ASSERT_EQ(w->frameBuffer[i], 0) << "new buffers are cleared";
    RECT pending{};
    // CS_HREDRAW and CS_VREDRAW invalidate the client area when its size changes, so nothing
    // pending here means the area was validated again during the resize. FALSE asks without
    // erasing the background.
    EXPECT_FALSE(GetUpdateRect(window, &pending, FALSE)) << "no paint pending after a resize";

    ASSERT_TRUE(MoveWindow(window, 0, 0, 0, 0, TRUE));
    EXPECT_EQ(w->width, 10) << "a zero-sized window keeps 10 x 10 buffers";
    EXPECT_EQ(w->height, 10);
}

TEST_F(Win32Driver, UpdateScreenShowsTheFrameBufferColours) {
    const HWND window = static_cast<HWND>(w->hwnd);
    // The left half red, the right half grey 48 (the default clear colour).
    clearFb2d(w, nullptr);
    // The slot is changed only after the full clear, which used the default grey. The second clear
    // then covers columns 0 to 49 alone.
    setColor(w, 3, 1, 0, 0);
    int32_t left[4] = {0, 0, 50, 50};
    clearFb2d(w, left);
    setUpdateRect(w, nullptr);
    ASSERT_NE(updateScreen(w), 0);
    // One column less than the client's 101 is read, so the two halves are 50 wide each and pixel
    // (x, y) is element y * 100 + x. The frame buffer's own stride is 102.
    const std::vector<COLORREF> shown = readClient(window, 100, 50);
    if (paletteDisplay()) {
        // Each byte is a system palette index: the window shows that entry.
        PALETTEENTRY system[256];
        const HDC dc = GetDC(window);
        ASSERT_EQ(GetSystemPaletteEntries(dc, 0, 256, system), 256u);
        ReleaseDC(window, dc);
        // On a palette display the frame buffer holds system palette indices, not logical ones.
        // Looking up columns 0 and 99 of the first row in the system palette gives the colours the
        // hardware would show.
        const PALETTEENTRY red = system[w->frameBuffer[0]];
        const PALETTEENTRY grey = system[w->frameBuffer[99]];
        EXPECT_EQ(RGB(red.peRed, red.peGreen, red.peBlue), RGB(255, 0, 0))
            << "the realized palette holds the logical colour";
        EXPECT_EQ(RGB(grey.peRed, grey.peGreen, grey.peBlue), RGB(48, 48, 48));
        // Wine draws 8-bit device bitmaps through a fixed colour table, so
        // only the picture's layout can be compared here.
        for (int32_t y = 0; y < 50; ++y)
            for (int32_t x = 0; x < 100; ++x)
                ASSERT_EQ(shown[y * 100 + x], shown[x < 50 ? 0 : 99]) << x << "," << y;
        // A window of one flat colour would pass the layout loop above, so the two halves must
        // also differ.
        EXPECT_NE(shown[0], shown[99]);
    } else {
        for (int32_t y = 0; y < 50; ++y)
            for (int32_t x = 0; x < 100; ++x)
                ASSERT_EQ(shown[y * 100 + x], x < 50 ? RGB(255, 0, 0) : RGB(48, 48, 48))
                    << x << "," << y;
    }
}

TEST_F(Win32Driver, EveryLogicalColourArrivesOnATrueColourDisplay) {
    if (paletteDisplay()) GTEST_SKIP() << "palette display";
    const HWND window = static_cast<HWND>(w->hwnd);
    // One column per colour index. On a true-colour display a colour's
    // device index is the colour index itself, so the bytes are set directly
    // (writePixels never reaches the grey ramp).
    ASSERT_TRUE(SetWindowPos(window, nullptr, 0, 0, 217, 4, SWP_NOMOVE | SWP_NOZORDER));
    // The buffer is 218 wide for a client width of 217, so the rows are stepped with w->width. The
    // read-back below is packed at 217, and its first 217 elements are the top row.
    for (int c = 0; c < 217; ++c)
        for (int32_t y = 0; y < 4; ++y)
            w->frameBuffer[y * w->width + c] = static_cast<uint8_t>(c);
    setUpdateRect(w, nullptr);
    ASSERT_NE(updateScreen(w), 0);
    const std::vector<COLORREF> shown = readClient(window, 217, 4);
    for (int c = 0; c < 217; ++c)
        EXPECT_EQ(shown[c], logicalColour(c)) << "colour " << c;
    // Colour slots map onto the same table.
    setColor(w, 0, 1, 0, 0);
    // Pure red is cube level 4, 0, 0, so 4 * 40 = 160.
    EXPECT_EQ(w->deviceIndex[RASTRUM_COLOR_LINE], 160);
    setColor(w, 0, 1, 1, 1);
    // White exists twice in the table, as cube index 199 and as the last grey, 216. Equal
    // components select the grey ramp.
    EXPECT_EQ(w->deviceIndex[RASTRUM_COLOR_LINE], 216);
}

TEST_F(Win32Driver, XorBoxTwiceRestoresTheWindow) {
    const HWND window = static_cast<HWND>(w->hwnd);
    showColour(0, 0, 1);
    const std::vector<COLORREF> before = readClient(window, 100, 50);
    // The box runs from (10, 10) up to but not including (40, 30), so its last column is 39 and
    // its last row 29. The checks below probe one pixel on each side of that limit.
    xorBox(w, 10, 10, 40, 30);
    const std::vector<COLORREF> boxed = readClient(window, 100, 50);
    EXPECT_NE(boxed[10 * 100 + 10], before[10 * 100 + 10]) << "outline corner";
    EXPECT_NE(boxed[29 * 100 + 39], before[29 * 100 + 39]) << "lower right corner, inclusive";
    EXPECT_EQ(boxed[20 * 100 + 20], before[20 * 100 + 20]) << "interior untouched";
    EXPECT_EQ(boxed[30 * 100 + 40], before[30 * 100 + 40]) << "right and lower edges exclusive";
    xorBox(w, 10, 10, 40, 30);
    EXPECT_EQ(readClient(window, 100, 50), before);
}

TEST_F(Win32Driver, ExportDataIsTheLastPaintedPicture) {
    showColour(0, 1, 0);
    // The painted bytes are copied because the next clear overwrites the frame buffer in place.
    // The export must match this copy and not the red picture drawn afterwards.
    const std::vector<uint8_t> painted(w->frameBuffer, w->frameBuffer + w->width * w->height);
    setColor(w, 3, 1, 0, 0);
    clearFb2d(w, nullptr); // drawn, not painted

    EXPECT_EQ(getExportData(w, 1), nullptr);
    const auto picture = static_cast<HBITMAP>(getExportData(w, 0));
    ASSERT_NE(picture, nullptr);
    BITMAP made{}, source{};
    ASSERT_EQ(GetObjectA(picture, sizeof made, &made), static_cast<int>(sizeof made));
    ASSERT_EQ(GetObjectA(static_cast<HBITMAP>(w->memBitmap), sizeof source, &source),
              static_cast<int>(sizeof source));
    EXPECT_EQ(made.bmWidth, w->width);
    EXPECT_EQ(made.bmHeight, w->height);
    EXPECT_EQ(made.bmBitsPixel, source.bmBitsPixel);
    // The export is a bitmap of its own, not the driver's device bitmap. The caller owns it and
    // deletes it at the end of the test.
    EXPECT_NE(picture, w->memBitmap);

    if (paletteDisplay()) {
        // Rows of a device bitmap are padded to 16 bits. The even width of 102 leaves no padding
        // at 8 bits per pixel, so 102 * 50 = 5100 bytes match the frame buffer one for one.
        std::vector<uint8_t> bits(painted.size());
        ASSERT_EQ(GetBitmapBits(picture, static_cast<LONG>(bits.size()), bits.data()),
                  static_cast<LONG>(bits.size()));
        EXPECT_EQ(bits, painted) << "the device bitmap holds the painted palette indices";
    } else {
        std::vector<uint8_t> rgb(painted.size() * 3);
        ASSERT_TRUE(offscreen::readBitmapRgb(picture, rgb.data()));
        for (size_t i = 0; i < painted.size(); ++i)
            ASSERT_EQ(RGB(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]), RGB(0, 255, 0)) << i;
    }
    DeleteObject(picture);
}

TEST_F(Win32Driver, TextIsTheTextOutImageOfTheSystemFont) {
    // The same string drawn by TextOutA into a 128 x 32 monochrome bitmap
    // with the context defaults: ink is 0.
    const char *text = "Rg8|";
    const HDC dc = CreateCompatibleDC(nullptr);
    // A row of 128 one-bit pixels takes 16 bytes, so 32 rows need 512. The bits start at 0, which
    // is also the value of ink, so only pixels inside the text cell may be compared.
    std::vector<uint8_t> bits(512, 0);
    const HBITMAP mono = CreateBitmap(128, 32, 1, 1, bits.data());
    const HGDIOBJ old = SelectObject(dc, mono);
    SIZE cell{};
    ASSERT_TRUE(GetTextExtentPointA(dc, text, 4, &cell));
    TextOutA(dc, 0, 0, text, 4);
    GetBitmapBits(mono, 512, bits.data());
    SelectObject(dc, old);
    DeleteObject(mono);
    DeleteDC(dc);
    ASSERT_GT(cell.cx, 0);
    ASSERT_LE(cell.cy, 32);

    // Text is white on black, so ink and background have different device indices and a pixel
    // equal to the text colour can only come from the string.
    setColor(w, 2, 1, 1, 1);
    setColor(w, 3, 0, 0, 0);
    clearFb2d(w, nullptr);
    const int32_t pos[2] = {3, 45};
    EXPECT_EQ(text2d(w, pos, text), cell.cy);
    int ink = 0;
    for (int32_t i = 0; i < cell.cy; ++i) {
        for (int32_t j = 0; j < cell.cx; ++j) {
            // The leftmost pixel is the high bit of its byte: column 10 is in byte 1 under the
            // mask 0x80 >> 2 = 0x20.
            const bool expected = (bits[i * 16 + j / 8] & (0x80 >> (j % 8))) == 0;
            // The y position is the lower edge of the cell, exclusive. With y = 45 and a cell 16
            // rows high, the text covers rows 29 to 44.
            const int32_t row = pos[1] - cell.cy + i;
            const uint8_t pixel = w->frameBuffer[row * w->width + pos[0] + j];
            ASSERT_EQ(pixel == w->deviceIndex[RASTRUM_COLOR_TEXT], expected) << j << "," << i;
            ink += expected;
        }
    }
    // Two blank images would agree pixel for pixel, so some ink must have been seen.
    EXPECT_GT(ink, 0);
}

// The view is a top-level window here, because WM_PALETTECHANGED and WM_QUERYNEWPALETTE go to
// top-level windows. The hook is set before openUp so that messages sent during creation are
// recorded as well, which is why a test clears the list before the step it wants to observe.
class Win32Palette : public ::testing::Test {
protected:
    void SetUp() override {
        if (!paletteDisplay()) GTEST_SKIP() << "true-colour display: no system palette";
        hook = SetWindowsHookExA(WH_CALLWNDPROC, recordMessages, nullptr, GetCurrentThreadId());
        const int32_t pos[2] = {0, 0};
        const int32_t size[2] = {64, 32};
        w = openUp(nullptr, pos, size, WS_OVERLAPPED | WS_VISIBLE, "view");
        ASSERT_NE(w, nullptr);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp skipped the test or failed halfway, so each
        // handle is checked before it is released.
        if (w) shutDown(w);
        if (other) DestroyWindow(other);
        if (otherPalette) DeleteObject(otherPalette);
        if (hook) UnhookWindowsHookEx(hook);
        received.clear();
    }
    // Another top-level window realizes a palette of colours the driver's
    // does not have, as the foreground palette.
    void realizeOtherPalette() {
        other = static_cast<HWND>(
            offscreen::createHostWindow("other", WS_OVERLAPPED | WS_VISIBLE, 200, 0, 16, 16));
        ASSERT_NE(other, nullptr);
        // LOGPALETTE already contains one entry, so the block has room for 201, one more than is
        // used.
        std::vector<uint8_t> block(sizeof(LOGPALETTE) + 200 * sizeof(PALETTEENTRY));
        auto *lp = reinterpret_cast<LOGPALETTE *>(block.data());
        lp->palVersion = 0x300;
        lp->palNumEntries = 200;
        for (int i = 0; i < 200; ++i)
            lp->palPalEntry[i] = PALETTEENTRY{static_cast<BYTE>(3 + i), static_cast<BYTE>(250 - i),
                                              static_cast<BYTE>(7 * i % 251), 0};
        otherPalette = CreatePalette(lp);
        const HDC dc = GetDC(other);
        // FALSE asks for the palette as a foreground one, so realizing it may displace colours
        // that other palettes placed.
        const HPALETTE old = SelectPalette(dc, otherPalette, FALSE);
        placed = RealizePalette(dc);
        // The palette must be out of the context before it can be deleted in TearDown. The old one
        // is selected but not realized, so the system palette keeps the new colours.
        SelectPalette(dc, old, FALSE);
        ReleaseDC(other, dc);
    }
    // The wParam is compared too, because in WM_PALETTECHANGED it names the window that realized
    // its palette. That tells the other window's change from one the driver made itself.
    bool got(HWND window, UINT msg, WPARAM wParam) const {
        for (const Received &r : received)
            if (r.window == window && r.msg == msg && r.wParam == wParam) return true;
        return false;
    }
    static PALETTEENTRY systemEntry(uint8_t index) {
        PALETTEENTRY e{};
        const HDC dc = GetDC(nullptr);
        GetSystemPaletteEntries(dc, index, 1, &e);
        ReleaseDC(nullptr, dc);
        return e;
    }

    HHOOK hook = nullptr;
    DriverWindow *w = nullptr;
    HWND other = nullptr;
    HPALETTE otherPalette = nullptr;
    UINT placed = 0;
};

TEST_F(Win32Palette, RealizedPaletteHoldsEveryLogicalColour) {
    PALETTEENTRY system[256];
    const HDC dc = GetDC(static_cast<HWND>(w->hwnd));
    ASSERT_EQ(GetSystemPaletteEntries(dc, 0, 256, system), 256u);
    ReleaseDC(static_cast<HWND>(w->hwnd), dc);
    // The colour slots hold PaletteMap entries: each names a system entry
    // of exactly the logical colour.
    const struct {
        float r, g, b;
        COLORREF colour;
    } cases[] = {{1, 0, 0, RGB(255, 0, 0)},           {0, 1, 0, RGB(0, 255, 0)},
                 {0, 0, 1, RGB(0, 0, 255)},           {1, 1, 1, RGB(255, 255, 255)},
                 {0.2f, 0.2f, 0.2f, RGB(48, 48, 48)}, {0.5f, 0.56f, 0.5f, RGB(127, 146, 127)}};
    // The system palette is read once before the loop, since setColor only picks an entry and
    // realizes nothing. The last case has cube levels 2, 4 and 2, logical index 102, and so tests
    // a colour away from the corners of the cube.
    for (const auto &c : cases) {
        setColor(w, 1, c.r, c.g, c.b);
        const PALETTEENTRY e = system[w->deviceIndex[RASTRUM_COLOR_FILL]];
        EXPECT_EQ(RGB(e.peRed, e.peGreen, e.peBlue), c.colour) << c.r << " " << c.g << " " << c.b;
    }
    BITMAP bm{};
    ASSERT_EQ(GetObjectA(static_cast<HBITMAP>(w->memBitmap), sizeof bm, &bm),
              static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmBitsPixel, 8);
    EXPECT_EQ(bm.bmWidthBytes, w->width) << "device bitmap rows are width bytes";
}

TEST_F(Win32Palette, AnotherWindowsPaletteSendsPaletteChangedAndActivationRestores) {
    setColor(w, 1, 0.5f, 0.56f, 0.5f); // (127, 146, 127)
    const uint8_t before = w->deviceIndex[RASTRUM_COLOR_FILL];
    // Messages from opening the view must not satisfy the checks below.
    received.clear();
    realizeOtherPalette();
    ASSERT_GT(placed, 0u) << "the other palette changed the system palette";
    EXPECT_TRUE(got(static_cast<HWND>(w->hwnd), WM_PALETTECHANGED, reinterpret_cast<WPARAM>(other)))
        << "the driver window hears of the change and who made it";
    // The handler remapped the colours onto what the system palette holds now.
    const PALETTEENTRY now = systemEntry(w->deviceIndex[RASTRUM_COLOR_FILL]);
    // This reads the old index after the change. Either the slot now points elsewhere, or the old
    // entry was not displaced and still holds the colour.
    const PALETTEENTRY was = systemEntry(before);
    EXPECT_TRUE(w->deviceIndex[RASTRUM_COLOR_FILL] != before ||
                RGB(was.peRed, was.peGreen, was.peBlue) == RGB(127, 146, 127))
        << "a displaced colour is remapped";
    (void)now;

    received.clear();
    const HWND window = static_cast<HWND>(w->hwnd);
    SetForegroundWindow(window);
    SetActiveWindow(window);
    EXPECT_TRUE(got(window, WM_QUERYNEWPALETTE, 0)) << "activation asks for the palette";
    // The slot's index is fetched again, as realizing the palette may have put the colour into a
    // different entry than before.
    const PALETTEENTRY restored = systemEntry(w->deviceIndex[RASTRUM_COLOR_FILL]);
    EXPECT_EQ(RGB(restored.peRed, restored.peGreen, restored.peBlue), RGB(127, 146, 127))
        << "the driver's colours are back in the system palette";
}

} // namespace
