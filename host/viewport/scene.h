// scene.h - the meshes viewport renders, copied out of the host scene.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace viewport {

// One scene node with a triangle mesh. Texture vertices and normals are
// indexed by vertex index, as the importer stores them; either table may be
// shorter than the vertex table (then it does not cover every vertex).
struct MeshNode {
    std::string name;
    double transform[4][3] = {
        {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}; // rows; last: translation
    std::vector<float> vertices;                     // x, y, z per vertex
    std::vector<float> tvertices;                    // u, v, w per texture vertex
    std::vector<float> normals;                      // x, y, z per vertex, or empty
    std::vector<uint32_t> faces;                     // a, b, c per face
    std::vector<uint8_t> edges;                      // visibility of ab, bc, ca per face (0 or 1)

    size_t vertexCount() const { return vertices.size() / 3; }
    size_t faceCount() const { return faces.size() / 3; }
};

struct Scene {
    std::vector<MeshNode> nodes;

    size_t vertexCount() const;
    size_t faceCount() const;
};

} // namespace viewport
