// x11.h - host-side controls of the X11 backend of platform.h.
//
// The X11 backend shows the driver on a real X display (the user's, or Xvfb
// in tests). Windows are X windows; device bitmaps are server pixmaps of the
// screen's depth; contexts, palettes and monochrome bitmaps are kept in the
// process. On an 8-bit PseudoColor visual the system palette is a colormap of
// the backend's own, with the 20 static colours at 0 ... 9 and 246 ... 255;
// on a TrueColor visual there is no system palette (isPaletteDevice answers
// false) and pictures are converted to the visual's pixels.
//
// Window-system events become the window messages of platform.h, delivered
// synchronously to the window procedures by nextEvent: Expose marks the
// window invalid and WM_PAINT follows once the queue is empty,
// ConfigureNotify with a new client size gives WM_SIZE, the uninstalling of
// the backend's colormap by another colormap gives WM_PALETTECHANGED, and
// the input focus arriving at a top-level window gives WM_QUERYNEWPALETTE to
// it and its descendants. Input and closing go to the host as Events.
//
// Threads: the calls may come from any thread; they take turns under one
// lock, and the connection is used only under it (a host that uses it
// itself, through xDisplay, may do so from any thread: Xlib is made safe for
// threads before the connection opens). A window belongs to the thread that
// made it, as on Win32: what the server sends about it (paints, size, palette
// changes, focus, input) and the palette changes other threads cause reach
// its window procedure on that thread, at once when that thread is the one
// reading them, otherwise when it next calls into the backend. nextEvent and
// dispatchPendingPaints answer the calling thread's windows only, and a
// thread waiting in nextEvent wakes when another thread reads an event for
// its windows. A message box keeps every other thread's calls waiting until
// it is answered. Open the display before any other thread uses the
// backend, and close it when all of them are done.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <string>

namespace x11 {

// Connects to the display named (null: $DISPLAY). On failure answers false
// and says why.
PLATFORM_API bool openDisplay(const char *name, std::string *error);
// Destroys what is left and disconnects.
PLATFORM_API void closeDisplay();
PLATFORM_API bool displayOpen();

// The X connection (an Xlib Display *), for hosts and tests that talk to
// the server themselves.
PLATFORM_API void *xDisplay();
// The X window of a window, and the window of an X window of ours (null if
// none).
PLATFORM_API unsigned long xWindow(plat::Window window);
PLATFORM_API plat::Window windowOf(unsigned long xWindow);
// The backend's colormap (on a palette display) and the screen's depth.
PLATFORM_API unsigned long colormap();
PLATFORM_API int32_t depth();

// A top-level (parent null) or child window of the built-in host class,
// whose procedure is the default one. x, y: outer top-left corner; width,
// height: client size. A top-level window asks the window manager to tell
// it about closing (WM_DELETE_WINDOW) and names the windows whose colormaps
// it needs (WM_COLORMAP_WINDOWS).
PLATFORM_API plat::Window createHostWindow(const char *title, uint32_t style, int32_t x, int32_t y,
                                           int32_t width, int32_t height,
                                           plat::Window parent = nullptr);
// The title (UTF-8) of a top-level window, as WM_NAME and _NET_WM_NAME.
PLATFORM_API bool setWindowTitle(plat::Window window, const char *title);

// Every top-level window also tells the desktop what it is (ICCCM, EWMH):
// WM_CLASS, WM_CLIENT_MACHINE and _NET_WM_PID, _NET_WM_NAME and
// _NET_WM_ICON_NAME in UTF-8 beside WM_NAME and WM_ICON_NAME, WM_HINTS
// (it takes input) and WM_NORMAL_HINTS with a smallest size (1 x 1 unless the
// host sets one).
//
// WM_CLASS of the top-level windows made from now on: instance name and
// class name. By default the program's name and the same with a capital.
PLATFORM_API void setApplicationClass(const char *name, const char *className);
// The smallest client size the window manager should allow a top-level
// window.
PLATFORM_API bool setMinimumSize(plat::Window window, int32_t width, int32_t height);

// MoveWindow: new position and client size. The window receives WM_SIZE
// before this returns when its client size changes (from the
// ConfigureNotify the server answers with).
PLATFORM_API bool moveWindow(plat::Window window, int32_t x, int32_t y, int32_t clientWidth,
                             int32_t clientHeight);

// What the host hears from its windows.
struct Event {
    enum Kind { Nothing, Key, ButtonDown, ButtonUp, Motion, Resize, Close } kind = Nothing;
    plat::Window window = nullptr; // the top-level window it happened in
    int32_t x = 0, y = 0;          // pointer position in that window
    uint32_t button = 0;           // 1 left, 2 middle, 3 right, 4 and 5 the wheel
    uint32_t state = 0;            // modifier and button mask (X's)
    unsigned long keysym = 0;      // Key: the key's symbol (an X KeySym)
    char text[8] = {};             // Key: the characters it types
    int32_t width = 0, height = 0; // Resize: the new client size
};

// Handles everything the server has sent, delivering window messages and the
// paints that are due to the calling thread's windows; answers true with the
// first host event of one of them. Waits up to timeoutMs for one (0: does
// not wait; negative: waits as long as it takes).
PLATFORM_API bool nextEvent(Event *event, int32_t timeoutMs);

// Delivers WM_PAINT to every window of the calling thread that has an
// invalid area; answers the number of paints.
PLATFORM_API int32_t dispatchPendingPaints();

// Whether the window has an invalid area, and its bounding rectangle.
PLATFORM_API bool invalidArea(plat::Window window, plat::Rect *rect);

// The system palette as the screen shows it: the cells of the installed
// colormap (all black on a display without one).
PLATFORM_API void systemPalette(plat::PaletteEntry out[256]);

// Whether pictures go to device bitmaps through memory shared with the
// server (MIT-SHM), which is the case wherever the server offers it; a test
// turns it off to see the plain XPutImage road. Answers whether it is on.
PLATFORM_API bool sharedMemory();
PLATFORM_API bool useSharedMemory(bool on);

// Live windows and window-system objects, as offscreen.h counts them.
PLATFORM_API int32_t liveWindows();
PLATFORM_API int32_t liveGdiObjects();

// The font text is drawn in (see offscreen::setFont).
PLATFORM_API bool setFont(const char *fontconfigPattern, int32_t pixelSize);

} // namespace x11
