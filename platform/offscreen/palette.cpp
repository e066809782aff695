// palette.cpp - logical palettes and the simulated system palette.
//
// Realization rules (deterministic):
// - A palette realized in a window's context is realized in the foreground
//   unless it was selected with forceBackground, another window tree is the
//   active one (offscreen::activateWindow), or a WM_PALETTECHANGED broadcast
//   is being delivered (its receivers are the background windows). Memory
//   contexts always realize in the background.
// - Foreground: entries 10 ... 245 are all free again. The logical entries
//   are taken in order: PC_EXPLICIT names a system index in its low byte;
//   otherwise, unless PC_NOCOLLAPSE or PC_RESERVED is set, a colour that
//   exactly matches a static colour or an entry already placed by this
//   realization shares it (lowest index); any other colour takes the next
//   free entry from 10 upward; once all are taken, the nearest entry. Entries
//   beyond the last one placed keep their colours. The answer is the number
//   of system entries whose colour changed; when it is not 0, every other
//   window receives WM_PALETTECHANGED (wParam: the realizing window).
// - Background: every logical entry maps onto the nearest system entry
//   (sum of the absolute component differences, lowest index on ties); the
//   system palette is unchanged. The answer is the number of logical entries
//   whose mapping changed (all of them after unrealizeObject).
// - Realizing a palette whose realization still holds (no system palette
//   change since, no unrealizeObject, and not background when foreground is
//   asked for) answers 0.
#include "state.h"

#include <system_palette.h>

#include <algorithm>
#include <cstdlib>

namespace offscreen::detail {

void resetSystemEntries(plat::PaletteEntry system[256]) {
    plat::common::staticColours(system);
}

} // namespace offscreen::detail

using namespace offscreen::detail;

namespace {

uint8_t nearest(const plat::PaletteEntry *system, const plat::PaletteEntry &e) {
    return plat::common::nearestEntry(system, e);
}

bool isForeground(const DcObj &d) {
    const State &s = state();
    if (d.kind != DcKind::Window || d.forceBackground || s.broadcasting > 0) return false;
    if (!s.active || !findWindow(s.active)) return true;
    return rootOf(d.window) == s.active;
}

int32_t realizeForeground(PaletteObj &p, std::vector<uint8_t> &mapping) {
    return plat::common::placeForeground(p.entries.data(), p.entries.size(), state().system,
                                         mapping.data());
}

} // namespace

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
    if (!p) return -1;
    State &s = state();
    const bool foreground = isForeground(*d);
    // A background mapping does not stand in for a foreground realization.
    if (p->realized && p->generation == s.paletteGeneration && (p->foreground || !foreground))
        return 0;

    std::vector<uint8_t> mapping(p->entries.size(), 0);
    const uintptr_t window = d->window;
    int32_t result = 0;
    if (foreground) {
        result = realizeForeground(*p, mapping);
        if (result > 0) ++s.paletteGeneration;
    } else {
        for (size_t i = 0; i < mapping.size(); ++i) {
            mapping[i] = nearest(s.system, p->entries[i]);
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
            if (id != window) s.deliver(id, kMsgPaletteChanged, window, 0);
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
    if (!findDc(idOf(dc))) return 0;
    if (!out) return 256;
    if (first >= 256) return 0;
    const uint32_t n = std::min<uint32_t>(count, 256 - first);
    std::copy(state().system + first, state().system + first + n, out);
    return n;
}

bool updateColors(Dc dc) {
    const Lock lock;
    // The window's presented pixels are system palette indices: those of the
    // palette last realized in the context move to the indices its colours
    // now have.
    const DcObj *d = findDc(idOf(dc));
    if (!d) return false;
    const PaletteObj *p = findPalette(d->realized);
    uint8_t table[256];
    if (d->kind != DcKind::Window || !p || !p->remapTable(table)) return true;
    Surface s;
    if (!surfaceOf(idOf(dc), &s)) return true;
    for (int32_t y = s.clip.top; y < s.clip.bottom; ++y)
        for (int32_t x = s.clip.left; x < s.clip.right; ++x)
            s.put(x, y, table[s.get(x, y)]);
    return true;
}

} // namespace plat

namespace offscreen {

void systemPalette(plat::PaletteEntry out[256]) {
    const Lock lock;
    if (out) std::copy(state().system, state().system + 256, out);
}

void resetSystemPalette() {
    const Lock lock;
    resetSystemEntries(state().system);
    ++state().paletteGeneration;
}

} // namespace offscreen
