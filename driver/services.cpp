// Frame-buffer services that work on the record's buffers only: clears,
// raw buffer images, true-colour pixel runs, the drawing flags and the
// texture callback.
#include "palette.h"

#include <algorithm>
#include <cstring>

namespace rastrum {
namespace {

int64_t pixelCount(const DriverWindow &w) {
    // The cast comes before the multiplication, so the product is formed in 64 bits; two large
    // int32 dimensions would otherwise overflow.
    return static_cast<int64_t>(w.width) * static_cast<int64_t>(w.height);
}

// Selector 0 means the frame buffer at one byte per pixel, and any other value the depth buffer at
// two. A 640 x 480 window gives 307200 or 614400 bytes.
int64_t imageBytes(const DriverWindow &w, int32_t sel) {
    return sel == 0 ? pixelCount(w) : pixelCount(w) * 2;
}

uint8_t *imageOf(const DriverWindow &w, int32_t sel) {
    return sel == 0 ? w.frameBuffer : reinterpret_cast<uint8_t *>(w.depthBuffer);
}

// Clears the whole buffers, or rows top ... lower - 1 and columns
// left ... right - 1 of rect after clipping it in place.
void clearBuffers(DriverWindow &w, int32_t *rect, bool depth) {
    const uint8_t colour = w.deviceIndex[RASTRUM_COLOR_CLEAR];
    if (!rect) {
        std::memset(w.frameBuffer, colour, static_cast<size_t>(pixelCount(w)));
        if (depth) std::memset(w.depthBuffer, 0, static_cast<size_t>(pixelCount(w)) * 2);
        return;
    }
    int32_t &left = rect[0], &top = rect[1], &right = rect[2], &lower = rect[3];
    // An empty or inverted rect leaves before the clipping, so the caller's four values stay as
    // they were. Otherwise the references write the clipped edges back into the caller's array.
    if (right <= left || top >= lower) return;
    if (left < 0) left = 0;
    if (right > w.width) right = w.width;
    if (top < 0) top = 0;
    if (lower > w.height) lower = w.height;
    // right - left may not fit in an int32 for wild edges.
    if (static_cast<int64_t>(right) - left < 1 || lower <= top) return;
    const auto columns = static_cast<size_t>(right - left);
    for (int32_t y = top; y < lower; ++y) {
        // The row start counts pixels, not bytes, and so serves both buffers; only the depth
        // length below is doubled. With width 8, rect {-5, 2, 10, 4} becomes columns 0 ... 7 of
        // rows 2 and 3, starting at 16 and 24.
        const size_t row = static_cast<size_t>(y) * static_cast<size_t>(w.width) + left;
        std::memset(w.frameBuffer + row, colour, columns);
        if (depth) std::memset(w.depthBuffer + row, 0, columns * 2);
    }
}

} // namespace
} // namespace rastrum

using namespace rastrum;

extern "C" RASTRUM_API int32_t clearFb2d(DriverWindow *w, int32_t *rect) {
    if (!w || !w->frameBuffer) return 0;
    clearBuffers(*w, rect, false);
    return 0;
}

// Nothing is cleared unless both buffers exist. The answer is 0 either way, so it doesn't tell the
// caller whether a clear took place.
extern "C" RASTRUM_API int32_t clearFb3d(DriverWindow *w, int32_t *rect) {
    if (!w || !w->frameBuffer || !w->depthBuffer) return 0;
    clearBuffers(*w, rect, true);
    return 0;
}

extern "C" RASTRUM_API int32_t getBufSize(DriverWindow *w, int32_t sel, int32_t *out) {
    if (!w || !out) return 0;
    *out = static_cast<int32_t>(imageBytes(*w, sel));
    return 1;
}

extern "C" RASTRUM_API int32_t getBuf(DriverWindow *w, int32_t sel, int32_t size, void *dst) {
    if (!w || !dst || !imageOf(*w, sel)) return 0;
    const int64_t bytes = imageBytes(*w, sel);
    // The caller must pass the exact image size, as getBufSize computes it; a larger destination
    // is refused as well, with nothing copied.
    if (size != bytes) return 0;
    std::memcpy(dst, imageOf(*w, sel), static_cast<size_t>(bytes));
    return 1;
}

extern "C" RASTRUM_API int32_t setBuf(DriverWindow *w, int32_t sel, int32_t size, const void *src,
                                      const int32_t *rect) {
    if (!w || !src || !imageOf(*w, sel)) return 0;
    int32_t left = 0, top = 0, right = 0, lower = 0;
    if (rect) {
        // Unlike the clear rects, right and lower are inclusive here. A rect wholly outside the
        // window counts as success and returns before size is compared.
        if (rect[2] < 0 || rect[3] < 0 || rect[0] > w->width - 1 || rect[1] > w->height - 1)
            return 1;
        left = rect[0] < 0 ? 0 : rect[0];
        top = rect[1] < 0 ? 0 : rect[1];
        right = rect[2] >= w->width ? w->width - 1 : rect[2];
        lower = rect[3] >= w->height ? w->height - 1 : rect[3];
    }
    const int64_t bytes = imageBytes(*w, sel);
    if (size != bytes) return 0;
    uint8_t *image = imageOf(*w, sel);
    if (!rect) {
        std::memcpy(image, src, static_cast<size_t>(bytes));
        return 1;
    }
    if (lower < top || right < left) return 1;
    const size_t element = sel == 0 ? 1 : 2;
    const size_t rowBytes = static_cast<size_t>(w->width) * element;
    const size_t spanBytes = static_cast<size_t>(right - left + 1) * element;
    const auto *source = static_cast<const uint8_t *>(src);
    for (int32_t y = top; y <= lower; ++y) {
        // The source is laid out as a whole image even when a rect is given, so one offset serves
        // both sides. For depth at width 640, row 2 and column 10 start at byte 2 * 1280 + 20 =
        // 2580.
        const size_t offset =
            static_cast<size_t>(y) * rowBytes + static_cast<size_t>(left) * element;
        std::memcpy(image + offset, source + offset, spanBytes);
    }
    return 1;
}

extern "C" RASTRUM_API int32_t writePixels(DriverWindow *w, int32_t x, int32_t y, int32_t count,
                                           const uint8_t *rgbx) {
    if (!w || !rgbx || !w->frameBuffer || !paletteMap) return 0;
    // Only the part of the run that lies inside the frame buffer is written.
    const int64_t pixels = pixelCount(*w);
    // The run is linear in memory: past the right edge it continues on the next row. At x = -3, y
    // = 0 and count 10, start is -3, so source pixels 3 ... 9 land at 0 ... 6. A negative count or
    // a start past the end leaves the loop empty.
    const int64_t start = static_cast<int64_t>(y) * w->width + x;
    const int64_t first = start < 0 ? -start : 0;
    const int64_t last = std::min<int64_t>(count, pixels - start);
    for (int64_t i = first; i < last; ++i) {
        const int64_t at = start + i;
        const uint8_t *p = rgbx + static_cast<size_t>(i) * 4;
        // r * 1280 >> 16 is r / 51.2: five levels for red and blue, eight
        // for green in steps of 32.
        const int32_t red = (p[0] * 1280) >> 16;
        const int32_t green = p[1] >> 5;
        const int32_t blue = (p[2] * 1280) >> 16;
        // The index stays within 0 ... 199: a component of 255 gives levels 4, 7 and 4, hence 160
        // + 35 + 4.
        w->frameBuffer[at] = deviceByte(40 * red + 5 * green + blue);
    }
    return 0;
}

extern "C" RASTRUM_API int32_t setTexData(DriverWindow *w, TexCallback callback, void *data) {
    if (!w) return 0;
    w->texCallback = callback;
    w->texData = data;
    return 0;
}

extern "C" RASTRUM_API int32_t setConfigVec(DriverWindow *w, int32_t value) {
    if (!w) return 0;
    w->configVec = value;
    // The fields hold the masked bit itself, not 0 or 1, so test them for nonzero. The full value
    // is kept apart for getConfigVec.
    w->stipple = value & RASTRUM_STIPPLE;
    w->thickLines = value & RASTRUM_THICK_LINES;
    w->secondaryEdges = value & RASTRUM_SECONDARY_EDGES;
    return 0;
}

extern "C" RASTRUM_API int32_t getConfigVec(DriverWindow *w) {
    if (!w) return 0;
    return w->configVec;
}
