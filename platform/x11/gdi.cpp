// gdi.cpp - contexts, bitmaps, copies between them and the screen, text and
// the outline rectangle.
//
// A device bitmap (createCompatibleBitmap) is a pixmap of the screen's depth:
// on a palette display one byte a pixel holding colormap cells, rows of
// exactly width bytes for an even width; on a true-colour display four bytes
// a pixel in the visual's layout. Its bits travel with XPutImage and
// XGetImage, and copies between pixmaps and windows stay on the server
// (XCopyArea); where the server offers MIT-SHM, pictures reach a pixmap
// through memory shared with it (XShmPutImage). Bitmaps of any other
// format, the monochrome text bitmap among them, are kept in the process.
#include "state.h"

#include <text_render.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <utility>

namespace x11::detail {

namespace {

// Device rows: an 8-bit row is rounded up to an even number of bytes, so width 5 gives 6. On any
// other display a pixel takes four bytes, so width 5 gives 20. createBitmapIndirect compares
// against this value to recognise device bitmaps.
int32_t deviceWidthBytes(int32_t width) {
    return state().bitsPixel == 8 ? ((width + 1) & ~1) : width * 4;
}

// Rounds the bits of a row up to whole 16-bit words, then counts bytes. Seventeen 1-bit pixels
// give (17 + 15) / 16 = 2 words, 4 bytes; three 8-bit pixels give (24 + 15) / 16 = 2 words, also 4
// bytes.
int32_t keptWidthBytes(int32_t width, uint16_t bitsPixel) {
    return ((width * bitsPixel + 15) / 16) * 2; // rows padded to 16 bits
}

// With graphics exposures left on, as X has them by default, each XCopyArea made with the GC would
// send back a GraphicsExpose or NoExpose event.
GC makeGc(Drawable d) {
    XGCValues v{};
    v.graphics_exposures = False;
    return XCreateGC(dpy(), d, GCGraphicsExposures, &v);
}

// One GC kept in the shared state for putting pictures into pixmaps. It is made on the root window
// but works on them too, because X lets a GC serve any drawable of the same root and depth, and
// the pixmaps here are created with the screen's depth.
GC deviceGc() {
    State &s = state();
    if (!s.deviceGc) s.deviceGc = makeGc(s.root);
    return s.deviceGc;
}

// An image header over data in the screen's pixel format, in this
// machine's byte order.
XImage imageOver(char *data, int32_t width, int32_t height, int32_t bytesPerLine) {
    const State &s = state();
    // The header lives on the stack and only borrows the data, so it must never reach
    // XDestroyImage, which would try to free both.
    XImage img{};
    img.width = width;
    img.height = height;
    img.format = ZPixmap;
    img.data = data;
    // Declares the order the pixels have in memory here. Xlib swaps them while sending if the
    // server's order differs, so callers can store whole integers.
    img.byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    img.bitmap_unit = s.bitsPixel;
    img.bitmap_bit_order = MSBFirst;
    // A pad of one pixel means rows need no filler bytes. textOut and setIndexedBits depend on
    // this when they pass 8-bit rows of odd width with a stride equal to the width.
    img.bitmap_pad = s.bitsPixel;
    img.depth = s.depth;
    img.bytes_per_line = bytesPerLine;
    img.bits_per_pixel = s.bitsPixel;
    img.red_mask = s.masks[0];
    img.green_mask = s.masks[1];
    img.blue_mask = s.masks[2];
    // Fills in the function pointers of the header, so it comes after all the format fields are
    // set.
    XInitImage(&img);
    return img;
}

// Rows of device pixels put into a drawable at (x, y).
void putRows(Drawable d, GC gc, int32_t x, int32_t y, int32_t width, int32_t height,
             const void *data, int32_t bytesPerLine) {
    if (width <= 0 || height <= 0) return;
    // The cast is sound because XPutImage only reads the data. It has copied or sent the pixels by
    // the time it returns, so callers may pass a buffer that dies right afterwards.
    XImage img =
        imageOver(static_cast<char *>(const_cast<void *>(data)), width, height, bytesPerLine);
    XPutImage(dpy(), d, gc, &img, 0, 0, x, y, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
}

// The image over the bitmap's shared memory, ready to be written: null
// where pictures do not go through shared memory.
XImage *sharedImage(BitmapObj &b) {
    // The segment is made on first use and stays with the bitmap until dropShared. A null answer
    // is an ordinary outcome: setBitmapBits and setIndexedBits then send the picture with putRows.
    // The shared memory is no copy of the pixmap, since other drawing reaches the pixmap alone, so
    // callers may put only the area they have just written.
    State &s = state();
    if (!s.shm || !b.pixmap) return nullptr;
    if (!b.shmImage) {
        auto *info = new XShmSegmentInfo{};
        XImage *img =
            XShmCreateImage(s.dpy, s.visual, static_cast<unsigned>(s.depth), ZPixmap, nullptr, info,
                            static_cast<unsigned>(b.width), static_cast<unsigned>(b.height));
        if (!img) {
            delete info;
            return nullptr;
        }
        // The size uses the row length Xlib chose for the image, which may be longer than the
        // bitmap's own widthBytes.
        info->shmid = shmget(
            IPC_PRIVATE, static_cast<size_t>(img->bytes_per_line) * static_cast<size_t>(b.height),
            IPC_CREAT | 0600);
        void *at = info->shmid >= 0 ? shmat(info->shmid, nullptr, 0) : reinterpret_cast<void *>(-1);
        bool attached = false;
        if (at != reinterpret_cast<void *>(-1)) {
            // Both pointers must name the mapped address: callers write through data, while
            // dropShared unmaps through shmaddr.
            info->shmaddr = img->data = static_cast<char *>(at);
            info->readOnly = False;
            lastError = 0;
            // XShmAttach only queues a request, so its result says nothing about the server. The
            // sync brings back a refusal, if there is one, before lastError is read.
            attached = XShmAttach(s.dpy, info) && (XSync(s.dpy, False), lastError == 0);
        }
        // Gone once both sides have let go of it.
        if (info->shmid >= 0) shmctl(info->shmid, IPC_RMID, nullptr);
        if (!attached) {
            // A server on another machine: no memory to share with it.
            if (at != reinterpret_cast<void *>(-1)) shmdt(at);
            img->data = nullptr;
            XDestroyImage(img);
            delete info;
            // A failure at any step, shmget and shmat included, turns sharing off for the whole
            // backend. Later calls return null at the top without trying again, even for bitmaps
            // that already have a segment.
            s.shm = s.shmAvailable = false;
            return nullptr;
        }
        b.shm = info;
        b.shmImage = img;
    }
    if (b.shmPending) {
        // XShmPutImage returns before the server has read the memory. Writing the next picture
        // without this wait could change the last one while it is still being copied.
        XSync(s.dpy, False); // the server has read the last picture
        b.shmPending = false;
    }
    return b.shmImage;
}

// Sends the first rows of the shared image to the top of the pixmap. sharedImage must have
// answered non-null for this bitmap first. The pending flag makes the next sharedImage call wait
// before the memory is written again.
void putShared(BitmapObj &b, int32_t rows) {
    XShmPutImage(dpy(), b.pixmap, deviceGc(), b.shmImage, 0, 0, 0, 0,
                 static_cast<unsigned>(b.width), static_cast<unsigned>(rows), False);
    b.shmPending = true;
}

// Whether a pixel of a bitmap kept in the process is set; (x, y) must lie inside, as nothing is
// checked here. In a 1-bit row the leftmost pixel is the highest bit: x = 10 reads byte 1 shifted
// right by 5. In an 8-bit row any non-zero byte counts as set.
bool keptPixel(const BitmapObj &b, int32_t x, int32_t y) {
    const uint8_t *row = b.bits.data() + static_cast<size_t>(y) * static_cast<size_t>(b.widthBytes);
    return b.bitsPixel == 1 ? (row[x >> 3] >> (7 - (x & 7))) & 1u : row[x] != 0;
}

} // namespace

// Releases only what the server and the shared segment hold; removing the entry from the bitmap
// table is left to the caller. Calling it again does nothing, since the pixmap and the shared
// image are both cleared.
void freeDeviceBitmap(BitmapObj &b) {
    dropShared(b);
    if (b.pixmap && dpy()) XFreePixmap(dpy(), b.pixmap);
    b.pixmap = 0;
}

// The server is told to detach and waited for before the memory is unmapped here, so a picture
// still queued is read first. Without a connection only this process's side is released.
void dropShared(BitmapObj &b) {
    if (!b.shmImage) return;
    if (dpy()) {
        XShmDetach(dpy(), b.shm);
        XSync(dpy(), False);
    }
    shmdt(b.shm->shmaddr);
    // The pointer leads into the segment just unmapped, so it is cleared before the image is
    // destroyed. The segment record goes last, because its address was needed above.
    b.shmImage->data = nullptr;
    XDestroyImage(b.shmImage);
    delete b.shm;
    b.shmImage = nullptr;
    b.shm = nullptr;
}

// Reads the visible pixels of a window back, replaces each cell number by its entry in the table
// and puts the result in the same place. Pixels are masked to 8 bits, so this suits a palette
// display only. A window that is not viewable is left alone.
void remapPixels(::Window xid, GC gc, const uint8_t table[256]) {
    State &s = state();
    // The part of the window on the screen: the rest has no pixels to read.
    XWindowAttributes a{};
    ::Window child = 0;
    int rootX = 0, rootY = 0;
    if (!XGetWindowAttributes(s.dpy, xid, &a) || a.map_state != IsViewable ||
        !XTranslateCoordinates(s.dpy, xid, s.root, 0, 0, &rootX, &rootY, &child))
        return;
    // XGetImage fails with BadMatch if the area reaches outside the screen, so it is cut first, in
    // window coordinates. A window 200 wide whose left edge is at -30 on a wide screen is read
    // from column 30 up to 200.
    const int left = std::max(0, -rootX), top = std::max(0, -rootY);
    const int right = std::min(a.width, WidthOfScreen(a.screen) - rootX);
    const int bottom = std::min(a.height, HeightOfScreen(a.screen) - rootY);
    if (right <= left || bottom <= top) return;
    lastError = 0;
    XImage *img = XGetImage(s.dpy, xid, left, top, static_cast<unsigned>(right - left),
                            static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
    if (!img) return;
    for (int y = 0; y < img->height; ++y)
        for (int x = 0; x < img->width; ++x)
            XPutPixel(img, x, y, table[XGetPixel(img, x, y) & 0xFFu]);
    // The GC is the caller's and may carry another function or a clip; either would leave some
    // pixels with their old cells.
    XSetFunction(s.dpy, gc, GXcopy);
    XSetClipMask(s.dpy, gc, None);
    XPutImage(s.dpy, xid, gc, img, 0, 0, left, top, static_cast<unsigned>(img->width),
              static_cast<unsigned>(img->height));
    XDestroyImage(img);
    XFlush(s.dpy);
}

// Finds what a context draws on: the X window, or the pixmap of the selected bitmap. It answers
// false for a memory context whose bitmap is kept in the process, which bitBlt and textOut take as
// a sign to look at their in-process path. The outputs are set only on success.
bool drawableOf(uintptr_t dcId, Drawable *drawable, GC *gc) {
    DcObj *d = findDc(dcId);
    if (!d || !dpy()) return false;
    Drawable target = 0;
    if (d->kind == DcKind::Window) {
        const WindowObj *w = findWindow(d->window);
        if (!w) return false;
        target = w->xid;
    } else {
        const BitmapObj *b = findBitmap(d->bitmap);
        if (!b || !b->pixmap) return false;
        target = b->pixmap;
    }
    // Made at the first drawing and then kept with the context, so settings changed on it last
    // from call to call. Functions that set a clip or XOR therefore put them back.
    if (!d->gc) d->gc = makeGc(target);
    *drawable = target;
    *gc = d->gc;
    return true;
}

} // namespace x11::detail

using namespace x11::detail;

namespace plat {

// The context only has to exist: the format always comes from the screen, even if the context
// holds a monochrome bitmap. The pixels are undefined until drawn, as X does not clear a new
// pixmap.
Bitmap createCompatibleBitmap(Dc dc, int32_t width, int32_t height) {
    const Lock lock;
    State &s = state();
    if (!s.dpy || !findDc(idOf(dc)) || width <= 0 || height <= 0 || width > kMaxExtent ||
        height > kMaxExtent)
        return nullptr;
    BitmapObj b;
    b.width = width;
    b.height = height;
    b.widthBytes = deviceWidthBytes(width);
    b.bitsPixel = static_cast<uint16_t>(s.bitsPixel);
    b.pixmap = XCreatePixmap(s.dpy, s.root, static_cast<unsigned>(width),
                             static_cast<unsigned>(height), static_cast<unsigned>(s.depth));
    if (!b.pixmap) return nullptr;
    const uintptr_t id = s.newId();
    s.bitmaps.emplace(id, std::move(b));
    return toHandle(id);
}

// Makes a bitmap kept in the process, 1 or 8 bits a pixel, even when 8 bits is also the screen's
// depth. If bits is given it must hold the whole picture with rows padded to 16 bits: 17 x 2
// monochrome pixels need 8 bytes. Without it the bitmap starts as zeros.
Bitmap createBitmap(int32_t width, int32_t height, uint32_t planes, uint32_t bitsPerPixel,
                    const void *bits) {
    const Lock lock;
    if (width <= 0 || height <= 0 || width > kMaxExtent || height > kMaxExtent || planes != 1 ||
        (bitsPerPixel != 1 && bitsPerPixel != 8))
        return nullptr;
    BitmapObj b;
    b.width = width;
    b.height = height;
    b.bitsPixel = static_cast<uint16_t>(bitsPerPixel);
    b.widthBytes = keptWidthBytes(width, b.bitsPixel);
    b.bits.assign(static_cast<size_t>(b.widthBytes) * static_cast<size_t>(height), 0);
    if (bits) std::memcpy(b.bits.data(), bits, b.bits.size());
    const uintptr_t id = state().newId();
    state().bitmaps.emplace(id, std::move(b));
    return toHandle(id);
}

// Answers the number of bytes used, never more than the bitmap holds. A kept bitmap takes any
// count, while a device bitmap takes whole rows from the top: with rows of 6 bytes, 20 bytes fill
// 3 rows and the answer is 18.
int32_t setBitmapBits(Bitmap bitmap, uint32_t bytes, const void *bits) {
    const Lock lock;
    BitmapObj *b = findBitmap(idOf(bitmap));
    if (!b || !bits) return 0;
    const size_t size = static_cast<size_t>(b->widthBytes) * static_cast<size_t>(b->height);
    const size_t n = std::min<size_t>(bytes, size);
    if (!b->pixmap) {
        std::memcpy(b->bits.data(), bits, n);
        return static_cast<int32_t>(n);
    }
    // Whole rows only; the server takes them as they are.
    const int32_t rows = static_cast<int32_t>(n / static_cast<size_t>(b->widthBytes));
    if (rows <= 0) return 0;
    if (XImage *img = sharedImage(*b)) {
        const size_t rowBytes = static_cast<size_t>(b->widthBytes);
        // Copied row by row because the two strides can differ: a row of 6 bytes here may take 8
        // in the shared image. The smaller one bounds the copy.
        for (int32_t y = 0; y < rows; ++y)
            std::memcpy(img->data +
                            static_cast<size_t>(y) * static_cast<size_t>(img->bytes_per_line),
                        static_cast<const uint8_t *>(bits) + static_cast<size_t>(y) * rowBytes,
                        std::min(rowBytes, static_cast<size_t>(img->bytes_per_line)));
        putShared(*b, rows);
    } else {
        putRows(b->pixmap, deviceGc(), 0, 0, b->width, rows, bits, b->widthBytes);
    }
    return rows * b->widthBytes;
}

// The last row may be cut short when fewer bytes are asked for than the bitmap holds. For a device
// bitmap the whole pixmap is fetched whatever the count, and it includes all drawing queued
// before, since the server handles a connection's requests in order.
int32_t getBitmapBits(Bitmap bitmap, int32_t bytes, void *bits) {
    const Lock lock;
    BitmapObj *b = findBitmap(idOf(bitmap));
    if (!b || !bits || bytes <= 0) return 0;
    const size_t size = static_cast<size_t>(b->widthBytes) * static_cast<size_t>(b->height);
    const size_t n = std::min<size_t>(static_cast<size_t>(bytes), size);
    if (!b->pixmap) {
        std::memcpy(bits, b->bits.data(), n);
        return static_cast<int32_t>(n);
    }
    XImage *img = XGetImage(dpy(), b->pixmap, 0, 0, static_cast<unsigned>(b->width),
                            static_cast<unsigned>(b->height), AllPlanes, ZPixmap);
    if (!img) return 0;
    // XGetImage delivers pixels in the server's byte order, while callers get them in this
    // machine's. Only 32-bit pixels need turning round; single bytes have no order.
    const bool swap =
        img->bits_per_pixel == 32 &&
        img->byte_order != (std::endian::native == std::endian::little ? LSBFirst : MSBFirst);
    auto *out = static_cast<uint8_t *>(bits);
    size_t done = 0;
    for (int32_t y = 0; y < b->height && done < n; ++y) {
        const size_t row = std::min<size_t>(static_cast<size_t>(b->widthBytes), n - done);
        const auto *in = reinterpret_cast<const uint8_t *>(img->data) +
                         static_cast<size_t>(y) * static_cast<size_t>(img->bytes_per_line);
        std::memcpy(out + done, in,
                    std::min<size_t>(row, static_cast<size_t>(img->bytes_per_line)));
        if (swap)
            for (size_t i = 0; i + 3 < row; i += 4) {
                // Reverses the four bytes of one pixel: 11 22 33 44 becomes 44 33 22 11.
                std::swap(out[done + i], out[done + i + 3]);
                std::swap(out[done + i + 1], out[done + i + 2]);
            }
        done += row;
    }
    XDestroyImage(img);
    return static_cast<int32_t>(done);
}

// A description that matches the screen's format exactly, row length included, gives a pixmap; on
// an 8-bit display width 5 must come with widthBytes 6. Anything else goes to createBitmap, which
// works out its own row length and refuses depths other than 1 and 8.
Bitmap createBitmapIndirect(const BitmapInfo *info) {
    const Lock lock;
    if (!info) return nullptr;
    const State &s = state();
    if (s.dpy && info->planes == 1 && info->bitsPixel == s.bitsPixel &&
        info->widthBytes == deviceWidthBytes(info->width) && info->width > 0 && info->height > 0 &&
        info->width <= kMaxExtent && info->height <= kMaxExtent) {
        BitmapObj b;
        b.width = info->width;
        b.height = info->height;
        b.widthBytes = info->widthBytes;
        b.bitsPixel = info->bitsPixel;
        b.pixmap = XCreatePixmap(s.dpy, s.root, static_cast<unsigned>(b.width),
                                 static_cast<unsigned>(b.height), static_cast<unsigned>(s.depth));
        if (!b.pixmap) return nullptr;
        const uintptr_t id = state().newId();
        state().bitmaps.emplace(id, std::move(b));
        return toHandle(id);
    }
    // createBitmap takes the lock again while it is held here, so Lock must allow one thread to
    // nest it.
    return createBitmap(info->width, info->height, info->planes, info->bitsPixel, nullptr);
}

// Works in two ways: the server copies when both contexts have a drawable, and a loop copies when
// both hold bitmaps kept in the process with equal depth. A mix of the two, or two different
// depths, answers false with nothing drawn.
bool bitBlt(Dc dst, int32_t x, int32_t y, int32_t width, int32_t height, Dc src, int32_t srcX,
            int32_t srcY) {
    const Lock lock;
    DcObj *d = findDc(idOf(dst));
    const DcObj *sd = findDc(idOf(src));
    if (!d || !sd || width < 0 || height < 0) return false;
    Drawable to = 0, from = 0;
    GC gc = nullptr, srcGc = nullptr;
    if (drawableOf(idOf(dst), &to, &gc) && drawableOf(idOf(src), &from, &srcGc)) {
        d = findDc(idOf(dst));
        const bool clip = d->kind == DcKind::Window && d->painting;
        if (clip) {
            // Painting reaches only what was invalid (nothing, when nothing was).
            std::vector<XRectangle> rects;
            for (const Rect &p : d->paintClip.rects())
                rects.push_back(XRectangle{static_cast<short>(p.left), static_cast<short>(p.top),
                                           static_cast<unsigned short>(p.right - p.left),
                                           static_cast<unsigned short>(p.bottom - p.top)});
            // An empty list is meaningful to X: with zero rectangles the GC draws nothing, whereas
            // a clip mask of None draws everywhere.
            XSetClipRectangles(dpy(), gc, 0, 0, rects.data(), static_cast<int>(rects.size()),
                               Unsorted);
        }
        XSetFunction(dpy(), gc, GXcopy);
        XCopyArea(dpy(), from, to, gc, srcX, srcY, static_cast<unsigned>(width),
                  static_cast<unsigned>(height), x, y);
        // The GC outlives this call, so a clip left on it would also cut later drawing through the
        // same context.
        if (clip) XSetClipMask(dpy(), gc, None);
        return true;
    }
    // Between two bitmaps kept here, of one format.
    BitmapObj *db = d->kind == DcKind::Memory ? findBitmap(d->bitmap) : nullptr;
    const BitmapObj *sb = sd->kind == DcKind::Memory ? findBitmap(sd->bitmap) : nullptr;
    if (!db || !sb || db->pixmap || sb->pixmap || db->bitsPixel != sb->bitsPixel) return false;
    for (int32_t row = 0; row < height; ++row)
        for (int32_t col = 0; col < width; ++col) {
            // The sums are made in 64 bits so that large offsets cannot overflow. A pixel that
            // falls outside either bitmap is skipped and the rest are still copied.
            const int64_t sx = int64_t{srcX} + col, sy = int64_t{srcY} + row;
            const int64_t dx = int64_t{x} + col, dy = int64_t{y} + row;
            if (sx < 0 || sy < 0 || sx >= sb->width || sy >= sb->height || dx < 0 || dy < 0 ||
                dx >= db->width || dy >= db->height)
                continue;
            uint8_t *out = db->bits.data() + dy * db->widthBytes;
            const auto ix = static_cast<int32_t>(sx), iy = static_cast<int32_t>(sy);
            if (db->bitsPixel == 8) {
                out[dx] = sb->bits[static_cast<size_t>(iy) * static_cast<size_t>(sb->widthBytes) +
                                   static_cast<size_t>(ix)];
            } else {
                // Sets or clears one bit and keeps its seven neighbours: dx = 10 gives mask 0x20
                // in byte 1.
                const auto mask = static_cast<uint8_t>(0x80u >> (dx & 7));
                out[dx >> 3] = static_cast<uint8_t>(keptPixel(*sb, ix, iy) ? out[dx >> 3] | mask
                                                                           : out[dx >> 3] & ~mask);
            }
        }
    return true;
}

// Draws directly into a bitmap kept in the process. For a window or pixmap the text is first drawn
// into a buffer of one byte a pixel, turned into screen pixels and put there as a block, so the
// whole cell is overwritten, background included.
bool textOut(Dc dc, int32_t x, int32_t y, const char *text, int32_t len) {
    const Lock lock;
    const DcObj *d = findDc(idOf(dc));
    if (!d || len < 0 || (!text && len > 0)) return false;
    if (BitmapObj *b = d->kind == DcKind::Memory ? findBitmap(d->bitmap) : nullptr;
        b && !b->pixmap) {
        const common::TextTarget target{
            b->bits.data(), b->widthBytes, b->bitsPixel, 0, 0, Rect{0, 0, b->width, b->height}};
        return common::drawText(target, x, y, text, len);
    }
    // On a window or a device bitmap: the cell drawn here, then put there.
    Drawable to = 0;
    GC gc = nullptr;
    if (!drawableOf(idOf(dc), &to, &gc)) return false;
    Size cell{};
    if (!common::measureText(text, len, &cell)) return false;
    // Text without any extent counts as drawn; there is no picture to send.
    if (cell.cx <= 0 || cell.cy <= 0) return true;
    cell.cx = std::min(cell.cx, kMaxExtent);
    std::vector<uint8_t> grey(static_cast<size_t>(cell.cx) * static_cast<size_t>(cell.cy), 0);
    const common::TextTarget target{grey.data(), cell.cx, 8, 0, 0, Rect{0, 0, cell.cx, cell.cy}};
    if (!common::drawText(target, 0, 0, text, len)) return false;
    const State &s = state();
    const int32_t bpl = s.bitsPixel == 8 ? cell.cx : cell.cx * 4;
    std::vector<uint8_t> pixels(static_cast<size_t>(bpl) * static_cast<size_t>(cell.cy));
    for (size_t i = 0; i < grey.size(); ++i) {
        // Only two colours come out: any non-zero byte becomes white and zero becomes black, with
        // no shades between.
        const unsigned long p = grey[i] ? s.white : s.black;
        if (s.bitsPixel == 8)
            pixels[i] = static_cast<uint8_t>(p);
        else
            std::memcpy(&pixels[i * 4], &p, 4);
    }
    XSetFunction(dpy(), gc, GXcopy);
    putRows(to, gc, x, y, cell.cx, cell.cy, pixels.data(), bpl);
    return true;
}

// Right and lower are exclusive, and the corners may come in either order. An area that is empty
// after sorting succeeds without drawing. The pen draws the one-pixel edge and the brush the
// inside.
bool rectangle(Dc dc, int32_t left, int32_t top, int32_t right, int32_t lower) {
    const Lock lock;
    Drawable to = 0;
    GC gc = nullptr;
    if (!drawableOf(idOf(dc), &to, &gc)) return false;
    const DcObj *d = findDc(idOf(dc));
    const State &s = state();
    // Held in 64 bits so that the steps of one pixel below cannot overflow at the ends of the
    // 32-bit range.
    int64_t l = left, t = top, r = right, b = lower;
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    if (r - l < 1 || b - t < 1) return true;
    // XOR with white inverts: every cell number on a palette display, every
    // colour bit on a true-colour one.
    XSetFunction(dpy(), gc, d->rop2 == kRopXorPen ? GXxor : GXcopy);
    auto fill = [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
        // Pixels x0 ... x1 - 1, y0 ... y1 - 1, each once.
        x0 = std::max<int64_t>(x0, -32768);
        y0 = std::max<int64_t>(y0, -32768);
        x1 = std::min<int64_t>(x1, 32767);
        y1 = std::min<int64_t>(y1, 32767);
        if (x1 <= x0 || y1 <= y0) return;
        XFillRectangle(dpy(), to, gc, static_cast<int>(x0), static_cast<int>(y0),
                       static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0));
    };
    // Only the white stock brush fills; with any other the inside keeps its pixels. The fill stops
    // short of the edges, so under XOR it does not touch pixels the pen will draw.
    if (d->brush == kStockWhiteBrush) {
        XSetForeground(dpy(), gc, s.white);
        fill(l + 1, t + 1, r - 1, b - 1);
    }
    XSetForeground(dpy(), gc, d->pen == kStockWhitePen ? s.white : s.black);
    // The four strips must not overlap, because a pixel XORed twice returns to its old value. For
    // (0, 0, 10, 5) the top and bottom take columns 0 to 9 of rows 0 and 4, and the sides take
    // rows 1 to 3 of columns 0 and 9. The tests drop the bottom or right strip when it would fall
    // on the top or left one.
    fill(l, t, r, t + 1);
    if (b - 1 > t) fill(l, b - 1, r, b);
    fill(l, t + 1, l + 1, b - 1);
    if (r - 1 > l) fill(r - 1, t + 1, r, b - 1);
    // setIndexedBits draws with the context's GC without setting a function, so XOR must not
    // remain on it.
    XSetFunction(dpy(), gc, GXcopy);
    XFlush(dpy());
    return true;
}

// Puts a picture of one byte a pixel at the top left of the context's drawable. The indices are
// packed without padding, exactly width bytes a row, top row first. Answers the rows drawn, or 0
// on failure, which includes a memory context whose bitmap is kept in the process.
int32_t setIndexedBits(Dc dc, int32_t width, int32_t height, const uint8_t *indices,
                       const PaletteEntry *colours, uint32_t colourCount) {
    const Lock lock;
    if (width <= 0 || height <= 0 || !indices || !colours || colourCount > 256) return 0;
    Drawable to = 0;
    GC gc = nullptr;
    if (!drawableOf(idOf(dc), &to, &gc)) return 0;
    const State &s = state();
    unsigned long pixel[256];
    // All 256 entries are filled, so the loops below can look up any index unchecked; with 16
    // colours, indices 16 to 255 come out black.
    for (uint32_t i = 0; i < 256; ++i)
        pixel[i] =
            i < colourCount ? pixelOf(colours[i].red, colours[i].green, colours[i].blue) : s.black;
    // Straight into the shared image of a device bitmap that takes the whole
    // picture, else through a picture of our own.
    const DcObj *d = findDc(idOf(dc));
    BitmapObj *b = d->kind == DcKind::Memory ? findBitmap(d->bitmap) : nullptr;
    // sharedImage is asked only if the picture fits, because the shared memory has just the
    // bitmap's size. A larger picture goes through the private buffer and the server cuts off what
    // lies outside.
    XImage *shared =
        b && b->pixmap && width <= b->width && height <= b->height ? sharedImage(*b) : nullptr;
    const size_t w = static_cast<size_t>(width);
    const size_t pixelBytes = s.bitsPixel / 8u;
    std::vector<uint8_t> own;
    uint8_t *out = nullptr;
    size_t stride = 0;
    if (shared) {
        out = reinterpret_cast<uint8_t *>(shared->data);
        stride = static_cast<size_t>(shared->bytes_per_line);
    } else {
        // Packed rows, without the padding a device bitmap has: three 8-bit pixels take 3 bytes.
        // This stride is handed to putRows with the data.
        stride = w * pixelBytes;
        own.resize(stride * static_cast<size_t>(height));
        out = own.data();
    }
    uint32_t table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<uint32_t>(pixel[i]);
    for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
        const uint8_t *in = indices + y * w;
        uint8_t *row = out + y * stride;
        // The depth is tested once a row, which keeps the inner loops to one lookup and one store
        // a pixel.
        if (s.bitsPixel == 8) {
            for (size_t x = 0; x < w; ++x)
                row[x] = static_cast<uint8_t>(table[in[x]]);
        } else {
            auto *row32 = reinterpret_cast<uint32_t *>(row);
            for (size_t x = 0; x < w; ++x)
                row32[x] = table[in[x]];
        }
    }
    if (shared) {
        // Only the picture's own area is sent, since the rest of the shared memory may hold older
        // pixels. It is marked pending here because this path does not go through putShared, which
        // would send full-width rows.
        XShmPutImage(dpy(), to, gc, shared, 0, 0, 0, 0, static_cast<unsigned>(width),
                     static_cast<unsigned>(height), False);
        b->shmPending = true;
    } else {
        putRows(to, gc, 0, 0, width, height, out, static_cast<int32_t>(stride));
    }
    return height;
}

} // namespace plat
