// Mesh and geometry library of the host runtime.
#include "hostapi/hostapi.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Resizes a calloc'ed table. On failure (or a negative count) the table is
// freed and the count set to 0.
template <typename T> bool resizeTable(T *&table, int &count, int wanted, int keep) {
    if (wanted < 0) {
        std::free(table);
        table = nullptr;
        count = 0;
        return false;
    }
    if (keep == 0 || table == nullptr) {
        std::free(table);
        table = wanted > 0 ? static_cast<T *>(std::calloc(static_cast<size_t>(wanted), sizeof(T)))
                           : nullptr;
    } else {
        void *grown =
            wanted > 0 ? std::realloc(table, static_cast<size_t>(wanted) * sizeof(T)) : nullptr;
        if (wanted == 0) std::free(table);
        if (wanted > 0 && grown == nullptr) std::free(table);
        table = static_cast<T *>(grown);
        if (table != nullptr && wanted > count)
            std::memset(static_cast<void *>(table + count), 0,
                        static_cast<size_t>(wanted - count) * sizeof(T));
    }
    if (wanted > 0 && table == nullptr) {
        count = 0;
        return false;
    }
    count = wanted;
    return true;
}

Point3 cross(const Point3 &a, const Point3 &b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

Point3 normalised(const Point3 &p) {
    float length = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    return length > 0.0f ? p * (1.0f / length) : Point3{};
}

} // namespace

void Matrix3::IdentityMatrix() {
    std::memset(m, 0, sizeof m);
    m[0][0] = m[1][1] = m[2][2] = 1.0f;
}

bool Matrix3::isIdentity() const {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            if (m[r][c] != (r == c ? 1.0f : 0.0f)) return false;
    return true;
}

void Face::setEdgeVisFlags(int a, int b, int c) {
    flags = (a != 0 ? 1u : 0u) | (b != 0 ? 2u : 0u) | (c != 0 ? 4u : 0u);
}

Mesh::Mesh() = default;

Mesh::~Mesh() {
    std::free(verts);
    std::free(tVerts);
    std::free(faces);
    std::free(normals);
    std::free(faceNormals);
    std::free(vertexNormals);
}

bool Mesh::setNumVerts(int count, int keep) {
    int normalCount = numVerts;
    bool done = resizeTable(verts, numVerts, count, keep);
    if (done && !resizeTable(normals, normalCount, numVerts, keep)) {
        // Without room for the normals the vertex table goes too, so that
        // both always hold numVerts entries.
        resizeTable(verts, numVerts, -1, 0);
        done = false;
    }
    if (!done) resizeTable(normals, normalCount, -1, 0);
    int stale = 0;
    resizeTable(vertexNormals, stale, -1, 0);
    return done;
}

bool Mesh::setNumTVerts(int count, int keep) {
    return resizeTable(tVerts, numTVerts, count, keep);
}

bool Mesh::setNumFaces(int count, int keep) {
    int stale = 0;
    resizeTable(faceNormals, stale, -1, 0);
    return resizeTable(faces, numFaces, count, keep);
}

void Mesh::setNormal(int index, const Point3 &normal) {
    if (index >= 0 && index < numVerts && normals != nullptr) normals[index] = normal;
}

void Mesh::buildNormals() {
    std::free(faceNormals);
    std::free(vertexNormals);
    faceNormals =
        numFaces > 0
            ? static_cast<Point3 *>(std::calloc(static_cast<size_t>(numFaces), sizeof(Point3)))
            : nullptr;
    vertexNormals =
        numVerts > 0
            ? static_cast<Point3 *>(std::calloc(static_cast<size_t>(numVerts), sizeof(Point3)))
            : nullptr;
    if ((numFaces > 0 && faceNormals == nullptr) || (numVerts > 0 && vertexNormals == nullptr)) {
        std::free(faceNormals);
        std::free(vertexNormals);
        faceNormals = vertexNormals = nullptr;
        return;
    }
    const auto limit = static_cast<uint32_t>(numVerts);
    for (int f = 0; f < numFaces; ++f) {
        const Face &face = faces[f];
        if (face.v[0] >= limit || face.v[1] >= limit || face.v[2] >= limit) continue;
        // The cross product's length is twice the face's area, so summing the
        // raw products weights each face by its area.
        Point3 n = cross(verts[face.v[1]] - verts[face.v[0]], verts[face.v[2]] - verts[face.v[0]]);
        faceNormals[f] = normalised(n);
        for (uint32_t corner : face.v)
            vertexNormals[corner] = vertexNormals[corner] + n;
    }
    for (int v = 0; v < numVerts; ++v)
        vertexNormals[v] = normalised(vertexNormals[v]);
}

void Mesh::buildBoundingBox() {
    boundsValid = numVerts > 0;
    boundsMin = boundsMax = boundsValid ? verts[0] : Point3{};
    for (int v = 1; v < numVerts; ++v) {
        const Point3 &p = verts[v];
        boundsMin = {std::fmin(boundsMin.x, p.x), std::fmin(boundsMin.y, p.y),
                     std::fmin(boundsMin.z, p.z)};
        boundsMax = {std::fmax(boundsMax.x, p.x), std::fmax(boundsMax.y, p.y),
                     std::fmax(boundsMax.z, p.z)};
    }
}

void Mesh::InvalidateEdgeList() {
    edgeListValid = false;
}

TriObject::TriObject() = default;

TriObject::~TriObject() = default;
