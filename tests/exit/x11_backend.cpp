// x11_backend.cpp - for the C exit host built to run on the X11 backend:
// chooses the backend and connects to $DISPLAY before the host loads the
// driver, as viewport view does.
#include <platform/backend_choice.h>
#include <platform/x11.h>

#include <cstdio>
#include <string>

extern "C" int exitHostUseX11(void) {
    std::string error;
    if (!platform_choice::useX11(&error) || !x11::openDisplay(nullptr, &error)) {
        std::fprintf(stderr, "exit_host: %s\n", error.c_str());
        return 0;
    }
    return 1;
}
