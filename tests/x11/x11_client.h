// x11_client.h - a second X client for the tests: what the screen shows of
// a window, read back the way any other program on the display sees it.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <string>
#include <vector>

namespace x11test {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

// Both vectors run row by row from the top left, so with width 10 the point (3, 2) is entry 2 * 10
// + 3 = 23. Coordinates must lie inside width and height, as neither accessor checks them.
struct Shot {
    int32_t width = 0, height = 0;
    std::vector<unsigned long> pixels; // as the server holds them
    std::vector<Rgb> rgb;              // through the window's colormap or the visual's masks
    Rgb at(int32_t x, int32_t y) const { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
    unsigned long pixel(int32_t x, int32_t y) const {
        return pixels[size_t(y) * size_t(width) + size_t(x)];
    }
};

// Finds the lowest set bit of the mask, counts the run of ones from there and keeps the top 8 bits
// of that field. Pixel 0x123456 with mask 0xFF00 gives shift 8, width 8 and 0x34; a 10-bit field
// of 1023 gives 1023 >> 2 = 255. An empty mask, or one under 8 bits wide, yields 0.
inline uint8_t component(unsigned long pixel, unsigned long mask) {
    int shift = 0, width = 0;
    while (mask && !((mask >> shift) & 1ul))
        ++shift;
    while ((mask >> (shift + width)) & 1ul)
        ++width;
    const unsigned long v = (pixel & mask) >> shift;
    return static_cast<uint8_t>(width >= 8 ? v >> (width - 8) : 0);
}

// The cells of a colormap as 8-bit colours.
inline std::vector<Rgb> colormapCells(Display *dpy, Colormap cmap) {
    std::vector<XColor> q(256);
    for (int i = 0; i < 256; ++i)
        q[size_t(i)].pixel = static_cast<unsigned long>(i);
    // The server answers in 16-bit channels, so the high byte below is the 8-bit value: 0xFFFF
    // becomes 255. The colormap must have all 256 cells asked for here.
    XQueryColors(dpy, cmap, q.data(), 256);
    std::vector<Rgb> out(256);
    for (size_t i = 0; i < 256; ++i)
        out[i] = Rgb{static_cast<uint8_t>(q[i].red >> 8), static_cast<uint8_t>(q[i].green >> 8),
                     static_cast<uint8_t>(q[i].blue >> 8)};
    return out;
}

// What window shows in its w x h area at the origin.
inline bool grab(Display *dpy, Window window, int32_t w, int32_t h, Shot &shot) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, window, &a)) return false;
    // The window must be viewable and the area on screen, or the server answers with a BadMatch
    // error instead of an image. shot stays untouched until the image is there.
    XImage *img = XGetImage(dpy, window, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h),
                            AllPlanes, ZPixmap);
    if (!img) return false;
    std::vector<Rgb> cells;
    // Depth 8 is read as indices into the window's own colormap; at other depths the pixel carries
    // its colour in the visual's mask fields.
    if (a.depth == 8) cells = colormapCells(dpy, a.colormap);
    shot.width = w;
    shot.height = h;
    shot.pixels.resize(size_t(w) * size_t(h));
    shot.rgb.resize(shot.pixels.size());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const unsigned long p = XGetPixel(img, x, y);
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            shot.pixels[i] = p;
            shot.rgb[i] = a.depth == 8 ? cells[p & 0xFFu]
                                       : Rgb{component(p, a.visual->red_mask),
                                             component(p, a.visual->green_mask),
                                             component(p, a.visual->blue_mask)};
        }
    XDestroyImage(img);
    return true;
}

// The logical palette of the driver: the 5 x 8 x 5 cube, then 17 greys.
inline std::vector<Rgb> logicalPalette() {
    // Entry i * 40 + j * 5 + k is a cube colour, 200 in all, and the greys follow at 200 to 216.
    // Order matters to anyone who looks up by index. Black and white occur in both parts.
    std::vector<Rgb> p;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 8; ++j)
            for (int k = 0; k < 5; ++k)
                p.push_back(Rgb{static_cast<uint8_t>(i * 63.875), static_cast<uint8_t>(j * 36.5),
                                static_cast<uint8_t>(k * 63.875)});
    for (int n = 0; n <= 16; ++n) {
        // The 0.9 lifts most fractions to the next whole number before truncation: n = 8 gives
        // 128.4, so 128, while n = 16 gives 255.9 and stays at 255.
        const auto g = static_cast<uint8_t>(n * 15.9375 + 0.9);
        p.push_back(Rgb{g, g, g});
    }
    return p;
}

// What a window tells the desktop about itself, as another client reads it.
struct Described {
    std::string name, iconName;        // WM_NAME, WM_ICON_NAME, as UTF-8
    std::string netName, netIconName;  // _NET_WM_NAME, _NET_WM_ICON_NAME
    bool netNamesUtf8 = false;         // both of type UTF8_STRING
    std::string instance, className;   // WM_CLASS
    std::string machine;               // WM_CLIENT_MACHINE
    long pid = -1;                     // _NET_WM_PID
    bool takesInput = false;           // WM_HINTS
    int minWidth = -1, minHeight = -1; // WM_NORMAL_HINTS
};

// Takes over p.value and frees it, so the caller must not use it afterwards. Only the first string
// of the list is returned.
inline std::string textOf(Display *dpy, XTextProperty &p) {
    std::string out;
    char **list = nullptr;
    int n = 0;
    // A positive result counts characters that could not be converted and still comes with a list;
    // only negative values are errors.
    if (p.value && Xutf8TextPropertyToTextList(dpy, &p, &list, &n) >= Success && n > 0)
        out = list[0];
    if (list) XFreeStringList(list);
    if (p.value) XFree(p.value);
    return out;
}

// Returns false when the property is absent, leaving type and bytes as they were. Any type is
// accepted, so the caller has to compare type itself.
inline bool property(Display *dpy, Window w, const char *name, Atom *type,
                     std::vector<unsigned char> &bytes) {
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, left = 0;
    unsigned char *data = nullptr;
    const Atom atom = XInternAtom(dpy, name, False);
    if (XGetWindowProperty(dpy, w, atom, 0, 1 << 16, False, AnyPropertyType, &actual, &format, &n,
                           &left, &data) != Success ||
        !data)
        return false;
    // Xlib hands out format 32 items as longs, whatever the size of long. Where long has 8 bytes,
    // one such item fills 8 bytes, not 4.
    const size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
    bytes.assign(data, data + n * unit);
    *type = actual;
    XFree(data);
    return true;
}

inline Described describe(Display *dpy, Window w) {
    Described d;
    XTextProperty p{};
    if (XGetWMName(dpy, w, &p)) d.name = textOf(dpy, p);
    // textOf has freed the old value, so the struct is cleared before each reuse to keep no stale
    // pointer.
    p = XTextProperty{};
    if (XGetWMIconName(dpy, w, &p)) d.iconName = textOf(dpy, p);
    p = XTextProperty{};
    if (XGetWMClientMachine(dpy, w, &p)) d.machine = textOf(dpy, p);
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    Atom t1 = 0, t2 = 0;
    std::vector<unsigned char> bytes;
    if (property(dpy, w, "_NET_WM_NAME", &t1, bytes)) d.netName.assign(bytes.begin(), bytes.end());
    if (property(dpy, w, "_NET_WM_ICON_NAME", &t2, bytes))
        d.netIconName.assign(bytes.begin(), bytes.end());
    // An absent property leaves its atom at 0, which never equals utf8, so both names must be
    // present and of that type.
    d.netNamesUtf8 = t1 == utf8 && t2 == utf8;
    Atom t = 0;
    // A format 32 item arrives as a whole long, hence the size check and the read as long.
    if (property(dpy, w, "_NET_WM_PID", &t, bytes) && bytes.size() >= sizeof(long))
        d.pid = *reinterpret_cast<const long *>(bytes.data());
    XClassHint c{};
    if (XGetClassHint(dpy, w, &c)) {
        d.instance = c.res_name ? c.res_name : "";
        d.className = c.res_class ? c.res_class : "";
        // Xlib allocated both strings for the caller; they are copied above before being freed.
        if (c.res_name) XFree(c.res_name);
        if (c.res_class) XFree(c.res_class);
    }
    if (XWMHints *h = XGetWMHints(dpy, w)) {
        // The input field means something only when InputHint is set.
        d.takesInput = (h->flags & InputHint) && h->input;
        XFree(h);
    }
    XSizeHints s{};
    long supplied = 0;
    if (XGetWMNormalHints(dpy, w, &s, &supplied) && (s.flags & PMinSize)) {
        d.minWidth = s.min_width;
        d.minHeight = s.min_height;
    }
    return d;
}

} // namespace x11test
