// objgen.h - large generated OBJ files for the import benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// The layouts of the import benchmarks' file family: each a side x side grid
// of positions written the way one kind of file writes it.
enum class Layout {
    Grid,           // v/vt/vn per vertex, quads with alike corners 5/5/5
    Unrelated,      // v/vt/vn per vertex, triangles whose corners' three indices differ
    ToolExport,     // UV seams (more vt than v), normals, a/b/c corners, quads and
                    // triangles, o/g/usemtl/s lines, negative coordinates
    CornerNormals,  // a normal per face corner: a/a/n with n counting corners
    PositionsOnly,  // v lines and f a b c
    PositionNormal, // v and vn, f a//c
    Crlf,           // the tool export with CRLF line ends
    Shortest,       // %.9g numbers, many with exponents; f a/b/c
    TexturedOnly,   // v and vt (%.6f), f a/b
    LongLine,       // TexturedOnly after a comment line of 128 MiB
};

struct LayoutInfo {
    Layout layout;
    const char *name; // a file name stem
    int side;         // the grid side that makes a file of 100-300 MB
};
const std::vector<LayoutInfo> &familyLayouts();

// Writes one file of the family with a side x side grid. The counts are
// what a reader that makes two triangles of a quad reads: positions and
// triangles.
bool writeFamilyObj(const std::string &path, Layout layout, int side, GridCounts *counts = nullptr);

} // namespace bench
