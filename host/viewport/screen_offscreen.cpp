// screen_offscreen.cpp - HostScreen on the off-screen window system.
#include "screen.h"

#include <platform/offscreen.h>
#include <platform/platform.h>

namespace viewport {

namespace {

class OffscreenScreen final : public HostScreen {
public:
    explicit OffscreenScreen(plat::Window w) : window_(w) {}
    ~OffscreenScreen() override { plat::destroyWindow(window_); }

    void *window() const override { return window_; }

    bool readRgb(std::vector<uint8_t> &rgb, int32_t &width, int32_t &height) override {
        if (!offscreen::screenSize(window_, &width, &height) || width <= 0 || height <= 0)
            return false;
        rgb.resize(size_t(width) * size_t(height) * 3);
        return offscreen::readScreenRgb(window_, rgb.data());
    }

private:
    plat::Window window_;
};

} // namespace

std::unique_ptr<HostScreen> HostScreen::open(int32_t width, int32_t height, std::string &error) {
    plat::Window w = offscreen::createHostWindow(
        "viewport", plat::kStyleOverlappedWindow | plat::kStyleVisible, 0, 0, width, height);
    if (!w) {
        error = "cannot create a host window";
        return nullptr;
    }
    return std::make_unique<OffscreenScreen>(w);
}

} // namespace viewport
