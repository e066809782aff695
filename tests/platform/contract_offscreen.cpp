// The contract table's view of a backend with the host controls of
// offscreen.h: the off-screen window system itself, and the real Win32
// display, where the test host implements the same controls.
#include "contract_backend.h"

#include "platform/offscreen.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <thread>

namespace contract {

#ifndef _WIN32
namespace {
// Two modules' instances: any two distinct addresses.
int instanceA = 0, instanceB = 0;
} // namespace
#endif

bool start(std::string *) {
    return true;
}

const char *backendName() {
#ifdef _WIN32
    return "win32";
#else
    return "offscreen";
#endif
}

plat::Window hostWindow(int32_t width, int32_t height) {
#ifdef _WIN32
    // A pop-up: an overlapped top-level window always gets a caption.
    constexpr uint32_t kStyle = WS_POPUP | WS_VISIBLE;
#else
    constexpr uint32_t kStyle = plat::kStyleVisible;
#endif
    plat::Window w = offscreen::createHostWindow("contract host", kStyle, 0, 0, width, height);
    offscreen::dispatchPendingPaints();
    plat::validateRect(w, nullptr);
    return w;
}

void destroyHostWindow(plat::Window window) {
    plat::destroyWindow(window);
}

plat::Instance firstInstance() {
#ifdef _WIN32
    return GetModuleHandleA(nullptr);
#else
    return &instanceA;
#endif
}

plat::Instance secondInstance() {
#ifdef _WIN32
    return GetModuleHandleA("kernel32.dll");
#else
    return &instanceB;
#endif
}

bool invalidArea(plat::Window window, plat::Rect *rect) {
    return offscreen::invalidArea(window, rect);
}

bool readRgb(plat::Window topLevel, int32_t width, int32_t height, std::vector<uint8_t> &rgb) {
    int32_t w = 0, h = 0;
    if (!offscreen::screenSize(topLevel, &w, &h) || w != width || h != height) return false;
    rgb.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, 0);
    return offscreen::readScreenRgb(topLevel, rgb.data());
}

void pump(int32_t timeoutMs) {
#ifdef _WIN32
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(timeoutMs), QS_ALLINPUT);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
#else
    offscreen::dispatchPendingPaints();
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs > 0 ? 1 : 0));
#endif
}

} // namespace contract
