// gdi.cpp - device contexts, bitmaps, copies, rectangles and text of the
// off-screen window system.
#include "state.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace offscreen::detail {

// Resolves a context to raw pixel memory, an origin and a clip, so the drawing calls below need
// not know whether they hit a bitmap or a window. The bits pointer is borrowed from the bitmap or
// the top-level window, so a Surface must not outlive a change to that storage; callers take the
// Lock before calling. On failure *out is left untouched.
bool surfaceOf(uintptr_t dcId, Surface *out, const plat::Rect *piece) {
    const DcObj *d = findDc(dcId);
    if (!d) return false;
    Surface s;
    if (d->kind == DcKind::Memory) {
        BitmapObj *b = findBitmap(d->bitmap);
        if (!b) return false;
        s.bits = b->bits.data();
        s.stride = b->widthBytes;
        s.bitsPixel = b->bitsPixel;
        s.clip = plat::Rect{0, 0, b->width, b->height};
    } else {
        // A child window has no pixels of its own: it draws into its top-level window's picture,
        // and clientPlacement supplies the offset and clip that keep it in its place there.
        WindowObj *top = findWindow(rootOf(d->window));
        if (!top || !clientPlacement(d->window, &s.originX, &s.originY, &s.clip)) return false;
        s.bits = top->screen.data();
        // Screen rows carry no padding, unlike bitmap rows, so the stride is simply the client
        // width.
        s.stride = top->clientWidth;
        s.bitsPixel = 8;
        if (d->painting) {
            // Painting reaches only the area that was invalid.
            const plat::Rect area = piece ? *piece : d->paintClip.bounds();
            // The area is in context coordinates and the clip in surface coordinates, so the
            // origin is added before intersecting. With origin 100, an area of 10 to 60 becomes
            // 110 to 160; a clip of 105 to 140 then shrinks to 110 to 140.
            const int64_t l = int64_t{area.left} + s.originX;
            const int64_t t = int64_t{area.top} + s.originY;
            const int64_t r = int64_t{area.right} + s.originX;
            const int64_t b = int64_t{area.bottom} + s.originY;
            s.clip.left = static_cast<int32_t>(std::max<int64_t>(s.clip.left, l));
            s.clip.top = static_cast<int32_t>(std::max<int64_t>(s.clip.top, t));
            s.clip.right = static_cast<int32_t>(std::min<int64_t>(s.clip.right, r));
            s.clip.bottom = static_cast<int32_t>(std::min<int64_t>(s.clip.bottom, b));
        }
    }
    // Disjoint areas leave the edges crossed: 0 to 50 cut with 80 to 90 gives left 80, right 50.
    // Pulling right back to 80 makes the clip plainly empty, never negative in size.
    if (s.clip.right < s.clip.left) s.clip.right = s.clip.left;
    if (s.clip.bottom < s.clip.top) s.clip.bottom = s.clip.top;
    *out = s;
    return true;
}

} // namespace offscreen::detail

using namespace offscreen::detail;

namespace {

// Bitmaps up to this many pixels a side and this many bytes.
constexpr int32_t kMaxBitmapExtent = 32767;
// For 8-bit bitmaps this limit bites before the extent does: 32767 a side would need about 1 GiB.
// A monochrome bitmap of that extent takes 4096 bytes a row, about 128 MiB, and passes.
constexpr int64_t kMaxBitmapBytes = int64_t{1} << 28;

int32_t rowBytes(int32_t width, uint16_t bitsPixel) {
    // Rows are padded to 16 bits, as GetBitmapBits and CreateBitmap use them.
    const int64_t bits = int64_t{width} * bitsPixel;
    // Rounds up to whole 16-bit units: 17 monochrome pixels give 32 / 16 * 2 = 4 bytes, and 5
    // pixels of 8 bits give 55 / 16 * 2 = 6 bytes.
    return static_cast<int32_t>((bits + 15) / 16 * 2);
}

// Shared by the three create calls, which hold the Lock while the object table changes. When bits
// is given it must hold stride * height bytes, row padding included; without it every pixel starts
// as 0. Any refused size or format answers null before an object exists.
plat::Bitmap makeBitmap(int32_t width, int32_t height, uint16_t bitsPixel, const void *bits) {
    if (width <= 0 || height <= 0 || width > kMaxBitmapExtent || height > kMaxBitmapExtent)
        return nullptr;
    if (bitsPixel != 1 && bitsPixel != 8) return nullptr;
    const int32_t stride = rowBytes(width, bitsPixel);
    const int64_t bytes = int64_t{stride} * height;
    if (bytes > kMaxBitmapBytes) return nullptr;
    BitmapObj b;
    b.width = width;
    b.height = height;
    b.widthBytes = stride;
    b.bitsPixel = bitsPixel;
    b.bits.assign(static_cast<size_t>(bytes), 0);
    if (bits) std::memcpy(b.bits.data(), bits, static_cast<size_t>(bytes));
    // The handle wraps a table id rather than an address, so later calls look the bitmap up again
    // and can fail cleanly once it is gone.
    const uintptr_t id = state().newId();
    state().bitmaps.emplace(id, std::move(b));
    return toHandle(id);
}

// Converts a surface value between formats: monochrome 1 is white, any other
// colour than white becomes monochrome 0 (black text on a white background).
uint8_t convert(uint8_t value, uint16_t from, uint16_t to) {
    if (from == to) return value;
    if (from == 1) return value ? 255 : 0;
    // Only index 255 counts as white; 254 already turns into 0. Going from 8 bits to 1 and back
    // therefore keeps nothing but black and white.
    return value == 255 ? 1 : 0;
}

} // namespace

namespace {

// Copies the width x height block at (srcX, srcY) of s to (x, y) of d.
void blit(Surface &d, int32_t x, int32_t y, int32_t width, int32_t height, const Surface &s,
          int32_t srcX, int32_t srcY) {
    if (width <= 0 || height <= 0) return;
    // The copied part, as offsets i, j into the width x height block: within
    // both clips, in 64 bits so that no position can overflow.
    const int64_t dx = int64_t{d.originX} + x, dy = int64_t{d.originY} + y;
    const int64_t sx = int64_t{s.originX} + srcX, sy = int64_t{s.originY} + srcY;
    // An offset i survives when both dx + i and sx + i lie inside their clips. Take width 10, dx =
    // -3, sx = 2, a destination clip of 0 to 5 and a source clip of 0 to 20: i0 = max(0, 3, -2) =
    // 3 and i1 = min(10, 8, 18) = 8, so five columns land on 0 to 4.
    const int64_t i0 = std::max({int64_t{0}, d.clip.left - dx, s.clip.left - sx});
    const int64_t i1 = std::min({int64_t{width}, d.clip.right - dx, s.clip.right - sx});
    const int64_t j0 = std::max({int64_t{0}, d.clip.top - dy, s.clip.top - sy});
    const int64_t j1 = std::min({int64_t{height}, d.clip.bottom - dy, s.clip.bottom - sy});
    if (i1 <= i0 || j1 <= j0) return;
    const auto w = static_cast<size_t>(i1 - i0), h = static_cast<size_t>(j1 - j0);
    // Through a scratch copy, so that overlapping copies in one surface work.
    std::vector<uint8_t> block(w * h);
    // The first pass reads the whole source part and converts it to the destination's format, one
    // byte a pixel even for monochrome.
    for (size_t j = 0; j < h; ++j) {
        const auto row = static_cast<int32_t>(sy + j0 + static_cast<int64_t>(j));
        const auto col = static_cast<int32_t>(sx + i0);
        uint8_t *out = block.data() + j * w;
        if (s.bitsPixel == 8) {
            std::memcpy(out,
                        s.bits + static_cast<size_t>(row) * static_cast<size_t>(s.stride) +
                            static_cast<size_t>(col),
                        w);
            if (d.bitsPixel != 8)
                for (size_t i = 0; i < w; ++i)
                    out[i] = convert(out[i], 8, d.bitsPixel);
        } else {
            for (size_t i = 0; i < w; ++i)
                out[i] = convert(s.get(col + static_cast<int32_t>(i), row), 1, d.bitsPixel);
        }
    }
    // Writing starts only after the last source row has been read; merging the two loops would let
    // an overlapping copy read rows it had already overwritten.
    for (size_t j = 0; j < h; ++j) {
        const auto row = static_cast<int32_t>(dy + j0 + static_cast<int64_t>(j));
        const auto col = static_cast<int32_t>(dx + i0);
        const uint8_t *in = block.data() + j * w;
        if (d.bitsPixel == 8) {
            std::memcpy(d.bits + static_cast<size_t>(row) * static_cast<size_t>(d.stride) +
                            static_cast<size_t>(col),
                        in, w);
        } else {
            for (size_t i = 0; i < w; ++i)
                d.put(col + static_cast<int32_t>(i), row, in[i]);
        }
    }
}

} // namespace

namespace plat {

Bitmap createCompatibleBitmap(Dc dc, int32_t width, int32_t height) {
    const Lock lock;
    // The context only has to exist. Its selected bitmap does not matter: the result has 8 bits a
    // pixel even when a monochrome bitmap is selected.
    if (!findDc(idOf(dc))) return nullptr;
    return makeBitmap(width, height, 8, nullptr);
}

Bitmap createBitmap(int32_t width, int32_t height, uint32_t planes, uint32_t bitsPerPixel,
                    const void *bits) {
    const Lock lock;
    // The depth is checked at full width because the cast below drops the upper bits: 65544 would
    // otherwise arrive in makeBitmap as 8.
    if (planes != 1 || (bitsPerPixel != 1 && bitsPerPixel != 8)) return nullptr;
    return makeBitmap(width, height, static_cast<uint16_t>(bitsPerPixel), bits);
}

int32_t setBitmapBits(Bitmap bitmap, uint32_t bytes, const void *bits) {
    const Lock lock;
    BitmapObj *b = findBitmap(idOf(bitmap));
    if (!b || !bits || idOf(bitmap) == kStockBitmap) return 0;
    // Bytes are counted in storage order, row padding included. A short count changes only the
    // leading bytes, and a long one is cut to the bitmap's size.
    const size_t n = std::min<size_t>(bytes, b->bits.size());
    std::memcpy(b->bits.data(), bits, n);
    return static_cast<int32_t>(n);
}

int32_t getBitmapBits(Bitmap bitmap, int32_t bytes, void *bits) {
    const Lock lock;
    const BitmapObj *b = findBitmap(idOf(bitmap));
    // A negative count has to be turned away here, since the conversion to size_t would make it
    // huge and copy the entire bitmap.
    if (!b || !bits || bytes <= 0) return 0;
    const size_t n = std::min<size_t>(static_cast<size_t>(bytes), b->bits.size());
    std::memcpy(bits, b->bits.data(), n);
    return static_cast<int32_t>(n);
}

Bitmap createBitmapIndirect(const BitmapInfo *info) {
    const Lock lock;
    // The description's widthBytes is ignored: makeBitmap works out the row size itself, and also
    // checks the depth.
    if (!info || info->planes != 1) return nullptr;
    return makeBitmap(info->width, info->height, info->bitsPixel, nullptr);
}

bool bitBlt(Dc dst, int32_t x, int32_t y, int32_t width, int32_t height, Dc src, int32_t srcX,
            int32_t srcY) {
    const Lock lock;
    Surface s;
    if (!surfaceOf(idOf(src), &s)) return false;
    // Each surface gets the same full block; blit cuts it to that surface's clip, so positions
    // need no adjusting here. A block clipped away entirely is still a success.
    return forEachSurface(idOf(dst),
                          [&](Surface &d) { blit(d, x, y, width, height, s, srcX, srcY); });
}

bool textOut(Dc dc, int32_t x, int32_t y, const char *text, int32_t len) {
    const Lock lock;
    Surface s;
    // Null text is accepted only together with length 0.
    if (!surfaceOf(idOf(dc), &s) || len < 0 || (!text && len > 0)) return false;
    return drawText(s, x, y, text, len);
}

bool rectangle(Dc dc, int32_t left, int32_t top, int32_t right, int32_t lower) {
    const Lock lock;
    Surface s;
    if (!surfaceOf(idOf(dc), &s)) return false;
    const DcObj *d = findDc(idOf(dc));
    // Corners may come in either order. Widening to 64 bits first keeps r - l and the origin sums
    // from overflowing.
    int64_t l = left, t = top, r = right, b = lower;
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    if (r - l < 1 || b - t < 1) return true;
    // In XOR mode a pixel touched twice returns to its old value, so the interior, rows and side
    // columns below must not overlap. For the same reason, drawing an identical outline again
    // erases it.
    const bool xorMode = d->rop2 == kRopXorPen;
    auto span = [&](int64_t x0, int64_t x1, int64_t cy, uint8_t value) {
        // Pixels x0 ... x1 - 1 of context row cy, within the clip.
        const int64_t sy = cy + s.originY;
        if (sy < s.clip.top || sy >= s.clip.bottom) return;
        const int64_t from = std::max<int64_t>(x0 + s.originX, s.clip.left);
        const int64_t to = std::min<int64_t>(x1 + s.originX, s.clip.right);
        for (int64_t sx = from; sx < to; ++sx) {
            const auto px = static_cast<int32_t>(sx), py = static_cast<int32_t>(sy);
            s.put(px, py, xorMode ? static_cast<uint8_t>(s.get(px, py) ^ value) : value);
        }
    };
    // The interior first, with the brush.
    if (d->brush == kStockWhiteBrush) {
        // Rows are clamped to the clip before looping; span would reject hidden rows anyway, but a
        // huge rectangle would step through billions of them.
        const int64_t from = std::max<int64_t>(t + 1, int64_t{s.clip.top} - s.originY);
        const int64_t to = std::min<int64_t>(b - 1, int64_t{s.clip.bottom} - s.originY);
        for (int64_t cy = from; cy < to; ++cy)
            span(l + 1, r - 1, cy, s.white());
    }
    // The outline, one pixel wide, every pixel once: right and lower edges
    // exclusive, so the outline runs along columns l and r - 1 and rows t and
    // b - 1.
    const uint8_t pen = d->pen == kStockWhitePen ? s.white() : 0;
    span(l, r, t, pen);
    // A rectangle one row high has t == b - 1, and a second pass over that row would undo the
    // first in XOR mode.
    if (b - 1 > t) span(l, r, b - 1, pen);
    const int64_t from = std::max<int64_t>(t + 1, int64_t{s.clip.top} - s.originY);
    const int64_t to = std::min<int64_t>(b - 1, int64_t{s.clip.bottom} - s.originY);
    // The corners belong to the two rows already drawn, so the sides cover only t + 1 to b - 2.
    // Corners (2, 3) and (6, 7) give rows 3 and 6, columns 2 and 5, and an interior of 2 x 2
    // pixels.
    for (int64_t cy = from; cy < to; ++cy) {
        span(l, l + 1, cy, pen);
        if (r - 1 > l) span(r - 1, r, cy, pen);
    }
    return true;
}

} // namespace plat

namespace offscreen {

bool readBitmapRgb(plat::Bitmap bitmap, uint8_t *rgb) {
    const Lock lock;
    const BitmapObj *b = findBitmap(idOf(bitmap));
    if (!b || !rgb) return false;
    const plat::PaletteEntry *system = state().system;
    for (int32_t y = 0; y < b->height; ++y) {
        // Each row is found by its stride, so padding never reaches the output: a row of 5 pixels
        // is read from 6 stored bytes.
        const uint8_t *row =
            b->bits.data() + static_cast<size_t>(y) * static_cast<size_t>(b->widthBytes);
        for (int32_t x = 0; x < b->width; ++x) {
            if (b->bitsPixel == 1) {
                // The leftmost pixel is the highest bit: x = 10 reads byte 1, bit 5.
                const uint8_t v = ((row[x >> 3] >> (7 - (x & 7))) & 1u) ? 255 : 0;
                *rgb++ = v;
                *rgb++ = v;
                *rgb++ = v;
            } else {
                const plat::PaletteEntry &e = system[row[x]];
                *rgb++ = e.red;
                *rgb++ = e.green;
                *rgb++ = e.blue;
            }
        }
    }
    return true;
}

} // namespace offscreen

namespace plat {

// Each byte becomes the system palette entry nearest to the colour it
// indexes (sum of the component differences, lowest index on ties); bytes
// beyond the colour table give entry 0.
int32_t setIndexedBits(Dc dc, int32_t width, int32_t height, const uint8_t *indices,
                       const PaletteEntry *colours, uint32_t colourCount) {
    const Lock lock;
    Surface s;
    if (!surfaceOf(idOf(dc), &s) || width <= 0 || height <= 0 || !indices || !colours) return 0;
    const PaletteEntry *system = state().system;
    uint8_t device[256] = {};
    // Matching each colour once up front costs at most 256 x 256 comparisons, however large the
    // picture is.
    for (uint32_t c = 0; c < std::min<uint32_t>(colourCount, 256); ++c) {
        // The largest possible difference is 3 * 255 = 765, so 768 guarantees that entry 0 is
        // taken as a first candidate. An exact match ends the search early.
        int best = 768;
        for (int e = 0; e < 256 && best != 0; ++e) {
            const int d = std::abs(colours[c].red - system[e].red) +
                          std::abs(colours[c].green - system[e].green) +
                          std::abs(colours[c].blue - system[e].blue);
            if (d < best) {
                best = d;
                device[c] = static_cast<uint8_t>(e);
            }
        }
    }
    int32_t rows = 0;
    for (int32_t y = 0; y < height; ++y) {
        const int64_t sy = int64_t{y} + s.originY;
        if (sy < s.clip.top || sy >= s.clip.bottom) continue;
        // Counts rows inside the vertical clip, even when the horizontal clip then leaves no pixel
        // to draw.
        ++rows;
        const uint8_t *row = indices + static_cast<size_t>(y) * static_cast<size_t>(width);
        const int64_t from = std::max<int64_t>(s.clip.left, s.originX);
        const int64_t to = std::min<int64_t>(s.clip.right, int64_t{s.originX} + width);
        for (int64_t sx = from; sx < to; ++sx) {
            // Subtracting the origin turns the surface column back into a picture column, so
            // clipping on the left skips source bytes instead of shifting the picture.
            const uint8_t v = device[row[sx - s.originX]];
            s.put(static_cast<int32_t>(sx), static_cast<int32_t>(sy), convert(v, 8, s.bitsPixel));
        }
    }
    return rows;
}

} // namespace plat
