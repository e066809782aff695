// surface.cpp - what the file says of a face's look beyond the mesh: the
// colours and texture coordinates of its corners, its material's texture,
// and the "l" lines drawn beside the faces.
#include "stages.h"

#include <cmath>

namespace viewport {

namespace {

const NodeMaterial *materialOf(const MeshNode &node, size_t f) {
    const MeshExtras *x = node.extras;
    if (!x || f >= x->faceMaterial.size()) return nullptr;
    const int32_t m = x->faceMaterial[f];
    if (m < 0 || size_t(m) >= node.materials.size()) return nullptr;
    return &node.materials[size_t(m)];
}

// The unlit colour at vertex v of face f: the vertex colour where the file
// gives them, times the material's colour where the face has one; else the
// material's colour, else the default. (A file that colours some vertices
// gives the others white, which so keeps their faces' material colour.)
void baseColour(const MeshNode &node, const RenderSettings &settings, size_t f, uint32_t v,
                float out[3]) {
    const MeshExtras *x = node.extras;
    const NodeMaterial *m = materialOf(node, f);
    if (m && !m->hasColour) m = nullptr;
    if (x && v < x->vertexColours.size()) {
        const Point3 &c = x->vertexColours[v];
        const float rgb[3] = {c.x, c.y, c.z};
        for (int k = 0; k < 3; ++k)
            out[k] = clamp01(clamp01(rgb[k]) * (m ? clamp01(m->colour[k]) : 1.0f));
        return;
    }
    if (m) {
        for (int k = 0; k < 3; ++k)
            out[k] = clamp01(m->colour[k]);
        return;
    }
    out[0] = settings.base.r;
    out[1] = settings.base.g;
    out[2] = settings.base.b;
}

// A line's depth is drawn a little nearer than that of the faces it lies
// on, so that an edge traced by a line is not lost to rounding: two steps
// of the depth buffer.
constexpr int32_t kLineDepthBias = 2 << 12;

struct LinePoint {
    double sx, sy, depth;
};

// The end of a segment from a to b where it crosses the near plane, or a
// itself when a is in front.
LinePoint inFront(const StageVertex &a, const StageVertex &b, const Camera &cam,
                  const DepthMap &depth) {
    if (a.front) return {a.sx, a.sy, a.depth};
    const double t = (cam.nearDepth - double(a.vz)) / (double(b.vz) - double(a.vz));
    const double vx = a.vx + (b.vx - a.vx) * t, vy = a.vy + (b.vy - a.vy) * t;
    const double z = cam.nearDepth;
    return {cam.cx + cam.focal * vx / z, cam.cy - cam.focal * vy / z,
            depth.depthOf(static_cast<float>(z))};
}

// Cuts p0 ... p1 to the rectangle 0 ... maxX, 0 ... maxY (Liang-Barsky);
// depth, the reciprocal of distance, runs straight across the picture.
bool clipToPicture(LinePoint &p0, LinePoint &p1, double maxX, double maxY) {
    const double dx = p1.sx - p0.sx, dy = p1.sy - p0.sy;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {p0.sx, maxX - p0.sx, p0.sy, maxY - p0.sy};
    double t0 = 0, t1 = 1;
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1) return false;
    }
    const LinePoint a = p0;
    const double dd = p1.depth - a.depth;
    p0 = {a.sx + dx * t0, a.sy + dy * t0, a.depth + dd * t0};
    p1 = {a.sx + dx * t1, a.sy + dy * t1, a.depth + dd * t1};
    return true;
}

} // namespace

void cornerLook(const MeshNode &node, const StageTables &tables, const RenderSettings &settings,
                size_t f, int c, uint32_t v, int side, float col[3], float tex[3]) {
    const MeshExtras *x = node.extras;
    const size_t corner = 3 * f + size_t(c);
    float lit = -1.0f;
    if (x && corner < x->cornerNormal.size()) {
        const int32_t n = x->cornerNormal[corner];
        const size_t at = size_t(n) * size_t(tables.sides) + size_t(side);
        if (n >= 0 && at < tables.normalLit.size()) lit = tables.normalLit[at];
    }
    if (lit < 0) lit = tables.litAt(v, side);
    float base[3];
    baseColour(node, settings, f, v, base);
    for (int k = 0; k < 3; ++k)
        col[k] = clamp01(base[k] * lit);

    if (settings.mode != Mode::Textured) return;
    if (x && corner < x->cornerTexCoord.size()) {
        const int32_t t = x->cornerTexCoord[corner];
        if (t >= 0 && size_t(t) < x->texCoords.size()) {
            const Point3 &p = x->texCoords[size_t(t)];
            tex[0] = clampTex(p.x);
            tex[1] = clampTex(p.y);
            tex[2] = clampTex(p.z);
            return;
        }
    }
    const Point3 &p = tables.tex[v];
    tex[0] = p.x;
    tex[1] = p.y;
    tex[2] = p.z;
}

void faceColour(const MeshNode &node, const RenderSettings &settings, size_t f,
                const uint32_t idx[3], float out[3]) {
    float sum[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        float c[3];
        baseColour(node, settings, f, idx[k], c);
        for (int j = 0; j < 3; ++j)
            sum[j] += c[j];
    }
    for (int j = 0; j < 3; ++j)
        out[j] = clamp01(sum[j] / 3.0f);
}

int32_t faceTexture(const MeshNode &node, size_t f) {
    const NodeMaterial *m = materialOf(node, f);
    return m ? m->texture : -1;
}

void drawSegments(const MeshNode &node, const StageTables &tables, const Camera &cam,
                  const RenderSettings &settings, const DepthMap &depth, PolygonSink &sink,
                  RenderStats &stats) {
    const MeshExtras *x = node.extras;
    if (!x || x->lineSegments.size() < 2) return;
    const std::vector<StageVertex> &verts = tables.verts;
    const size_t nv = verts.size();
    const double maxX = settings.width - 1, maxY = settings.height - 1;
    const std::vector<uint32_t> &seg = x->lineSegments;
    const bool ownPoints = x->linePoints.size() == seg.size();
    StageVertex ends[2];
    for (size_t i = 0; i + 1 < seg.size(); i += 2) {
        if (seg[i] >= nv || seg[i + 1] >= nv) continue;
        if (ownPoints) {
            placeVertex(node, cam, settings, depth, x->linePoints[i], ends[0]);
            placeVertex(node, cam, settings, depth, x->linePoints[i + 1], ends[1]);
        } else {
            ends[0] = verts[seg[i]];
            ends[1] = verts[seg[i + 1]];
        }
        const StageVertex &a = ends[0], &b = ends[1];
        if (!a.finite || !b.finite || (!a.front && !b.front)) continue;
        LinePoint p0 = inFront(a, b, cam, depth), p1 = inFront(b, a, cam, depth);
        if (!clipToPicture(p0, p1, maxX, maxY)) continue;
        ScreenPoint pts[2];
        const LinePoint *cut[2] = {&p0, &p1};
        for (int k = 0; k < 2; ++k) {
            const int32_t z = depth.toZ(static_cast<float>(cut[k]->depth));
            pts[k] = {roundPixel(static_cast<float>(cut[k]->sx), settings.width),
                      roundPixel(static_cast<float>(cut[k]->sy), settings.height),
                      std::min(z, settings.zHigh - kLineDepthBias) + kLineDepthBias};
        }
        sink.line(pts);
        ++stats.segmentsDrawn;
    }
}

} // namespace viewport
