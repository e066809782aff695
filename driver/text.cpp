// Text in the text colour, rendered by the platform into the 128 x 32
// one-bit text image and copied into the frame buffer.
#include "module.h"

#include <cstring>

namespace rastrum {
namespace {

constexpr int32_t kTextWidth = 128;
constexpr int32_t kTextHeight = 32;
constexpr int32_t kTextRowBytes = kTextWidth / 8;
constexpr int32_t kTextBytes = kTextRowBytes * kTextHeight;

void renderTextBitmap(DriverWindow &w, const char *s, int32_t length) {
    std::memset(w.textBits, 0, kTextBytes);
    plat::setBitmapBits(w.textBitmap, kTextBytes, w.textBits);
    plat::textOut(w.textDC, 0, 0, s, length);
    plat::getBitmapBits(w.textBitmap, kTextBytes, w.textBits);
}

bool inkAt(const uint8_t *bits, int32_t column, int32_t row) {
    return (bits[row * kTextRowBytes + column / 8] & (0x80 >> (column % 8))) == 0;
}

// Whether a text pixel may go on top of the pixel at index; text2d puts it
// anywhere, text3d only where the stored depth is not greater than z.
struct Flat {
    bool draw(const DriverWindow &, size_t) const { return true; }
};
struct DepthTested {
    int32_t z;
    bool draw(DriverWindow &w, size_t index) const {
        if (static_cast<int32_t>(w.depthBuffer[index]) > z) return false;
        w.depthBuffer[index] = static_cast<uint16_t>(z);
        return true;
    }
};

// Prefixes measured while looking for the part of a text that can show:
// kFirstPrefix characters, then twice as many each time, at most
// kLongestPrefix.
constexpr int32_t kFirstPrefix = 32;
constexpr int32_t kLongestPrefix = 1024;

// How far left of its pen position a glyph may reach: at most the height
// of the text image (a glyph that shows fits in it).
constexpr int32_t kGlyphOverhang = kTextHeight;

// The first characters of s that can reach the text image, and their cell.
// The image is kTextWidth pixels wide: a character whose pen position lies
// at or beyond its right edge plus kGlyphOverhang leaves no pixel in it,
// and once a prefix's cell is at least kTextWidth wide, the columns
// scanned no longer depend on the rest of the string (drawText scans at
// most kTextWidth of them). So the string is read only as far as the first
// measured prefix at least kTextWidth + kGlyphOverhang wide, or to its end;
// the cost of a text is bounded by what the image can hold, not by the
// string's length. Characters without advance (which leave the pen in
// place) are taken up to kLongestPrefix characters.
int32_t visiblePrefix(const DriverWindow &w, const char *s, plat::Size *cell) {
    int32_t length = 0;
    for (int32_t limit = kFirstPrefix;; limit *= 2) {
        while (length < limit && s[length] != '\0')
            ++length;
        *cell = plat::Size{0, 0};
        if (!plat::getTextExtent(w.textDC, s, length, cell)) *cell = plat::Size{0, 0};
        if (length < limit || cell->cx >= kTextWidth + kGlyphOverhang || limit >= kLongestPrefix)
            return length;
    }
}

// The text stands on (x, y): its last row is y - 1. Only the part inside
// the text image and the buffer is drawn, and row 0 never receives text.
template <class Rule>
int32_t drawText(DriverWindow &w, int32_t x, int32_t y, const char *s, Rule rule) {
    plat::Size cell{0, 0};
    const int32_t length = visiblePrefix(w, s, &cell);
    int32_t columns = cell.cx;
    int32_t rows = cell.cy;
    if (static_cast<int64_t>(x) + cell.cx >= w.width)
        columns = static_cast<int32_t>(static_cast<int64_t>(w.width) - x - 1);
    renderTextBitmap(w, s, length);

    const int32_t scanRows = rows < kTextHeight ? rows : kTextHeight;
    const int32_t scanColumns = columns < kTextWidth ? columns : kTextWidth;
    const uint8_t ink = w.deviceIndex[RASTRUM_COLOR_TEXT];
    for (int32_t i = 0; i < scanRows; ++i) {
        const int64_t row = static_cast<int64_t>(y) - rows + i;
        if (row <= 0 || row >= w.height) continue;
        for (int32_t j = 0; j < scanColumns; ++j) {
            const int64_t column = static_cast<int64_t>(x) + j;
            if (column < 0 || column >= w.width || !inkAt(w.textBits, j, i)) continue;
            const size_t index = static_cast<size_t>(row) * static_cast<size_t>(w.width) +
                                 static_cast<size_t>(column);
            if (rule.draw(w, index)) w.frameBuffer[index] = ink;
        }
    }
    return scanRows > 0 ? scanRows : 0;
}

// No record, position or string, or no buffers or text image to draw with.
bool cannotDrawText(const DriverWindow *w, const void *pos, const char *s, bool depth) {
    return !w || !pos || !s || !w->frameBuffer || (depth && !w->depthBuffer) || !w->textBits;
}

} // namespace
} // namespace rastrum

extern "C" RASTRUM_API int32_t text2d(DriverWindow *w, const int32_t pos[2], const char *s) {
    if (rastrum::cannotDrawText(w, pos, s, false)) return 0;
    return rastrum::drawText(*w, pos[0], pos[1], s, rastrum::Flat{});
}

extern "C" RASTRUM_API int32_t text3d(DriverWindow *w, const ScreenPoint *p, const char *s) {
    if (rastrum::cannotDrawText(w, p, s, true)) return 0;
    return rastrum::drawText(*w, p->x, p->y, s, rastrum::DepthTested{p->z});
}
