// libFuzzer target: any bytes as an OBJ file must give a well-formed mesh,
// the same whichever way the file is read.
#include "objparser.h"

#include "scratch_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A few reads of a prime size past a piece, and their ends.
constexpr size_t kRepeatedBytes = 12 * 1024;

// Every table of the two meshes, bit for bit.
bool sameMesh(const Mesh &a, const Mesh &b) {
    if (a.numVerts != b.numVerts || a.numTVerts != b.numTVerts || a.numFaces != b.numFaces)
        return false;
    auto same = [](const void *x, const void *y, size_t bytes) {
        return bytes == 0 || std::memcmp(x, y, bytes) == 0;
    };
    const size_t verts = sizeof(Point3) * static_cast<size_t>(a.numVerts);
    const size_t faces = static_cast<size_t>(a.numFaces);
    return same(a.verts, b.verts, verts) && same(a.normals, b.normals, verts) &&
           same(a.vertexNormals, b.vertexNormals, verts) &&
           same(a.tVerts, b.tVerts, sizeof(Point3) * static_cast<size_t>(a.numTVerts)) &&
           same(a.faces, b.faces, sizeof(Face) * faces) &&
           same(a.faceNormals, b.faceNormals, sizeof(Point3) * faces) &&
           same(&a.boundsMin, &b.boundsMin, sizeof(Point3)) &&
           same(&a.boundsMax, &b.boundsMax, sizeof(Point3));
}

// Every side table of the two imports but the counts.
bool sameTables(const MeshExtras &a, const MeshExtras &b) {
    if (a.groups.size() != b.groups.size()) return false;
    for (size_t i = 0; i < a.groups.size(); ++i)
        if (a.groups[i].name != b.groups[i].name || a.groups[i].object != b.groups[i].object ||
            a.groups[i].firstFace != b.groups[i].firstFace)
            return false;
    auto samePoints = [](const std::vector<Point3> &x, const std::vector<Point3> &y) {
        return x.size() == y.size() &&
               (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(Point3)) == 0);
    };
    return a.materialLibraries == b.materialLibraries && a.materials == b.materials &&
           a.faceMaterial == b.faceMaterial && samePoints(a.texCoords, b.texCoords) &&
           samePoints(a.normals, b.normals) && a.cornerTexCoord == b.cornerTexCoord &&
           a.cornerNormal == b.cornerNormal && samePoints(a.vertexColours, b.vertexColours) &&
           a.lineSegments == b.lineSegments && samePoints(a.linePoints, b.linePoints);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = scratchFile(".obj");
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    Mesh mesh;
    const int parsed = ParseObjFile(path.c_str(), mesh);
    // The plain reading of every line, the scan reading the file in small
    // blocks, the wide vertex reading alone and the code for every processor
    // must give the same mesh as the default reading.
    ObjScanOptions plain, smallReads, wide, portable;
    plain.strategies = kPlainReading;
    smallReads.readBlock = 61;
    // The wide reading of every vertex line, not only of those the masks
    // leave.
    wide.strategies = kVertexWide;
    // The code compiled for every processor, where this one runs the code
    // compiled for AVX2.
    portable.portableCode = true;
    for (const ObjScanOptions &options : {plain, smallReads, wide, portable}) {
        Mesh other;
        if (ParseObjFileWith(path.c_str(), other, options) != 1 || !sameMesh(mesh, other))
            std::abort();
    }
    // Keeping the extras changes no mesh; the counts are the same on every
    // reading, the tables the same as the plain reading keeps, and the
    // per-face tables cover exactly the faces made.
    {
        MeshExtras whole, counted, plainWhole;
        ObjScanOptions keepAll, keepCounts, keepAllPlain = plain;
        keepAll.extras = &whole;
        keepAllPlain.extras = &plainWhole;
        Mesh p;
        if (ParseObjFileWith(path.c_str(), p, keepAllPlain) != 1 || !sameMesh(mesh, p))
            std::abort();
        keepCounts.extras = &counted;
        keepCounts.extrasCountsOnly = true;
        keepCounts.readBlock = 61;
        Mesh a, b;
        if (ParseObjFileWith(path.c_str(), a, keepAll) != 1 || !sameMesh(mesh, a) ||
            ParseObjFileWith(path.c_str(), b, keepCounts) != 1 || !sameMesh(mesh, b))
            std::abort();
        const ImportCounts &x = whole.counts, &y = counted.counts;
        if (x.vertexLines != y.vertexLines || x.textureVertexLines != y.textureVertexLines ||
            x.normalLines != y.normalLines || x.faceLines != y.faceLines ||
            x.longFaceLines != y.longFaceLines || x.missingVertexLines != y.missingVertexLines ||
            x.lineLines != y.lineLines || x.pointLines != y.pointLines ||
            !sameTables(whole, plainWhole))
            std::abort();
        const auto faces = static_cast<size_t>(mesh.numFaces);
        if ((!whole.faceMaterial.empty() && whole.faceMaterial.size() != faces) ||
            (!whole.cornerTexCoord.empty() && whole.cornerTexCoord.size() != 3 * faces) ||
            (!whole.cornerNormal.empty() && whole.cornerNormal.size() != 3 * faces) ||
            (!whole.vertexColours.empty() &&
             whole.vertexColours.size() != static_cast<size_t>(mesh.numVerts)))
            std::abort();
        for (int32_t t : whole.cornerTexCoord)
            if (t >= static_cast<int32_t>(whole.texCoords.size())) std::abort();
        for (int32_t n : whole.cornerNormal)
            if (n >= static_cast<int32_t>(whole.normals.size())) std::abort();
        for (int32_t m : whole.faceMaterial)
            if (m >= static_cast<int32_t>(whole.materials.size())) std::abort();
        for (uint32_t v : whole.lineSegments)
            if (v >= static_cast<uint32_t>(mesh.numVerts)) std::abort();
    }
    // The same bytes over and over, read in blocks of a prime size past a
    // piece, so that the ends of the reads fall on every kind of place in
    // the text, against the plain reading.
    if (size > 0) {
        std::string repeated;
        while (repeated.size() < kRepeatedBytes)
            repeated.append(reinterpret_cast<const char *>(data), size);
        file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) return 0;
        std::fwrite(repeated.data(), 1, repeated.size(), file);
        std::fclose(file);
        ObjScanOptions smallWindows;
        smallWindows.readBlock = 1009;
        Mesh windowed, reference;
        if (ParseObjFileWith(path.c_str(), windowed, smallWindows) != 1 ||
            ParseObjFileWith(path.c_str(), reference, plain) != 1 || !sameMesh(windowed, reference))
            std::abort();
    }
    std::remove(path.c_str());
    if (parsed != 1) std::abort();
    for (int f = 0; f < mesh.numFaces; ++f)
        for (uint32_t v : mesh.faces[f].v)
            if (v >= static_cast<uint32_t>(mesh.numVerts)) std::abort();
    if (mesh.numFaces > static_cast<int>(size)) std::abort();

    char line[600];
    char *tokens[kTokenSlots];
    size_t n = size < sizeof line - 1 ? size : sizeof line - 1;
    for (size_t i = 0; i < n; ++i)
        line[i] = static_cast<char>(data[i]);
    line[n] = '\0';
    int count = SplitTokens(line, tokens);
    if (count < 0 || count > kMaxTokens || tokens[count][0] != '\0') std::abort();
    int index = 0;
    for (int i = 0; i < count; ++i) {
        TextureIndexOf(tokens[i], &index);
        NormalIndexOf(tokens[i], &index);
        ReadNumber(tokens[i]);
    }
    return 0;
}
