// text.cpp - text of the off-screen system: the shared FreeType renderer
// drawing into a context's surface.
#include "state.h"

#include <text_render.h>

namespace offscreen::detail {

bool drawText(Surface &surface, int32_t x, int32_t y, const char *text, int32_t len) {
    const plat::common::TextTarget target{surface.bits,    surface.stride,  surface.bitsPixel,
                                          surface.originX, surface.originY, surface.clip};
    return plat::common::drawText(target, x, y, text, len);
}

} // namespace offscreen::detail

namespace offscreen {

bool setFont(const char *fontconfigPattern, int32_t pixelSize) {
    const offscreen::detail::Lock lock;
    return plat::common::setFont(fontconfigPattern, pixelSize);
}

} // namespace offscreen
