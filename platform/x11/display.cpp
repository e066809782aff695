// display.cpp - the connection, the screen's visual and colormap, object
// lookups and the host controls that are not about windows.
#include "state.h"

#include <system_palette.h>
#include <text_render.h>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace x11::detail {

std::atomic<int> lastError{0};

State &state() {
    // Made on first use and never destroyed. Modules run their shut-down
    // from their own destructors, and at process exit those run after every
    // static object's destructor, so the state has to outlive them all; the
    // library itself is never unloaded (see CMakeLists.txt), so the state
    // stays reachable to the end.
    static State *const s = new State;
    return *s;
}

namespace {

// The lock and the threads waiting in nextEvent. Apart from the state, which
// closeDisplay empties, and as immortal.
struct Sync {
    EntryLock lock;
    bool wake = false; // something may be there for the waiting threads
    std::vector<int> waiters;
};

Sync &sync() {
    static Sync *const y = new Sync;
    return *y;
}

} // namespace

Lock::Lock() {
    if (sync().lock.enter()) state().deliverHeld();
}

Lock::~Lock() {
    Sync &y = sync();
    if (y.lock.leavingOutermost() && !y.waiters.empty()) {
        // Events Xlib read while this thread wrote wait in its queue, where
        // a thread waiting on the connection does not see them.
        const State &s = state();
        if (y.wake || (s.dpy && XQLength(s.dpy) > 0)) {
            for (int fd : y.waiters)
                (void)!write(fd, "", 1);
            y.wake = false;
        }
    }
    y.lock.leave();
}

void wakeWaiters() {
    sync().wake = true;
}

void addWaiter(int fd) {
    sync().waiters.push_back(fd);
}

void removeWaiter(int fd) {
    std::erase(sync().waiters, fd);
}

void deliver(uintptr_t id, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (state().deliver(id, msg, wParam, lParam)) wakeWaiters();
}

unsigned long pixelOf(uint8_t r, uint8_t g, uint8_t b) {
    State &s = state();
    if (s.palette) return plat::common::nearestEntry(s.cells, plat::PaletteEntry{r, g, b, 0});
    const uint8_t c[3] = {r, g, b};
    unsigned long pixel = 0;
    for (int k = 0; k < 3; ++k) {
        const int w = s.widths[k];
        const unsigned long v = w >= 8 ? static_cast<unsigned long>(c[k]) << (w - 8)
                                       : static_cast<unsigned long>(c[k]) >> (8 - w);
        pixel |= (v << s.shifts[k]) & s.masks[k];
    }
    return pixel;
}

namespace {

// A request naming a window or pixmap another client has just destroyed is
// no reason to end the host; the error is dropped.
int ignoreErrors(Display *, XErrorEvent *e) {
    lastError = e->error_code;
    return 0;
}

void maskLayout(unsigned long mask, int *shift, int *width) {
    *shift = 0;
    *width = 0;
    if (!mask) return;
    while (!(mask & 1ul)) {
        mask >>= 1;
        ++*shift;
    }
    while (mask & 1ul) {
        mask >>= 1;
        ++*width;
    }
}

} // namespace

} // namespace x11::detail

using namespace x11::detail;

namespace x11 {

bool openDisplay(const char *name, std::string *error) {
    const Lock lock;
    State &s = state();
    if (s.dpy) return true;
    const char *shown = name ? name : std::getenv("DISPLAY");
    // The host may use the connection itself (xDisplay) beside the calls
    // here, which take turns under the backend's lock.
    XInitThreads();
    Display *d = XOpenDisplay(name);
    if (!d) {
        if (error) *error = std::string("cannot open the X display '") + (shown ? shown : "") + "'";
        return false;
    }
    const int screen = DefaultScreen(d);
    Visual *visual = DefaultVisual(d, screen);
    const int depth = DefaultDepth(d, screen);
    const bool palette = visual->c_class == PseudoColor && depth == 8 && visual->map_entries == 256;
    if (!palette && visual->c_class != TrueColor) {
        if (error)
            *error = "the X display shows neither 8-bit PseudoColor nor TrueColor (depth " +
                     std::to_string(depth) + ")";
        XCloseDisplay(d);
        return false;
    }
    int bitsPixel = 0, formats = 0;
    if (XPixmapFormatValues *f = XListPixmapFormats(d, &formats)) {
        for (int i = 0; i < formats; ++i)
            if (f[i].depth == depth) bitsPixel = f[i].bits_per_pixel;
        XFree(f);
    }
    if (bitsPixel != 8 && bitsPixel != 32) {
        if (error)
            *error = "the X display's pixmaps of depth " + std::to_string(depth) + " have " +
                     std::to_string(bitsPixel) + " bits a pixel";
        XCloseDisplay(d);
        return false;
    }
    XSetErrorHandler(ignoreErrors);
    s.dpy = d;
    s.screen = screen;
    s.root = RootWindow(d, screen);
    s.visual = visual;
    s.depth = depth;
    s.bitsPixel = bitsPixel;
    s.palette = palette;
    if (palette) {
        // Every cell is ours to set: the static colours now, the rest as
        // palettes are realized.
        s.cmap = XCreateColormap(d, s.root, visual, AllocAll);
        s.ownCmap = true;
        plat::common::staticColours(s.cells);
        XColor colours[256];
        for (int i = 0; i < 256; ++i) {
            colours[i].pixel = static_cast<unsigned long>(i);
            colours[i].red = static_cast<unsigned short>(s.cells[i].red * 257);
            colours[i].green = static_cast<unsigned short>(s.cells[i].green * 257);
            colours[i].blue = static_cast<unsigned short>(s.cells[i].blue * 257);
            colours[i].flags = DoRed | DoGreen | DoBlue;
        }
        XStoreColors(d, s.cmap, colours, 256);
        s.white = 255;
        s.black = 0;
    } else {
        s.cmap = DefaultColormap(d, screen);
        s.ownCmap = false;
        s.masks[0] = visual->red_mask;
        s.masks[1] = visual->green_mask;
        s.masks[2] = visual->blue_mask;
        for (int k = 0; k < 3; ++k)
            maskLayout(s.masks[k], &s.shifts[k], &s.widths[k]);
        s.white = pixelOf(255, 255, 255);
        s.black = pixelOf(0, 0, 0);
    }
    s.wmProtocols = XInternAtom(d, "WM_PROTOCOLS", False);
    s.wmDelete = XInternAtom(d, "WM_DELETE_WINDOW", False);
    s.wmColormapWindows = XInternAtom(d, "WM_COLORMAP_WINDOWS", False);
    s.netWmName = XInternAtom(d, "_NET_WM_NAME", False);
    s.netWmIconName = XInternAtom(d, "_NET_WM_ICON_NAME", False);
    s.netWmPid = XInternAtom(d, "_NET_WM_PID", False);
    s.utf8String = XInternAtom(d, "UTF8_STRING", False);
    int major = 0, minor = 0;
    Bool pixmaps = False;
    s.shmAvailable = XShmQueryVersion(d, &major, &minor, &pixmaps) == True;
    s.shm = s.shmAvailable;
    const std::string wmSelection = "WM_S" + std::to_string(screen);
    s.windowManager = XGetSelectionOwner(d, XInternAtom(d, wmSelection.c_str(), False)) != None;
    return true;
}

void closeDisplay() {
    const Lock lock;
    State &s = state();
    if (!s.dpy) return;
    for (uintptr_t id : allWindowsInTreeOrder())
        if (WindowObj *w = findWindow(id); w && !w->child) plat::destroyWindow(toHandle(id));
    for (auto &[id, d] : s.dcs)
        if (d.gc) XFreeGC(s.dpy, d.gc);
    for (auto &[id, b] : s.bitmaps) {
        dropShared(b);
        if (b.pixmap) XFreePixmap(s.dpy, b.pixmap);
    }
    if (s.deviceGc) XFreeGC(s.dpy, s.deviceGc);
    if (s.ownCmap) XFreeColormap(s.dpy, s.cmap);
    XCloseDisplay(s.dpy);
    // Classes and palettes need no display: a module that made one at its
    // start keeps it, and deletes it when it goes, display or not.
    ClassRegistry classes = std::move(s.classes);
    std::map<uintptr_t, PaletteObj> palettes = std::move(s.palettes);
    const bool hostClass = s.hostClassRegistered;
    std::string appName = std::move(s.appName), appClass = std::move(s.appClass);
    const uintptr_t nextId = s.nextId;
    s = State{};
    s.classes = std::move(classes);
    s.palettes = std::move(palettes);
    for (auto &[id, p] : s.palettes)
        p.realized = false;
    s.hostClassRegistered = hostClass;
    s.appName = std::move(appName);
    s.appClass = std::move(appClass);
    s.nextId = nextId;
    wakeWaiters();
}

bool displayOpen() {
    const Lock lock;
    return state().dpy != nullptr;
}

void *xDisplay() {
    const Lock lock;
    return state().dpy;
}

unsigned long colormap() {
    const Lock lock;
    return state().cmap;
}

int32_t depth() {
    const Lock lock;
    return state().depth;
}

bool sharedMemory() {
    const Lock lock;
    return state().shm;
}

bool useSharedMemory(bool on) {
    const Lock lock;
    State &s = state();
    s.shm = on && s.shmAvailable;
    return s.shm;
}

bool setFont(const char *fontconfigPattern, int32_t pixelSize) {
    const Lock lock;
    return plat::common::setFont(fontconfigPattern, pixelSize);
}

} // namespace x11
