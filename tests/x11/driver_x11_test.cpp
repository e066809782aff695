// The driver on the X11 backend, on a real X server: painting at depth 8
// (PseudoColor) and 24 (TrueColor), the copy of the painted picture, the
// rubber-band box, resizing, and at depth 8 the palette: realization into
// the colormap, another client's colormap, and the focus bringing ours back.
// A second connection to the server sees what any other program would.
// GoogleTest first: Xlib's macros (None, Status) would rename its names.
#include <gtest/gtest.h>

#include "x11_client.h"

#include <platform/platform.h>
#include <platform/x11.h>
#include <rastrum.h>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

using x11test::Rgb;
using x11test::Shot;

namespace {

// Host and driver view have the same size, so the view covers the host. The width is even, so the
// buffers need no rounding and a screen shot and the frame buffer have the same stride.
constexpr int32_t kWidth = 200, kHeight = 150;

// SetUp opens the driver's display connection, a second connection other_, then a host window with
// the driver's view in it, and waits until the server shows the view. Tests draw through the
// driver and look through other_, so they see what reached the server and not what the driver
// believes. TearDown closes in reverse and checks that nothing was left behind.
class X11Driver : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(x11::openDisplay(nullptr, &error)) << error;
        other_ = XOpenDisplay(nullptr);
        ASSERT_NE(other_, nullptr);
        // Counted after the display is open and before the first window, so objects that belong to
        // the connection itself are not taken for leaks.
        baseline_ = x11::liveGdiObjects();
        host_ = x11::createHostWindow("x11 driver test",
                                      plat::kStyleOverlappedWindow | plat::kStyleVisible, 0, 0,
                                      kWidth, kHeight);
        ASSERT_NE(host_, nullptr);
        const int32_t pos[2] = {0, 0}, size[2] = {kWidth, kHeight};
        w_ = openUp(host_, pos, size, plat::kStyleChild | plat::kStyleVisible, "driver");
        ASSERT_NE(w_, nullptr);
        // Until the server shows the window.
        for (int i = 0; i < 200 && !viewable(); ++i)
            pump(10);
        ASSERT_TRUE(viewable());
        pump(0);
    }

    void TearDown() override {
        // A test that closes the windows itself sets these pointers to null. The counts below are
        // taken after both windows are gone and before the display is closed.
        if (w_) shutDown(w_);
        if (host_) plat::destroyWindow(host_);
        EXPECT_EQ(x11::liveGdiObjects(), baseline_) << "objects made were deleted";
        EXPECT_EQ(x11::liveWindows(), 0);
        if (other_) XCloseDisplay(other_);
        x11::closeDisplay();
    }

    static void pump(int32_t ms) {
        x11::Event e;
        // The body is empty because nextEvent also delivers the event to its window. The loop ends
        // when no event comes within the given time.
        while (x11::nextEvent(&e, ms)) {
        }
    }

    // Events until ready() holds, or about two seconds.
    template <class F> bool pumpUntil(F ready) {
        for (int i = 0; i < 200; ++i) {
            if (ready()) return true;
            pump(10);
        }
        // The last pump may have brought the awaited event, so the condition is tried once more.
        return ready();
    }

    bool viewable() const {
        XWindowAttributes a{};
        return XGetWindowAttributes(other_, x11::xWindow(w_->hwnd), &a) &&
               a.map_state == IsViewable;
    }

    Shot shot() const {
        Shot s;
        // The server keeps requests in order only within one connection. Without waiting here for
        // the driver's requests to finish, the grab on the other connection could overtake the
        // paint and see the old picture.
        XSync(static_cast<Display *>(x11::xDisplay()), False);
        EXPECT_TRUE(x11test::grab(other_, x11::xWindow(w_->hwnd), kWidth, kHeight, s));
        return s;
    }

    // Every pixel a cube colour of its own place; answers the colour each
    // pixel should show.
    std::vector<Rgb> fillWithCubeColours() {
        const std::vector<Rgb> logical = x11test::logicalPalette();
        std::vector<Rgb> want;
        for (int32_t y = 0; y < w_->height; ++y) {
            std::vector<uint8_t> row(size_t(w_->width) * 4);
            for (int32_t x = 0; x < w_->width; ++x) {
                // The three levels change at different rates over the picture, so a shifted,
                // swapped or wrongly strided image shows up. At x = 30, y = 12 they are 4, 2 and
                // 3, which gives the bytes 208, 64 and 156 and the logical index 40 * 4 + 5 * 2 +
                // 3 = 173.
                const int i = (x / 7) % 5, j = (y / 5) % 8, k = ((x + y) / 11) % 5;
                row[size_t(x) * 4 + 0] = static_cast<uint8_t>(52 * i);
                row[size_t(x) * 4 + 1] = static_cast<uint8_t>(32 * j);
                row[size_t(x) * 4 + 2] = static_cast<uint8_t>(52 * k);
                want.push_back(logical[size_t(40 * i + 5 * j + k)]);
            }
            writePixels(w_, 0, y, w_->width, row.data());
        }
        return want;
    }

    void present() {
        setUpdateRect(w_, nullptr);
        updateScreen(w_);
    }

    static bool palette() { return x11::depth() == 8; }

    Display *other_ = nullptr;
    plat::Window host_ = nullptr;
    DriverWindow *w_ = nullptr;
    int32_t baseline_ = 0;
};

// Both roads of a picture to the device bitmap: memory shared with the
// server (Xvfb offers it) and XPutImage.
TEST_F(X11Driver, PaintShowsTheFrameBufferThroughTheLogicalColours) {
    for (const bool shared : {true, false}) {
        // The call answers which way is now in use. If the server offered no shared memory, this
        // check would fail and not quietly test XPutImage twice.
        EXPECT_EQ(x11::useSharedMemory(shared), shared);
        const std::vector<Rgb> want = fillWithCubeColours();
        present();
        const Shot s = shot();
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                const size_t i = size_t(y) * size_t(w_->width) + size_t(x);
                ASSERT_EQ(s.at(x, y), want[i]) << x << "," << y << (shared ? " shared" : "");
                // On a palette display the bytes are the window's pixels.
                if (palette()) {
                    ASSERT_EQ(s.pixel(x, y), w_->frameBuffer[i]) << x << "," << y;
                }
            }
        // The next picture replaces this one.
        std::memset(w_->frameBuffer, 0, size_t(w_->width) * size_t(w_->height));
        present();
        EXPECT_EQ(shot().at(kWidth - 1, kHeight - 1), (Rgb{0, 0, 0}));
    }
}

TEST_F(X11Driver, DrawingAloneDoesNotPaint) {
    // A first paint gives the window known contents to compare with. The pump before the second
    // shot lets a paint that was wrongly requested take place, so that it would be noticed.
    present();
    const Shot before = shot();
    fillWithCubeColours();
    pump(0);
    EXPECT_EQ(shot().rgb, before.rgb);
}

TEST_F(X11Driver, ExportDataIsTheLastPaintedPicture) {
    const std::vector<Rgb> want = fillWithCubeColours();
    present();
    // The frame buffer is wiped after the paint, so an export taken from it instead of from the
    // painted bitmap would come out black.
    std::memset(w_->frameBuffer, 0, size_t(w_->width) * size_t(w_->height)); // not painted
    EXPECT_EQ(getExportData(w_, 1), nullptr);
    auto *copy = static_cast<plat::Bitmap>(getExportData(w_, 0));
    ASSERT_NE(copy, nullptr);
    plat::BitmapInfo info{};
    ASSERT_TRUE(plat::getBitmapInfo(copy, &info));
    EXPECT_EQ(info.width, w_->width);
    EXPECT_EQ(info.height, w_->height);
    // Rows may be padded, so the size and the row steps below use widthBytes and not the width in
    // pixels.
    std::vector<uint8_t> bits(size_t(info.widthBytes) * size_t(info.height));
    ASSERT_EQ(plat::getBitmapBits(copy, int32_t(bits.size()), bits.data()),
              static_cast<int32_t>(bits.size()));
    const Shot s = shot();
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            const uint8_t *p =
                &bits[size_t(y) * size_t(info.widthBytes) + size_t(x) * (info.bitsPixel / 8u)];
            // At 8 bits the single byte is the pixel value. At 32 bits the four bytes are copied
            // into an integer, which avoids a misaligned read. Both are then compared with the raw
            // pixel of the window, not only with its colour.
            uint32_t pixel = p[0];
            if (info.bitsPixel == 32) std::memcpy(&pixel, p, 4);
            ASSERT_EQ(pixel, s.pixel(x, y)) << x << "," << y;
            ASSERT_EQ(s.at(x, y), want[size_t(y) * size_t(w_->width) + size_t(x)]);
        }
    // The copy belongs to the caller. Left alive, it would raise the object count that TearDown
    // compares with the baseline.
    EXPECT_TRUE(plat::deleteObject(copy));
}

TEST_F(X11Driver, XorBoxInvertsItsOutlineAndTwiceRestores) {
    fillWithCubeColours();
    present();
    const Shot before = shot();
    xorBox(w_, 10, 20, 60, 45);
    const Shot once = shot();
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            // The right and lower limits are exclusive, so the outline lies on columns 10 and 59
            // and rows 20 and 44. A corner belongs to two sides but must be inverted once; drawn
            // twice, it would return to its old value.
            const bool outline = ((x == 10 || x == 59) && y >= 20 && y < 45) ||
                                 ((y == 20 || y == 44) && x >= 10 && x < 60);
            // Inverting works on pixel values: all 8 bits of a palette index, or the 24 colour
            // bits of a true-colour pixel. On a palette display the visible result is therefore
            // whatever colour the inverted index holds.
            const unsigned long inverted = before.pixel(x, y) ^ (palette() ? 0xFFul : 0xFFFFFFul);
            ASSERT_EQ(once.pixel(x, y), outline ? inverted : before.pixel(x, y)) << x << "," << y;
        }
    xorBox(w_, 10, 20, 60, 45);
    EXPECT_EQ(shot().pixels, before.pixels);
}

TEST_F(X11Driver, ResizeReachesTheBuffers) {
    // A move made through the driver's own connection updates the buffers before it returns, so no
    // events are pumped. The width of 101 is rounded up to 102.
    ASSERT_TRUE(x11::moveWindow(w_->hwnd, 0, 0, 101, 50));
    EXPECT_EQ(w_->width, 102);
    EXPECT_EQ(w_->height, 50);
    // A size set by someone else arrives with the server's ConfigureNotify.
    XResizeWindow(other_, x11::xWindow(w_->hwnd), 120, 80);
    // Sends the request and waits until the server has handled it. The driver learns of it only
    // when its own connection delivers the event, hence the pumping.
    XSync(other_, False);
    EXPECT_TRUE(pumpUntil([&] { return w_->width == 120 && w_->height == 80; }))
        << w_->width << "x" << w_->height;
}

// The window manager learns which windows need their colormaps: the
// driver's window, then the host's.
TEST_F(X11Driver, TopLevelWindowNamesItsColormapWindows) {
    Window *list = nullptr;
    int n = 0;
    ASSERT_TRUE(XGetWMColormapWindows(other_, x11::xWindow(host_), &list, &n));
    // Fatal on a mismatch, because the next two lines index the list. The order counts too: a
    // window manager gives the first windows in the list priority when not all colormaps fit.
    ASSERT_EQ(n, 2);
    EXPECT_EQ(list[0], x11::xWindow(w_->hwnd));
    EXPECT_EQ(list[1], x11::xWindow(host_));
    XFree(list);
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(other_, x11::xWindow(w_->hwnd), &a));
    EXPECT_EQ(a.colormap, x11::colormap());
}

TEST_F(X11Driver, TextGoesThroughTheOneBitImage) {
    const int32_t pos[2] = {4, 30};
    const int32_t rows = text2d(w_, pos, "Hg");
    ASSERT_GT(rows, 8);
    // Cell pixels are 1 except the glyphs' 0; beyond the cell the image is 0.
    int ones = 0, zeros = 0;
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            // A row of the image is 16 bytes, 128 pixels, with the leftmost pixel in the high bit:
            // x = 3 is bit 4 of byte 0. Only the first 8 columns are looked at, and both values
            // must occur in them, so neither a blank nor a solid cell passes.
            const bool bit = (w_->textBits[y * 16 + x / 8] >> (7 - x % 8)) & 1;
            (bit ? ones : zeros)++;
        }
    EXPECT_GT(ones, 0);
    EXPECT_GT(zeros, 0);
    for (int32_t y = rows; y < 32; ++y)
        for (int32_t b = 0; b < 16; ++b)
            ASSERT_EQ(w_->textBits[y * 16 + b], 0) << y;
}

// The plug-ins' about boxes: a window of their own until the user answers.
TEST_F(X11Driver, MessageBoxWaitsForTheAnswerAndWithoutADisplayGoesToStderr) {
    // messageBox blocks the calling thread until it is answered, so the answer must come from
    // another one. This thread uses other_ alone and the main thread waits on the driver's
    // connection, so no Xlib connection is used by two threads at once.
    std::thread user([this] {
        // Another program on the display: finds the box by its caption and
        // presses Return in it.
        for (int i = 0; i < 500; ++i) {
            Window root = DefaultRootWindow(other_), parent = 0, *children = nullptr;
            unsigned n = 0;
            // Only direct children of the root are listed, so the box is found as long as no
            // window manager has put it inside a frame of its own.
            XQueryTree(other_, root, &root, &parent, &children, &n);
            Window box = 0;
            for (unsigned k = 0; k < n; ++k) {
                char *name = nullptr;
                if (XFetchName(other_, children[k], &name) && name) {
                    if (std::string(name) == "About cycle") box = children[k];
                    XFree(name);
                }
            }
            if (children) XFree(children);
            XWindowAttributes a{};
            // The server refuses to give the focus to a window that is not viewable, so the thread
            // keeps looking until the box is on the screen.
            if (box && XGetWindowAttributes(other_, box, &a) && a.map_state == IsViewable) {
                XSetInputFocus(other_, box, RevertToParent, CurrentTime);
                const KeyCode code = XKeysymToKeycode(other_, XK_Return);
                // A faked key goes to the window with the focus, just like a real one. Press and
                // release are both sent, or the key would stay down for the tests that follow.
                XTestFakeKeyEvent(other_, code, True, 0);
                XTestFakeKeyEvent(other_, code, False, 0);
                XSync(other_, False);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    EXPECT_EQ(
        plat::messageBox(host_, "cycle reads .CYC files\nversion 1", "About cycle", plat::kMbOk),
        plat::kIdOk);
    // The thread has to be finished with other_ before TearDown closes it.
    user.join();

    // The second half needs a process without a display, so both windows go first. The null
    // pointers keep TearDown from closing them again.
    shutDown(w_);
    w_ = nullptr;
    plat::destroyWindow(host_);
    host_ = nullptr;
    x11::closeDisplay();
    ::testing::internal::CaptureStderr();
    // With no display there is nobody to ask: the text goes to stderr behind its caption, and the
    // call answers OK at once.
    EXPECT_EQ(plat::messageBox(nullptr, "text", "About facetry", plat::kMbOk), plat::kIdOk);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "About facetry: text\n");
}

// ---- the palette (depth 8) -------------------------------------------------

// The device index of every logical colour: cube colours through
// writePixels, greys through a colour slot.
std::vector<uint8_t> paletteMapOf(DriverWindow *w) {
    // The loops run in the order of the logical index, 40 * i + 5 * j + k and then 200 to 216, so
    // map[c] is the device index of logical colour c. Building the map has side effects: pixel (0,
    // 1) of the frame buffer is overwritten and colour slot 3 ends up white.
    std::vector<uint8_t> map;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 8; ++j)
            for (int k = 0; k < 5; ++k) {
                const uint8_t px[4] = {static_cast<uint8_t>(52 * i), static_cast<uint8_t>(32 * j),
                                       static_cast<uint8_t>(52 * k), 0};
                writePixels(w, 0, 1, 1, px);
                map.push_back(w->frameBuffer[w->width]);
            }
    for (int n = 0; n <= 16; ++n) {
        const float g = float(n) / 16.0f;
        setColor(w, 3, g, g, g);
        // Slot 3 of setColor is entry 4 of the index arrays. The 17 greys are n / 16, so 0.1875 is
        // step 3 and must give the logical index 203.
        EXPECT_EQ(w->colorIndex[4], 200 + n);
        map.push_back(w->deviceIndex[4]);
    }
    return map;
}

// Nearest entry: least sum of component differences, lowest index on ties.
uint8_t nearest(const std::vector<Rgb> &cells, const Rgb &c) {
    // The largest possible distance is 3 * 255 = 765, so 768 lets the first entry win against the
    // start value. The strict comparison below keeps the lowest index on a tie, and the loop stops
    // at an exact match, where nothing better can follow.
    int best = 768, result = 0;
    for (int s = 0; s < 256 && best; ++s) {
        const Rgb &e = cells[size_t(s)];
        const int d = std::abs(c.r - e.r) + std::abs(c.g - e.g) + std::abs(c.b - e.b);
        if (d < best) best = d, result = s;
    }
    return static_cast<uint8_t>(result);
}

std::vector<Rgb> systemPaletteNow() {
    plat::PaletteEntry e[256];
    x11::systemPalette(e);
    std::vector<Rgb> out;
    for (const auto &p : e)
        out.push_back(Rgb{p.red, p.green, p.blue});
    return out;
}

bool installed(Display *dpy, Colormap cmap) {
    int n = 0;
    Colormap *list = XListInstalledColormaps(dpy, DefaultRootWindow(dpy), &n);
    bool found = false;
    // A server may have several colormaps installed at once, so the whole list is searched.
    for (int i = 0; i < n; ++i)
        found = found || list[i] == cmap;
    XFree(list);
    return found;
}

TEST_F(X11Driver, RealizationPlacesEveryLogicalColourInTheColormap) {
    if (!palette()) GTEST_SKIP() << "a TrueColor display has no colormap to realize into";
    const Colormap ours = x11::colormap();
    EXPECT_TRUE(installed(other_, ours));
    const std::vector<Rgb> cells = x11test::colormapCells(other_, ours);
    const std::vector<Rgb> logical = x11test::logicalPalette();
    const std::vector<uint8_t> map = paletteMapOf(w_);
    // Equality, not nearness: after realization each of the 217 logical colours must have a cell
    // that holds exactly its value.
    for (size_t c = 0; c < logical.size(); ++c)
        EXPECT_EQ(cells[map[c]], logical[c]) << "colour " << c << " at cell " << int(map[c]);
    // The 20 static colours keep their cells; the system palette is the
    // colormap's cells.
    EXPECT_EQ(cells[0], (Rgb{0, 0, 0}));
    EXPECT_EQ(cells[7], (Rgb{192, 192, 192}));
    EXPECT_EQ(cells[246], (Rgb{255, 251, 240}));
    EXPECT_EQ(cells[255], (Rgb{255, 255, 255}));
    EXPECT_EQ(systemPaletteNow(), cells);
    plat::PaletteEntry fromDc[256];
    const plat::Dc dc = plat::getDc(w_->hwnd);
    // The same entries are read once more by way of a device context, the road the driver's own
    // calls take, and must agree with what the other client sees in the colormap.
    ASSERT_EQ(plat::getSystemPaletteEntries(dc, 0, 256, fromDc), 256u);
    plat::releaseDc(w_->hwnd, dc);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ((Rgb{fromDc[i].red, fromDc[i].green, fromDc[i].blue}), cells[size_t(i)]) << i;
}

TEST_F(X11Driver, AnotherColormapRemapsAndTheFocusBringsOursBack) {
    if (!palette()) GTEST_SKIP() << "a TrueColor display has no colormaps to change";
    // Taken while the driver's colormap is still installed. It is the state that the focus has to
    // bring back at the end.
    const std::vector<uint8_t> exact = paletteMapOf(w_);
    // Another client installs a colormap of its own: a coarse ramp.
    const int screen = DefaultScreen(other_);
    Window root = RootWindow(other_, screen);
    // AllocAll makes every cell writable by this client, which XStoreColors needs to set all 256
    // of them.
    Colormap theirs = XCreateColormap(other_, root, DefaultVisual(other_, screen), AllocAll);
    std::vector<XColor> colours(256);
    std::vector<Rgb> cells(256);
    for (int i = 0; i < 256; ++i) {
        // Cell 100 gets red (100 & 7) * 36 = 144, green 100 & 0xF8 = 96 and blue 155. Most logical
        // colours have no exact match in such a ramp, so the nearest-colour search is really used.
        cells[size_t(i)] = Rgb{static_cast<uint8_t>((i & 7) * 36), static_cast<uint8_t>(i & 0xF8),
                               static_cast<uint8_t>(255 - i)};
        colours[size_t(i)].pixel = static_cast<unsigned long>(i);
        // X colour components have 16 bits. Multiplying by 257 spreads a byte over the full range,
        // so 255 becomes 65535 and the high byte is the original value.
        colours[size_t(i)].red = static_cast<unsigned short>(cells[size_t(i)].r * 257);
        colours[size_t(i)].green = static_cast<unsigned short>(cells[size_t(i)].g * 257);
        colours[size_t(i)].blue = static_cast<unsigned short>(cells[size_t(i)].b * 257);
        colours[size_t(i)].flags = DoRed | DoGreen | DoBlue;
    }
    XStoreColors(other_, theirs, colours.data(), 256);
    XInstallColormap(other_, theirs);
    XSync(other_, False);

    // WM_PALETTECHANGED: the map follows the colormap the screen shows now.
    const std::vector<Rgb> logical = x11test::logicalPalette();
    std::vector<uint8_t> remapped(logical.size());
    for (size_t c = 0; c < logical.size(); ++c)
        remapped[c] = nearest(cells, logical[c]);
    // If both maps were equal, the wait below would succeed without the driver having done
    // anything.
    ASSERT_NE(remapped, exact);
    // The notice of the new colormap arrives as an event, so the map is rebuilt after each pump
    // until it matches the one computed here.
    EXPECT_TRUE(pumpUntil([&] { return paletteMapOf(w_) == remapped; }));
    EXPECT_EQ(systemPaletteNow(), cells);

    // The focus arriving: WM_QUERYNEWPALETTE realizes ours in the
    // foreground again, which puts our colormap back.
    XSetInputFocus(other_, x11::xWindow(host_), RevertToParent, CurrentTime);
    XSync(other_, False);
    EXPECT_TRUE(pumpUntil([&] { return paletteMapOf(w_) == exact; }));
    EXPECT_TRUE(installed(other_, x11::colormap()));
    EXPECT_EQ(systemPaletteNow(), x11test::colormapCells(other_, x11::colormap()));
    // Freed only after the driver's colormap is back. Freeing an installed colormap makes the
    // server install another one, which would have disturbed the step being tested.
    XFreeColormap(other_, theirs);
}

} // namespace
