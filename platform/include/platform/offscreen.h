// offscreen.h - host-side controls of the off-screen window system.
//
// The off-screen backend of platform.h is a small window system held in one
// shared library, so the driver, the plug-ins, the host and the tests all see
// the same windows, palette and screen. It behaves as a 256-colour palette
// display: a system palette of 256 entries whose 20 static colours sit at
// 0 ... 9 and 246 ... 255, 8-bit compatible bitmaps, and one presented
// screen image (device palette indices) per top-level window.
//
// These calls are what a host application or a test does to the display
// that a driver does not: make frame windows, move and resize them, activate
// them, read the screen back, answer message boxes.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <string>

namespace offscreen {

// A top-level (parent null) or child window of the built-in host class, whose
// procedure is the default one. x, y: outer top-left corner; width, height:
// client size.
plat::Window createHostWindow(const char *title, uint32_t style, int32_t x, int32_t y,
                              int32_t width, int32_t height, plat::Window parent = nullptr);

// MoveWindow: new outer position and client size. A window whose client size
// changes receives WM_SIZE synchronously (width | height << 16). Child windows
// keep their place relative to the parent.
bool moveWindow(plat::Window window, int32_t x, int32_t y, int32_t clientWidth,
                int32_t clientHeight);

// Activation: sends WM_QUERYNEWPALETTE to the window and then to each of its
// descendants; answers the sum of the handlers' results.
intptr_t activateWindow(plat::Window window);

// Delivers WM_PAINT to every window that has an invalid area (what a message
// loop would do later); answers the number of paints.
int32_t dispatchPendingPaints();

// Whether the window has an invalid area, and its bounding rectangle.
bool invalidArea(plat::Window window, plat::Rect *rect);

// The presented screen image of the top-level window that holds window:
// its client size, its device palette indices, or its colours as RGB (three
// bytes a pixel) through the current system palette. Buffers hold
// width * height (* 3) bytes.
bool screenSize(plat::Window window, int32_t *width, int32_t *height);
bool readScreenIndices(plat::Window window, uint8_t *indices);
bool readScreenRgb(plat::Window window, uint8_t *rgb);

// A device bitmap's pixels as RGB through the current system palette
// (width * height * 3 bytes); monochrome bitmaps give black and white.
bool readBitmapRgb(plat::Bitmap bitmap, uint8_t *rgb);

// The system palette as it is now.
void systemPalette(plat::PaletteEntry out[256]);

// Back to the 20 static colours only, as after a fresh start. Windows and
// objects are kept.
void resetSystemPalette();

// The message-box stand-in answers every box with the OK answer and keeps
// what it was asked to show.
struct MessageBoxRecord {
    plat::Window parent;
    std::string text;
    std::string caption;
    uint32_t type;
};
int32_t messageBoxCount();
MessageBoxRecord lastMessageBox();

// Live window-system objects (windows, contexts, bitmaps, palettes, pens and
// brushes other than stock objects): a test can check that what was made was
// also deleted.
int32_t liveWindows();
int32_t liveGdiObjects();

// The font text is drawn in: a fontconfig pattern ("monospace" by default)
// and a pixel size (13 by default). Answers false when no such font is found.
bool setFont(const char *fontconfigPattern, int32_t pixelSize);

} // namespace offscreen
