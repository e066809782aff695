// objgen.h - large generated OBJ files for the import benchmarks.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

// How the cells of the grid become faces.
enum class GridFaces { Quads, Triangles };

// What writeGridObj wrote.
struct GridCounts {
    int64_t vertices = 0; // as many texture vertices and normals
    int64_t faces = 0;
    int64_t bytes = 0;
};

// Writes a side x side grid of vertices, each with a texture vertex and a
// normal (about 60 bytes a vertex), and faces over its cells with v/vt/vn
// corners: one quad a cell (about 40 bytes) or two triangles (about 65 bytes
// together). Answers false when the file cannot be written.
bool writeGridObj(const std::string &path, int side, GridFaces faces, GridCounts *counts = nullptr);

} // namespace bench
