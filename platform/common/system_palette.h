// system_palette.h - the rules of a 256-colour palette display, shared by the
// backends that keep a system palette of their own (the off-screen one in
// memory, the X11 one in a colormap).
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>

namespace plat::common {

// Entries a foreground realization may take: the 20 static colours sit at
// 0 ... 9 and 246 ... 255.
constexpr int kFirstFreeEntry = 10;
constexpr int kLastFreeEntry = 245;

// Palette entry flags (PC_RESERVED, PC_EXPLICIT, PC_NOCOLLAPSE).
constexpr uint8_t kEntryReserved = 0x01;
constexpr uint8_t kEntryExplicit = 0x02;
constexpr uint8_t kEntryNoCollapse = 0x04;

// The 20 static colours, every free entry black.
void staticColours(PaletteEntry system[256]);

// The system entry nearest to e: least sum of the absolute component
// differences, the lowest index among equally near ones.
uint8_t nearestEntry(const PaletteEntry *system, const PaletteEntry &e);

// A foreground realization of count logical entries into system, whose
// entries 10 ... 245 are all free again. The entries are taken in order:
// PC_EXPLICIT names a system index in its low byte; otherwise, unless
// PC_NOCOLLAPSE or PC_RESERVED is set, a colour that exactly matches a static
// colour or an entry already placed by this realization shares it (lowest
// index); any other colour takes the next free entry from 10 upward; once all
// are taken, the nearest entry. Entries beyond the last one placed keep their
// colours. mapping[i] receives logical entry i's system index; the answer is
// the number of system entries whose colour changed.
int32_t placeForeground(const PaletteEntry *entries, size_t count, PaletteEntry system[256],
                        uint8_t *mapping);

} // namespace plat::common
