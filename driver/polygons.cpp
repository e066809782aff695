// The eight polygon exports, and the scan tables each thread fills into.
// Each export checks its arguments, makes the closing copies and hands the
// polygon to the fill of the strategy in force (strategy.h), read once a
// call; the fills themselves are fill.h's scan converter.
#include "raster.h"
#include "strategy.h"

#include <atomic>
#include <cstddef>
#include <thread>

namespace rastrum {

namespace {

// Who the calling thread is, cheap to ask once per fill: its thread pointer
// where the compiler reads it directly (unique among live threads, never
// null), its standard id elsewhere.
#if defined(__x86_64__) && defined(__linux__) && defined(__has_builtin)
#if __has_builtin(__builtin_thread_pointer)
#define RASTRUM_THREAD_POINTER 1
#endif
#endif
#if defined(RASTRUM_THREAD_POINTER)
using ThreadKey = uintptr_t;
inline ThreadKey currentThread() {
    return reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
}
#else
using ThreadKey = std::thread::id;
inline ThreadKey currentThread() {
    return std::this_thread::get_id();
}
#endif

// The thread whose fills use the module's own tables.
std::atomic<ThreadKey> moduleTablesThread{};

// Every other thread's tables, zeroed at its first use.
struct OwnScanTables {
    SpanEdge starts[kScanRows];
    SpanEdge ends[kScanRows];
};
thread_local OwnScanTables ownScanTables;

} // namespace

void claimModuleScanTables() {
    moduleTablesThread.store(currentThread(), std::memory_order_relaxed);
}

ScanTables threadScanTables() {
    if (currentThread() == moduleTablesThread.load(std::memory_order_relaxed) && spanStarts &&
        spanEnds)
        return {spanStarts, spanEnds};
    return {ownScanTables.starts, ownScanTables.ends};
}

namespace {

bool cannotFill(const DriverWindow *w, int32_t n, const void *points, bool depth) {
    return !w || !w->frameBuffer || (depth && !w->depthBuffer) || n < 0 || !points || !paletteMap;
}

int32_t flatPolygon(DriverWindow *w, int32_t n, ScreenPoint *pts, bool depth) {
    if (cannotFill(w, n, pts, depth)) return 0;
    closeArray(pts, n);
    fillEntry()(depth ? FillKind::kFlat3d : FillKind::kFlat2d, *w, n, {pts, nullptr, nullptr});
    return 0;
}

int32_t colorPolygon(DriverWindow *w, int32_t n, ScreenPoint *pts, ColorRGB *colors, bool depth) {
    if (cannotFill(w, n, pts, depth) || !colors) return 0;
    closeArray(pts, n);
    closeArray(colors, n);
    fillEntry()(depth ? FillKind::kColor3d : FillKind::kColor2d, *w, n, {pts, colors, nullptr});
    return 0;
}

int32_t texPolygon(DriverWindow *w, int32_t n, ScreenPoint *pts, TexUVW *tex, bool depth) {
    if (w && !w->texCallback) return flatPolygon(w, n, pts, depth);
    if (cannotFill(w, n, pts, depth) || !tex) return 0;
    closeArray(pts, n);
    closeArray(tex, n);
    fillEntry()(depth ? FillKind::kTex3d : FillKind::kTex2d, *w, n, {pts, nullptr, tex});
    return 0;
}

int32_t colorTexPolygon(DriverWindow *w, int32_t n, ScreenPoint *pts, ColorRGB *colors, TexUVW *tex,
                        bool depth) {
    if (w && !w->texCallback) return colorPolygon(w, n, pts, colors, depth);
    if (cannotFill(w, n, pts, depth) || !colors || !tex) return 0;
    closeArray(pts, n);
    closeArray(colors, n);
    closeArray(tex, n);
    fillEntry()(depth ? FillKind::kColorTex3d : FillKind::kColorTex2d, *w, n, {pts, colors, tex});
    return 0;
}

} // namespace
} // namespace rastrum

using namespace rastrum;

extern "C" {

RASTRUM_API int32_t polygon2d(DriverWindow *w, int32_t n, ScreenPoint *pts) {
    return flatPolygon(w, n, pts, false);
}

RASTRUM_API int32_t cPolygon2d(DriverWindow *w, int32_t n, ScreenPoint *pts, ColorRGB *colors) {
    return colorPolygon(w, n, pts, colors, false);
}

RASTRUM_API int32_t tPolygon2d(DriverWindow *w, int32_t n, ScreenPoint *pts, TexUVW *tex) {
    return texPolygon(w, n, pts, tex, false);
}

RASTRUM_API int32_t ctPolygon2d(DriverWindow *w, int32_t n, ScreenPoint *pts, ColorRGB *colors,
                                TexUVW *tex) {
    return colorTexPolygon(w, n, pts, colors, tex, false);
}

RASTRUM_API int32_t polygon3d(DriverWindow *w, int32_t n, ScreenPoint *pts) {
    return flatPolygon(w, n, pts, true);
}

RASTRUM_API int32_t cPolygon3d(DriverWindow *w, int32_t n, ScreenPoint *pts, ColorRGB *colors) {
    return colorPolygon(w, n, pts, colors, true);
}

// Textured and depth-tested without vertex colours: the steps of
// ctPolygon3d with the fill colour as base colour, as tPolygon2d does in
// 2D; polygon3d without a callback.
RASTRUM_API int32_t tPolygon3d(DriverWindow *w, int32_t n, ScreenPoint *pts, TexUVW *tex) {
    return texPolygon(w, n, pts, tex, true);
}

RASTRUM_API int32_t ctPolygon3d(DriverWindow *w, int32_t n, ScreenPoint *pts, ColorRGB *colors,
                                TexUVW *tex) {
    return colorTexPolygon(w, n, pts, colors, tex, true);
}

} // extern "C"
