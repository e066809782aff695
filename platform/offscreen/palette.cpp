// palette.cpp - the simulated system palette, and the off-screen backend's
// side of palette realization (the rules common to the backends are in
// calls.h).
//
// Foreground placement: entries 10 ... 245 are all free again. The logical
// entries are taken in order: PC_EXPLICIT names a system index in its low
// byte; otherwise, unless PC_NOCOLLAPSE or PC_RESERVED is set, a colour that
// exactly matches a static colour or an entry already placed by this
// realization shares it (lowest index); any other colour takes the next free
// entry from 10 upward; once all are taken, the nearest entry. Entries beyond
// the last one placed keep their colours. The answer is the number of system
// entries whose colour changed. Another top-level window tree is the active
// one after offscreen::activateWindow.
#include "state.h"

#include <system_palette.h>

#include <algorithm>
#include <cstdlib>

namespace offscreen::detail {

void resetSystemEntries(plat::PaletteEntry system[256]) {
    plat::common::staticColours(system);
}

// The off-screen display always has its system palette, and every client may
// take it.
bool foregroundAllowed() {
    return true;
}

bool hasSystemPalette() {
    return true;
}

void systemEntries(plat::PaletteEntry out[256]) {
    std::copy(state().system, state().system + 256, out);
}

int32_t placeForeground(PaletteObj &p, std::vector<uint8_t> &mapping) {
    return plat::common::placeForeground(p.entries.data(), p.entries.size(), state().system,
                                         mapping.data());
}

void remapWindow(uintptr_t dcId, const uint8_t table[256]) {
    Surface s;
    if (!surfaceOf(dcId, &s)) return;
    for (int32_t y = s.clip.top; y < s.clip.bottom; ++y)
        for (int32_t x = s.clip.left; x < s.clip.right; ++x)
            s.put(x, y, table[s.get(x, y)]);
}

void messageHeld() {}

} // namespace offscreen::detail

using namespace offscreen::detail;

namespace offscreen {

void resetSystemPalette() {
    const Lock lock;
    resetSystemEntries(state().system);
    ++state().paletteGeneration;
}

} // namespace offscreen
