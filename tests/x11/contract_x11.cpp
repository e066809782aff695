// The contract table's view of the X11 backend: its host controls, and the
// screen read back through the connection.
#include <gtest/gtest.h>

#include "../platform/contract_backend.h"
#include "x11_client.h"

#include <platform/x11.h>

#include <cstdlib>

namespace contract {

namespace {
// Their values are unused; the two distinct addresses serve as instance handles.
int instanceA = 0, instanceB = 0;

Display *display() {
    return static_cast<Display *>(x11::xDisplay());
}

// IsViewable means that the window and all its ancestors are mapped. A failed query counts as not
// viewable.
bool viewable(plat::Window window) {
    XWindowAttributes a{};
    return XGetWindowAttributes(display(), x11::xWindow(window), &a) && a.map_state == IsViewable;
}
} // namespace

bool start(std::string *why) {
    return x11::openDisplay(nullptr, why);
}

const char *backendName() {
    // Built at the first call, so the display must be open by then. Being static, it keeps the
    // returned pointer valid.
    static const std::string name = "x11 at depth " + std::to_string(x11::depth());
    return name.c_str();
}

plat::Window hostWindow(int32_t width, int32_t height) {
    plat::Window w =
        x11::createHostWindow("contract host", plat::kStyleVisible, 0, 0, width, height);
    // Waits at most 300 * 10 ms, about three seconds, while handling events; a null window skips
    // the wait.
    for (int i = 0; i < 300 && w && !viewable(w); ++i)
        pump(10);
    // The first exposure has come and been painted.
    XSync(display(), False);
    pump(0);
    // Whatever is still marked for painting is dropped, so a test starts with no invalid area.
    plat::validateRect(w, nullptr);
    return w;
}

void destroyHostWindow(plat::Window window) {
    plat::destroyWindow(window);
}

plat::Instance firstInstance() {
    return &instanceA;
}

plat::Instance secondInstance() {
    return &instanceB;
}

bool invalidArea(plat::Window window, plat::Rect *rect) {
    return x11::invalidArea(window, rect);
}

bool readRgb(plat::Window topLevel, int32_t width, int32_t height, std::vector<uint8_t> &rgb) {
    // The server must have carried out the drawing requests before the pixels are read.
    XSync(display(), False);
    x11test::Shot shot;
    if (!x11test::grab(display(), x11::xWindow(topLevel), width, height, shot)) return false;
    rgb.clear();
    for (const x11test::Rgb &p : shot.rgb) {
        rgb.push_back(p.r);
        rgb.push_back(p.g);
        rgb.push_back(p.b);
    }
    return true;
}

void pump(int32_t timeoutMs) {
    // Only the first event is waited for; the rest of the queue is drained without waiting.
    x11::Event e;
    if (x11::nextEvent(&e, timeoutMs))
        while (x11::nextEvent(&e, 0)) {
        }
}

} // namespace contract
