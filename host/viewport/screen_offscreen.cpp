// screen_offscreen.cpp - HostScreen on the off-screen window system.
#include "screen.h"

#include <platform/offscreen.h>
#include <platform/platform.h>

namespace viewport {

namespace {

// Opening creates the window and hands it to an object that destroys it at the end of its own
// life, so the handle must not be used after that. A read takes the size first, then the screen's
// palette indices, then the system palette, and last derives the RGB bytes from those two, so that
// all three describe the same picture.
class OffscreenScreen final : public HostScreen {
public:
    explicit OffscreenScreen(plat::Window w) : window_(w) {}
    ~OffscreenScreen() override { plat::destroyWindow(window_); }

    void *window() const override { return window_; }

    // The off-screen display is a palette display.
    bool read(Picture &picture) override {
        int32_t width = 0, height = 0;
        // Both sizes must be positive before they are cast to size_t and multiplied.
        if (!offscreen::screenSize(window_, &width, &height) || width <= 0 || height <= 0)
            return false;
        picture.width = width;
        picture.height = height;
        const size_t count = size_t(width) * size_t(height);
        picture.indices.resize(count);
        // From here a failure leaves the picture partly overwritten; its contents count only when
        // the result is true.
        if (!offscreen::readScreenIndices(window_, picture.indices.data())) return false;
        plat::PaletteEntry system[256];
        offscreen::systemPalette(system);
        picture.palette.resize(768);
        for (int i = 0; i < 256; ++i) {
            picture.palette[3 * i] = system[i].red;
            picture.palette[3 * i + 1] = system[i].green;
            picture.palette[3 * i + 2] = system[i].blue;
        }
        picture.rgb.resize(count * 3);
        // Each index selects three palette bytes: index 5 takes bytes 15, 16 and 17.
        for (size_t i = 0; i < count; ++i)
            for (int k = 0; k < 3; ++k)
                picture.rgb[3 * i + k] = picture.palette[3 * size_t(picture.indices[i]) + k];
        return true;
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
