// capi.cpp - the C entry points of platform/offscreen_c.h.
#include "platform/offscreen.h"
#include "platform/offscreen_c.h"

// Both C entry points forward to the offscreen namespace and turn its bool answer into the 1 or 0
// promised to C callers.
extern "C" int32_t offscreenScreenSize(void *window, int32_t *width, int32_t *height) {
    return offscreen::screenSize(static_cast<plat::Window>(window), width, height) ? 1 : 0;
}

extern "C" int32_t offscreenReadScreenRgb(void *window, uint8_t *rgb) {
    return offscreen::readScreenRgb(static_cast<plat::Window>(window), rgb) ? 1 : 0;
}
