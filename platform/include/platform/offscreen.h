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

// The frame that adjustWindowRect adds around a client area: kFrameBorder
// pixels on every side for WS_BORDER or WS_DLGFRAME, and kFrameCaption more
// above the client area when the style has both (WS_CAPTION).
constexpr int32_t kFrameBorder = 1;
constexpr int32_t kFrameCaption = 20;

// A top-level (parent null) or child window of the built-in host class, whose
// procedure is the default one. x, y: outer top-left corner; width, height:
// client size.
PLATFORM_API plat::Window createHostWindow(const char *title, uint32_t style, int32_t x, int32_t y,
                                           int32_t width, int32_t height,
                                           plat::Window parent = nullptr);

// MoveWindow: new outer position and client size. The window receives WM_SIZE
// synchronously (width | height << 16), as MoveWindow sends it, also when the
// size stays; a window whose place or size changes is invalidated first.
// Child windows keep their place relative to the parent.
PLATFORM_API bool moveWindow(plat::Window window, int32_t x, int32_t y, int32_t clientWidth,
                             int32_t clientHeight);

// Activation: sends WM_QUERYNEWPALETTE to the window and then to each of its
// descendants; answers the sum of the handlers' results.
PLATFORM_API intptr_t activateWindow(plat::Window window);

// Delivers WM_PAINT to every window of the calling thread that has an
// invalid area (what its message loop would do later); answers the number
// of paints.
PLATFORM_API int32_t dispatchPendingPaints();

// Whether the window has an invalid area, and its bounding rectangle.
PLATFORM_API bool invalidArea(plat::Window window, plat::Rect *rect);

// The presented screen image of the top-level window that holds window:
// its client size, its device palette indices, or its colours as RGB (three
// bytes a pixel) through the current system palette. Buffers hold
// width * height (* 3) bytes.
PLATFORM_API bool screenSize(plat::Window window, int32_t *width, int32_t *height);
PLATFORM_API bool readScreenIndices(plat::Window window, uint8_t *indices);
PLATFORM_API bool readScreenRgb(plat::Window window, uint8_t *rgb);

// A device bitmap's pixels as RGB through the current system palette
// (width * height * 3 bytes); monochrome bitmaps give black and white.
PLATFORM_API bool readBitmapRgb(plat::Bitmap bitmap, uint8_t *rgb);

// The system palette as it is now.
PLATFORM_API void systemPalette(plat::PaletteEntry out[256]);

// Back to the 20 static colours only, as after a fresh start. Windows and
// objects are kept.
PLATFORM_API void resetSystemPalette();

// The message-box stand-in answers every box with the OK answer and keeps
// what it was asked to show.
struct MessageBoxRecord {
    plat::Window parent;
    std::string text;
    std::string caption;
    uint32_t type;
};
PLATFORM_API int32_t messageBoxCount();
PLATFORM_API MessageBoxRecord lastMessageBox();

// Live window-system objects (windows, contexts, bitmaps, palettes, pens and
// brushes other than stock objects): a test can check that what was made was
// also deleted.
PLATFORM_API int32_t liveWindows();
PLATFORM_API int32_t liveGdiObjects();

// The font text is drawn in: a fontconfig pattern and a pixel size. The
// default is "DejaVu Sans Mono" at 13 pixels ("monospace" where that family
// is missing), so that the pixels do not depend on which other fonts are
// installed. Answers false when no such font is found.
PLATFORM_API bool setFont(const char *fontconfigPattern, int32_t pixelSize);

} // namespace offscreen
