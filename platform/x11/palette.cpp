// palette.cpp - the system palette of a PseudoColor display, which is the
// backend's colormap, and the X11 backend's side of palette realization (the
// rules common to the backends are in calls.h).
//
// The colormap's cells are all the backend's: the 20 static colours at
// 0 ... 9 and 246 ... 255, the others free for palettes. This client may not
// take the system palette while the focus is in another client's window.
// Foreground: the logical colours are placed in the colormap's free cells as
// on any palette display (system_palette.h), the cells that change are
// stored, and the colormap is installed: by the window manager, which
// WM_COLORMAP_WINDOWS asks to, or by the backend itself where no window
// manager runs. The answer is the number of entries of the system palette
// (the installed colormap's cells) that changed. Background realizations map
// onto the installed colormap's cells, which may be another client's. On a
// TrueColor display there is no system palette: realizing answers 0 and
// getSystemPaletteEntries copies nothing.
#include "state.h"

#include <system_palette.h>

#include <algorithm>

namespace x11::detail {

namespace {

bool sameColour(const plat::PaletteEntry &a, const plat::PaletteEntry &b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

bool ownColormapInstalled(Colormap *other) {
    State &s = state();
    int n = 0;
    Colormap *list = XListInstalledColormaps(s.dpy, s.root, &n);
    bool ours = n == 0;
    for (int i = 0; i < n; ++i)
        if (list[i] == s.cmap) ours = true;
    if (other) *other = n > 0 ? list[0] : 0;
    if (list) XFree(list);
    return ours;
}

// The system palette as the screen shows it now.
void installedCells(plat::PaletteEntry out[256]) {
    State &s = state();
    Colormap other = 0;
    if (!s.palette || !s.dpy) {
        std::fill(out, out + 256, plat::PaletteEntry{0, 0, 0, 0});
        return;
    }
    if (ownColormapInstalled(&other)) {
        std::copy(s.cells, s.cells + 256, out);
        return;
    }
    XColor q[256];
    for (int i = 0; i < 256; ++i) {
        q[i] = XColor{};
        q[i].pixel = static_cast<unsigned long>(i);
    }
    XQueryColors(s.dpy, other, q, 256);
    for (int i = 0; i < 256; ++i)
        out[i] = plat::PaletteEntry{static_cast<uint8_t>(q[i].red >> 8),
                                    static_cast<uint8_t>(q[i].green >> 8),
                                    static_cast<uint8_t>(q[i].blue >> 8), 0};
}

// Places the palette in the colormap and installs it; the number of system
// palette entries that changed.
int32_t realizeForeground(PaletteObj &p, std::vector<uint8_t> &mapping) {
    State &s = state();
    plat::PaletteEntry before[256];
    installedCells(before);
    plat::PaletteEntry next[256];
    std::copy(s.cells, s.cells + 256, next);
    plat::common::placeForeground(p.entries.data(), p.entries.size(), next, mapping.data());
    std::vector<XColor> store;
    for (int i = 0; i < 256; ++i) {
        if (sameColour(next[i], s.cells[i])) continue;
        XColor c{};
        c.pixel = static_cast<unsigned long>(i);
        c.red = static_cast<unsigned short>(next[i].red * 257);
        c.green = static_cast<unsigned short>(next[i].green * 257);
        c.blue = static_cast<unsigned short>(next[i].blue * 257);
        c.flags = DoRed | DoGreen | DoBlue;
        store.push_back(c);
    }
    if (!store.empty()) XStoreColors(s.dpy, s.cmap, store.data(), static_cast<int>(store.size()));
    std::copy(next, next + 256, s.cells);
    if (!s.windowManager && !ownColormapInstalled(nullptr)) XInstallColormap(s.dpy, s.cmap);
    plat::PaletteEntry after[256];
    installedCells(after);
    int32_t changed = 0;
    for (int i = 0; i < 256; ++i)
        if (!sameColour(before[i], after[i])) ++changed;
    return changed;
}

} // namespace

void colormapUninstalled() {
    State &s = state();
    ++s.paletteGeneration;
    ++s.broadcasting;
    for (uintptr_t id : allWindowsInTreeOrder())
        deliver(id, plat::kMsgPaletteChanged, 0, 0);
    --s.broadcasting;
}

void focusArrived(uintptr_t topLevel) {
    State &s = state();
    s.active = topLevel;
    s.foreignFocus = false;
    std::vector<uintptr_t> tree;
    collectTree(topLevel, tree);
    for (uintptr_t id : tree)
        deliver(id, plat::kMsgQueryNewPalette, 0, 0);
}

// The hooks of calls.h.

bool foregroundAllowed() {
    // Not while the focus is in another client's window.
    return !state().foreignFocus;
}

bool hasSystemPalette() {
    return state().palette && state().dpy;
}

void systemEntries(plat::PaletteEntry out[256]) {
    installedCells(out);
}

int32_t placeForeground(PaletteObj &p, std::vector<uint8_t> &mapping) {
    return realizeForeground(p, mapping);
}

void remapWindow(uintptr_t dcId, const uint8_t table[256]) {
    // The window's pixels are cell numbers, which show other colours once
    // another colormap is installed than the one they were drawn for.
    const DcObj *d = findDc(dcId);
    const WindowObj *w = d ? findWindow(d->window) : nullptr;
    Drawable to = 0;
    GC gc = nullptr;
    if (w && drawableOf(dcId, &to, &gc)) remapPixels(w->xid, gc, table);
}

void messageHeld() {
    wakeWaiters();
}

} // namespace x11::detail
