// scene.h - the meshes viewport renders, seen in place: every table is the
// host mesh's own (no copy), kept alive by whoever filled the scene.
#pragma once

#include <hostapi/hostapi.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace viewport {

struct SceneTextures; // textures.h

// The look a material gives the faces that use it.
struct NodeMaterial {
    bool hasColour = false; // a diffuse colour, else the default one
    float colour[3] = {1, 1, 1};
    int32_t texture = -1; // slot in the scene's textures, or -1 (the checker)
};

// One scene node with a triangle mesh. Texture vertices and normals are
// indexed by vertex index, as the importer stores them; the texture-vertex
// table may be shorter than the vertex table (then it does not cover every
// vertex). A null table has no entries.
struct MeshNode {
    std::string name;
    double transform[4][3] = {
        {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}; // rows; last: translation
    const Point3 *vertices = nullptr;
    size_t numVertices = 0;
    const Point3 *tvertices = nullptr;
    size_t numTVertices = 0;
    // Per vertex: the file's normal (zero where it gave none), and the
    // normal built from the faces (the mesh's vertex normals); either may be
    // null.
    const Point3 *normals = nullptr;
    const Point3 *builtNormals = nullptr;
    const Face *faces = nullptr; // corners, and edge visibility in the flags
    size_t numFaces = 0;
    // What the import kept beside the mesh (at least its counts; with
    // materials, per-corner texture coordinates and normals, vertex colours
    // and lines where the scene asked for them), or null.
    const MeshExtras *extras = nullptr;
    // The look of extras->materials, by the same index (empty: all default).
    std::vector<NodeMaterial> materials;

    size_t vertexCount() const { return numVertices; }
    size_t faceCount() const { return numFaces; }
};

struct Scene {
    std::vector<MeshNode> nodes;
    // What owns the tables the nodes point into (the host scene, and the
    // module that made its objects).
    std::shared_ptr<void> owner;
    // The images the nodes' materials lay on their faces, or null.
    std::shared_ptr<const SceneTextures> textures;

    size_t vertexCount() const;
    size_t faceCount() const;
    // The import's counts, summed over the nodes that have them.
    ImportCounts importCounts() const;
};

// A view of a host mesh.
MeshNode viewOf(const Mesh &mesh);

} // namespace viewport
