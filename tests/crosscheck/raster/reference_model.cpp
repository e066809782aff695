// Plain model of the drawing exports: every step as documented, nothing
// shared with the driver but the record layout and the palette map.
#include "reference_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

namespace refmodel {

// Per-row left and right ends of the polygon being filled. walkEdges writes both tables and fill
// reads them back. Nothing clears them between polygons, so rows and channels the current polygon
// did not write still hold older values.
Row starts[kRows];
Row ends[kRows];
// Must point at a palette map before any shaded line, shaded polygon or polygon3d is drawn. Flat
// lines and polygon2d take their byte from deviceIndex and do not read it.
const uint8_t *colorMap = nullptr;
// Pixel being shaded, stored just before texCallback runs, because the callback's arguments carry
// no pixel position.
int32_t callPixel[2] = {-1, -1};

// Reciprocals of the fixed-point full scales: 65535 for texture, 5 * 65535 = 327675 for red and
// blue, 8 * 65535 = 524280 for green. Each is rounded to single precision here, and that rounding
// is part of the modelled result.
const float kTex = static_cast<float>(1.0 / 65535.0);
const float kRed = static_cast<float>(1.0 / 327675.0);
const float kGreen = static_cast<float>(1.0 / 524280.0);

namespace {

// Thresholds in 16.16 fractions of one colour level. All are below 65536, so dithering raises a
// channel by at most one level.
const int32_t kDither[4][4] = {{0, 30720, 7680, 38400},
                               {46080, 15360, 53760, 23040},
                               {11520, 42240, 3840, 34560},
                               {57600, 26880, 49920, 19200}};
// Level tables with the cube strides 40, 5 and 1 already multiplied in. The last entry repeats the
// one before it because dithering can push a full channel one step past the top: (327675 + 57600)
// >> 16 is 5, which must still give red level 4.
const int32_t kRedLevels[6] = {0, 40, 80, 120, 160, 160};
const int32_t kGreenLevels[9] = {0, 5, 10, 15, 20, 25, 30, 35, 35};
const int32_t kBlueLevels[6] = {0, 1, 2, 3, 4, 4};

// The exact product of a fixed value and a reciprocal, rounded once to single
// precision (long double holds the 55-bit product exactly).
float toFloat(int32_t value, float k) {
    return static_cast<float>(static_cast<long double>(value) * static_cast<long double>(k));
}

// The product of two floats fits a double exactly, so the truncation toward zero is the only loss:
// 0.5 at scale 65535 is 32767.5 and becomes 32767.
int32_t fixedOf(float a, float scale) {
    return static_cast<int32_t>(static_cast<double>(a) * static_cast<double>(scale));
}

// Keeps bits 12 to 27 of z, so 0x0ABCDEF0 becomes 0xABCD. Values that differ only in the low 12
// bits compare as equal depth.
uint16_t depthOf(int32_t z) {
    return static_cast<uint16_t>((z >> 12) & 0xFFFF);
}

// Integer interpolation state of one channel over one segment or edge.
struct Channel {
    int32_t value = 0;
    int32_t quotient = 0;
    int32_t remainder2 = 0;
    int32_t error = 0;
    int32_t sign = 1;
};

// D is the magnitude of the change and L the number of steps, which must be above zero. Going from
// 0 to 7 in 3 steps gives quotient 2, remainder2 2 and error -1, and step then produces 2, 5 and
// 7.
Channel setup(int32_t start, int64_t D, int32_t sign, int32_t L) {
    Channel c;
    c.value = start;
    c.sign = sign;
    c.quotient = sign * static_cast<int32_t>(D / L);
    c.remainder2 = 2 * static_cast<int32_t>(D % L);
    c.error = c.remainder2 - L;
    return c;
}

// The difference is taken on the floats and truncated separately from the start value, so the walk
// can end one unit away from fixedOf(a1). From 0.5 to 1.0 at scale 65535 it starts at 32767, adds
// 32767 and ends at 65534, not 65535.
Channel setupFloat(float a0, float a1, float scale, int32_t L) {
    const auto D = static_cast<int64_t>(
        std::fabs(static_cast<double>(a1) - static_cast<double>(a0)) * static_cast<double>(scale));
    return setup(fixedOf(a0, scale), D, a1 < a0 ? -1 : 1, L);
}

Channel setupInt(int32_t a0, int32_t a1, int32_t L) {
    // Widened before subtracting so that two distant 32-bit values cannot overflow.
    const int64_t D = std::llabs(static_cast<int64_t>(a1) - a0);
    return setup(a0, D, a1 < a0 ? -1 : 1, L);
}

// L must be the same value that was given to setup, since the error term is scaled by it.
void step(Channel &c, int32_t L) {
    c.value += c.quotient;
    if (c.error >= 0) {
        c.value += c.sign;
        c.error += c.remainder2 - 2 * L;
    } else {
        c.error += c.remainder2;
    }
}

// ---- lines ----------------------------------------------------------------

struct Walk {
    std::vector<std::pair<int32_t, int32_t>> pixels;
    bool yMajor = false;
    int32_t L = 0;
};

// Bresenham walk from a to b. A tie (e == 0) moves the minor axis, so the result depends on
// direction: (0,0) to (4,2) passes through (1,1), (2,1), (3,2), while the reverse passes through
// (3,1), (2,1), (1,0).
Walk walkSegment(const ScreenPoint &a, const ScreenPoint &b) {
    Walk wk;
    const int32_t dx = std::abs(b.x - a.x), dy = std::abs(b.y - a.y);
    const int32_t sx = b.x < a.x ? -1 : 1, sy = b.y < a.y ? -1 : 1;
    // An exact diagonal counts as x-major, which also decides where the thick-line pixel goes.
    wk.yMajor = dy > dx;
    wk.L = std::max(dx, dy);
    int32_t x = a.x, y = a.y;
    wk.pixels.emplace_back(x, y);
    if (!wk.yMajor) {
        int32_t e = 2 * dy - dx;
        while (x != b.x) {
            x += sx;
            if (e >= 0) {
                y += sy;
                e += 2 * dy - 2 * dx;
            } else {
                e += 2 * dy;
            }
            wk.pixels.emplace_back(x, y);
        }
    } else {
        int32_t e = 2 * dx - dy;
        while (y != b.y) {
            y += sy;
            if (e >= 0) {
                x += sx;
                e += 2 * dx - 2 * dy;
            } else {
                e += 2 * dx;
            }
            wk.pixels.emplace_back(x, y);
        }
    }
    return wk;
}

enum class Shade { Flat, Color, Tex, ColorTex };

// Lines pass null for both derivative arguments and look the result up without dithering, unlike
// callbackByteForPolygon.
uint8_t callbackByteForLine(DriverWindow &w, const float *base, const float *uvw, int32_t x,
                            int32_t y) {
    float result[3];
    callPixel[0] = x;
    callPixel[1] = y;
    w.texCallback(w.texData, base, uvw, nullptr, nullptr, result);
    return colorMap[cubeIndexOf(result[0], result[1], result[2])];
}

// Draws both end points, so consecutive segments write their shared vertex twice. There is no
// clipping: the caller must supply points inside the frame buffer.
void drawSegment(DriverWindow &w, bool depth, Shade shade, const ScreenPoint &p0,
                 const ScreenPoint &p1, const ColorRGB *c0, const ColorRGB *c1, const TexUVW *t0,
                 const TexUVW *t1, uint8_t flatByte) {
    const float *lineColor = &w.colorFloats[RASTRUM_SLOT_LINE][0];
    const bool zeroLength = p0.x == p1.x && p0.y == p1.y;
    // A flat segment without depth is left to the general path even at zero length. It walks one
    // pixel there and can still get its thick-line neighbour.
    if (zeroLength && (shade != Shade::Flat || depth)) {
        // One pixel at the start vertex, never a thick-line pixel.
        const int32_t idx = p0.y * w.width + p0.x;
        const uint16_t d = depthOf(p0.z);
        // A larger depth value wins. Equal depth is drawn over, so the later primitive shows.
        if (depth && w.depthBuffer[idx] > d) return;
        uint8_t byte = flatByte;
        if (shade == Shade::Color) byte = colorMap[cubeIndexOf(c0->r, c0->g, c0->b)];
        if (shade == Shade::Tex) byte = callbackByteForLine(w, lineColor, &t0->u, p0.x, p0.y);
        if (shade == Shade::ColorTex) byte = callbackByteForLine(w, &c0->r, &t0->u, p0.x, p0.y);
        w.frameBuffer[idx] = byte;
        if (depth) w.depthBuffer[idx] = d;
        return;
    }

    const Walk wk = walkSegment(p0, p1);
    const int32_t L = wk.L;
    const bool colors = shade == Shade::Color || shade == Shade::ColorTex;
    const bool texture = shade == Shade::Tex || shade == Shade::ColorTex;
    Channel z, r, g, b, u, v, tw;
    // L is zero here only for a flat 2D point, which needs none of the channels. The guard keeps
    // setup from dividing by zero.
    if (L > 0) {
        z = setupInt(p0.z, p1.z, L);
        if (colors) {
            r = setupFloat(c0->r, c1->r, w.redScale, L);
            g = setupFloat(c0->g, c1->g, w.greenScale, L);
            b = setupFloat(c0->b, c1->b, w.blueScale, L);
        }
        if (texture) {
            u = setupFloat(t0->u, t1->u, w.texScale, L);
            v = setupFloat(t0->v, t1->v, w.texScale, L);
            tw = setupFloat(t0->w, t1->w, w.texScale, L);
        }
    }
    for (int32_t j = 0; j <= L; ++j) {
        // Stepping comes at the top of the loop, before the depth test, so that a hidden pixel's
        // continue cannot leave the channels behind the walk.
        if (j > 0) {
            step(z, L);
            if (colors) {
                step(r, L);
                step(g, L);
                step(b, L);
            }
            if (texture) {
                step(u, L);
                step(v, L);
                step(tw, L);
            }
        }
        const int32_t x = wk.pixels[static_cast<size_t>(j)].first;
        const int32_t y = wk.pixels[static_cast<size_t>(j)].second;
        const int32_t idx = y * w.width + x;
        const uint16_t d = depthOf(z.value);
        if (depth && w.depthBuffer[idx] > d) continue;
        uint8_t byte = flatByte;
        if (shade == Shade::Color) {
            // Plain truncation to a cube level with no dither. The strides follow from 5 red, 8
            // green and 5 blue levels: 8 * 5 = 40 for red and 5 for green.
            byte = colorMap[(r.value >> 16) * 40 + (g.value >> 16) * 5 + (b.value >> 16)];
        } else if (texture) {
            const float uvw[3] = {toFloat(u.value, kTex), toFloat(v.value, kTex),
                                  toFloat(tw.value, kTex)};
            const float color[3] = {toFloat(r.value, kRed), toFloat(g.value, kGreen),
                                    toFloat(b.value, kRed)};
            // The first pixel hands the callback the caller's own floats. Later pixels get values
            // rebuilt from fixed point, which may differ slightly even where the inputs are
            // constant.
            const float *base = shade == Shade::Tex ? lineColor : (j == 0 ? &c0->r : color);
            byte = callbackByteForLine(w, base, j == 0 ? &t0->u : uvw, x, y);
        }
        w.frameBuffer[idx] = byte;
        if (depth) w.depthBuffer[idx] = d;
        // The extra pixel shares the main pixel's depth result: it has no test of its own and
        // leaves the depth buffer alone. The checks against 0 stop x - 1 from wrapping into the
        // previous row and y - 1 from leaving the buffer.
        if (w.thickLines) {
            if (wk.yMajor) {
                if (x > 0) w.frameBuffer[idx - 1] = byte;
            } else {
                if (y > 0) w.frameBuffer[idx - w.width] = byte;
            }
        }
    }
}

// Shared body of the eight polyline entry points. The flag of a segment is the one at its start
// vertex, so in a closed line flags[n - 1], with the original n, governs the closing segment.
void polyline(DriverWindow &w, int32_t n, ScreenPoint *pts, ColorRGB *cols, TexUVW *tex,
              int32_t closed, const int32_t *flags, Shade shade, bool depth) {
    // Closing writes a copy of the first vertex into the caller's arrays, which therefore need
    // room for n + 1 elements.
    if (closed != 0) {
        pts[n] = pts[0];
        if (cols) cols[n] = cols[0];
        if (tex) tex[n] = tex[0];
        n += 1;
    }
    for (int32_t i = 0; i <= n - 2; ++i) {
        uint8_t flatByte = w.deviceIndex[RASTRUM_COLOR_LINE];
        if (flags) {
            const int32_t f = flags[i];
            if (f == 0) continue;
            // Flat and shaded lines read flags differently. A flat segment with a flag other than
            // 0 or 1 uses the secondary colour and needs secondaryEdges. A shaded one keeps its
            // colours and is dropped only for flag 2 with secondaryEdges off, so flag 3 still
            // draws.
            if (shade == Shade::Flat) {
                if (f != 1) {
                    if (!w.secondaryEdges) continue;
                    flatByte = w.deviceIndex[RASTRUM_COLOR_SECONDARY];
                }
            } else if (f == 2 && !w.secondaryEdges) {
                continue;
            }
        }
        drawSegment(w, depth, shade, pts[i], pts[i + 1], cols ? &cols[i] : nullptr,
                    cols ? &cols[i + 1] : nullptr, tex ? &tex[i] : nullptr,
                    tex ? &tex[i + 1] : nullptr, flatByte);
    }
}

// ---- polygons -------------------------------------------------------------

enum Ch { CZ, CR, CG, CB, CU, CV, CW, kChannels };

// The digit separates fills without depth (2) from fills that interpolate and test z (3). C means
// vertex colours and T a texture callback.
enum class Fill { P2, C2, T2, CT2, P3, C3, T3, CT3 };

// Marks the channels a fill carries. These flags also guard the vertex arrays, since a fill
// without colours or texture is passed null for them.
struct Walked {
    bool on[kChannels] = {};
};

Walked channelsOf(Fill kind) {
    Walked m;
    const bool z = kind == Fill::P3 || kind == Fill::C3 || kind == Fill::T3 || kind == Fill::CT3;
    const bool rgb = kind == Fill::C2 || kind == Fill::CT2 || kind == Fill::C3 || kind == Fill::CT3;
    const bool uvw = kind == Fill::T2 || kind == Fill::CT2 || kind == Fill::T3 || kind == Fill::CT3;
    m.on[CZ] = z;
    m.on[CR] = m.on[CG] = m.on[CB] = rgb;
    m.on[CU] = m.on[CV] = m.on[CW] = uvw;
    return m;
}

// Returns a reference so that writeRow can store through it and fill can read through it.
int32_t &field(Row &row, int ch) {
    switch (ch) {
    case CZ:
        return row.z;
    case CR:
        return row.r;
    case CG:
        return row.g;
    case CB:
        return row.b;
    case CU:
        return row.u;
    case CV:
        return row.v;
    default:
        return row.w;
    }
}

struct Vertices {
    const ScreenPoint *pts;
    const ColorRGB *cols;
    const TexUVW *tex;
};

// Not valid for CZ, which would fall into the texture default. endValue and walkEdges handle z
// before calling this.
float floatOf(const Vertices &v, int ch, int i) {
    switch (ch) {
    case CR:
        return v.cols[i].r;
    case CG:
        return v.cols[i].g;
    case CB:
        return v.cols[i].b;
    case CU:
        return v.tex[i].u;
    case CV:
        return v.tex[i].v;
    default:
        return v.tex[i].w;
    }
}

float scaleOf(const DriverWindow &w, int ch) {
    switch (ch) {
    case CR:
        return w.redScale;
    case CG:
        return w.greenScale;
    case CB:
        return w.blueScale;
    default:
        return w.texScale;
    }
}

int32_t endValue(const DriverWindow &w, const Vertices &v, int ch, int i) {
    if (ch == CZ) return v.pts[i].z;
    return fixedOf(floatOf(v, ch, i), scaleOf(w, ch));
}

// A later write to the same row replaces the earlier one. On a shallow edge, walked left to right,
// the row therefore keeps its rightmost pixel.
void writeRow(Row *table, int32_t row, int32_t x, const Walked &m, const int32_t *values) {
    if (row < 0 || row >= kRows) std::abort(); // the generator keeps rows in 0 ... 1023
    table[row].x = x;
    for (int ch = 0; ch < kChannels; ++ch)
        if (m.on[ch]) field(table[row], ch) = values[ch];
}

// Fills the row tables from the polygon's n edges and reports the row range. It reads vertex n, so
// fill must have copied the first vertex there beforehand. Edges are processed in vertex order,
// and where two meet on a row the later one decides the stored value.
void walkEdges(const DriverWindow &w, const Vertices &v, int32_t n, const Walked &m, int32_t &ymin,
               int32_t &ymax) {
    // Starting above any usable row means a polygon with no edges leaves ymin > ymax, and fill's
    // row loop does not run.
    ymin = 10000;
    ymax = 0;
    for (int32_t i = 0; i < n; ++i) {
        const ScreenPoint &p = v.pts[i];
        const ScreenPoint &q = v.pts[i + 1];
        ymin = std::min(ymin, p.y);
        ymax = std::max(ymax, p.y);
        // Walks run left to right whatever the vertex order, so an edge shared by two polygons
        // gives the same pixels in both directions. Vertical edges keep their original order.
        const int li = p.x <= q.x ? i : i + 1;
        const int ri = p.x <= q.x ? i + 1 : i;
        const ScreenPoint &L = v.pts[li];
        const ScreenPoint &R = v.pts[ri];
        int32_t atL[kChannels] = {}, atR[kChannels] = {};
        for (int ch = 0; ch < kChannels; ++ch) {
            if (!m.on[ch]) continue;
            atL[ch] = endValue(w, v, ch, li);
            atR[ch] = endValue(w, v, ch, ri);
        }
        // A horizontal edge gives both ends of its row at once. It must leave here, as it has no
        // vertical direction to choose a table by.
        if (L.y == R.y) {
            writeRow(starts, L.y, L.x, m, atL);
            writeRow(ends, L.y, R.x, m, atR);
            continue;
        }
        const int32_t dx = R.x - L.x;
        const int32_t dy = std::abs(R.y - L.y);
        const int32_t ystep = R.y < L.y ? -1 : 1;
        // The original direction picks the table: edges with growing y are left ends, the others
        // right ends. The square (0,0), (0,4), (4,4), (4,0) fills, while the reverse order puts x
        // = 4 in starts and 0 in ends, and fill skips those rows.
        Row *T = q.y > p.y ? starts : ends;
        // At least 1, because horizontal edges have already been handled, so setup can divide by
        // it.
        const int32_t M = dx >= dy ? dx : dy;
        Channel c[kChannels];
        for (int ch = 0; ch < kChannels; ++ch) {
            if (!m.on[ch]) continue;
            if (ch == CZ)
                c[ch] = setupInt(L.z, R.z, M);
            else
                c[ch] = setupFloat(floatOf(v, ch, li), floatOf(v, ch, ri), scaleOf(w, ch), M);
        }
        auto values = [&](int32_t *out) {
            for (int ch = 0; ch < kChannels; ++ch)
                out[ch] = c[ch].value;
        };
        auto stepAll = [&]() {
            for (int ch = 0; ch < kChannels; ++ch)
                if (m.on[ch]) step(c[ch], M);
        };
        int32_t x = L.x, row = L.y;
        int32_t now[kChannels];
        values(now);
        writeRow(T, row, x, m, now);
        if (dx >= dy) {
            int32_t e = 2 * dy - dx;
            while (x != R.x) {
                x += 1;
                if (e >= 0) {
                    row += ystep;
                    e += 2 * dy - 2 * dx;
                } else {
                    e += 2 * dy;
                }
                // Channels advance once per major-axis step, also when the row stays the same, so
                // they remain in line with x.
                stepAll();
                values(now);
                writeRow(T, row, x, m, now);
            }
        } else {
            int32_t e = 2 * dx - dy;
            while (row != R.y) {
                row += ystep;
                if (e >= 0) {
                    x += 1;
                    e += 2 * dx - 2 * dy;
                } else {
                    e += 2 * dx;
                }
                stepAll();
                values(now);
                writeRow(T, row, x, m, now);
            }
        }
    }
}

// For values in range this gives the same index as ditheredIndex, but it aborts on a level outside
// the tables where ditheredIndex caps the top. Each channel takes a different matrix row, so the
// three do not all step up at the same pixels. Red 50000 at y = 0 gives level 0 at x = 0 and level
// 1 at x = 1, where 30720 is added.
int32_t levelTableIndex(int32_t R, int32_t G, int32_t B, int32_t x, int32_t y) {
    const int c = x % 4;
    const int32_t ri = (R + kDither[y % 4][c]) >> 16;
    const int32_t gi = (G + kDither[(y + 1) % 4][c]) >> 16;
    const int32_t bi = (B + kDither[(y + 2) % 4][c]) >> 16;
    if (ri < 0 || ri > 5 || gi < 0 || gi > 8 || bi < 0 || bi > 5) std::abort();
    return kRedLevels[ri] + kGreenLevels[gi] + kBlueLevels[bi];
}

uint8_t callbackByteForPolygon(DriverWindow &w, const float *base, const float *uvw,
                               const float *xd, const float *yd, int32_t x, int32_t y) {
    float result[3];
    callPixel[0] = x;
    callPixel[1] = y;
    w.texCallback(w.texData, base, uvw, xd, yd, result);
    // The full-level constants are single-precision numbers and the product
    // stays in single precision: 0.0710948333 x 327675 is 23295.9995 exactly
    // but 23296 as a float, which can move a dithered pixel up one level.
    const float fullRed = 327675.0f, fullGreen = 524280.0f, fullBlue = 327675.0f;
    const float r = result[0] * fullRed, g = result[1] * fullGreen, b = result[2] * fullBlue;
    // Truncation makes the rounding above visible: 23296 plus the threshold 42240 is 65536, level
    // 1, while 23295 plus 42240 is 65535, level 0.
    const auto R = static_cast<int32_t>(r);
    const auto G = static_cast<int32_t>(g);
    const auto B = static_cast<int32_t>(b);
    return colorMap[ditheredIndex(R, G, B, x, y)];
}

// Shared body of the eight polygon entry points: close the outline, build the row tables, then
// shade row by row. Rows are clipped to the window height but x is not clipped, so columns must
// already lie inside the window.
void fill(DriverWindow &w, Fill kind, int32_t n, ScreenPoint *pts, ColorRGB *cols, TexUVW *tex) {
    const Walked m = channelsOf(kind);
    // The caller's arrays need room for n + 1 elements here too, whether or not the polygon was
    // given closed.
    pts[n] = pts[0];
    if (m.on[CR]) cols[n] = cols[0];
    if (m.on[CU]) tex[n] = tex[0];
    const Vertices verts{pts, cols, tex};
    int32_t ymin = 0, ymax = 0;
    walkEdges(w, verts, n, m, ymin, ymax);

    const bool depth = m.on[CZ];
    const bool textured = m.on[CU];
    for (int32_t y = ymin; y <= ymax && y < w.height; ++y) {
        if (y < 0) continue;
        Row s = starts[y], e = ends[y];
        // Drops rows whose ends are reversed and guarantees N >= 1 for the division below.
        if (e.x < s.x) continue;
        const int32_t xs = s.x, xe = e.x, N = xe - xs + 1;

        int32_t dY[3] = {0, 0, 0};
        // The vertical derivative looks at row y + 1, so it is left at zero near the bottom of the
        // polygon and of the window.
        if (textured && y < ymax - 1 && y < w.height - 2) {
            for (int k = 0; k < 3; ++k) {
                const int64_t sum =
                    (static_cast<int64_t>(field(ends[y + 1], CU + k)) - field(e, CU + k)) +
                    (static_cast<int64_t>(field(starts[y + 1], CU + k)) - field(s, CU + k));
                // Mean of the change along the right and left edges, truncated toward zero: +5 on
                // the right and +10 on the left give 7.
                dY[k] = static_cast<int32_t>(sum / 2);
            }
        }

        // Short depth-tested spans without texture or stipple hit both end values exactly. From 0
        // to 100 over three pixels they give 0, 50, 100, where the general rule gives 0, 33, 66.
        const bool shortSpan = (kind == Fill::P3 || kind == Fill::C3) && N <= 3 && !w.stipple;
        int32_t sv[kChannels] = {}, ev[kChannels] = {}, st[kChannels] = {};
        for (int ch = 0; ch < kChannels; ++ch) {
            if (!m.on[ch]) continue;
            sv[ch] = field(s, ch);
            ev[ch] = field(e, ch);
            // Divides by the pixel count, not by the number of gaps, so the last pixel stays short
            // of the end value: 0 to 100 over 5 pixels gives 0, 20, 40, 60, 80.
            st[ch] = (ev[ch] - sv[ch]) / N;
        }
        const float xd[3] = {toFloat(st[CU], kTex), toFloat(st[CV], kTex), toFloat(st[CW], kTex)};
        const float yd[3] = {toFloat(dY[0], kTex), toFloat(dY[1], kTex), toFloat(dY[2], kTex)};

        for (int32_t k = 0; k < N; ++k) {
            const int32_t x = xs + k;
            int32_t val[kChannels] = {};
            for (int ch = 0; ch < kChannels; ++ch) {
                if (!m.on[ch]) continue;
                if (shortSpan) {
                    if (k == 0)
                        val[ch] = sv[ch];
                    else if (k == N - 1)
                        val[ch] = ev[ch];
                    else
                        val[ch] = (sv[ch] + ev[ch]) / 2;
                } else {
                    val[ch] = sv[ch] + k * st[ch];
                }
            }
            const int32_t idx = y * w.width + x;
            // Stipple leaves out pixels with an even x + y, a checkerboard fixed to the window and
            // not to the polygon.
            const bool stippledOut = w.stipple != 0 && (x + y) % 2 == 0;
            const uint16_t d = depthOf(val[CZ]);
            const bool hidden = depth && w.depthBuffer[idx] > d;
            // Skipping before shading means the texture callback is not run for pixels that will
            // not be written.
            if (stippledOut || hidden) continue;
            const float uvw[3] = {toFloat(val[CU], kTex), toFloat(val[CV], kTex),
                                  toFloat(val[CW], kTex)};
            // Unlike a line's first pixel, a polygon's colours reach the callback through fixed
            // point at every pixel. Blue uses kRed because both have the same full scale.
            const float color[3] = {toFloat(val[CR], kRed), toFloat(val[CG], kGreen),
                                    toFloat(val[CB], kRed)};
            const float *fillColor = &w.colorFloats[RASTRUM_SLOT_FILL][0];
            uint8_t byte = 0;
            switch (kind) {
            case Fill::P2:
                byte = w.deviceIndex[RASTRUM_COLOR_FILL];
                break;
            case Fill::C2:
                byte = colorMap[ditheredIndex(val[CR], val[CG], val[CB], x, y)];
                break;
            // A flat polygon is dithered from its stored colour levels when depth is on, whereas
            // P2 writes one ready-made index for the whole area.
            case Fill::P3: {
                const int32_t *lv = w.colorLevels[RASTRUM_SLOT_FILL];
                byte = colorMap[levelTableIndex(lv[0], lv[1], lv[2], x, y)];
                break;
            }
            case Fill::C3:
                byte = colorMap[levelTableIndex(val[CR], val[CG], val[CB], x, y)];
                break;
            case Fill::T2:
            case Fill::T3:
                byte = callbackByteForPolygon(w, fillColor, uvw, xd, yd, x, y);
                break;
            case Fill::CT2:
            case Fill::CT3:
                byte = callbackByteForPolygon(w, color, uvw, xd, yd, x, y);
                break;
            }
            w.frameBuffer[idx] = byte;
            if (depth) w.depthBuffer[idx] = d;
        }
    }
}

} // namespace

// The factors 4.9 and 7.9 keep 1.0 inside the cube without a clamp: white gives 4 * 40 + 7 * 5 + 4
// = 199. Grey 0.5 gives levels 2, 3 and 2, index 97. Inputs are expected in 0 to 1.
int32_t cubeIndexOf(float r, float g, float b) {
    return static_cast<int32_t>(static_cast<double>(r) * 4.9) * 40 +
           static_cast<int32_t>(static_cast<double>(g) * 7.9) * 5 +
           static_cast<int32_t>(static_cast<double>(b) * 4.9);
}

// The caps hold the top levels at 327675 >> 16 = 4 and 524280 >> 16 = 7, so a dithered full
// channel stays in the cube. There is no lower cap, so channel values must not be negative.
int32_t ditheredIndex(int32_t R, int32_t G, int32_t B, int32_t x, int32_t y) {
    const int c = x % 4;
    const int32_t r = std::min(R + kDither[y % 4][c], 327675) >> 16;
    const int32_t g = std::min(G + kDither[(y + 1) % 4][c], 524280) >> 16;
    const int32_t b = std::min(B + kDither[(y + 2) % 4][c], 327675) >> 16;
    return 40 * r + 5 * g + b;
}

void polyline2d(DriverWindow &w, int32_t n, ScreenPoint *pts, int32_t closed,
                const int32_t *flags) {
    polyline(w, n, pts, nullptr, nullptr, closed, flags, Shade::Flat, false);
}
void cPolyline2d(DriverWindow &w, int32_t n, ScreenPoint *pts, ColorRGB *cols, int32_t closed,
                 const int32_t *flags) {
    polyline(w, n, pts, cols, nullptr, closed, flags, Shade::Color, false);
}
void tPolyline2d(DriverWindow &w, int32_t n, ScreenPoint *pts, TexUVW *tex, int32_t closed,
                 const int32_t *flags) {
    // Without a callback the line is drawn flat, and the flat reading of flags applies with it,
    // including the secondary colour.
    if (!w.texCallback) return polyline2d(w, n, pts, closed, flags);
    polyline(w, n, pts, nullptr, tex, closed, flags, Shade::Tex, false);
}
void ctPolyline2d(DriverWindow &w, int32_t n, ScreenPoint *pts, ColorRGB *cols, TexUVW *tex,
                  int32_t closed, const int32_t *flags) {
    // Falls back to vertex colours, so the flags keep their shaded meaning.
    if (!w.texCallback) return cPolyline2d(w, n, pts, cols, closed, flags);
    polyline(w, n, pts, cols, tex, closed, flags, Shade::ColorTex, false);
}
void polyline3d(DriverWindow &w, int32_t n, ScreenPoint *pts, int32_t closed,
                const int32_t *flags) {
    polyline(w, n, pts, nullptr, nullptr, closed, flags, Shade::Flat, true);
}
void cPolyline3d(DriverWindow &w, int32_t n, ScreenPoint *pts, ColorRGB *cols, int32_t closed,
                 const int32_t *flags) {
    polyline(w, n, pts, cols, nullptr, closed, flags, Shade::Color, true);
}
void tPolyline3d(DriverWindow &w, int32_t n, ScreenPoint *pts, TexUVW *tex, int32_t closed,
                 const int32_t *flags) {
    if (!w.texCallback) return polyline3d(w, n, pts, closed, flags);
    polyline(w, n, pts, nullptr, tex, closed, flags, Shade::Tex, true);
}
void ctPolyline3d(DriverWindow &w, int32_t n, ScreenPoint *pts, ColorRGB *cols, TexUVW *tex,
                  int32_t closed, const int32_t *flags) {
    if (!w.texCallback) return cPolyline3d(w, n, pts, cols, closed, flags);
    polyline(w, n, pts, cols, tex, closed, flags, Shade::ColorTex, true);
}

void polygon2d(DriverWindow &w, int32_t n, ScreenPoint *pts) {
    fill(w, Fill::P2, n, pts, nullptr, nullptr);
}
void cPolygon2d(DriverWindow &w, int32_t n, ScreenPoint *pts, ColorRGB *cols) {
    fill(w, Fill::C2, n, pts, cols, nullptr);
}
void tPolygon2d(DriverWindow &w, int32_t n, ScreenPoint *pts, TexUVW *tex) {
    // With no callback the texture array is ignored and need not have the extra closing element.
    if (!w.texCallback) return polygon2d(w, n, pts);
    fill(w, Fill::T2, n, pts, nullptr, tex);
}
void ctPolygon2d(DriverWindow &w, int32_t n, ScreenPoint *pts, ColorRGB *cols, TexUVW *tex) {
    if (!w.texCallback) return cPolygon2d(w, n, pts, cols);
    fill(w, Fill::CT2, n, pts, cols, tex);
}
void polygon3d(DriverWindow &w, int32_t n, ScreenPoint *pts) {
    fill(w, Fill::P3, n, pts, nullptr, nullptr);
}
void cPolygon3d(DriverWindow &w, int32_t n, ScreenPoint *pts, ColorRGB *cols) {
    fill(w, Fill::C3, n, pts, cols, nullptr);
}
void tPolygon3d(DriverWindow &w, int32_t n, ScreenPoint *pts, TexUVW *tex) {
    // The fallback keeps the depth test and draws the dithered fill colour.
    if (!w.texCallback) return polygon3d(w, n, pts);
    fill(w, Fill::T3, n, pts, nullptr, tex);
}
void ctPolygon3d(DriverWindow &w, int32_t n, ScreenPoint *pts, ColorRGB *cols, TexUVW *tex) {
    if (!w.texCallback) return cPolygon3d(w, n, pts, cols);
    fill(w, Fill::CT3, n, pts, cols, tex);
}

} // namespace refmodel
