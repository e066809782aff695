// Module start-up and the window side of the driver, shared by the files
// that talk to the platform.
#pragma once

#include "platform/platform.h"
#include "tables.h"

namespace rastrum {

// The registered window class and the window word that holds the record.
inline constexpr const char *kClassName = "Rastrum";
inline constexpr int32_t kRecordWordOffset = 4;
// Two 32-bit words as the class has always had, widened so that the second
// one holds a whole pointer on 64-bit builds.
inline constexpr int32_t kWindowExtraBytes = 4 + static_cast<int32_t>(sizeof(void *));

extern plat::Instance moduleInstance;

int32_t attachModule(plat::Instance instance);

intptr_t windowProc(plat::Window window, uint32_t msg, uintptr_t wParam, intptr_t lParam);

// Reads the system palette through dc and refills paletteMap.
void buildPaletteMap(plat::Dc dc);

} // namespace rastrum
