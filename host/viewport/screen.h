// screen.h - the host window the driver window lives in, and reading back
// what the screen shows. The off-screen build implements it in
// screen_offscreen.cpp; a Win32 build would create a real window and read
// its device context back.
#pragma once

#include "image_codecs.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace viewport {

class HostScreen {
public:
    virtual ~HostScreen() = default;
    // The window to pass to openUp as the parent.
    virtual void *window() const = 0;
    // What the screen shows of the window's client area: its size and RGB,
    // and on a palette display also its system palette indices and the
    // system palette (see Picture).
    virtual bool read(Picture &picture) = 0;

    // A top-level window with a client area of width x height.
    static std::unique_ptr<HostScreen> open(int32_t width, int32_t height, std::string &error);
};

} // namespace viewport
