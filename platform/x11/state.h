// state.h - the X11 backend's own state, shared by its sources.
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

// Win32 messages sent by the backend that platform.h does not name.
constexpr uint32_t kMsgDestroy = 0x0002;

// Raster modes of setRop2XorPen.
constexpr int32_t kRopCopyPen = 13;
constexpr int32_t kRopXorPen = 7;

// Stock objects: fixed small ids, never counted, never deleted.
constexpr uintptr_t kStockNullBrush = 0x10;
constexpr uintptr_t kStockWhitePen = 0x11;
constexpr uintptr_t kStockBlackPen = 0x12;
constexpr uintptr_t kStockWhiteBrush = 0x13;
constexpr uintptr_t kStockPalette = 0x14;
constexpr uintptr_t kStockBitmap = 0x15;
constexpr uintptr_t kFirstId = 0x100;

// Largest client width or height kept (WM_SIZE carries 16 bits each).
constexpr int32_t kMaxExtent = 16384;

inline void *toHandle(uintptr_t id) {
    return reinterpret_cast<void *>(id);
}
inline uintptr_t idOf(const void *handle) {
    return reinterpret_cast<uintptr_t>(handle);
}

struct WindowClass {
    std::string name;
    uint32_t style = 0;
    plat::WindowProc proc = nullptr;
    int32_t extraBytes = 0;
    plat::Instance instance = nullptr;
};

// A message held for a window's own thread.
struct HeldMessage {
    uint32_t msg = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

struct WindowObj {
    ::Window xid = 0;
    plat::WindowProc proc = nullptr;
    std::string className;
    std::map<int32_t, intptr_t> words; // extra storage by byte offset
    int32_t extraBytes = 0;
    std::string name;
    uint32_t style = 0;
    plat::Instance instance = nullptr;
    uintptr_t parent = 0;
    bool child = false; // inside its parent; otherwise a top-level window
    std::vector<uintptr_t> children;
    int32_t x = 0, y = 0;
    int32_t clientWidth = 0, clientHeight = 0;
    int32_t sizedWidth = -1, sizedHeight = -1; // the size the last WM_SIZE told
    bool invalid = false;
    plat::Rect invalidRect{};
    uintptr_t dc = 0; // the window's own context, made on first use
    bool destroying = false;
    std::thread::id owner;         // the thread that made the window
    std::vector<HeldMessage> held; // for the owner's next call, oldest first
};

enum class DcKind { Window, Memory };

struct DcObj {
    DcKind kind = DcKind::Memory;
    uintptr_t window = 0;
    uintptr_t bitmap = kStockBitmap;
    uintptr_t palette = kStockPalette;
    bool forceBackground = false;
    uintptr_t pen = kStockBlackPen;
    uintptr_t brush = kStockWhiteBrush;
    int32_t rop2 = kRopCopyPen;
    bool painting = false;
    plat::Rect paintClip{};
    GC gc = nullptr; // made on first drawing
};

// A device bitmap is a pixmap of the screen's depth on the server; any other
// bitmap (monochrome text bitmaps among them) is kept here.
struct BitmapObj {
    int32_t width = 0, height = 0, widthBytes = 0;
    uint16_t bitsPixel = 8;
    Pixmap pixmap = 0;
    std::vector<uint8_t> bits; // bitmaps kept here
    uintptr_t selectedIn = 0;
    // A pixmap's pictures travel through memory shared with the server,
    // where it can: the image over that memory, made on first use.
    XShmSegmentInfo *shm = nullptr;
    XImage *shmImage = nullptr;
    bool shmPending = false; // the server may not have read it yet
};

struct PaletteObj {
    std::vector<plat::PaletteEntry> entries;
    std::vector<uint8_t> mapping; // logical entry -> system palette index
    bool realized = false;
    bool foreground = false;
    uint64_t generation = 0;
};

struct State {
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
    bool windowManager = false;
    bool shmAvailable = false; // MIT-SHM, on a connection that can share memory
    bool shm = false;          // and pictures go through it

    uintptr_t nextId = kFirstId;
    std::vector<WindowClass> classes;
    std::map<uintptr_t, WindowObj> windows;
    std::map<::Window, uintptr_t> byXid;
    std::map<uintptr_t, DcObj> dcs;
    std::map<uintptr_t, BitmapObj> bitmaps;
    std::map<uintptr_t, PaletteObj> palettes;
    plat::PaletteEntry cells[256]{}; // the backend's colormap as stored
    uint64_t paletteGeneration = 1;
    int32_t broadcasting = 0;
    uintptr_t active = 0;      // top-level window with the focus
    bool foreignFocus = false; // the focus is in another client's window
    unsigned long lastUninstallSerial = 0;
    std::deque<Event> events; // for the threads that own their windows
    size_t heldMessages = 0;  // held for windows' own threads, all told
    bool hostClassRegistered = false;

    uintptr_t newId() { return nextId++; }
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

WindowObj *findWindow(uintptr_t id);
DcObj *findDc(uintptr_t id);
BitmapObj *findBitmap(uintptr_t id);
PaletteObj *findPalette(uintptr_t id);

uintptr_t rootOf(uintptr_t id);
void collectTree(uintptr_t id, std::vector<uintptr_t> &out);
std::vector<uintptr_t> allWindowsInTreeOrder();

// The drawable a context draws on (its window, or its device bitmap) and its
// graphics context; false when it has none.
bool drawableOf(uintptr_t dcId, Drawable *drawable, GC *gc);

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
