// contract_backend.h - what the contract table needs from a backend beside
// platform.h: a display to run on, plain host windows, and a way to look at
// them. Each backend's test program links one definition of these calls.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace contract {

// Makes the backend ready (connects to the display); false, and why.
bool start(std::string *why);
// The backend's name as the test output shows it.
const char *backendName();

// A visible top-level window of a plain host class with a client area of
// width x height, shown and painted: nothing is invalid in it afterwards.
plat::Window hostWindow(int32_t width, int32_t height);
void destroyHostWindow(plat::Window window);

// Two module instances that classes may be registered under.
plat::Instance firstInstance();
plat::Instance secondInstance();

// The bounding rectangle of a window's invalid area; false when none.
bool invalidArea(plat::Window window, plat::Rect *rect);

// What the screen shows of a top-level window's client area, as RGB.
bool readRgb(plat::Window topLevel, int32_t width, int32_t height, std::vector<uint8_t> &rgb);

// Delivers what is due to the calling thread's windows (held messages and
// paints), as a message loop would; waits up to timeoutMs for something.
void pump(int32_t timeoutMs);

} // namespace contract
