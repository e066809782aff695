// screen_x11.h - the host window of `viewport view` on an X display, and
// what the screen shows of a window read back.
#pragma once

#include "image_codecs.h"

#include <platform/platform.h>

namespace viewport {

// What the screen shows of a window's client area, as RGB through the
// installed colormap (on a palette display) or the visual's colour masks.
bool readWindowRgb(plat::Window window, Picture &picture);

} // namespace viewport
