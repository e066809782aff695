// screen_x11.cpp - reading back what an X window shows.
#include "screen_x11.h"

#include <platform/x11.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace viewport {

namespace {

// Reads a window's client area back through Xlib and turns it into RGB. The image is fetched once,
// then each pixel takes one of two routes: at depth 8 it is an index into the system palette,
// otherwise its three channels are cut out by the colour masks and brought to 8 bits. The picture
// is written only after the fetch succeeded, so a false result leaves it as it was.
uint8_t component(unsigned long pixel, unsigned long mask) {
    // The first loop below needs a set bit to stop at.
    if (!mask) return 0;
    int shift = 0, width = 0;
    while (!((mask >> shift) & 1ul))
        ++shift;
    while ((mask >> (shift + width)) & 1ul)
        ++width;
    const unsigned long v = (pixel & mask) >> shift;
    // Wide channels drop their low bits, narrow ones are stretched so that full stays full: mask
    // 0xF800 gives shift 11 and width 5, so 31 becomes 255 and 16 becomes 131.
    return static_cast<uint8_t>(width >= 8 ? v >> (width - 8) : (v * 255) / ((1ul << width) - 1));
}

} // namespace

bool readWindowRgb(plat::Window window, Picture &picture) {
    auto *dpy = static_cast<Display *>(x11::xDisplay());
    const unsigned long xid = x11::xWindow(window);
    plat::Rect client{};
    if (!dpy || !xid || !plat::getClientRect(window, &client)) return false;
    const int32_t width = client.right, height = client.bottom;
    if (width <= 0 || height <= 0) return false;
    XImage *img = XGetImage(dpy, xid, 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!img) return false;
    plat::PaletteEntry cells[256];
    x11::systemPalette(cells);
    const bool indexed = img->depth == 8;
    Visual *visual = DefaultVisual(dpy, DefaultScreen(dpy));
    // A channel whose mask is zero in the image takes the default visual's.
    const unsigned long masks[3] = {img->red_mask ? img->red_mask : visual->red_mask,
                                    img->green_mask ? img->green_mask : visual->green_mask,
                                    img->blue_mask ? img->blue_mask : visual->blue_mask};
    picture.width = width;
    picture.height = height;
    picture.rgb.resize(size_t(width) * size_t(height) * 3);
    uint8_t *out = picture.rgb.data();
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x, out += 3) {
            const unsigned long p = XGetPixel(img, x, y);
            if (indexed) {
                // The mask keeps the index within the 256 cells.
                const plat::PaletteEntry &c = cells[p & 0xFFu];
                out[0] = c.red;
                out[1] = c.green;
                out[2] = c.blue;
            } else {
                for (int k = 0; k < 3; ++k)
                    out[k] = component(p, masks[k]);
            }
        }
    // Frees the pixel data along with the image; nothing returns between the fetch and here.
    XDestroyImage(img);
    return true;
}

} // namespace viewport
