// What the driver draws straight on the window rather than in its buffers:
// the rubber-band box, and the copy of the last painted picture.
#include "module.h"

extern "C" RASTRUM_API int32_t xorBox(DriverWindow *w, int32_t left, int32_t top, int32_t right,
                                      int32_t lower) {
    if (!w) return 0;
    // The window's context is its own, so brush, pen and mode stay set in it.
    const plat::Dc dc = plat::getDc(w->hwnd);
    plat::selectObject(dc, plat::stockNullBrush());
    plat::selectObject(dc, plat::stockWhitePen());
    plat::setRop2XorPen(dc);
    plat::rectangle(dc, left, top, right, lower);
    plat::releaseDc(w->hwnd, dc);
    return 0;
}

extern "C" RASTRUM_API RastrumHandle getExportData(DriverWindow *w, int32_t kind) {
    if (!w || kind != 0) return nullptr;
    plat::BitmapInfo info{};
    if (!plat::getBitmapInfo(w->memBitmap, &info)) return nullptr;
    const plat::Bitmap copy = plat::createBitmapIndirect(&info);
    if (!copy) return nullptr;
    const plat::Dc dc = plat::getDc(w->hwnd);
    const plat::Dc scratch = plat::createCompatibleDc(dc);
    const plat::Gdi previous = plat::selectObject(scratch, copy);
    plat::bitBlt(scratch, 0, 0, info.width, info.height, w->memDC, 0, 0);
    plat::selectObject(scratch, previous);
    plat::deleteDc(scratch);
    plat::releaseDc(w->hwnd, dc);
    return copy;
}
