// system_palette.cpp - static colours, nearest entries and foreground
// realization of a 256-colour palette display.
#include "system_palette.h"

#include <algorithm>
#include <cstdlib>

namespace plat::common {

namespace {

// Flags are left out, so a reserved entry equals a plain one of the same colour.
bool sameColour(const PaletteEntry &a, const PaletteEntry &b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

} // namespace

void staticColours(PaletteEntry system[256]) {
    static constexpr PaletteEntry kLow[10] = {
        {0, 0, 0, 0},       {128, 0, 0, 0},    {0, 128, 0, 0},   {128, 128, 0, 0},
        {0, 0, 128, 0},     {128, 0, 128, 0},  {0, 128, 128, 0}, {192, 192, 192, 0},
        {192, 220, 192, 0}, {166, 202, 240, 0}};
    static constexpr PaletteEntry kHigh[10] = {
        {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},
        {0, 255, 0, 0},     {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},
        {0, 255, 255, 0},   {255, 255, 255, 0}};
    // Blackens 10 ... 245 too, which the loop below does not touch.
    for (int i = 0; i < 256; ++i)
        system[i] = PaletteEntry{0, 0, 0, 0};
    for (int i = 0; i < 10; ++i) {
        system[i] = kLow[i];
        system[246 + i] = kHigh[i];
    }
}

uint8_t nearestEntry(const PaletteEntry *system, const PaletteEntry &e) {
    // The largest possible difference is 3 * 255 = 765, so entry 0 always replaces this start
    // value. The strict comparison below keeps the lowest index on a tie.
    int best = 768, result = 0;
    for (int s = 0; s < 256 && best != 0; ++s) {
        const int d = std::abs(e.red - system[s].red) + std::abs(e.green - system[s].green) +
                      std::abs(e.blue - system[s].blue);
        if (d < best) {
            best = d;
            result = s;
        }
    }
    return static_cast<uint8_t>(result);
}

int32_t placeForeground(const PaletteEntry *entries, size_t count, PaletteEntry system[256],
                        uint8_t *mapping) {
    // Placement works on a copy, so the old colours remain for counting the changes at the end.
    PaletteEntry next[256];
    std::copy(system, system + 256, next);
    int free = kFirstFreeEntry;
    for (size_t i = 0; i < count; ++i) {
        const PaletteEntry &e = entries[i];
        if (e.flags & kEntryExplicit) {
            // Takes no free entry, and the colour there is left alone.
            mapping[i] = e.red;
            continue;
        }
        if (!(e.flags & (kEntryNoCollapse | kEntryReserved))) {
            int match = -1;
            // Entries from free to 245 still hold colours of an earlier realization and must not
            // be shared. With three placed, free is 13 and the search covers 0 ... 12 and 246 ...
            // 255.
            for (int k = 0; k < 256 && match < 0; ++k)
                if ((k < free || k > kLastFreeEntry) && sameColour(next[k], e)) match = k;
            if (match >= 0) {
                mapping[i] = static_cast<uint8_t>(match);
                continue;
            }
        }
        if (free <= kLastFreeEntry) {
            next[free] = PaletteEntry{e.red, e.green, e.blue, 0};
            mapping[i] = static_cast<uint8_t>(free++);
            continue;
        }
        // Reached once all 236 free entries are taken, so every colour compared belongs to this
        // realization or is static.
        mapping[i] = nearestEntry(next, e);
    }
    // Compares colours, not placements: an entry given the colour it already had does not count.
    int32_t changed = 0;
    for (int k = 0; k < 256; ++k)
        if (!sameColour(next[k], system[k])) ++changed;
    std::copy(next, next + 256, system);
    return changed;
}

} // namespace plat::common
