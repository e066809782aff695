// scene.cpp - counts over the scene, and the view of a host mesh.
#include "scene.h"

namespace viewport {

size_t Scene::vertexCount() const {
    size_t n = 0;
    for (const MeshNode &node : nodes)
        n += node.vertexCount();
    return n;
}

size_t Scene::faceCount() const {
    size_t n = 0;
    for (const MeshNode &node : nodes)
        n += node.faceCount();
    return n;
}

ImportCounts Scene::importCounts() const {
    ImportCounts sum;
    for (const MeshNode &node : nodes) {
        // A node without extras has no counts to give and adds nothing to the sums.
        if (node.extras == nullptr) continue;
        const ImportCounts &c = node.extras->counts;
        sum.vertexLines += c.vertexLines;
        sum.textureVertexLines += c.textureVertexLines;
        sum.normalLines += c.normalLines;
        sum.faceLines += c.faceLines;
        sum.longFaceLines += c.longFaceLines;
        sum.missingVertexLines += c.missingVertexLines;
        sum.lineLines += c.lineLines;
        sum.pointLines += c.pointLines;
    }
    return sum;
}

// Copies pointers, not tables, so mesh's tables must outlive the node. Name, transform, extras and
// materials keep their defaults for the caller to fill.
MeshNode viewOf(const Mesh &mesh) {
    MeshNode node;
    // Count and pointer are kept in step: a null table or a count of zero or less gives 0 and
    // null, so a negative count never turns into a huge size_t.
    node.numVertices = mesh.verts && mesh.numVerts > 0 ? size_t(mesh.numVerts) : 0;
    node.vertices = node.numVertices ? mesh.verts : nullptr;
    node.numTVertices = mesh.tVerts && mesh.numTVerts > 0 ? size_t(mesh.numTVerts) : 0;
    node.tvertices = node.numTVertices ? mesh.tVerts : nullptr;
    // Both normal tables go by the vertex count and have none of their own, so they are dropped
    // when there are no vertices.
    node.normals = node.numVertices ? mesh.normals : nullptr;
    node.builtNormals = node.numVertices ? mesh.vertexNormals : nullptr;
    node.numFaces = mesh.faces && mesh.numFaces > 0 ? size_t(mesh.numFaces) : 0;
    node.faces = node.numFaces ? mesh.faces : nullptr;
    return node;
}

} // namespace viewport
