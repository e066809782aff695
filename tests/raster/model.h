// A plain reference model of the sixteen drawing exports, written for the
// tests directly from the documented steps and kept deliberately simple:
// 64-bit integer state, a position list per segment, a fresh pair of scan
// tables per fill, every pixel's values recomputed from the span start. It
// shares no code with the driver apart from the window record, PaletteMap
// and the texture callback. Valid for input within the contract only.
#pragma once

#include "palette.h"

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace model {

// Draws lines and fills into a DriverWindow's frame and depth buffers, one pixel at a time. Both
// entry points first settle the shade, then turn vertex values into fixed-point channels that are
// stepped along a segment or a polygon edge. A line takes its pixels straight from those channels,
// while a fill records them per scanline in two tables and interpolates between the two entries of
// a row. The result is a ready device index or a palette index passed through map. Between calls
// nothing is kept except the window's buffers and the closing vertex written into the caller's
// arrays.
enum class Shade { Flat, Color, Tex, ColorTex };

struct Chan {
    int64_t value = 0, quotient = 0, remainder2 = 0, error = 0, sign = 1;
};

// value = start; quotient = sign * (D div L); remainder2 = 2 (D mod L);
// error = remainder2 - L.
inline Chan makeChan(int64_t start, int64_t d, int64_t sign, int64_t steps) {
    // d is an unsigned distance and steps must be above zero, because it divides. Doubling the
    // remainder lets the error be compared with half a step in whole numbers. For 0 to 10 in 4
    // steps: quotient 2, remainder2 4, error 0.
    Chan c;
    c.value = start;
    c.sign = sign;
    c.quotient = sign * (d / steps);
    c.remainder2 = 2 * (d % steps);
    c.error = c.remainder2 - steps;
    return c;
}

// Moves by the quotient, plus one unit in the direction of sign once the carried remainder reaches
// half a step. After exactly steps calls the value has moved by the full distance: the 0 to 10
// example gives 3, 5, 8, 10. The steps passed here must be the count given to makeChan, or the
// error drifts.
inline void stepChan(Chan &c, int64_t steps) {
    c.value += c.quotient;
    if (c.error >= 0) {
        c.value += c.sign;
        c.error += c.remainder2 - 2 * steps;
    } else {
        c.error += c.remainder2;
    }
}

// Multiplies in double and truncates toward zero, so -0.5 becomes 0. A float product could round
// up to the next whole number first.
inline int64_t fixedOf(float a, float scale) {
    return static_cast<int64_t>(std::trunc(static_cast<double>(a) * static_cast<double>(scale)));
}
inline Chan floatChan(float a, float b, float scale, int64_t steps) {
    // The distance is scaled and truncated on its own, not taken as the difference of two fixed
    // values. A channel can therefore end one unit short of fixedOf(b): scaled ends 1.6 and 3.2
    // start at 1 and move by 1, ending at 2 instead of 3.
    const double d =
        std::fabs(static_cast<double>(b) - static_cast<double>(a)) * static_cast<double>(scale);
    return makeChan(fixedOf(a, scale), static_cast<int64_t>(std::trunc(d)), b < a ? -1 : 1, steps);
}

// The product is formed in long double so that rounding to float happens once, at the end.
// Converting fixed to float first would already lose bits beyond 2^24.
inline float back(int64_t fixed, float k) {
    return static_cast<float>(static_cast<long double>(fixed) * static_cast<long double>(k));
}
// Reciprocals of the full fixed-point levels; blue shares kRed because its full level is the same
// as red's.
const float kTex = 1.0f / 65535.0f, kRed = 1.0f / 327675.0f, kGreen = 1.0f / 524280.0f;

// Undithered index from float components in 0 to 1, with 5 red, 8 green and 5 blue levels. The
// factors stay just under 5 and 8 so that 1.0 lands on the last level: white gives 4 * 40 + 7 * 5
// + 4 = 199.
inline int cube(float r, float g, float b) {
    return static_cast<int>(r * 4.9) * 40 + static_cast<int>(g * 7.9) * 5 +
           static_cast<int>(b * 4.9);
}

// Each multiple of 3840 from 0 to 57600 appears once. All are below 65536, so an offset raises a
// colour by at most one level.
const int64_t kDither[4][4] = {{0, 30720, 7680, 38400},
                               {46080, 15360, 53760, 23040},
                               {11520, 42240, 3840, 34560},
                               {57600, 26880, 49920, 19200}};

// Green and blue read the matrix one and two rows further down, so the three channels do not step
// up at the same pixels. The min keeps a full level in range: 327675 + 57600 would shift down to
// 5, one past the last red level. Levels 163837, 262140, 163837 at (0,0) become 2, 4, 2 and index
// 102.
inline int dithered(int64_t r, int64_t g, int64_t b, int x, int y) {
    const int c = x % 4;
    const int64_t red = std::min<int64_t>(r + kDither[y % 4][c], 327675) >> 16;
    const int64_t green = std::min<int64_t>(g + kDither[(y + 1) % 4][c], 524280) >> 16;
    const int64_t blue = std::min<int64_t>(b + kDither[(y + 2) % 4][c], 327675) >> 16;
    return static_cast<int>(40 * red + 5 * green + blue);
}

// There is no range check here, so callers must pass an index that cube or dithered yields for
// colours in range.
inline uint8_t map(int index) {
    return rastrum::paletteMap[index];
}

inline bool textured(Shade s) {
    return s == Shade::Tex || s == Shade::ColorTex;
}
inline bool colored(Shade s) {
    return s == Shade::Color || s == Shade::ColorTex;
}

// ---- lines -------------------------------------------------------------

inline void polyline(DriverWindow &w, Shade shade, bool depth3d, int n, ScreenPoint *p, ColorRGB *c,
                     TexUVW *t, int closed, const int32_t *flags) {
    // Settled before anything else, since the later tests on shade also decide whether c and t are
    // touched and how the flags are read.
    if (textured(shade) && !w.texCallback) shade = shade == Shade::Tex ? Shade::Flat : Shade::Color;
    // Closing writes vertex 0 into slot n, so the caller's arrays need room for n + 1 entries and
    // are changed. The added segment reads flags[n - 1] of the original n, an entry that an open
    // line does not use.
    if (closed) {
        p[n] = p[0];
        if (colored(shade)) c[n] = c[0];
        if (textured(shade)) t[n] = t[0];
        n += 1;
    }
    float result[3];
    // Lines pass null for both derivative arguments, and their texture results go through cube
    // without dithering, unlike those of fills.
    auto call = [&](const float *base, const float *uvw) {
        w.texCallback(w.texData, base, uvw, nullptr, nullptr, result);
        return map(cube(result[0], result[1], result[2]));
    };
    for (int i = 0; i + 1 < n; ++i) {
        uint8_t flat = w.deviceIndex[0];
        if (shade == Shade::Flat) {
            if (flags) {
                if (flags[i] == 0) continue;
                // Any flag other than 0 and 1 counts as secondary for flat lines and switches to
                // the second device index.
                if (flags[i] != 1) {
                    if (!w.secondaryEdges) continue;
                    flat = w.deviceIndex[1];
                }
            }
        } else if (flags && (flags[i] == 0 || (flags[i] == 2 && !w.secondaryEdges))) {
            // With interpolated shades only flag 2 depends on secondaryEdges. A flag of 3 is drawn
            // here even when that is off, while the flat branch would skip it.
            continue;
        }
        const ScreenPoint a = p[i], b = p[i + 1];
        const int dx = std::abs(b.x - a.x), dy = std::abs(b.y - a.y);
        const int sx = b.x < a.x ? -1 : 1, sy = b.y < a.y ? -1 : 1;
        // Equal distances count as x-major, which also decides the side a thick line grows on.
        const bool yMajor = dy > dx;
        const int steps = yMajor ? dy : dx;

        // Larger depths are nearer and ties are drawn. The depth is bits 12 to 27 of z, so 0x10000
        // gives 16. Without depth, d is left alone and never stored.
        auto passes = [&](int x, int y, int64_t z, uint16_t &d) {
            if (!depth3d) return true;
            d = static_cast<uint16_t>((z >> 12) & 0xFFFF);
            return w.depthBuffer[y * w.width + x] <= d;
        };
        // A single-point segment takes its colour from the vertex floats and gets no thick-line
        // copy. The colour can differ from the walk's: red 0.202 is level 0 through cube, but
        // 66190 >> 16 is 1. Flat 2D points are left to the general walk, which does add the copy.
        if (steps == 0 && (shade != Shade::Flat || depth3d)) {
            uint16_t d = 0;
            if (!passes(a.x, a.y, a.z, d)) continue;
            uint8_t byte = flat;
            if (shade == Shade::Color) byte = map(cube(c[i].r, c[i].g, c[i].b));
            if (shade == Shade::Tex) byte = call(w.colorFloats[0], &t[i].u);
            if (shade == Shade::ColorTex) byte = call(&c[i].r, &t[i].u);
            w.frameBuffer[a.y * w.width + a.x] = byte;
            if (depth3d) w.depthBuffer[a.y * w.width + a.x] = d;
            continue;
        }

        std::vector<std::pair<int, int>> at{{a.x, a.y}};
        int x = a.x, y = a.y;
        if (!yMajor) {
            // A tie (e == 0) takes the diagonal step, so the pixels depend on direction. (1,1) to
            // (5,3) visits (2,2), (3,2), (4,3), while the way back visits (4,2), (3,2), (2,1).
            int e = 2 * dy - dx;
            while (x != b.x) {
                x += sx;
                if (e >= 0) {
                    y += sy;
                    e += 2 * dy - 2 * dx;
                } else {
                    e += 2 * dy;
                }
                at.emplace_back(x, y);
            }
        } else {
            int e = 2 * dx - dy;
            while (y != b.y) {
                y += sy;
                if (e >= 0) {
                    x += sx;
                    e += 2 * dx - 2 * dy;
                } else {
                    e += 2 * dx;
                }
                at.emplace_back(x, y);
            }
        }

        Chan z, ch[6];
        // A flat 2D point reaches this with steps 0, and makeChan would divide by it.
        const int64_t len = steps > 0 ? steps : 1;
        z = makeChan(a.z, std::abs(static_cast<int64_t>(b.z) - a.z), b.z < a.z ? -1 : 1, len);
        if (colored(shade)) {
            ch[0] = floatChan(c[i].r, c[i + 1].r, w.redScale, len);
            ch[1] = floatChan(c[i].g, c[i + 1].g, w.greenScale, len);
            ch[2] = floatChan(c[i].b, c[i + 1].b, w.blueScale, len);
        }
        if (textured(shade)) {
            ch[3] = floatChan(t[i].u, t[i + 1].u, w.texScale, len);
            ch[4] = floatChan(t[i].v, t[i + 1].v, w.texScale, len);
            ch[5] = floatChan(t[i].w, t[i + 1].w, w.texScale, len);
        }
        for (size_t k = 0; k < at.size(); ++k) {
            // Stepping comes before the depth test so that hidden pixels still advance the
            // channels. Channels the shade does not use are stepped as well, but their values have
            // no effect.
            if (k > 0) {
                stepChan(z, len);
                for (Chan &q : ch)
                    stepChan(q, len);
            }
            const int px = at[k].first, py = at[k].second;
            uint16_t d = 0;
            if (!passes(px, py, z.value, d)) continue;
            uint8_t byte = flat;
            if (shade == Shade::Color)
                byte = map(static_cast<int>((ch[0].value >> 16) * 40 + (ch[1].value >> 16) * 5 +
                                            (ch[2].value >> 16)));
            if (textured(shade)) {
                // The first pixel hands over the vertex's own floats, because a trip through fixed
                // point could lose a fraction. Later pixels, the last one included, use converted
                // channel values.
                if (k == 0) {
                    byte = call(shade == Shade::Tex ? w.colorFloats[0] : &c[i].r, &t[i].u);
                } else {
                    const float base[3] = {back(ch[0].value, kRed), back(ch[1].value, kGreen),
                                           back(ch[2].value, kRed)};
                    const float uvw[3] = {back(ch[3].value, kTex), back(ch[4].value, kTex),
                                          back(ch[5].value, kTex)};
                    byte = call(shade == Shade::Tex ? w.colorFloats[0] : base, uvw);
                }
            }
            w.frameBuffer[py * w.width + px] = byte;
            if (depth3d) w.depthBuffer[py * w.width + px] = d;
            // The copy goes above an x-major line or left of a y-major one, and only beside a
            // pixel that passed. It neither tests nor stores depth, so it can cover something
            // nearer.
            if (w.thickLines) {
                if (!yMajor && py > 0) w.frameBuffer[(py - 1) * w.width + px] = byte;
                if (yMajor && px > 0) w.frameBuffer[py * w.width + px - 1] = byte;
            }
        }
    }
}

// ---- polygons ------------------------------------------------------------

// Row entries: x, then z, r, g, b, u, v, w.
struct Row {
    // Channel k of the fill sits at index k + 1, after x.
    int64_t v[8] = {};
};

// Walks the edges into the two tables, then fills each row from its start to its end. The caller's
// arrays need a spare slot n for the closing vertex.
inline void polygon(DriverWindow &w, Shade shade, bool depth3d, int n, ScreenPoint *p, ColorRGB *c,
                    TexUVW *t) {
    if (textured(shade) && !w.texCallback) shade = shade == Shade::Tex ? Shade::Flat : Shade::Color;
    p[n] = p[0];
    if (colored(shade)) c[n] = c[0];
    if (textured(shade)) t[n] = t[0];

    // Rows are indexed by unclipped y, so vertices must lie in rows 0 to 1023 even where the
    // window is shorter.
    std::vector<Row> starts(1024), ends(1024);
    // Which of the seven channels this fill walks.
    bool walks[7] = {depth3d,         colored(shade),  colored(shade), colored(shade),
                     textured(shade), textured(shade), textured(shade)};
    // Used for horizontal edges, where both ends are converted directly and neither is one unit
    // short as a stepped end may be.
    auto vertexValue = [&](int i, int channel) -> int64_t {
        switch (channel) {
        case 0:
            return p[i].z;
        case 1:
            return fixedOf(c[i].r, w.redScale);
        case 2:
            return fixedOf(c[i].g, w.greenScale);
        case 3:
            return fixedOf(c[i].b, w.blueScale);
        case 4:
            return fixedOf(t[i].u, w.texScale);
        case 5:
            return fixedOf(t[i].v, w.texScale);
        default:
            return fixedOf(t[i].w, w.texScale);
        }
    };
    auto edgeChan = [&](int l, int r, int channel, int64_t m) {
        switch (channel) {
        case 0:
            return makeChan(p[l].z, std::abs(static_cast<int64_t>(p[r].z) - p[l].z),
                            p[r].z < p[l].z ? -1 : 1, m);
        case 1:
            return floatChan(c[l].r, c[r].r, w.redScale, m);
        case 2:
            return floatChan(c[l].g, c[r].g, w.greenScale, m);
        case 3:
            return floatChan(c[l].b, c[r].b, w.blueScale, m);
        case 4:
            return floatChan(t[l].u, t[r].u, w.texScale, m);
        case 5:
            return floatChan(t[l].v, t[r].v, w.texScale, m);
        default:
            return floatChan(t[l].w, t[r].w, w.texScale, m);
        }
    };

    int ymin = 10000, ymax = 0;
    for (int i = 0; i < n; ++i) {
        const int pi = i, qi = i + 1;
        ymin = std::min(ymin, p[pi].y);
        ymax = std::max(ymax, p[pi].y);
        // Edges are walked from left to right whatever the vertex order, so two polygons sharing
        // an edge find the same pixels on it. At equal x the earlier vertex counts as left.
        const int l = p[pi].x <= p[qi].x ? pi : qi, r = l == pi ? qi : pi;
        if (p[l].y == p[r].y) {
            // A horizontal edge sets both ends of its row, replacing what earlier edges left
            // there; later edges may replace it again.
            Row &s = starts[p[l].y], &e = ends[p[l].y];
            s.v[0] = p[l].x;
            e.v[0] = p[r].x;
            for (int k = 0; k < 7; ++k)
                if (walks[k]) {
                    s.v[k + 1] = vertexValue(l, k);
                    e.v[k + 1] = vertexValue(r, k);
                }
            continue;
        }
        const int dx = p[r].x - p[l].x, dy = std::abs(p[r].y - p[l].y);
        const int ystep = p[r].y < p[l].y ? -1 : 1;
        // Edges going down the screen give span starts and edges going up give ends, which fits
        // counter-clockwise order. The opposite order swaps the tables and leaves most rows with
        // their end before their start.
        std::vector<Row> &table = p[qi].y > p[pi].y ? starts : ends;
        const int m = dx >= dy ? dx : dy;
        Chan ch[7];
        for (int k = 0; k < 7; ++k)
            if (walks[k]) ch[k] = edgeChan(l, r, k, m);
        int x = p[l].x, row = p[l].y;
        auto write = [&] {
            // A shallow edge visits a row several times and the last write stays, so the row keeps
            // the edge's rightmost x and the channel values belonging to it. From (0,0) to (8,2),
            // rows 0, 1 and 2 keep 1, 5 and 8.
            table[row].v[0] = x;
            for (int k = 0; k < 7; ++k)
                if (walks[k]) table[row].v[k + 1] = ch[k].value;
        };
        write();
        if (dx >= dy) {
            int e = 2 * dy - dx;
            while (x != p[r].x) {
                x += 1;
                if (e >= 0) {
                    row += ystep;
                    e += 2 * dy - 2 * dx;
                } else {
                    e += 2 * dy;
                }
                for (int k = 0; k < 7; ++k)
                    if (walks[k]) stepChan(ch[k], m);
                write();
            }
        } else {
            int e = 2 * dx - dy;
            while (row != p[r].y) {
                row += ystep;
                if (e >= 0) {
                    x += 1;
                    e += 2 * dx - 2 * dy;
                } else {
                    e += 2 * dx;
                }
                for (int k = 0; k < 7; ++k)
                    if (walks[k]) stepChan(ch[k], m);
                write();
            }
        }
    }

    // Very short spans use exact ends in this case only; the other fills always step.
    const bool shortRule = depth3d && !textured(shade) && !w.stipple;
    for (int y = ymin; y <= ymax && y < w.height; ++y) {
        if (y < 0) continue;
        const Row &s = starts[y], &e = ends[y];
        if (e.v[0] < s.v[0]) continue;
        const int xs = static_cast<int>(s.v[0]);
        // Steps divide by the pixel count, not by the gaps between pixels, so a span stops short
        // of its end value. Going from 0 to 327675 over 4 pixels steps by 81918 and ends at
        // 245754.
        const int64_t count = e.v[0] - s.v[0] + 1;
        int64_t step[8] = {};
        for (int k = 1; k < 8; ++k)
            step[k] = (e.v[k] - s.v[k]) / count;
        float dxv[3] = {}, dyv[3] = {};
        for (int k = 0; k < 3; ++k) {
            dxv[k] = back(step[5 + k], kTex);
            // The change per row is the mean of the changes at both span ends. It stays zero on
            // the polygon's last two rows and the window's last two.
            if (y < ymax - 1 && y < w.height - 2) {
                const int64_t sum =
                    (ends[y + 1].v[5 + k] - e.v[5 + k]) + (starts[y + 1].v[5 + k] - s.v[5 + k]);
                // The sum is formed in int32 and wraps as such.
                dyv[k] = back(static_cast<int32_t>(static_cast<uint32_t>(sum)) / 2, kTex);
            }
        }
        for (int64_t k = 0; k < count; ++k) {
            const int x = xs + static_cast<int>(k);
            int64_t val[8];
            for (int j = 1; j < 8; ++j) {
                val[j] = s.v[j] + k * step[j];
                // One to three pixels take the start, the mean and the end directly. A channel
                // from 0 to 10 gives 0, 5, 10 over three pixels, where stepping would give 0, 3,
                // 6.
                if (shortRule && count <= 3) {
                    if (k == count - 1 && k > 0) val[j] = e.v[j];
                    if (count == 3 && k == 1) val[j] = (s.v[j] + e.v[j]) / 2;
                    if (k == 0) val[j] = s.v[j];
                }
            }
            // The pattern is tied to screen coordinates, so stippled polygons side by side line
            // up.
            if (w.stipple && (x + y) % 2 == 0) continue;
            const int at = y * w.width + x;
            const auto d = static_cast<uint16_t>((val[1] >> 12) & 0xFFFF);
            // Hidden pixels leave before any colour is worked out, so the texture callback runs
            // for visible pixels only.
            if (depth3d && w.depthBuffer[at] > d) continue;
            uint8_t byte = 0;
            if (shade == Shade::Flat && !depth3d) byte = w.deviceIndex[2];
            if (shade == Shade::Flat && depth3d)
                byte = map(
                    dithered(w.colorLevels[1][0], w.colorLevels[1][1], w.colorLevels[1][2], x, y));
            if (shade == Shade::Color) byte = map(dithered(val[2], val[3], val[4], x, y));
            if (textured(shade)) {
                const float base[3] = {back(val[2], kRed), back(val[3], kGreen),
                                       back(val[4], kRed)};
                const float uvw[3] = {back(val[5], kTex), back(val[6], kTex), back(val[7], kTex)};
                float result[3];
                w.texCallback(w.texData, shade == Shade::Tex ? w.colorFloats[1] : base, uvw, dxv,
                              dyv, result);
                // Results are scaled in float before truncation; doing it in double could land on
                // another level.
                const float rs = result[0] * 327675.0f, gs = result[1] * 524280.0f,
                            bs = result[2] * 327675.0f;
                byte = map(dithered(static_cast<int64_t>(rs), static_cast<int64_t>(gs),
                                    static_cast<int64_t>(bs), x, y));
            }
            w.frameBuffer[at] = byte;
            if (depth3d) w.depthBuffer[at] = d;
        }
    }
}

} // namespace model
