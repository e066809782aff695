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

// The text stands on (x, y): its last row is y - 1. Only the part inside
// the text image and the buffer is drawn, and row 0 never receives text.
template <class Rule>
int32_t drawText(DriverWindow &w, int32_t x, int32_t y, const char *s, Rule rule) {
    const auto length = static_cast<int32_t>(std::strlen(s));
    plat::Size cell{0, 0};
    plat::getTextExtent(w.textDC, s, length, &cell);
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

} // namespace
} // namespace rastrum

extern "C" RASTRUM_API int32_t text2d(DriverWindow *w, const int32_t pos[2], const char *s) {
    return rastrum::drawText(*w, pos[0], pos[1], s, rastrum::Flat{});
}

extern "C" RASTRUM_API int32_t text3d(DriverWindow *w, const ScreenPoint *p, const char *s) {
    return rastrum::drawText(*w, p->x, p->y, s, rastrum::DepthTested{p->z});
}
