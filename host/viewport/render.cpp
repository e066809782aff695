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
    segmentsDrawn += o.segmentsDrawn;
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

uint64_t vertexHash(uint32_t v) {
    return edgeHash(v, 0x5bd1e995u);
}

// Welds the vertices marked in which: same[i] becomes the first marked
// vertex at i's position (files repeat a position where its texture
// coordinate or normal changes, a seam, and the faces on both sides still
// close the surface there). Unmarked vertices keep themselves.
void weldByPosition(const MeshNode &node, const std::vector<uint8_t> &which, size_t count,
                    std::vector<uint32_t> &same) {
    size_t slots = 16;
    while (slots < 2 * count)
        slots *= 2;
    constexpr uint32_t kEmpty = UINT32_MAX;
    std::vector<uint32_t> table(slots, kEmpty);
    for (size_t i = 0; i < same.size(); ++i) {
        same[i] = uint32_t(i);
        if (!which[i]) continue;
        const Point3 &p = node.vertices[i];
        const uint32_t x = floatBits(p.x), y = floatBits(p.y), z = floatBits(p.z);
        size_t at = size_t(edgeHash(x, y) ^ (uint64_t{z} * 0x9E3779B97F4A7C15ull)) & (slots - 1);
        for (;; at = (at + 1) & (slots - 1)) {
            const uint32_t j = table[at];
            if (j == kEmpty) {
                table[at] = uint32_t(i);
                break;
            }
            const Point3 &q = node.vertices[j];
            if (floatBits(q.x) == x && floatBits(q.y) == y && floatBits(q.z) == z) {
                same[i] = j;
                break;
            }
        }
    }
}

std::vector<uint8_t> openVerticesOf(const MeshNode &node) {
    const size_t nv = node.vertexCount(), nf = node.faceCount();
    auto valid = [nv](const Face &f) { return f.v[0] < nv && f.v[1] < nv && f.v[2] < nv; };
    // Per vertex, the hashes of the vertices its edges lead to less those of
    // the vertices its edges come from: 0 when each of its edges is used as
    // often one way as the other, and other than 0, but for a chance of
    // 2^-64, when not (an edge on a border, or between faces wound
    // differently).
    // And the node's volume: positive when it is closed and wound
    // counter-clockwise seen from outside, negative when turned inside out.
    auto volumeOf = [&node](const Face &fc) {
        const Point3 &a = node.vertices[fc.v[0]], &b = node.vertices[fc.v[1]],
                     &c = node.vertices[fc.v[2]];
        const double t = double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) +
                         double(a.y) * (double(b.z) * c.x - double(b.x) * c.z) +
                         double(a.z) * (double(b.x) * c.y - double(b.y) * c.x);
        return std::isfinite(t) ? t : 0.0;
    };
    std::vector<uint64_t> balance(nv, 0);
    double whole = 0;
    for (size_t f = 0; f < nf; ++f) {
        const Face &fc = node.faces[f];
        if (!valid(fc)) continue;
        for (int k = 0; k < 3; ++k) {
            const uint32_t from = fc.v[k], to = fc.v[(k + 1) % 3];
            balance[from] += vertexHash(to);
            balance[to] -= vertexHash(from);
        }
        whole += volumeOf(fc);
    }
    // Only vertices out of balance can lie on a seam of repeated positions.
    std::vector<uint8_t> unbalanced(nv);
    size_t count = 0;
    for (size_t i = 0; i < nv; ++i)
        count += (unbalanced[i] = balance[i] != 0);
    // Closed and wound one way throughout as the vertices stand (most closed
    // models): the node is drawn from behind only when it is inside out.
    if (count == 0) return whole < 0 ? std::vector<uint8_t>(nv, 1) : std::vector<uint8_t>{};

    std::vector<uint32_t> same(nv);
    weldByPosition(node, unbalanced, count, same);

    // The pieces: faces joined by shared (welded) corners.
    std::vector<uint32_t> parent(same);
    for (size_t f = 0; f < nf; ++f) {
        const Face &fc = node.faces[f];
        if (!valid(fc)) continue;
        for (int k = 1; k < 3; ++k) {
            uint32_t a = findRoot(parent, same[fc.v[0]]), b = findRoot(parent, same[fc.v[k]]);
            if (a != b) parent[std::max(a, b)] = std::min(a, b);
        }
    }
    // The balance again where vertices were welded, and per piece its
    // volume.
    bool welded = false;
    for (size_t i = 0; i < nv && !welded; ++i)
        welded = same[i] != i;
    if (welded) {
        std::fill(balance.begin(), balance.end(), 0);
        for (size_t f = 0; f < nf; ++f) {
            const Face &fc = node.faces[f];
            if (!valid(fc)) continue;
            for (int k = 0; k < 3; ++k) {
                const uint32_t from = same[fc.v[k]], to = same[fc.v[(k + 1) % 3]];
                balance[from] += vertexHash(to);
                balance[to] -= vertexHash(from);
            }
        }
    }
    std::vector<uint8_t> open(nv, 0);
    for (size_t i = 0; i < nv; ++i)
        if (balance[i] != 0) open[findRoot(parent, uint32_t(i))] = 1;
    std::vector<double> volume(nv, 0.0);
    for (size_t f = 0; f < nf; ++f) {
        const Face &fc = node.faces[f];
        if (valid(fc)) volume[findRoot(parent, same[fc.v[0]])] += volumeOf(fc);
    }
    // A piece's root is its least vertex, so each root is settled before
    // the vertices after it read it.
    bool any = false;
    for (size_t i = 0; i < nv; ++i) {
        const uint32_t root = findRoot(parent, same[i]);
        open[i] = open[root] || volume[root] < 0;
        any |= open[i] != 0;
    }
    if (!any) return {};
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
        if (settings.sides == Sides::Auto && n < open->nodes.size() && !open->nodes[n].empty() &&
            open->nodes[n].size() == node.vertexCount()) {
            openVerts = open->nodes[n].data();
            twoSided = true;
        }
        runVertexStage(node, camera, settings, lighting, depth, twoSided, verts);
        faces.beginNode(openVerts);
        const bool mirrored = NormalMatrix(node.transform).mirrors;
        const size_t nf = node.faceCount();
        for (size_t f = 0; f < nf; ++f) {
            faces.face(node, verts, f, mirrored);
            if (progress && ((done + f + 1) % kReportEvery) == 0) progress(done + f + 1, total);
        }
        drawSegments(node, verts, camera, settings, depth, sink, stats);
        done += nf;
    }
    if (progress) progress(total, total);
    return stats;
}

} // namespace viewport
