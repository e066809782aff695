// A second, deliberately plain model of the sixteen drawing exports. It
// follows the documented steps one by one (no shared walk state, no
// shortcuts) and works on a DriverWindow of its own and on scan tables of its
// own, so that it can be run beside the driver on the same input.
#pragma once

#include "rastrum.h"

#include <cstdint>

namespace refmodel {

// One row of the model's scan tables.
struct Row {
    int32_t x, z, r, g, b, u, v, w;
};
constexpr int kRows = 1024;
extern Row starts[kRows];
extern Row ends[kRows];

// Byte of a colour index: the module's palette map (filled by the caller).
extern const uint8_t *colorMap;

// The pixel the model is about to call the texture callback for (x, y), so
// that a report can name the call behind a differing pixel.
extern int32_t callPixel[2];

// Reciprocals of the default scales, as single-precision numbers.
extern const float kTex, kRed, kGreen;

// Cube index of a float colour, products in double precision.
int32_t cubeIndexOf(float r, float g, float b);
// The dithered colour index, limited form.
int32_t ditheredIndex(int32_t R, int32_t G, int32_t B, int32_t x, int32_t y);

void polyline2d(DriverWindow &w, int32_t n, ScreenPoint *pts, int32_t closed, const int32_t *flags);
void cPolyline2d(DriverWindow &w, int32_t n, ScreenPoint *pts, ColorRGB *cols, int32_t closed,
                 const int32_t *flags);
void tPolyline2d(DriverWindow &w, int32_t n, ScreenPoint *pts, TexUVW *tex, int32_t closed,
                 const int32_t *flags);
void ctPolyline2d(DriverWindow &w, int32_t n, ScreenPoint *pts, ColorRGB *cols, TexUVW *tex,
                  int32_t closed, const int32_t *flags);
void polyline3d(DriverWindow &w, int32_t n, ScreenPoint *pts, int32_t closed, const int32_t *flags);
void cPolyline3d(DriverWindow &w, int32_t n, ScreenPoint *pts, ColorRGB *cols, int32_t closed,
                 const int32_t *flags);
void tPolyline3d(DriverWindow &w, int32_t n, ScreenPoint *pts, TexUVW *tex, int32_t closed,
                 const int32_t *flags);
void ctPolyline3d(DriverWindow &w, int32_t n, ScreenPoint *pts, ColorRGB *cols, TexUVW *tex,
                  int32_t closed, const int32_t *flags);

void polygon2d(DriverWindow &w, int32_t n, ScreenPoint *pts);
void cPolygon2d(DriverWindow &w, int32_t n, ScreenPoint *pts, ColorRGB *cols);
void tPolygon2d(DriverWindow &w, int32_t n, ScreenPoint *pts, TexUVW *tex);
void ctPolygon2d(DriverWindow &w, int32_t n, ScreenPoint *pts, ColorRGB *cols, TexUVW *tex);
void polygon3d(DriverWindow &w, int32_t n, ScreenPoint *pts);
void cPolygon3d(DriverWindow &w, int32_t n, ScreenPoint *pts, ColorRGB *cols);
void tPolygon3d(DriverWindow &w, int32_t n, ScreenPoint *pts, TexUVW *tex);
void ctPolygon3d(DriverWindow &w, int32_t n, ScreenPoint *pts, ColorRGB *cols, TexUVW *tex);

} // namespace refmodel
