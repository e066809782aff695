// msgbox.cpp - the message box: a small X window with the text and an OK
// button, or the text on stderr where no display is open.
#include "state.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Starts with one empty line, so null or empty text still gives one line, and a trailing newline
// adds an empty last one: "a\nb\n" gives "a", "b" and "".
std::vector<std::string> linesOf(const char *text) {
    std::vector<std::string> lines(1);
    for (const char *p = text ? text : ""; *p; ++p) {
        if (*p == '\n')
            lines.emplace_back();
        else
            lines.back() += *p;
    }
    return lines;
}

// Answers as if OK had been pressed, so a caller without a display or font goes on without
// waiting.
int32_t onStderr(const char *text, const char *caption) {
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
    return plat::kIdOk;
}

} // namespace

using namespace x11::detail;

namespace plat {

// Runs its own event loop with the lock held until the box is dismissed. The style argument is
// ignored, and every path returns kIdOk.
int32_t messageBox(Window parent, const char *text, const char *caption, uint32_t) {
    const Lock lock;
    State &s = state();
    if (!s.dpy) return onStderr(text, caption);
    XFontStruct *font = XLoadQueryFont(s.dpy, "fixed");
    if (!font) return onStderr(text, caption);
    const std::vector<std::string> lines = linesOf(text);
    const int lineHeight = font->ascent + font->descent + 2;
    int textWidth = XTextWidth(font, "OK", 2);
    for (const std::string &l : lines)
        textWidth = std::max(textWidth, XTextWidth(font, l.c_str(), static_cast<int>(l.size())));
    const int margin = 12;
    const int buttonHeight = lineHeight + 8, buttonWidth = XTextWidth(font, "OK", 2) + 32;
    const int width = std::max(textWidth, buttonWidth) + 2 * margin;
    // Three margins: above the text, between text and button, below the button. With a line height
    // of 15, two lines give 30 + 23 + 36 = 89, so the button starts at 54, 12 below the text's end
    // at 42.
    const int height = static_cast<int>(lines.size()) * lineHeight + buttonHeight + 3 * margin;

    ::Window box = XCreateSimpleWindow(s.dpy, s.root, 40, 40, static_cast<unsigned>(width),
                                       static_cast<unsigned>(height), 0, s.black, s.white);
    // Selected before mapping, so that the first Expose, which triggers the only drawing, is not
    // missed.
    XSelectInput(s.dpy, box, ExposureMask | KeyPressMask | ButtonPressMask);
    XStoreName(s.dpy, box, caption ? caption : "");
    // Makes the window manager's close request arrive as a ClientMessage, which ends the loop,
    // instead of cutting the connection.
    XSetWMProtocols(s.dpy, box, &s.wmDelete, 1);
    if (const WindowObj *p = findWindow(idOf(parent))) XSetTransientForHint(s.dpy, box, p->xid);
    XGCValues v{};
    v.font = font->fid;
    v.foreground = s.black;
    v.background = s.white;
    GC gc = XCreateGC(s.dpy, box, GCFont | GCForeground | GCBackground, &v);
    XMapRaised(s.dpy, box);

    const int bx = (width - buttonWidth) / 2, by = height - margin - buttonHeight;
    for (bool done = false; !done;) {
        XEvent e;
        // Only this window's events: the others wait in the queue.
        XIfEvent(
            s.dpy, &e,
            [](Display *, XEvent *ev, XPointer w) {
                return ev->xany.window == *reinterpret_cast<::Window *>(w) ? True : False;
            },
            reinterpret_cast<XPointer>(&box));
        switch (e.type) {
        case Expose:
            // A nonzero count means more Expose events follow; the whole box is redrawn once, on
            // the last.
            if (e.xexpose.count) break;
            for (size_t i = 0; i < lines.size(); ++i)
                XDrawString(s.dpy, box, gc, margin,
                            margin + static_cast<int>(i) * lineHeight + font->ascent,
                            lines[i].c_str(), static_cast<int>(lines[i].size()));
            XDrawRectangle(s.dpy, box, gc, bx, by, static_cast<unsigned>(buttonWidth),
                           static_cast<unsigned>(buttonHeight));
            // The offsets are half of the 32 and 8 added to the button's size, which centres the
            // label.
            XDrawString(s.dpy, box, gc, bx + 16, by + 4 + font->ascent, "OK", 2);
            break;
        case KeyPress: {
            // Index 0 is the unshifted symbol, so modifiers make no difference.
            const KeySym k = XLookupKeysym(&e.xkey, 0);
            done = k == XK_Return || k == XK_KP_Enter || k == XK_Escape || k == XK_space;
            break;
        }
        case ButtonPress:
            done = e.xbutton.x >= bx && e.xbutton.x < bx + buttonWidth && e.xbutton.y >= by &&
                   e.xbutton.y < by + buttonHeight;
            break;
        case ClientMessage:
            done = static_cast<Atom>(e.xclient.data.l[0]) == s.wmDelete;
            break;
        default:
            break;
        }
    }
    XFreeGC(s.dpy, gc);
    XDestroyWindow(s.dpy, box);
    XFreeFont(s.dpy, font);
    // Sends the destruction now, since no later call here would empty Xlib's output buffer.
    XFlush(s.dpy);
    return kIdOk;
}

} // namespace plat
