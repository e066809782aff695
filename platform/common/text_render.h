// text_render.h - text through FreeType in a font found by fontconfig, for
// the backends that draw text themselves (the off-screen and X11 ones).
//
// One font for the whole process; a text always gives the same pixels for the
// same font file (hinted, monochrome glyphs).
#pragma once

#include "platform/platform.h"

#include <cstdint>

namespace plat::common {

// An image of 1 bit a pixel (most significant bit leftmost; 1 white, 0
// black) or 8 bits a pixel (palette indices; 255 white, 0 black) that text
// is drawn into.
struct TextTarget {
    uint8_t *bits = nullptr;
    int32_t stride = 0; // bytes a row
    uint16_t bitsPixel = 8;
    int32_t originX = 0, originY = 0; // image position of the caller's (0, 0)
    Rect clip{};                      // image coordinates; never beyond the image
};

// The cell of the first len characters: the sum of their advances wide,
// ascender + descender of the face high.
bool measureText(const char *text, int32_t len, Size *size);

// Fills the cell whose top-left corner is at (x, y) with white and sets the
// glyph pixels inside it black, within the target's clip.
bool drawText(const TextTarget &target, int32_t x, int32_t y, const char *text, int32_t len);

// The font text is drawn in: a fontconfig pattern and a pixel size (see
// offscreen::setFont).
bool setFont(const char *fontconfigPattern, int32_t pixelSize);

} // namespace plat::common
