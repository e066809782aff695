// render.cpp - the pipeline run over a scene: per node the vertex stage,
// then per face the face stage (which clips where it must). See stages.h.
#include "render.h"

#include "stages.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace viewport {

Vec3 lightFromAngles(double az, double el) {
    const double a = radians(az), e = radians(el);
    return {std::cos(e) * std::sin(a), std::sin(e), -std::cos(e) * std::cos(a)};
}

RenderStats &RenderStats::operator+=(const RenderStats &o) {
    facesDrawn += o.facesDrawn;
    facesCulled += o.facesCulled;
    facesBackFacing += o.facesBackFacing;
    facesDegenerate += o.facesDegenerate;
    facesOutside += o.facesOutside;
    facesTiny += o.facesTiny;
    facesClipped += o.facesClipped;
    facesSkipped += o.facesSkipped;
    return *this;
}

namespace {

// A strong 64-bit mix of a directed edge.
uint64_t edgeHash(uint32_t from, uint32_t to) {
    uint64_t z = (uint64_t{from} << 32 | to) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint32_t findRoot(std::vector<uint32_t> &parent, uint32_t v) {
    while (parent[v] != v) {
        parent[v] = parent[parent[v]];
        v = parent[v];
    }
    return v;
}

uint32_t floatBits(float f) {
    if (f == 0.0f) f = 0.0f; // -0 and +0 are one place
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Per vertex, the first vertex at the same position: files often repeat a
// position where its texture coordinate or normal changes (a seam), and
// the faces on both sides still close the surface there.
std::vector<uint32_t> weldByPosition(const MeshNode &node) {
    const size_t nv = node.vertexCount();
    std::vector<uint32_t> first(nv);
    size_t slots = 16;
    while (slots < 2 * nv)
        slots *= 2;
    constexpr uint32_t kEmpty = UINT32_MAX;
    std::vector<uint32_t> table(slots, kEmpty);
    for (size_t i = 0; i < nv; ++i) {
        const Point3 &p = node.vertices[i];
        const uint32_t x = floatBits(p.x), y = floatBits(p.y), z = floatBits(p.z);
        size_t at = size_t(edgeHash(x, y) ^ (uint64_t{z} * 0x9E3779B97F4A7C15ull)) & (slots - 1);
        for (;; at = (at + 1) & (slots - 1)) {
            const uint32_t j = table[at];
            if (j == kEmpty) {
                table[at] = uint32_t(i);
                first[i] = uint32_t(i);
                break;
            }
            const Point3 &q = node.vertices[j];
            if (floatBits(q.x) == x && floatBits(q.y) == y && floatBits(q.z) == z) {
                first[i] = j;
                break;
            }
        }
    }
    return first;
}

std::vector<uint8_t> openVerticesOf(const MeshNode &node) {
    const size_t nv = node.vertexCount();
    const std::vector<uint32_t> same = weldByPosition(node);
    std::vector<uint32_t> parent(nv);
    for (size_t i = 0; i < nv; ++i)
        parent[i] = uint32_t(i);
    auto valid = [nv](const Face &f) { return f.v[0] < nv && f.v[1] < nv && f.v[2] < nv; };
    for (size_t f = 0; f < node.faceCount(); ++f) {
        const Face &fc = node.faces[f];
        if (!valid(fc)) continue;
        for (int k = 1; k < 3; ++k) {
            uint32_t a = findRoot(parent, same[fc.v[0]]), b = findRoot(parent, same[fc.v[k]]);
            if (a != b) parent[std::max(a, b)] = std::min(a, b);
        }
    }
    // Per piece, the sum of every edge's hash in the direction the faces use
    // it less the sum in the other direction: 0 when each edge is used as
    // often one way as the other (a closed, consistently wound piece), and
    // other than 0, but for a chance of 2^-64, when not.
    std::vector<uint64_t> balance(nv, 0);
    for (size_t f = 0; f < node.faceCount(); ++f) {
        const Face &fc = node.faces[f];
        if (!valid(fc)) continue;
        uint64_t &b = balance[findRoot(parent, same[fc.v[0]])];
        for (int k = 0; k < 3; ++k) {
            const uint32_t from = same[fc.v[k]], to = same[fc.v[(k + 1) % 3]];
            b += edgeHash(from, to) - edgeHash(to, from);
        }
    }
    std::vector<uint8_t> open(nv);
    for (size_t i = 0; i < nv; ++i)
        open[i] = balance[findRoot(parent, same[i])] != 0;
    return open;
}

} // namespace

OpenPieces findOpenPieces(const Scene &scene) {
    OpenPieces pieces;
    for (const MeshNode &node : scene.nodes)
        pieces.nodes.push_back(openVerticesOf(node));
    return pieces;
}

RenderStats renderScene(const Scene &scene, const Camera &camera, const RenderSettings &settings,
                        PolygonSink &sink, const ProgressFn &progress) {
    RenderStats stats;
    if (settings.width < 1 || settings.height < 1) return stats;
    OpenPieces found;
    const OpenPieces *open = settings.openPieces;
    if (settings.sides == Sides::Auto && !open) {
        found = findOpenPieces(scene);
        open = &found;
    }
    const Lighting lighting(settings.light);
    const DepthMap depth(camera, settings);
    FaceStage faces(camera, settings, lighting, depth, sink, stats);
    StageTables verts;
    const size_t total = scene.faceCount();
    size_t done = 0;
    constexpr size_t kReportEvery = 1 << 15;
    for (size_t n = 0; n < scene.nodes.size(); ++n) {
        const MeshNode &node = scene.nodes[n];
        const uint8_t *openVerts = nullptr;
        bool twoSided = settings.sides == Sides::Both;
        if (settings.sides == Sides::Auto && n < open->nodes.size() &&
            open->nodes[n].size() == node.vertexCount()) {
            openVerts = open->nodes[n].data();
            twoSided =
                std::find(open->nodes[n].begin(), open->nodes[n].end(), 1) != open->nodes[n].end();
        }
        runVertexStage(node, camera, settings, lighting, depth, twoSided, verts);
        faces.beginNode(openVerts);
        const bool mirrored = NormalMatrix(node.transform).mirrors;
        const size_t nf = node.faceCount();
        for (size_t f = 0; f < nf; ++f) {
            faces.face(node, verts, f, mirrored);
            if (progress && ((done + f + 1) % kReportEvery) == 0) progress(done + f + 1, total);
        }
        done += nf;
    }
    if (progress) progress(total, total);
    return stats;
}

} // namespace viewport
