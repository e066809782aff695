// clip_stage.cpp - a triangle cut against the near plane and the edges of
// the picture, rounded to pixels and repaired into a convex,
// counter-clockwise outline.
#include "stages.h"

namespace viewport {

namespace {

ClipVertex lerp(const ClipVertex &a, const ClipVertex &b, float t) {
    ClipVertex r;
    r.vx = a.vx + (b.vx - a.vx) * t;
    r.vy = a.vy + (b.vy - a.vy) * t;
    r.vz = a.vz + (b.vz - a.vz) * t;
    r.sx = a.sx + (b.sx - a.sx) * t;
    r.sy = a.sy + (b.sy - a.sy) * t;
    r.depth = a.depth + (b.depth - a.depth) * t;
    for (int k = 0; k < 3; ++k) {
        r.col[k] = a.col[k] + (b.col[k] - a.col[k]) * t;
        r.tex[k] = a.tex[k] + (b.tex[k] - a.tex[k]) * t;
    }
    r.flag = 0;
    return r;
}

// One Sutherland-Hodgman step against the half-space dist(v) >= 0. A kept
// vertex keeps the flag of the segment leaving it; a point where the
// polygon enters carries the flag of the segment it lies on; a point where
// it leaves starts a segment along the cut, which is never drawn.
template <typename Dist> int clipAgainst(const ClipVertex *in, int n, ClipVertex *out, Dist dist) {
    int m = 0;
    for (int i = 0; i < n; ++i) {
        const ClipVertex &s = in[i];
        const ClipVertex &e = in[(i + 1) % n];
        float ds = dist(s), de = dist(e);
        bool sIn = ds >= 0, eIn = de >= 0;
        if (sIn) out[m++] = s;
        if (sIn != eIn) {
            ClipVertex c = lerp(s, e, ds / (ds - de));
            c.flag = sIn ? kEdgeSkip : s.flag;
            out[m++] = c;
        }
    }
    return m;
}

int32_t mergeFlags(int32_t a, int32_t b) {
    if (a == kEdgeVisible || b == kEdgeVisible) return kEdgeVisible;
    if (a == kEdgeSecondary || b == kEdgeSecondary) return kEdgeSecondary;
    return kEdgeSkip;
}

struct IntVertex {
    int32_t x, y;
    int32_t src; // index into the clipped polygon, for the other channels
    int32_t flag;
};

// Turns the rounded outline into a convex, counter-clockwise one: drops
// repeated points and every vertex that does not turn strictly
// counter-clockwise (rounding can make a sliver collinear or reflex).
int makeConvex(IntVertex *v, int n) {
    bool changed = true;
    while (changed && n >= 3) {
        changed = false;
        for (int i = 0; i < n && n >= 3; ++i) {
            int p = (i + n - 1) % n, q = (i + 1) % n;
            bool repeat = v[i].x == v[p].x && v[i].y == v[p].y;
            int64_t turn = int64_t{v[i].x - v[p].x} * (v[q].y - v[i].y) -
                           int64_t{v[i].y - v[p].y} * (v[q].x - v[i].x);
            if (!repeat && turn < 0) continue;
            // Segment p -> q replaces p -> i -> q.
            v[p].flag = repeat ? v[i].flag : mergeFlags(v[p].flag, v[i].flag);
            for (int k = i; k + 1 < n; ++k)
                v[k] = v[k + 1];
            --n;
            changed = true;
            --i;
        }
    }
    return n >= 3 ? n : 0;
}

} // namespace

void clipTriangle(ClipVertex *bufA, ClipVertex *bufB, bool allFront, const Camera &cam,
                  const RenderSettings &settings, const DepthMap &depth, ClipResult &result) {
    result.n = 0;
    result.outside = false;
    const float nearZ = static_cast<float>(cam.nearDepth);
    int n = 3;
    if (!allFront) {
        n = clipAgainst(bufA, n, bufB, [nearZ](const ClipVertex &v) { return v.vz - nearZ; });
        for (int i = 0; i < n; ++i) {
            ClipVertex &v = bufB[i];
            double z = std::max(v.vz, nearZ);
            v.sx = static_cast<float>(cam.cx + cam.focal * v.vx / z);
            v.sy = static_cast<float>(cam.cy - cam.focal * v.vy / z);
            v.depth = depth.depthOf(static_cast<float>(z));
            bufA[i] = v;
        }
    }
    const float maxX = static_cast<float>(settings.width - 1);
    const float maxY = static_cast<float>(settings.height - 1);
    if (n >= 3) n = clipAgainst(bufA, n, bufB, [](const ClipVertex &v) { return v.sx; });
    if (n >= 3) n = clipAgainst(bufB, n, bufA, [maxX](const ClipVertex &v) { return maxX - v.sx; });
    if (n >= 3) n = clipAgainst(bufA, n, bufB, [](const ClipVertex &v) { return v.sy; });
    if (n >= 3) n = clipAgainst(bufB, n, bufA, [maxY](const ClipVertex &v) { return maxY - v.sy; });
    if (n < 3) {
        result.outside = true;
        return;
    }

    IntVertex iv[kMaxPolygon + 2];
    for (int i = 0; i < n; ++i) {
        iv[i].x = roundPixel(bufA[i].sx, settings.width);
        iv[i].y = roundPixel(bufA[i].sy, settings.height);
        iv[i].src = i;
        iv[i].flag = bufA[i].flag;
    }
    n = makeConvex(iv, n);
    for (int i = 0; i < n; ++i) {
        const ClipVertex &v = bufA[iv[i].src];
        result.points[i] = {iv[i].x, iv[i].y, depth.toZ(v.depth)};
        result.flags[i] = iv[i].flag;
        result.source[i] = &v;
    }
    result.n = n;
}

} // namespace viewport
