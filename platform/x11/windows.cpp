// windows.cpp - window classes, X windows, their storage and messages, and
// the invalid areas that lead to paints.
#include "state.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace x11::detail {

namespace {

// Keeps the table of window classes and creates, destroys, moves and looks up X windows, whose
// records sit in the shared state under numeric handles. createWindow enters a window both by
// handle and by X id, and destroyWindow removes both entries. Messages run synchronously through
// sendMessage into the window's procedure, which may itself destroy windows, so a record pointer
// must not be trusted across one. For painting, invalidateRect gathers one bounding rectangle,
// updateWindow sends the paint message, and beginPaint turns the rectangle into the context's
// clip.
constexpr const char *kHostClass = "X11HostWindow";

// What every window of ours hears from the server; top-level windows also
// take the focus and the input, which the children's input travels up to.
constexpr long kWindowEvents = ExposureMask | StructureNotifyMask | ColormapChangeMask;
constexpr long kTopLevelEvents = kWindowEvents | FocusChangeMask | KeyPressMask | ButtonPressMask |
                                 ButtonReleaseMask | PointerMotionMask;

intptr_t hostProc(plat::Window window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return plat::defWindowProc(window, msg, wParam, lParam);
}

void ensureHostClass() {
    State &s = state();
    if (s.hostClassRegistered) return;
    s.hostClassRegistered =
        s.classes.add(kHostClass, plat::kClassGlobal | plat::kClassOwnDc, hostProc, 0, nullptr);
}

// The window manager learns which windows of a top-level window need their
// colormaps installed: its descendants first, then itself.
void updateColormapWindows(uintptr_t topLevel) {
    State &s = state();
    WindowObj *top = findWindow(topLevel);
    if (!top || top->destroying) return;
    std::vector<uintptr_t> tree;
    collectTree(topLevel, tree);
    std::vector<::Window> list;
    // collectTree puts parents before children, so the list is walked backwards: top, a, b becomes
    // b, a, top.
    for (auto it = tree.rbegin(); it != tree.rend(); ++it)
        if (const WindowObj *w = findWindow(*it); w && !w->destroying) list.push_back(w->xid);
    XSetWMColormapWindows(s.dpy, top->xid, list.data(), static_cast<int>(list.size()));
}

// The title as the desktop shows it: WM_NAME and WM_ICON_NAME (Latin-1
// where the title allows, compound text otherwise), and _NET_WM_NAME and
// _NET_WM_ICON_NAME in UTF-8 for the window managers and tools that read
// those.
void setNames(::Window xid, const char *title) {
    State &s = state();
    char *list[] = {const_cast<char *>(title)};
    XTextProperty text{};
    if (Xutf8TextListToTextProperty(s.dpy, list, 1, XStdICCTextStyle, &text) >= Success &&
        text.value) {
        XSetWMName(s.dpy, xid, &text);
        XSetWMIconName(s.dpy, xid, &text);
        XFree(text.value);
    } else {
        XStoreName(s.dpy, xid, title);
        XSetIconName(s.dpy, xid, title);
    }
    const auto *bytes = reinterpret_cast<const unsigned char *>(title);
    const auto length = static_cast<int>(std::strlen(title));
    XChangeProperty(s.dpy, xid, s.netWmName, s.utf8String, 8, PropModeReplace, bytes, length);
    XChangeProperty(s.dpy, xid, s.netWmIconName, s.utf8String, 8, PropModeReplace, bytes, length);
}

// The name of this program and, as ICCCM has it, the same with a capital
// first letter: the WM_CLASS of windows whose host names none.
void defaultClass(std::string *name, std::string *cls) {
    *name = program_invocation_short_name && *program_invocation_short_name
                ? program_invocation_short_name
                : "rastrum";
    *cls = *name;
    if ((*cls)[0] >= 'a' && (*cls)[0] <= 'z') (*cls)[0] = static_cast<char>((*cls)[0] - 'a' + 'A');
}

// What a top-level window tells the window manager and other clients about
// itself: its title, its program (WM_CLASS), where it runs
// (WM_CLIENT_MACHINE, _NET_WM_PID), that it takes keyboard input, and its
// smallest size.
void describeTopLevel(::Window xid, const char *title) {
    State &s = state();
    setNames(xid, title);
    std::string name = s.appName, cls = s.appClass;
    if (name.empty()) defaultClass(&name, &cls);
    XClassHint classHint{name.data(), cls.data()};
    XSetClassHint(s.dpy, xid, &classHint);
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0 && host[0]) {
        char *hosts[] = {host};
        XTextProperty machine{};
        if (XStringListToTextProperty(hosts, 1, &machine)) {
            XSetWMClientMachine(s.dpy, xid, &machine);
            XFree(machine.value);
        }
    }
    const long pid = getpid();
    XChangeProperty(s.dpy, xid, s.netWmPid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&pid), 1);
    XWMHints hints{};
    hints.flags = InputHint | StateHint;
    hints.input = True;
    hints.initial_state = NormalState;
    XSetWMHints(s.dpy, xid, &hints);
    XSizeHints size{};
    size.flags = PMinSize;
    size.min_width = 1;
    size.min_height = 1;
    XSetWMNormalHints(s.dpy, xid, &size);
}

} // namespace

// The hooks of the calls the object model answers (calls.h).

bool displayReady() {
    return state().dpy != nullptr;
}

void clientSizeOf(uint32_t, int32_t width, int32_t height, int32_t *clientWidth,
                  int32_t *clientHeight) {
    // X windows have no frame of their own (see adjustWindowRect).
    *clientWidth = std::clamp(width, 0, kMaxExtent);
    *clientHeight = std::clamp(height, 0, kMaxExtent);
}

bool nativeCreate(uintptr_t id) {
    State &s = state();
    WindowObj &w = *findWindow(id);
    const WindowObj *p = findWindow(w.parent);
    XSetWindowAttributes a{};
    a.colormap = s.cmap;
    a.background_pixmap = None; // nothing erases: the paint copies the picture
    a.border_pixel = s.black;
    a.bit_gravity = NorthWestGravity;
    a.event_mask = w.child ? kWindowEvents : kTopLevelEvents;
    w.xid = XCreateWindow(
        s.dpy, w.child ? p->xid : s.root, w.x, w.y,
        static_cast<unsigned>(std::max(w.clientWidth, 1)),
        static_cast<unsigned>(std::max(w.clientHeight, 1)), 0, s.depth, InputOutput, s.visual,
        CWColormap | CWBackPixmap | CWBorderPixel | CWBitGravity | CWEventMask, &a);
    if (!w.xid) return false;
    w.sizedWidth = w.clientWidth;
    w.sizedHeight = w.clientHeight;
    const ::Window xid = w.xid;
    const bool child = w.child;
    s.byXid[xid] = id;
    if (child) {
        updateColormapWindows(rootOf(id));
    } else {
        describeTopLevel(xid, w.name.c_str());
        XSetWMProtocols(s.dpy, xid, &s.wmDelete, 1);
        if (p) XSetTransientForHint(s.dpy, xid, p->xid);
        updateColormapWindows(id);
    }
    if (w.style & plat::kStyleVisible) XMapWindow(s.dpy, xid);
    XFlush(s.dpy);
    return true;
}

void nativeDestroy(uintptr_t, WindowObj &w, bool topOfTree) {
    State &s = state();
    // Destroying an X window destroys its subwindows.
    if (topOfTree) XDestroyWindow(s.dpy, w.xid);
    s.byXid.erase(w.xid);
}

void nativeTreeGone(uintptr_t parentId) {
    State &s = state();
    // The host's events of a window that has gone are nobody's.
    std::erase_if(s.events, [&](const x11::Event &e) { return !findWindow(idOf(e.window)); });
    if (findWindow(parentId)) updateColormapWindows(rootOf(parentId));
    XFlush(s.dpy);
}

void nativeFlush() {
    if (dpy()) XFlush(dpy());
}

void nativeFreeDc(DcObj &d) {
    if (d.gc) XFreeGC(dpy(), d.gc);
    d.gc = nullptr;
}

} // namespace x11::detail

using namespace x11::detail;

namespace hostns = x11;
#include <calls.h>

namespace plat {

void adjustWindowRect(Rect *, uint32_t) {
    // X windows have no frame of their own: the window manager puts its
    // frame outside the client area, so the outer size is the client size.
}

} // namespace plat

namespace x11 {

plat::Window createHostWindow(const char *title, uint32_t style, int32_t x, int32_t y,
                              int32_t width, int32_t height, plat::Window parent) {
    const Lock lock;
    ensureHostClass();
    return plat::createWindow(kHostClass, title, style, x, y, width, height, parent, nullptr);
}

bool setWindowTitle(plat::Window window, const char *title) {
    const Lock lock;
    WindowObj *w = findWindow(idOf(window));
    if (!w || !title) return false;
    w->name = title;
    setNames(w->xid, title);
    XFlush(dpy());
    return true;
}

bool moveWindow(plat::Window window, int32_t x, int32_t y, int32_t clientWidth,
                int32_t clientHeight) {
    const Lock lock;
    WindowObj *w = findWindow(idOf(window));
    if (!w) return false;
    // Copied because configured can run the window procedure, which may destroy the window and
    // leave w dangling while the loop still needs the id.
    const ::Window xid = w->xid;
    w->x = x;
    w->y = y;
    XMoveResizeWindow(dpy(), xid, x, y,
                      static_cast<unsigned>(std::clamp(clientWidth, 1, kMaxExtent)),
                      static_cast<unsigned>(std::clamp(clientHeight, 1, kMaxExtent)));
    // Waits until the server has handled the request, so that its ConfigureNotify is already
    // queued for the loop below.
    XSync(dpy(), False);
    // The server has answered with the window's new configuration, which
    // reaches the window here, as MoveWindow sends it.
    XEvent e;
    while (XCheckTypedWindowEvent(dpy(), xid, ConfigureNotify, &e))
        configured(e.xconfigure, true);
    return true;
}

void setApplicationClass(const char *name, const char *className) {
    const Lock lock;
    State &s = state();
    s.appName = name ? name : "";
    s.appClass = className ? className : "";
    if (s.appName.empty() || s.appClass.empty()) s.appName.clear();
}

bool setMinimumSize(plat::Window window, int32_t width, int32_t height) {
    const Lock lock;
    const WindowObj *w = findWindow(idOf(window));
    if (!w || w->child || !dpy() || width < 1 || height < 1) return false;
    XSizeHints size{};
    long supplied = 0;
    XGetWMNormalHints(dpy(), w->xid, &size, &supplied);
    size.flags |= PMinSize;
    size.min_width = std::min(width, kMaxExtent);
    size.min_height = std::min(height, kMaxExtent);
    XSetWMNormalHints(dpy(), w->xid, &size);
    XFlush(dpy());
    return true;
}

unsigned long xWindow(plat::Window window) {
    const Lock lock;
    const WindowObj *w = findWindow(idOf(window));
    return w ? w->xid : 0;
}

plat::Window windowOf(unsigned long xid) {
    const Lock lock;
    auto it = state().byXid.find(xid);
    return it == state().byXid.end() ? nullptr : toHandle(it->second);
}

} // namespace x11
