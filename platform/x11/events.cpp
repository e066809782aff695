// events.cpp - what the server sends, as window messages and host events.
#include "state.h"

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace x11::detail {

namespace {

// An X window that isn't ours, or is already gone from the map, gives 0. The callers take 0 as a
// sign to drop the event.
uintptr_t idOfX(::Window xid) {
    auto it = state().byXid.find(xid);
    return it == state().byXid.end() ? 0 : it->second;
}

// Queues a host event under the top-level window, even if the X event named a child. Nothing is
// queued for an unknown window, so a caller that wants to fill in more fields must first make sure
// that an event was added.
void push(Event::Kind kind, ::Window xid, int32_t x, int32_t y, uint32_t state_) {
    const uintptr_t id = idOfX(xid);
    if (!id) return;
    Event e;
    e.kind = kind;
    e.window = toHandle(rootOf(id));
    e.x = x;
    e.y = y;
    e.state = state_;
    state().events.push_back(e);
}

} // namespace

// Brings the window's record in line with the size the server reports, then tells its procedure
// and, for a top-level window, the host. With direct set the message is sent at once; otherwise it
// goes through deliver().
void configured(const XConfigureEvent &c, bool direct) {
    const uintptr_t id = idOfX(c.window);
    WindowObj *w = findWindow(id);
    if (!w) return;
    // A window manager's synthetic event gives the position relative to the root, a real one
    // relative to the parent. Only the real one may set x and y.
    if (!c.send_event) {
        w->x = c.x;
        w->y = c.y;
    }
    const int32_t width = std::min(c.width, kMaxExtent), height = std::min(c.height, kMaxExtent);
    // A mere move or a repeated size stops here. The new size is recorded before the message goes
    // out, so a nested report of the same size stops here too.
    if (width == w->sizedWidth && height == w->sizedHeight) return;
    w->resized(width, height);
    w->sizedWidth = width;
    w->sizedHeight = height;
    const bool topLevel = !w->child;
    // Width in the low 16 bits, height above them: 640 by 480 gives 0x01E00280.
    const auto size =
        static_cast<intptr_t>(static_cast<uint32_t>(width) | static_cast<uint32_t>(height) << 16);
    if (direct)
        plat::sendMessage(toHandle(id), plat::kMsgSize, 0, size);
    else
        deliver(id, plat::kMsgSize, 0, size);
    // The window procedure may have destroyed the window during the message, so w can't be used
    // any more. That is why topLevel was read beforehand and the id is looked up afresh.
    if (topLevel && findWindow(id)) {
        Event e;
        e.kind = Event::Resize;
        e.window = toHandle(id);
        e.width = width;
        e.height = height;
        state().events.push_back(e);
    }
}

// Runs under the backend's lock, which nextEvent holds. Exposures become invalid areas that are
// painted later, size changes become messages, and input and close requests join the host's queue.
void handleEvent(XEvent &e) {
    State &s = state();
    // A waiting thread may own the window it is about.
    wakeWaiters();
    switch (e.type) {
    case Expose: {
        const uintptr_t id = idOfX(e.xexpose.window);
        if (!id) break;
        // The server gives a corner and an extent, Rect wants two corners: x 10 with width 20
        // becomes left 10, right 30.
        const plat::Rect r{e.xexpose.x, e.xexpose.y, e.xexpose.x + e.xexpose.width,
                           e.xexpose.y + e.xexpose.height};
        plat::invalidateRect(toHandle(id), &r, false);
        break;
    }
    case ConfigureNotify:
        configured(e.xconfigure, false);
        break;
    case ColormapNotify: {
        const XColormapEvent &c = e.xcolormap;
        // With c_new set, the event tells of a different colormap attribute, not of an install or
        // uninstall.
        if (!s.palette || c.colormap != s.cmap || c.c_new) break;
        if (c.state == ColormapUninstalled) {
            // Every window of ours hears it; one uninstalling is one change.
            if (c.serial == s.lastUninstallSerial) break;
            s.lastUninstallSerial = c.serial;
            colormapUninstalled();
        } else {
            ++s.paletteGeneration;
        }
        break;
    }
    case FocusIn: {
        const XFocusChangeEvent &f = e.xfocus;
        // These details mean that the focus merely follows the pointer or moves from a child back
        // to its parent, so the top-level window hasn't changed.
        if (f.detail == NotifyPointer || f.detail == NotifyInferior) break;
        const uintptr_t id = idOfX(f.window);
        if (!id) break;
        const uintptr_t top = rootOf(id);
        if (s.active != top || s.foreignFocus) focusArrived(top);
        break;
    }
    case FocusOut: {
        const XFocusChangeEvent &f = e.xfocus;
        // A grab, such as a window manager's key binding, also sends FocusOut, with a mode other
        // than NotifyNormal. Ignoring it keeps the window active through the grab.
        if (f.detail == NotifyPointer || f.detail == NotifyInferior || f.mode != NotifyNormal)
            break;
        const uintptr_t id = idOfX(f.window);
        // A late FocusOut of a window that is no longer the active one must not clear its
        // successor.
        if (id && s.active == rootOf(id)) {
            s.active = 0;
            s.foreignFocus = true; // until one of ours has it again
        }
        break;
    }
    case KeyPress: {
        XKeyEvent &k = e.xkey;
        push(Event::Key, k.window, k.x, k.y, k.state);
        // If push() dropped the key, back() would be an older event, and the text would land in
        // that one.
        if (s.events.empty() || idOfX(k.window) == 0) break;
        Event &ev = s.events.back();
        KeySym sym = NoSymbol;
        const int n = XLookupString(&k, ev.text, sizeof ev.text - 1, &sym, nullptr);
        // XLookupString doesn't end the text with a zero. One byte was held back for it in the
        // call above.
        ev.text[std::clamp(n, 0, static_cast<int>(sizeof ev.text) - 1)] = '\0';
        ev.keysym = sym;
        break;
    }
    case ButtonPress:
    case ButtonRelease: {
        const XButtonEvent &b = e.xbutton;
        // The queue grows only if push() knew the window; otherwise the button number would
        // overwrite that of an older event.
        const size_t before = s.events.size();
        push(e.type == ButtonPress ? Event::ButtonDown : Event::ButtonUp, b.window, b.x, b.y,
             b.state);
        if (s.events.size() > before) s.events.back().button = b.button;
        break;
    }
    case MotionNotify: {
        // Only where the pointer is now matters: motions that follow each
        // other in the queue, up to the next event of another kind, are one.
        XEvent latest = e;
        XEvent next;
        // XPeekEvent blocks on an empty queue, so the count is checked first. With motion, motion,
        // key, motion waiting, the first two become one event and the last stays behind the key.
        while (XEventsQueued(s.dpy, QueuedAfterReading) > 0) {
            XPeekEvent(s.dpy, &next);
            if (next.type != MotionNotify || next.xmotion.window != e.xmotion.window) break;
            XNextEvent(s.dpy, &latest);
        }
        const XMotionEvent &m = latest.xmotion;
        push(Event::Motion, m.window, m.x, m.y, m.state);
        break;
    }
    case ClientMessage: {
        const XClientMessageEvent &c = e.xclient;
        // The request only becomes a Close event; the window stays until someone destroys it.
        if (c.message_type == s.wmProtocols && c.format == 32 &&
            static_cast<Atom>(c.data.l[0]) == s.wmDelete)
            push(Event::Close, c.window, 0, 0, 0);
        break;
    }
    default:
        break;
    }
}

} // namespace x11::detail

using namespace x11::detail;

namespace x11 {

namespace {

// The first host event of a window of the calling thread.
bool takeEvent(Event *event) {
    std::deque<Event> &events = state().events;
    const std::thread::id self = std::this_thread::get_id();
    for (auto it = events.begin(); it != events.end(); ++it) {
        const WindowObj *w = findWindow(idOf(it->window));
        // An event for another thread's window stays in its place for that thread to take.
        if (!w || w->owner != self) continue;
        *event = *it;
        events.erase(it);
        return true;
    }
    return false;
}

} // namespace

// Each pass reads the server's events, paints, and looks for an event of this thread; if there is
// none, it sleeps and starts again. A negative timeout waits without limit, and 0 makes one pass
// over what is there.
bool nextEvent(Event *event, int32_t timeoutMs) {
    if (!event) return false;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    // While it waits, the thread that reads an event for this thread's
    // windows wakes it through a pipe of its own.
    int wake[2] = {-1, -1};
    bool got = false;
    for (;;) {
        int fd = -1, wait = -1;
        {
            const Lock lock;
            if (wake[1] >= 0) removeWaiter(wake[1]);
            State &s = state();
            if (!s.dpy) break;
            // Handling an event can run code that closes the display, so the connection is tested
            // again before each use.
            while (s.dpy && XPending(s.dpy)) {
                XEvent e;
                XNextEvent(s.dpy, &e);
                handleEvent(e);
            }
            if (!s.dpy) break;
            dispatchPendingPaints();
            XFlush(s.dpy);
            if (takeEvent(event)) {
                got = true;
                break;
            }
            // Writing a large picture can make Xlib read what the server sent
            // meanwhile: those events wait in its queue, not on the socket.
            if (XQLength(s.dpy) > 0) continue;
            // The wait is worked out anew in each pass: with a timeout of 100 ms and 40 already
            // gone, poll gets 60.
            if (timeoutMs >= 0) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                if (left.count() <= 0) break;
                wait = static_cast<int>(left.count());
            }
            // Made at the first wait and kept for later passes. Non-blocking, so the draining
            // below ends when the pipe is empty and a writer holding the lock can't get stuck on a
            // full one. If it can't be made, poll watches the connection alone.
            if (wake[0] < 0 && pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
            // Registered under the same lock as the look at the queue, so an event added right
            // afterwards finds this thread on the list and the byte waits in the pipe.
            if (wake[1] >= 0) addWaiter(wake[1]);
            fd = ConnectionNumber(s.dpy);
        }
        pollfd p[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
        // The lock is released by now, so other threads can work. The result isn't needed: data,
        // wake-up, signal and timeout all lead to a fresh look under the lock.
        poll(p, wake[0] >= 0 ? 2 : 1, wait);
        char drained[64];
        if (wake[0] >= 0)
            while (read(wake[0], drained, sizeof drained) > 0) {
            }
    }
    // Every way out of the loop comes after removeWaiter and before addWaiter in its pass, so no
    // thread can still write to these descriptors.
    if (wake[0] >= 0) {
        close(wake[0]);
        close(wake[1]);
    }
    return got;
}

} // namespace x11
