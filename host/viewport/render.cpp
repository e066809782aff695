// render.cpp - transform, light, cull and clip a scene into driver polygons.
#include "render.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace viewport {

namespace {

// Light from the upper left, on the camera's side, in camera axes (right,
// up, forward).
constexpr double kLightX = -0.45, kLightY = 0.6, kLightZ = -0.66;
constexpr float kAmbient = 0.22f;
// Texture coordinates are clamped to this, so that they and their
// differences stay well inside the driver's +-32767.
constexpr float kTexLimit = 16000.0f;

struct Vertex {
    float vx, vy, vz; // camera axes: right, up, forward (depth)
    float sx, sy;     // picture position (valid when in front)
    float depth;      // 0 at the far plane ... 1 at the near plane (valid when in front)
    int32_t ix, iy;   // rounded picture position (valid when inside)
    float col[3];
    float tex[3];
    uint8_t finite; // 0: some coordinate is not a finite number
    uint8_t front;  // in front of the near plane
    uint8_t inside; // front and the rounded position lies in the drawing area
};

struct ClipVertex {
    float vx, vy, vz;
    float sx, sy, depth;
    float col[3];
    float tex[3];
    int32_t flag; // of the segment that starts here
};

inline float clamp01(float v) {
    return v > 1.0f ? 1.0f : (v > 0.0f ? v : 0.0f);
}

inline float clampTex(float v) {
    if (!(v == v)) return 0.0f; // NaN
    return std::clamp(v, -kTexLimit, kTexLimit);
}

// Rounds a position known to lie in -0.5 ... limit - 0.5.
inline int32_t roundPixel(float v, int32_t limit) {
    auto i = static_cast<int32_t>(std::floor(v + 0.5f));
    return std::clamp(i, int32_t{0}, limit - 1);
}

inline ClipVertex lerp(const ClipVertex &a, const ClipVertex &b, float t) {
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

class NodeRenderer {
public:
    NodeRenderer(const Camera &cam, const RenderSettings &settings, PolygonSink &sink,
                 RenderStats &stats)
        : cam_(cam), settings_(settings), sink_(sink), stats_(stats) {
        double len = std::sqrt(kLightX * kLightX + kLightY * kLightY + kLightZ * kLightZ);
        light_[0] = kLightX / len;
        light_[1] = kLightY / len;
        light_[2] = kLightZ / len;
        invNear_ = 1.0 / cam.nearDepth;
        invFar_ = 1.0 / cam.farDepth;
        zSpan_ = double(settings.zHigh) - double(settings.zLow);
    }

    void prepare(const MeshNode &node);
    void face(const MeshNode &node, size_t f);

private:
    float lambert(double nx, double ny, double nz) const {
        double len = std::sqrt(nx * nx + ny * ny + nz * nz);
        if (!(len > 0) || !std::isfinite(len)) return kAmbient;
        double d = (nx * light_[0] + ny * light_[1] + nz * light_[2]) / len;
        return kAmbient + (1.0f - kAmbient) * static_cast<float>(std::max(0.0, d));
    }
    int32_t depthToZ(float depth) const {
        double t = std::clamp(double(depth), 0.0, 1.0);
        return static_cast<int32_t>(settings_.zLow + t * zSpan_);
    }
    float depthOf(float z) const {
        return static_cast<float>((1.0 / z - invFar_) / (invNear_ - invFar_));
    }
    void emitClipped(const Vertex *const corners[3], const int32_t flags[3]);
    void finish(Polygon &poly, const Vertex *const corners[3]);

    const Camera &cam_;
    const RenderSettings &settings_;
    PolygonSink &sink_;
    RenderStats &stats_;
    double light_[3];
    double invNear_, invFar_, zSpan_;
    std::vector<Vertex> verts_;
    std::vector<float> computedNormals_;
    Polygon poly_;
};

void NodeRenderer::prepare(const MeshNode &node) {
    const size_t nv = node.vertexCount();
    verts_.resize(nv);
    const auto &m = node.transform;
    const Mode mode = settings_.mode;
    const bool shaded = mode == Mode::Smooth || mode == Mode::Textured;

    // Normals go through the inverse transpose of the linear part; with
    // rows as basis vectors (p' = p M) that is n' = n (M^-1)^T.
    double nm[3][3];
    {
        double a[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                a[i][j] = m[i][j];
        double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
        double c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
        double c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
        double det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
        if (std::abs(det) > 1e-300) {
            // The cofactor matrix is det * (M^-1)^T; the scale drops out
            // when the normal is normalised.
            double s = det > 0 ? 1.0 : -1.0;
            nm[0][0] = s * c00;
            nm[0][1] = s * c01;
            nm[0][2] = s * c02;
            nm[1][0] = s * (a[0][2] * a[2][1] - a[0][1] * a[2][2]);
            nm[1][1] = s * (a[0][0] * a[2][2] - a[0][2] * a[2][0]);
            nm[1][2] = s * (a[0][1] * a[2][0] - a[0][0] * a[2][1]);
            nm[2][0] = s * (a[0][1] * a[1][2] - a[0][2] * a[1][1]);
            nm[2][1] = s * (a[0][2] * a[1][0] - a[0][0] * a[1][2]);
            nm[2][2] = s * (a[0][0] * a[1][1] - a[0][1] * a[1][0]);
        } else {
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    nm[i][j] = a[i][j];
        }
    }

    const float *normals = node.normals.size() == 3 * nv ? node.normals.data() : nullptr;
    auto normalUsable = [](const float *n) {
        return std::isfinite(n[0]) && std::isfinite(n[1]) && std::isfinite(n[2]) &&
               (n[0] != 0 || n[1] != 0 || n[2] != 0);
    };
    computedNormals_.clear();
    if (shaded) {
        bool need = normals == nullptr;
        for (size_t i = 0; !need && i < nv; ++i)
            need = !normalUsable(&normals[3 * i]);
        if (need) {
            // Area-weighted face normals summed at the corners.
            computedNormals_.assign(3 * nv, 0.0f);
            const size_t nf = node.faceCount();
            for (size_t f = 0; f < nf; ++f) {
                const uint32_t *idx = &node.faces[3 * f];
                if (idx[0] >= nv || idx[1] >= nv || idx[2] >= nv) continue;
                const float *a = &node.vertices[3 * idx[0]];
                const float *b = &node.vertices[3 * idx[1]];
                const float *c = &node.vertices[3 * idx[2]];
                float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
                float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
                float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                              e1[0] * e2[1] - e1[1] * e2[0]};
                if (!normalUsable(n)) continue;
                for (int k = 0; k < 3; ++k)
                    for (int j = 0; j < 3; ++j)
                        computedNormals_[3 * idx[k] + j] += n[j];
            }
        }
    }

    // Planar texture coordinates where the mesh has none for a vertex: x and
    // z over the node's larger horizontal extent.
    const size_t ntv = node.tvertices.size() / 3;
    float pmin[2] = {0, 0}, pscale = 1;
    if (mode == Mode::Textured && ntv < nv) {
        float lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
        for (size_t i = 0; i < nv; ++i) {
            float x = node.vertices[3 * i], z = node.vertices[3 * i + 2];
            if (std::isfinite(x) && std::isfinite(z)) {
                lo[0] = std::min(lo[0], x);
                hi[0] = std::max(hi[0], x);
                lo[1] = std::min(lo[1], z);
                hi[1] = std::max(hi[1], z);
            }
        }
        if (lo[0] <= hi[0]) {
            pmin[0] = lo[0];
            pmin[1] = lo[1];
            float ext = std::max(hi[0] - lo[0], hi[1] - lo[1]);
            pscale = ext > 0 ? 1.0f / ext : 1.0f;
        }
    }

    const double *R = cam_.right.data(), *U = cam_.up.data(), *F = cam_.forward.data();
    const double *E = cam_.eye.data();
    const float base[3] = {settings_.base.r, settings_.base.g, settings_.base.b};
    for (size_t i = 0; i < nv; ++i) {
        Vertex &v = verts_[i];
        const float *p = &node.vertices[3 * i];
        double w[3];
        for (int k = 0; k < 3; ++k)
            w[k] = p[0] * m[0][k] + p[1] * m[1][k] + p[2] * m[2][k] + m[3][k] - E[k];
        double vx = w[0] * R[0] + w[1] * R[1] + w[2] * R[2];
        double vy = w[0] * U[0] + w[1] * U[1] + w[2] * U[2];
        double vz = w[0] * F[0] + w[1] * F[1] + w[2] * F[2];
        v.vx = static_cast<float>(vx);
        v.vy = static_cast<float>(vy);
        v.vz = static_cast<float>(vz);
        v.finite = std::isfinite(v.vx) && std::isfinite(v.vy) && std::isfinite(v.vz);
        v.front = v.finite && vz >= cam_.nearDepth;
        v.inside = 0;
        v.sx = v.sy = v.depth = 0;
        v.ix = v.iy = 0;
        for (int k = 0; k < 3; ++k)
            v.col[k] = v.tex[k] = 0;
        if (v.front) {
            double sx = cam_.cx + cam_.focal * vx / vz;
            double sy = cam_.cy - cam_.focal * vy / vz;
            v.sx = static_cast<float>(sx);
            v.sy = static_cast<float>(sy);
            v.depth = depthOf(static_cast<float>(vz));
            if (sx >= -0.5 && sx < settings_.width - 0.5 && sy >= -0.5 &&
                sy < settings_.height - 0.5) {
                v.inside = 1;
                v.ix = roundPixel(v.sx, settings_.width);
                v.iy = roundPixel(v.sy, settings_.height);
            }
        }
        if (shaded) {
            const float *n = nullptr;
            if (normals && normalUsable(&normals[3 * i]))
                n = &normals[3 * i];
            else if (!computedNormals_.empty())
                n = &computedNormals_[3 * i];
            float lit = kAmbient;
            if (n) {
                double wn[3];
                for (int k = 0; k < 3; ++k)
                    wn[k] = n[0] * nm[0][k] + n[1] * nm[1][k] + n[2] * nm[2][k];
                lit = lambert(wn[0] * R[0] + wn[1] * R[1] + wn[2] * R[2],
                              wn[0] * U[0] + wn[1] * U[1] + wn[2] * U[2],
                              wn[0] * F[0] + wn[1] * F[1] + wn[2] * F[2]);
            }
            for (int k = 0; k < 3; ++k)
                v.col[k] = clamp01(base[k] * lit);
        }
        if (mode == Mode::Textured) {
            if (i < ntv) {
                for (int k = 0; k < 3; ++k)
                    v.tex[k] = clampTex(node.tvertices[3 * i + k]);
            } else {
                v.tex[0] = clampTex((p[0] - pmin[0]) * pscale);
                v.tex[1] = clampTex((p[2] - pmin[1]) * pscale);
                v.tex[2] = 0;
            }
        }
    }
}

void NodeRenderer::finish(Polygon &poly, const Vertex *const corners[3]) {
    if (settings_.mode == Mode::Flat) {
        // Lit by the face's own normal. In camera axes (right, up, forward,
        // a left-handed frame) the cross product of two edges of a front
        // face points away from the camera, so the outward normal is its
        // negation.
        const Vertex &a = *corners[0], &b = *corners[1], &c = *corners[2];
        double e1[3] = {double(b.vx) - a.vx, double(b.vy) - a.vy, double(b.vz) - a.vz};
        double e2[3] = {double(c.vx) - a.vx, double(c.vy) - a.vy, double(c.vz) - a.vz};
        double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                       e1[0] * e2[1] - e1[1] * e2[0]};
        float lit = lambert(-n[0], -n[1], -n[2]);
        poly.faceColor = {clamp01(settings_.base.r * lit), clamp01(settings_.base.g * lit),
                          clamp01(settings_.base.b * lit)};
    }
    sink_.draw(poly);
    ++stats_.facesDrawn;
}

void NodeRenderer::face(const MeshNode &node, size_t f) {
    const size_t nv = verts_.size();
    const uint32_t *idx = &node.faces[3 * f];
    if (idx[0] >= nv || idx[1] >= nv || idx[2] >= nv) {
        ++stats_.facesSkipped;
        return;
    }
    const Vertex *corners[3] = {&verts_[idx[0]], &verts_[idx[1]], &verts_[idx[2]]};
    if (!corners[0]->finite || !corners[1]->finite || !corners[2]->finite) {
        ++stats_.facesSkipped;
        return;
    }
    const Vertex &a = *corners[0], &b = *corners[1], &c = *corners[2];

    // Back faces: seen from the eye at the origin of camera axes, a front
    // face has its edge cross product pointing away (see finish()).
    double e1[3] = {double(b.vx) - a.vx, double(b.vy) - a.vy, double(b.vz) - a.vz};
    double e2[3] = {double(c.vx) - a.vx, double(c.vy) - a.vy, double(c.vz) - a.vz};
    double facing = (e1[1] * e2[2] - e1[2] * e2[1]) * a.vx +
                    (e1[2] * e2[0] - e1[0] * e2[2]) * a.vy + (e1[0] * e2[1] - e1[1] * e2[0]) * a.vz;
    if (!(facing > 0)) {
        ++stats_.facesCulled;
        return;
    }

    int32_t flags[3] = {kEdgeSkip, kEdgeSkip, kEdgeSkip};
    if (settings_.mode == Mode::Wire || settings_.mode == Mode::Hidden) {
        const int32_t hidden = settings_.mode == Mode::Hidden ? kEdgeSecondary : kEdgeSkip;
        bool haveEdges = node.edges.size() == node.faces.size();
        for (int k = 0; k < 3; ++k)
            flags[k] = (!haveEdges || node.edges[3 * f + k]) ? kEdgeVisible : hidden;
    }

    if (!(a.inside && b.inside && c.inside)) {
        emitClipped(corners, flags);
        return;
    }
    // Whole triangle inside: counter-clockwise on the screen (y down) has a
    // negative signed area; rounding may have flattened or flipped a sliver.
    int64_t area = int64_t{b.ix - a.ix} * (c.iy - a.iy) - int64_t{b.iy - a.iy} * (c.ix - a.ix);
    if (area >= 0) {
        ++stats_.facesCulled;
        return;
    }
    Polygon &poly = poly_;
    poly.n = 3;
    const bool shaded = settings_.mode == Mode::Smooth || settings_.mode == Mode::Textured;
    for (int k = 0; k < 3; ++k) {
        const Vertex &v = *corners[k];
        poly.points[k] = {v.ix, v.iy, depthToZ(v.depth)};
        poly.edgeFlags[k] = flags[k];
        if (shaded) poly.colors[k] = {v.col[0], v.col[1], v.col[2]};
        if (settings_.mode == Mode::Textured) poly.tex[k] = {v.tex[0], v.tex[1], v.tex[2]};
    }
    finish(poly, corners);
}

void NodeRenderer::emitClipped(const Vertex *const corners[3], const int32_t flags[3]) {
    ++stats_.facesClipped;
    ClipVertex bufA[kMaxPolygon + 2], bufB[kMaxPolygon + 2];
    for (int k = 0; k < 3; ++k) {
        const Vertex &v = *corners[k];
        ClipVertex &c = bufA[k];
        c.vx = v.vx;
        c.vy = v.vy;
        c.vz = v.vz;
        c.sx = v.sx;
        c.sy = v.sy;
        c.depth = v.depth;
        for (int j = 0; j < 3; ++j) {
            c.col[j] = v.col[j];
            c.tex[j] = v.tex[j];
        }
        c.flag = flags[k];
    }
    const float nearZ = static_cast<float>(cam_.nearDepth);
    int n = 3;
    if (!(corners[0]->front && corners[1]->front && corners[2]->front)) {
        n = clipAgainst(bufA, n, bufB, [nearZ](const ClipVertex &v) { return v.vz - nearZ; });
        for (int i = 0; i < n; ++i) {
            ClipVertex &v = bufB[i];
            double z = std::max(v.vz, nearZ);
            v.sx = static_cast<float>(cam_.cx + cam_.focal * v.vx / z);
            v.sy = static_cast<float>(cam_.cy - cam_.focal * v.vy / z);
            v.depth = depthOf(static_cast<float>(z));
            bufA[i] = v;
        }
    }
    const float maxX = static_cast<float>(settings_.width - 1);
    const float maxY = static_cast<float>(settings_.height - 1);
    if (n >= 3) n = clipAgainst(bufA, n, bufB, [](const ClipVertex &v) { return v.sx; });
    if (n >= 3) n = clipAgainst(bufB, n, bufA, [maxX](const ClipVertex &v) { return maxX - v.sx; });
    if (n >= 3) n = clipAgainst(bufA, n, bufB, [](const ClipVertex &v) { return v.sy; });
    if (n >= 3) n = clipAgainst(bufB, n, bufA, [maxY](const ClipVertex &v) { return maxY - v.sy; });
    if (n < 3) {
        ++stats_.facesCulled;
        return;
    }

    IntVertex iv[kMaxPolygon + 2];
    for (int i = 0; i < n; ++i) {
        iv[i].x = roundPixel(bufA[i].sx, settings_.width);
        iv[i].y = roundPixel(bufA[i].sy, settings_.height);
        iv[i].src = i;
        iv[i].flag = bufA[i].flag;
    }
    n = makeConvex(iv, n);
    if (n == 0) {
        ++stats_.facesCulled;
        return;
    }
    Polygon &poly = poly_;
    poly.n = n;
    const bool shaded = settings_.mode == Mode::Smooth || settings_.mode == Mode::Textured;
    for (int i = 0; i < n; ++i) {
        const ClipVertex &v = bufA[iv[i].src];
        poly.points[i] = {iv[i].x, iv[i].y, depthToZ(v.depth)};
        poly.edgeFlags[i] = iv[i].flag;
        if (shaded) poly.colors[i] = {clamp01(v.col[0]), clamp01(v.col[1]), clamp01(v.col[2])};
        if (settings_.mode == Mode::Textured)
            poly.tex[i] = {clampTex(v.tex[0]), clampTex(v.tex[1]), clampTex(v.tex[2])};
    }
    finish(poly, corners);
}

} // namespace

RenderStats renderScene(const Scene &scene, const Camera &camera, const RenderSettings &settings,
                        PolygonSink &sink, const ProgressFn &progress) {
    RenderStats stats;
    if (settings.width < 1 || settings.height < 1) return stats;
    NodeRenderer renderer(camera, settings, sink, stats);
    const size_t total = scene.faceCount();
    size_t done = 0;
    constexpr size_t kReportEvery = 1 << 15;
    for (const MeshNode &node : scene.nodes) {
        renderer.prepare(node);
        const size_t nf = node.faceCount();
        for (size_t f = 0; f < nf; ++f) {
            renderer.face(node, f);
            if (progress && ((done + f + 1) % kReportEvery) == 0) progress(done + f + 1, total);
        }
        done += nf;
    }
    if (progress) progress(total, total);
    return stats;
}

} // namespace viewport
