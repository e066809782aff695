// palette.cpp - logical palettes and the system palette of a PseudoColor
// display, which is the backend's colormap.
//
// The colormap's cells are all the backend's: the 20 static colours at
// 0 ... 9 and 246 ... 255, the others free for palettes. Realization follows
// the rules of a palette display (system_palette.h):
// - A palette realized in a window's context is realized in the foreground
//   unless it was selected with forceBackground, the focus is in another
//   window (of another client, or another of our top-level windows), or a
//   WM_PALETTECHANGED is being delivered. Memory contexts realize in the
//   background.
// - Foreground: the logical colours are placed in the colormap's free cells,
//   the cells that change are stored, and the colormap is installed: by the
//   window manager, which WM_COLORMAP_WINDOWS asks to, or by the backend
//   itself where no window manager runs. The answer is the number of entries
//   of the system palette (the installed colormap's cells) that changed;
//   when it is not 0 every other window receives WM_PALETTECHANGED.
// - Background: every logical entry maps onto the nearest cell of the
//   installed colormap, which may be another client's; nothing changes on
//   the server. The answer is the number of entries whose mapping changed.
// On a TrueColor display there is no system palette: realizing answers 0 and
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

bool isForeground(const DcObj &d) {
    const State &s = state();
    if (d.kind != DcKind::Window || d.forceBackground || s.broadcasting > 0 || s.foreignFocus)
        return false;
    if (!s.active || !findWindow(s.active)) return true;
    return rootOf(d.window) == s.active;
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

} // namespace x11::detail

using namespace x11::detail;

namespace plat {

Palette createPalette(uint16_t version, uint16_t count, const PaletteEntry *entries) {
    const Lock lock;
    if (version != 0x300 || count == 0 || !entries) return nullptr;
    PaletteObj p;
    p.entries.assign(entries, entries + count);
    const uintptr_t id = state().newId();
    state().palettes.emplace(id, std::move(p));
    return toHandle(id);
}

Palette selectPalette(Dc dc, Palette palette, bool forceBackground) {
    const Lock lock;
    return toHandle(state().selectPalette(idOf(dc), idOf(palette), forceBackground));
}

int32_t realizePalette(Dc dc) {
    const Lock lock;
    const uintptr_t dcId = idOf(dc);
    DcObj *d = findDc(dcId);
    if (!d) return -1;
    PaletteObj *p = findPalette(d->palette);
    if (!p) return d->palette == kStockPalette ? 0 : -1;
    State &s = state();
    if (!s.palette || !s.dpy) {
        p->realized = true;
        return 0;
    }
    const bool foreground = isForeground(*d);
    if (p->realized && p->generation == s.paletteGeneration && (p->foreground || !foreground))
        return 0;

    std::vector<uint8_t> mapping(p->entries.size(), 0);
    const uintptr_t window = d->window;
    int32_t result = 0;
    if (foreground) {
        result = realizeForeground(*p, mapping);
        if (result > 0) ++s.paletteGeneration;
    } else {
        plat::PaletteEntry system[256];
        installedCells(system);
        for (size_t i = 0; i < mapping.size(); ++i) {
            mapping[i] = common::nearestEntry(system, p->entries[i]);
            if (!p->realized || i >= p->mapping.size() || p->mapping[i] != mapping[i]) ++result;
        }
    }
    p->realize(std::move(mapping));
    p->foreground = foreground;
    d->realized = d->palette;
    p->generation = s.paletteGeneration;

    if (foreground && result > 0) {
        ++s.broadcasting;
        for (uintptr_t id : allWindowsInTreeOrder())
            if (id != window) deliver(id, kMsgPaletteChanged, static_cast<uintptr_t>(window), 0);
        --s.broadcasting;
    }
    return result;
}

bool unrealizeObject(Gdi object) {
    const Lock lock;
    const uintptr_t id = idOf(object);
    if (PaletteObj *p = findPalette(id)) {
        p->realized = false;
        return true;
    }
    return id == kStockNullBrush || id == kStockWhiteBrush;
}

uint32_t getSystemPaletteEntries(Dc dc, uint32_t first, uint32_t count, PaletteEntry *out) {
    const Lock lock;
    if (!findDc(idOf(dc)) || !state().palette) return 0;
    if (!out) return 256;
    if (first >= 256) return 0;
    PaletteEntry system[256];
    installedCells(system);
    const uint32_t n = std::min<uint32_t>(count, 256 - first);
    std::copy(system + first, system + first + n, out);
    return n;
}

bool updateColors(Dc dc) {
    const Lock lock;
    // The window's pixels are cell numbers, which show other colours once
    // another colormap is installed than the one they were drawn for: those
    // of the palette last realized in the context move to the cells its
    // colours now have.
    const uintptr_t dcId = idOf(dc);
    DcObj *d = findDc(dcId);
    if (!d) return false;
    const PaletteObj *p = findPalette(d->realized);
    uint8_t table[256];
    if (d->kind != DcKind::Window || !state().palette || !p || !p->remapTable(table)) return true;
    const WindowObj *w = findWindow(d->window);
    Drawable to = 0;
    GC gc = nullptr;
    if (!w || !drawableOf(dcId, &to, &gc)) return true;
    remapPixels(w->xid, gc, table);
    return true;
}

} // namespace plat

namespace x11 {

void systemPalette(plat::PaletteEntry out[256]) {
    const Lock lock;
    if (out) installedCells(out);
}

} // namespace x11
