// objgen.cpp - the grid OBJ writer of objgen.h.
#include "objgen.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace bench {

bool writeGridObj(const std::string &path, int side, GridFaces faces, GridCounts *counts) {
    struct Closer {
        void operator()(std::FILE *f) const { std::fclose(f); }
    };
    std::vector<char> buffer(size_t{1} << 20); // outlives the stream
    std::unique_ptr<std::FILE, Closer> out(std::fopen(path.c_str(), "wb"));
    if (!out) return false;
    std::setvbuf(out.get(), buffer.data(), _IOFBF, buffer.size());
    GridCounts written;
    char line[160];
    // Takes the length snprintf returned, so the text must fit in line. A short write goes
    // unnoticed here and shows up in the ferror check at the end.
    auto put = [&](int n) {
        std::fwrite(line, 1, static_cast<size_t>(n), out.get());
        written.bytes += n;
    };
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            put(std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\nvt %.5f %.5f\nvn 0 0 1\n",
                              x * 0.01, y * 0.01, (x * y % 7) * 0.001, x / double(side),
                              y / double(side)));
            ++written.vertices;
        }
    for (int y = 0; y + 1 < side; ++y)
        for (int x = 0; x + 1 < side; ++x) {
            // OBJ indices start at 1 and vertices were written row by row. With side 3, the cell
            // at x = 1, y = 0 gets a = 2, b = 3, c = 6, d = 5, which runs around its border.
            int a = y * side + x + 1, b = a + 1, c = a + side + 1, d = a + side;
            if (faces == GridFaces::Quads) {
                put(std::snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d %d/%d/%d\n", a,
                                  a, a, b, b, b, c, c, c, d, d, d));
                ++written.faces;
            } else {
                // Both triangles share the diagonal a-c and keep the quad's winding.
                put(std::snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b,
                                  b, b, c, c, c));
                put(std::snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, c,
                                  c, c, d, d, d));
                written.faces += 2;
            }
        }
    // Flushing here brings out errors of the last buffered bytes, since the closer drops the
    // result of fclose. The counts are handed over even when this fails, but stay untouched when
    // the file could not be opened.
    bool ok = std::fflush(out.get()) == 0 && !std::ferror(out.get());
    if (counts) *counts = written;
    return ok;
}

} // namespace bench
