// The sixteen drawing exports as one table: each export's name, the
// per-vertex arrays it reads, whether it depth-tests, the channels it
// interpolates, and a call through one argument record. Every program that
// drives all of them (the differential, cross-check and wild-call tests, the
// driver fuzz target) dispatches through this table.
//
// RASTRUM_DRAWING_EXPORT_LIST(X) expands X(name, polygon, arrays, depth,
// channels) once per export, in the header's order, so that a second
// implementation with the same names and argument shapes (a reference model)
// can build its own table from the same list with drawing::apply.
#pragma once

#include "rastrum.h"

#include <cstdint>

namespace drawing {

// Per-vertex arrays an export takes besides the points.
enum Arrays : unsigned { kNoArrays = 0, kColours = 1, kTexture = 2 };

// Channels interpolated besides the position, with a texture callback
// installed (without one the textured exports draw as their untextured twin,
// Fallback below).
enum Channels : unsigned { kNoChannels = 0, kDepth = 1, kRgb = 2, kUvw = 4 };

// The arguments of any drawing export; each reads only its own.
struct Args {
    int32_t n = 0;
    ScreenPoint *points = nullptr;
    ColorRGB *colours = nullptr;
    TexUVW *texture = nullptr;
    int32_t closed = 0;                 // polylines only
    const int32_t *edgeFlags = nullptr; // polylines only
};

// Calls f, an export of any of the eight argument shapes, with what it takes
// from a; w is passed as it stands (a record pointer or reference).
template <typename R, typename W, typename V>
void apply(R (*f)(W, int32_t, ScreenPoint *, int32_t, const int32_t *), V &&w, const Args &a) {
    f(w, a.n, a.points, a.closed, a.edgeFlags);
}
template <typename R, typename W, typename V>
void apply(R (*f)(W, int32_t, ScreenPoint *, ColorRGB *, int32_t, const int32_t *), V &&w,
           const Args &a) {
    f(w, a.n, a.points, a.colours, a.closed, a.edgeFlags);
}
template <typename R, typename W, typename V>
void apply(R (*f)(W, int32_t, ScreenPoint *, TexUVW *, int32_t, const int32_t *), V &&w,
           const Args &a) {
    f(w, a.n, a.points, a.texture, a.closed, a.edgeFlags);
}
template <typename R, typename W, typename V>
void apply(R (*f)(W, int32_t, ScreenPoint *, ColorRGB *, TexUVW *, int32_t, const int32_t *), V &&w,
           const Args &a) {
    f(w, a.n, a.points, a.colours, a.texture, a.closed, a.edgeFlags);
}
template <typename R, typename W, typename V>
void apply(R (*f)(W, int32_t, ScreenPoint *), V &&w, const Args &a) {
    f(w, a.n, a.points);
}
template <typename R, typename W, typename V>
void apply(R (*f)(W, int32_t, ScreenPoint *, ColorRGB *), V &&w, const Args &a) {
    f(w, a.n, a.points, a.colours);
}
template <typename R, typename W, typename V>
void apply(R (*f)(W, int32_t, ScreenPoint *, TexUVW *), V &&w, const Args &a) {
    f(w, a.n, a.points, a.texture);
}
template <typename R, typename W, typename V>
void apply(R (*f)(W, int32_t, ScreenPoint *, ColorRGB *, TexUVW *), V &&w, const Args &a) {
    f(w, a.n, a.points, a.colours, a.texture);
}

// name, polygon, arrays, depth, channels.
#define RASTRUM_DRAWING_EXPORT_LIST(X)                                                             \
    X(polyline2d, false, kNoArrays, false, kNoChannels)                                            \
    X(cPolyline2d, false, kColours, false, kRgb)                                                   \
    X(tPolyline2d, false, kTexture, false, kUvw)                                                   \
    X(ctPolyline2d, false, kColours | kTexture, false, kRgb | kUvw)                                \
    X(polyline3d, false, kNoArrays, true, kDepth)                                                  \
    X(cPolyline3d, false, kColours, true, kDepth | kRgb)                                           \
    X(tPolyline3d, false, kTexture, true, kDepth | kUvw)                                           \
    X(ctPolyline3d, false, kColours | kTexture, true, kDepth | kRgb | kUvw)                        \
    X(polygon2d, true, kNoArrays, false, kNoChannels)                                              \
    X(cPolygon2d, true, kColours, false, kRgb)                                                     \
    X(tPolygon2d, true, kTexture, false, kUvw)                                                     \
    X(ctPolygon2d, true, kColours | kTexture, false, kRgb | kUvw)                                  \
    X(polygon3d, true, kNoArrays, true, kDepth)                                                    \
    X(cPolygon3d, true, kColours, true, kDepth | kRgb)                                             \
    X(tPolygon3d, true, kTexture, true, kDepth | kUvw)                                             \
    X(ctPolygon3d, true, kColours | kTexture, true, kDepth | kRgb | kUvw)

struct DrawingExport {
    const char *name;
    bool polygon;      // always closed, no closed flag, no edge flags
    unsigned arrays;   // Arrays
    bool depth;        // depth-tested 3D export
    unsigned channels; // Channels
    void (*call)(DriverWindow *w, const Args &a);
};

inline constexpr DrawingExport kDrawingExports[] = {
#define RASTRUM_DRAWING_ENTRY(name, polygon, arrays, depth, channels)                              \
    {#name, polygon,  arrays,                                                                      \
     depth, channels, [](DriverWindow *w, const Args &a) { apply(&::name, w, a); }},
    RASTRUM_DRAWING_EXPORT_LIST(RASTRUM_DRAWING_ENTRY)
#undef RASTRUM_DRAWING_ENTRY
};
inline constexpr int kDrawingExportCount = sizeof kDrawingExports / sizeof kDrawingExports[0];
static_assert(kDrawingExportCount == 16);

} // namespace drawing
