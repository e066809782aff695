// The driver window: record, buffers, device bitmap, painting, palette
// events and the drawing flags.
#include "defaults.h"
#include "module.h"
#include "palette.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace rastrum {
namespace {

// Ties one heap record to each platform window through the window word. openUp allocates the
// record and stores its pointer there, windowProc fetches it for each message, and shutDown sends
// the message on which windowProc clears the word and frees everything. The record's frame buffer,
// depth buffer and device bitmap share one size, so a size message replaces all three together.
// Painting copies the frame buffer into the device bitmap and blits that to the window, while
// palette messages rebuild the module's palette map from the device context.
constexpr int32_t kTextBytes = 16 * 32;

DriverWindow *recordOf(plat::Window window) {
    return reinterpret_cast<DriverWindow *>(plat::getWindowWord(window, kRecordWordOffset));
}

// The outer width or height between two edges, kept inside int32 for sizes
// no window can have.
int32_t extent(int32_t from, int32_t to) {
    // The subtraction runs in 64 bits: from -8 to 2147483647 it gives 2147483655, which is clamped
    // to 2147483647 instead of overflowing.
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{to} - from, INT32_MIN, INT32_MAX));
}

// Both buffers zero-filled at the record's size; false (and no buffers)
// when either cannot be had.
bool allocateBuffers(DriverWindow &w) {
    // A negative side must be refused before the casts, which would turn it into a huge unsigned
    // count.
    if (w.width < 0 || w.height < 0) return false;
    size_t pixels = static_cast<size_t>(w.width) * static_cast<size_t>(w.height);
    // A zero-area window still gets one element, because calloc may answer null for zero bytes and
    // null means failure here.
    if (pixels == 0) pixels = 1;
    w.frameBuffer = static_cast<uint8_t *>(std::calloc(pixels, 1));
    w.depthBuffer = static_cast<uint16_t *>(std::calloc(pixels, sizeof(uint16_t)));
    if (w.frameBuffer && w.depthBuffer) return true;
    std::free(w.frameBuffer);
    std::free(w.depthBuffer);
    w.frameBuffer = nullptr;
    w.depthBuffer = nullptr;
    return false;
}

// Clears the pointers as well, so freeing twice in a row does no harm.
void freeBuffers(DriverWindow &w) {
    std::free(w.frameBuffer);
    std::free(w.depthBuffer);
    w.frameBuffer = nullptr;
    w.depthBuffer = nullptr;
}

// A device bitmap of the buffer's size, selected into memDC.
void makeMemBitmap(DriverWindow &w) {
    // The bitmap is made from the window's DC because a new memory DC holds a one-bit bitmap, and
    // one compatible with that would be one-bit too.
    const plat::Dc dc = plat::getDc(w.hwnd);
    w.memBitmap = plat::createCompatibleBitmap(dc, w.width, w.height);
    w.oldMemBitmap = plat::selectObject(w.memDC, w.memBitmap);
    plat::releaseDc(w.hwnd, dc);
}

// Puts the original bitmap back first, since a bitmap cannot be deleted while it is selected into
// a DC.
void dropMemBitmap(DriverWindow &w) {
    if (w.oldMemBitmap) {
        plat::selectObject(w.memDC, w.oldMemBitmap);
        w.oldMemBitmap = nullptr;
    }
    if (w.memBitmap) {
        plat::deleteObject(w.memBitmap);
        w.memBitmap = nullptr;
    }
}

// Everything openUp made, in reverse; the record itself last.
void destroyWindowState(DriverWindow *w) {
    // Destroying the window sends it messages while the record is half gone, so callers must have
    // zeroed the window word beforehand.
    if (w->hwnd) plat::destroyWindow(w->hwnd);
    dropMemBitmap(*w);
    if (w->memDC) plat::deleteDc(w->memDC);
    freeBuffers(*w);
    std::free(w->textBits);
    if (w->oldTextBitmap) plat::selectObject(w->textDC, w->oldTextBitmap);
    if (w->textBitmap) plat::deleteObject(w->textBitmap);
    if (w->textDC) plat::deleteDc(w->textDC);
    std::free(w);
}

void resizeBuffers(DriverWindow &w, uint32_t clientWidth, uint32_t clientHeight) {
    // Rounds the width up to even, 101 to 102, so that a row of byte pixels fills whole 16-bit
    // words.
    const int32_t newWidth = static_cast<int32_t>((clientWidth + 1) & ~1u);
    const auto newHeight = static_cast<int32_t>(clientHeight);
    if (newWidth != w.width || newHeight != w.height) {
        w.width = newWidth;
        w.height = newHeight;
        freeBuffers(w);
        // A side of zero becomes 10 on its own: a 0 x 50 client area gets 10 x 50 buffers.
        if (w.width <= 0) w.width = 10;
        if (w.height <= 0) w.height = 10;
        if (!allocateBuffers(w)) {
            // Keep the record drawable: a minimised window's buffers always fit.
            w.width = 10;
            w.height = 10;
            allocateBuffers(w);
        }
        // The bitmap is replaced after the fallback above, so it takes the size the buffers really
        // have.
        dropMemBitmap(w);
        w.resetOnResize = 0;
        makeMemBitmap(w);
    }
    plat::validateRect(w.hwnd, nullptr);
}

void paintWindow(DriverWindow &w) {
    const plat::Dc dc = plat::beginPaint(w.hwnd);
    // After WEP a display without a system palette keeps the picture last
    // painted: its colour table, the logical palette, is gone.
    if (plat::isPaletteDevice(dc))
        plat::setBitmapBits(w.memBitmap,
                            static_cast<uint32_t>(w.width) * static_cast<uint32_t>(w.height),
                            w.frameBuffer);
    else if (logicalPalette)
        plat::setIndexedBits(w.memDC, w.width, w.height, w.frameBuffer,
                             reinterpret_cast<const plat::PaletteEntry *>(logicalPalette->entries),
                             kLogicalColors);
    plat::bitBlt(dc, 0, 0, w.width, w.height, w.memDC, 0, 0);
    plat::endPaint(w.hwnd);
}

// Selects the driver's palette into dc in the foreground, keeping the one it
// replaces in savedPalette, and realizes it.
int32_t realizeInto(DriverWindow &w, plat::Dc dc) {
    w.savedPalette = plat::selectPalette(dc, paletteObject, false);
    return plat::realizePalette(dc);
}

// The record has one slot for the replaced palette, so each selection must be undone on the same
// dc before the next one overwrites it.
void restorePalette(DriverWindow &w, plat::Dc dc) {
    plat::selectPalette(dc, w.savedPalette, false);
}

enum class PaletteEvent { QueryNew, Changed };

// After WEP there is no map to rebuild.
void realizeForEvent(DriverWindow &w, PaletteEvent event) {
    if (!moduleTablesPresent()) return;
    const plat::Dc dc = plat::getDc(w.hwnd);
    w.savedPalette = plat::selectPalette(dc, paletteObject, false);
    plat::unrealizeObject(paletteObject);
    const int32_t changed = plat::realizePalette(dc);
    buildPaletteMap(dc);
    refreshDeviceIndices(w);
    restorePalette(w, dc);
    if (event == PaletteEvent::QueryNew) {
        if (changed != 0) plat::updateColors(dc);
    } else if (changed > 0) {
        plat::invalidateRect(w.hwnd, nullptr, true);
    }
    plat::releaseDc(w.hwnd, dc);
}

} // namespace

intptr_t windowProc(plat::Window window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    DriverWindow *w = recordOf(window);
    // Messages sent during createWindow arrive before openUp has stored the record and take this
    // path.
    if (!w) return plat::defWindowProc(window, msg, wParam, lParam);
    switch (msg) {
    case plat::kMsgSize: {
        // The low 16 bits are the width and the next 16 the height: 0x007800A0 means 160 x 120.
        const auto size = static_cast<uint32_t>(lParam);
        resizeBuffers(*w, size & 0xFFFFu, (size >> 16) & 0xFFFFu);
        return 1;
    }
    case plat::kMsgPaint:
        paintWindow(*w);
        return 1;
    case plat::kMsgQueryNewPalette:
        realizeForEvent(*w, PaletteEvent::QueryNew);
        return 1;
    case plat::kMsgPaletteChanged:
        // Realizing the palette can itself send this message, so answering the window's own would
        // set off another round.
        if (reinterpret_cast<plat::Window>(wParam) != window)
            realizeForEvent(*w, PaletteEvent::Changed);
        return 1;
    case plat::kMsgDestroyWindowState:
        // The window word goes with the window; clear it first so that the
        // messages of the destruction itself find no record.
        plat::setWindowWord(window, kRecordWordOffset, 0);
        destroyWindowState(w);
        return 1;
    default:
        return plat::defWindowProc(window, msg, wParam, lParam);
    }
}

} // namespace rastrum

using namespace rastrum;

extern "C" RASTRUM_API DriverWindow *openUp(RastrumHandle parent, const int32_t pos[2],
                                            const int32_t size[2], uint32_t style,
                                            const char *name) {
    // After WEP the module's tables are gone: no window can be made.
    if (!pos || !size || !moduleTablesPresent()) return nullptr;
    auto *w = static_cast<DriverWindow *>(std::calloc(1, sizeof(DriverWindow)));
    if (!w) return nullptr;

    plat::Rect outer{0, 0, size[0], size[1]};
    plat::adjustWindowRect(&outer, style);
    w->hwnd =
        plat::createWindow(kClassName, name, style, pos[0], pos[1], extent(outer.left, outer.right),
                           extent(outer.top, outer.bottom), parent, plat::windowInstance(parent));
    if (!w->hwnd) {
        std::free(w);
        return nullptr;
    }
    plat::setWindowWord(w->hwnd, kRecordWordOffset, reinterpret_cast<intptr_t>(w));

    w->width = static_cast<int32_t>((static_cast<uint32_t>(size[0]) + 1) & ~1u);
    w->height = size[1];

    plat::Dc dc = plat::getDc(w->hwnd);
    w->memDC = plat::createCompatibleDc(nullptr);
    const bool buffers = allocateBuffers(*w);
    w->memBitmap = plat::createCompatibleBitmap(dc, w->width, w->height);
    w->oldMemBitmap = plat::selectObject(w->memDC, w->memBitmap);

    realizeInto(*w, w->memDC);
    restorePalette(*w, w->memDC);

    w->textBits = static_cast<uint8_t *>(std::malloc(kTextBytes));
    w->textBitmap = plat::createBitmap(128, 32, 1, 1, w->textBits);
    w->textDC = plat::createCompatibleDc(nullptr);
    w->oldTextBitmap = plat::selectObject(w->textDC, w->textBitmap);

    realizeInto(*w, dc);
    buildPaletteMap(dc);
    restorePalette(*w, dc);
    plat::releaseDc(w->hwnd, dc);

    if (!buffers || !w->textBits || !w->memDC || !w->memBitmap || !w->textDC || !w->textBitmap) {
        plat::setWindowWord(w->hwnd, kRecordWordOffset, 0);
        destroyWindowState(w);
        return nullptr;
    }

    setRecordDefaults(*w);
    return w;
}

// sendMessage returns after windowProc has handled the message, so the record is already freed
// when this returns.
extern "C" RASTRUM_API int32_t shutDown(DriverWindow *w) {
    if (w) plat::sendMessage(w->hwnd, plat::kMsgDestroyWindowState, 0, 0);
    return 0;
}

extern "C" RASTRUM_API int32_t setUpdateRect(DriverWindow *w, const int32_t *rect) {
    if (!w || !w->hwnd) return 0;
    if (rect) {
        const plat::Rect r{rect[0], rect[1], rect[2], rect[3]};
        plat::invalidateRect(w->hwnd, &r, false);
    } else {
        plat::invalidateRect(w->hwnd, nullptr, false);
    }
    return 0;
}

extern "C" RASTRUM_API int32_t updateScreen(DriverWindow *w) {
    if (!w) return 0;
    return plat::updateWindow(w->hwnd) ? 1 : 0;
}
