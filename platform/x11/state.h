// state.h - the X11 backend's state, shared by its sources: the object
// model of platform/core, with this backend's own data (the connection, its
// X windows, pixmaps, graphics contexts and colormap) beside it.
//
// Handles are numbers from one counter, never reused, looked up in the table
// of their kind, as in the off-screen backend; window procedures are called
// synchronously, so every lookup is repeated after a procedure has run.
//
// Threads: every entry point holds one recursive lock for its whole run,
// window procedures included, so calls from several threads take turns; the
// connection is only used under it. A window belongs to the thread that made
// it: what the server sends about a window (its size, its paints, palette
// changes and focus, the host's input) and the palette changes another
// thread causes reach it on that thread: at once when the thread handling
// them is its own, otherwise held for its own thread's next call. Each
// thread's nextEvent answers its own windows' events and paints its own
// windows, as a message loop would.
#pragma once

#include "platform/x11.h"

#include <core.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace x11::detail {

using namespace plat::core;

struct WindowObj : WindowCore {
    ::Window xid = 0;
    int32_t sizedWidth = -1, sizedHeight = -1; // the size the last WM_SIZE told
};

struct DcObj : DcCore {
    GC gc = nullptr; // made on first drawing
};

// A device bitmap is a pixmap of the screen's depth on the server; any other
// bitmap (monochrome text bitmaps among them) is kept here.
struct BitmapObj : BitmapCore {
    Pixmap pixmap = 0;
    std::vector<uint8_t> bits; // bitmaps kept here
    // A pixmap's pictures travel through memory shared with the server,
    // where it can: the image over that memory, made on first use.
    XShmSegmentInfo *shm = nullptr;
    XImage *shmImage = nullptr;
    bool shmPending = false; // the server may not have read it yet
};

struct PaletteObj : PaletteCore {};

// What a bitmap holds on the server, given back when the bitmap goes.
void freeDeviceBitmap(BitmapObj &b);

struct State : Objects<WindowObj, DcObj, BitmapObj, PaletteObj> {
    State() { releaseBitmap = freeDeviceBitmap; }
    Display *dpy = nullptr;
    int screen = 0;
    ::Window root = 0;
    Visual *visual = nullptr;
    int depth = 0;
    int bitsPixel = 0;    // of the screen's pixmaps at that depth
    bool palette = false; // an 8-bit PseudoColor visual
    Colormap cmap = 0;    // the system palette, or the screen's default colormap
    bool ownCmap = false;
    // TrueColor: where each component goes in a pixel.
    unsigned long masks[3] = {};
    int shifts[3] = {}, widths[3] = {};
    unsigned long white = 0, black = 0;
    GC deviceGc = nullptr; // for pixmaps of the screen's depth
    Atom wmProtocols = 0, wmDelete = 0, wmColormapWindows = 0;
    Atom netWmName = 0, netWmIconName = 0, netWmPid = 0, utf8String = 0;
    bool windowManager = false;
    bool shmAvailable = false; // MIT-SHM, on a connection that can share memory
    bool shm = false;          // and pictures go through it

    std::map<::Window, uintptr_t> byXid;
    plat::PaletteEntry cells[256]{}; // the backend's colormap as stored
    bool foreignFocus = false;       // the focus is in another client's window
    unsigned long lastUninstallSerial = 0;
    std::deque<Event> events; // for the threads that own their windows
    bool hostClassRegistered = false;
    // WM_CLASS of the top-level windows: instance and class name.
    std::string appName, appClass;
};

State &state();

// Error code of the last failed request. Xlib calls its error handler for
// every connection of the process, on whatever thread meets the error.
extern std::atomic<int> lastError;

// Held by every entry point for its whole run. The outermost lock a thread
// takes first delivers what is held for that thread's windows; the last
// release wakes the threads waiting in nextEvent when there may be something
// for them.
class Lock {
public:
    Lock();
    ~Lock();
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
};

// Message msg to window id, sent now when id belongs to the calling thread,
// otherwise held for its own thread (a later one of the same kind replaces
// one still held).
void deliver(uintptr_t id, uint32_t msg, uintptr_t wParam, intptr_t lParam);

// Threads waiting in nextEvent are woken when the lock is next released.
void wakeWaiters();

// nextEvent's wait: register the write end of a pipe that wakes it, and
// take it away again (under the lock).
void addWaiter(int fd);
void removeWaiter(int fd);
// The display, or null when none is open (every call then fails).
inline Display *dpy() {
    return state().dpy;
}

// The object model's lookups and the hooks of calls.h.
#include <state_lookups.h>

// The drawable a context draws on (its window, or its device bitmap) and its
// graphics context; false when it has none.
bool drawableOf(uintptr_t dcId, Drawable *drawable, GC *gc);

// A window's pixels on a palette display, each cell number p replaced by
// table[p] (UpdateColors).
void remapPixels(::Window xid, GC gc, const uint8_t table[256]);

// Gives back a bitmap's shared memory (before the bitmap or the connection
// goes).
void dropShared(BitmapObj &b);

// A device pixel of an RGB colour (the nearest system entry on a palette
// display).
unsigned long pixelOf(uint8_t r, uint8_t g, uint8_t b);

// Events (events.cpp): one server event turned into messages or host events.
void handleEvent(XEvent &e);
// A window's new configuration: WM_SIZE when its client size changed, sent
// on the calling thread (direct) or delivered to the window's own thread.
void configured(const XConfigureEvent &c, bool direct);

// The palette handlers' side of events (palette.cpp).
void colormapUninstalled();
void focusArrived(uintptr_t topLevel);

} // namespace x11::detail
