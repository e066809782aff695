// vertex_stage.cpp - every vertex of a node into camera axes and onto the
// picture, lit at the vertex, with its texture coordinates.
#include "stages.h"

#include <cmath>

namespace viewport {

namespace {

// Each call handles one node: it sizes the output tables for the mode, fits a planar texture
// mapping if the mesh lacks coordinates, then makes a single pass over the vertices. The three
// flags narrow one another: inside implies front, and front implies finite. Light is worked out in
// camera axes because the light's direction is held there. A zero or non-finite normal counts as
// missing, which lets the lookup fall back from the file's normal to the built one, and then to
// ambient light alone.
bool usable(const Point3 &n) {
    return std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z) &&
           (n.x != 0 || n.y != 0 || n.z != 0);
}

// The vertex's normal: the file's where it gave a usable one, else the one
// the mesh built from its faces; null when neither can be used.
const Point3 *normalOf(const MeshNode &node, size_t i) {
    if (node.normals && usable(node.normals[i])) return &node.normals[i];
    if (node.builtNormals && usable(node.builtNormals[i])) return &node.builtNormals[i];
    return nullptr;
}

} // namespace

void placeVertex(const MeshNode &node, const Camera &cam, const RenderSettings &settings,
                 const DepthMap &depth, const Point3 &p, StageVertex &v) {
    const double *R = cam.right.data(), *U = cam.up.data(), *F = cam.forward.data();
    const double *E = cam.eye.data();
    const Vec3 world = transformPoint(node.transform, p.x, p.y, p.z);
    const double w[3] = {world[0] - E[0], world[1] - E[1], world[2] - E[2]};
    double vx = w[0] * R[0] + w[1] * R[1] + w[2] * R[2];
    double vy = w[0] * U[0] + w[1] * U[1] + w[2] * U[2];
    double vz = w[0] * F[0] + w[1] * F[1] + w[2] * F[2];
    v.vx = static_cast<float>(vx);
    v.vy = static_cast<float>(vy);
    v.vz = static_cast<float>(vz);
    v.finite = std::isfinite(v.vx) && std::isfinite(v.vy) && std::isfinite(v.vz);
    v.front = v.finite && vz >= cam.nearDepth;
    v.inside = 0;
    v.sx = v.sy = v.depth = 0;
    if (v.front) {
        double sx = cam.cx + cam.focal * vx / vz;
        double sy = cam.cy - cam.focal * vy / vz;
        v.sx = static_cast<float>(sx);
        v.sy = static_cast<float>(sy);
        v.depth = depth.depthOf(static_cast<float>(vz));
        v.inside =
            sx >= -0.5 && sx < settings.width - 0.5 && sy >= -0.5 && sy < settings.height - 0.5;
    }
}

void runVertexStage(const MeshNode &node, const Camera &cam, const RenderSettings &settings,
                    const Lighting &lighting, const DepthMap &depth, bool twoSided,
                    StageTables &out) {
    const size_t nv = node.vertexCount();
    const Mode mode = settings.mode;
    const bool shaded = mode == Mode::Smooth || mode == Mode::Textured;
    out.verts.resize(nv);
    out.sides = twoSided ? 2 : 1;
    out.lit.resize(shaded ? nv * size_t(out.sides) : 0);
    out.tex.resize(mode == Mode::Textured ? nv : 0);
    const NormalMatrix nm(node.transform);

    // Planar texture coordinates where the mesh has none for a vertex: x and
    // z over the node's larger horizontal extent.
    const size_t ntv = node.numTVertices;
    float pmin[2] = {0, 0}, pscale = 1;
    if (mode == Mode::Textured && ntv < nv) {
        float lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
        for (size_t i = 0; i < nv; ++i) {
            float x = node.vertices[i].x, z = node.vertices[i].z;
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

    const double *R = cam.right.data(), *U = cam.up.data(), *F = cam.forward.data();
    // The light on a surface of normal n (node axes), from the front and,
    // when two-sided, from the back.
    auto light = [&](const Point3 &n, float *lit) {
        const Vec3 wn = nm.apply(n.x, n.y, n.z);
        const double cx = wn[0] * R[0] + wn[1] * R[1] + wn[2] * R[2];
        const double cy = wn[0] * U[0] + wn[1] * U[1] + wn[2] * U[2];
        const double cz = wn[0] * F[0] + wn[1] * F[1] + wn[2] * F[2];
        lit[0] = lighting.lambert(cx, cy, cz);
        if (twoSided) lit[1] = lighting.lambert(-cx, -cy, -cz);
    };
    for (size_t i = 0; i < nv; ++i) {
        StageVertex &v = out.verts[i];
        const Point3 &p = node.vertices[i];
        placeVertex(node, cam, settings, depth, p, v);
        if (shaded) {
            float *lit = &out.lit[i * size_t(out.sides)];
            lit[0] = lit[out.sides - 1] = Lighting::kAmbient;
            if (const Point3 *n = normalOf(node, i)) light(*n, lit);
        }
        if (mode == Mode::Textured) {
            Point3 &t = out.tex[i];
            if (i < ntv) {
                t = {clampTex(node.tvertices[i].x), clampTex(node.tvertices[i].y),
                     clampTex(node.tvertices[i].z)};
            } else {
                t = {clampTex((p.x - pmin[0]) * pscale), clampTex((p.z - pmin[1]) * pscale), 0};
            }
        }
    }

    // The file's normals, where its faces name them per corner; -1 marks
    // one that cannot be used (its corners take the vertex's light).
    out.normalLit.clear();
    const MeshExtras *extras = node.extras;
    if (shaded && extras && !extras->cornerNormal.empty()) {
        const size_t nn = extras->normals.size();
        out.normalLit.assign(nn * size_t(out.sides), -1.0f);
        for (size_t i = 0; i < nn; ++i)
            if (usable(extras->normals[i]))
                light(extras->normals[i], &out.normalLit[i * size_t(out.sides)]);
    }
}

} // namespace viewport
