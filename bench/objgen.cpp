// objgen.cpp - the OBJ writers of objgen.h.
#include "objgen.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <numeric>
#include <vector>

namespace bench {

namespace {

// A buffered output file that counts what it wrote.
class Writer {
public:
    // Binary mode keeps line ends as given, so the byte count matches the file. The 1 MiB buffer
    // is handed over before the first write, as setvbuf requires, and buffer_ is declared before
    // file_ so that the closing flush still finds it alive.
    explicit Writer(const std::string &path)
        : buffer_(size_t{1} << 20), file_(std::fopen(path.c_str(), "wb")) {
        if (file_) std::setvbuf(file_.get(), buffer_.data(), _IOFBF, buffer_.size());
    }
    bool open() const { return file_ != nullptr; }
    [[gnu::format(printf, 2, 3)]] void put(const char *format, ...) {
        char line[512];
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        if (n <= 0) return;
        std::fwrite(line, 1, static_cast<size_t>(n), file_.get());
        bytes += n;
    }
    // Bypasses put's formatting and its 512-byte line, for blocks of any length.
    void raw(const char *text, size_t size) {
        std::fwrite(text, 1, size, file_.get());
        bytes += static_cast<int64_t>(size);
    }
    // The line end; CRLF when crlf.
    void end(bool crlf) { put(crlf ? "\r\n" : "\n"); }
    // Writes are not checked one by one: a failed one leaves the stream's error flag set, and this
    // reads the flag after the last flush. The byte count adds up what was asked for, so it
    // describes the file only when this answers true.
    bool finish() { return std::fflush(file_.get()) == 0 && !std::ferror(file_.get()); }
    int64_t bytes = 0;

private:
    struct Closer {
        void operator()(std::FILE *f) const { std::fclose(f); }
    };
    std::vector<char> buffer_; // outlives the stream
    std::unique_ptr<std::FILE, Closer> file_;
};

// A permutation of 0 ... n - 1 that scatters neighbours across the table:
// a multiplier prime to n.
int64_t scatter(int64_t i, int64_t n) {
    // n must be positive. For n = 1000000 the step is 435761, already prime to n, so 0 goes to
    // 12345 and 1 to 448106.
    int64_t step = 2654435761 % n;
    // A common factor would send several i to one result. Counting up ends at the latest at n + 1,
    // which is prime to n.
    while (std::gcd(step, n) != 1)
        ++step;
    return (i * step + 12345) % n;
}

} // namespace

bool writeGridObj(const std::string &path, int side, GridFaces faces, GridCounts *counts) {
    Writer out(path);
    if (!out.open()) return false;
    GridCounts written;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // Dividing by side rather than side - 1 keeps texture coordinates below 1: side 4
            // gives 0, 0.25, 0.5, 0.75.
            out.put("v %.6f %.6f %.6f\nvt %.5f %.5f\nvn 0 0 1\n", x * 0.01, y * 0.01,
                    (x * y % 7) * 0.001, x / double(side), y / double(side));
            ++written.vertices;
        }
    for (int y = 0; y + 1 < side; ++y)
        for (int x = 0; x + 1 < side; ++x) {
            // OBJ indices start at 1. With side 4, the cell at x = 1, y = 2 has a = 10, b = 11, c
            // = 15, d = 14, counter-clockwise seen from +z, which agrees with the normal 0 0 1.
            int a = y * side + x + 1, b = a + 1, c = a + side + 1, d = a + side;
            if (faces == GridFaces::Quads) {
                out.put("f %d/%d/%d %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, c, c, c, d, d,
                        d);
                ++written.faces;
            } else {
                // Both triangles share the diagonal a-c and keep the quad's winding.
                out.put("f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, c, c, c);
                out.put("f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, c, c, c, d, d, d);
                written.faces += 2;
            }
        }
    bool ok = out.finish();
    written.bytes = out.bytes;
    // Filled in even when the final flush failed, but left alone when the file could not be
    // opened.
    if (counts) *counts = written;
    return ok;
}

const std::vector<LayoutInfo> &familyLayouts() {
    static const std::vector<LayoutInfo> layouts = {
        {Layout::Grid, "grid", 1400},
        {Layout::Unrelated, "unrelated", 1000},
        {Layout::ToolExport, "tool", 1100},
        {Layout::CornerNormals, "cornernormals", 800},
        {Layout::PositionsOnly, "positions", 1600},
        {Layout::PositionNormal, "posnormal", 1200},
        {Layout::Crlf, "crlf", 1050},
        {Layout::Shortest, "shortest", 950},
        {Layout::TexturedOnly, "textured", 1000},
        {Layout::LongLine, "longline", 700},
    };
    return layouts;
}

bool writeFamilyObj(const std::string &path, Layout layout, int side, GridCounts *counts) {
    if (layout == Layout::Grid) {
        if (!writeGridObj(path, side, GridFaces::Quads, counts)) return false;
        // writeGridObj counts a quad as one face, while this family counts triangles.
        if (counts) counts->faces *= 2;
        return true;
    }
    Writer out(path);
    if (!out.open()) return false;
    const int64_t n = int64_t{side} * side;
    const bool crlf = layout == Layout::Crlf;
    const bool tool = layout == Layout::ToolExport || crlf;
    GridCounts written;
    written.vertices = n;
    auto position = [&](int x, int y) -> int64_t { return int64_t{y} * side + x + 1; };
    // Normals written column by column: their index differs from the
    // position's.
    auto columnMajor = [&](int x, int y) -> int64_t { return int64_t{x} * side + y + 1; };

    if (layout == Layout::LongLine) {
        // 128 chunks of 1 MiB make the comment line, without holding all of it in memory.
        const std::string chunk(size_t{1} << 20, 'c');
        out.raw("# ", 2);
        for (int i = 0; i < 128; ++i)
            out.raw(chunk.data(), chunk.size());
        out.raw("\n", 1);
    }
    if (tool) {
        out.put("# exported"), out.end(crlf);
        out.put("mtllib scene.mtl"), out.end(crlf);
        out.put("o Surface"), out.end(crlf);
    }
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // side / 2 is an integer division, so the grid straddles the origin: side 1100 gives
            // -5.5 to 5.49.
            const double px = (x - side / 2) * 0.01, py = (y - side / 2) * 0.01;
            const double pz = ((x * 7 + y * 13) % 101 - 50) * 0.0013;
            // The scales push many values into exponent form: pz * 3.3e11 is a multiple of 4.29e8,
            // and from three times that on %.9g prints an exponent. The tiny term in y shows only
            // where pz is 0.
            if (layout == Layout::Shortest)
                out.put("v %.9g %.9g %.9g\n", px * 0.0123456789, py * 1.7e-5,
                        pz * 3.3e11 + (x % 3 == 0 ? 1e-9 * y : 0.0));
            else
                out.put("v %.6f %.6f %.6f", px, py, pz), out.end(crlf);
        }
    // The texture vertices and normals written here and below must match in number and order the
    // indices cornerText makes. Layouts under default have no texture vertices.
    switch (layout) {
    case Layout::Unrelated:
    case Layout::CornerNormals:
    case Layout::Shortest:
    case Layout::TexturedOnly:
    case Layout::LongLine:
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                if (layout == Layout::Shortest)
                    out.put("vt %.9g %.9g\n", x / double(side), y / double(side) * 1e-4);
                else
                    out.put("vt %.6f %.6f\n", x / double(side), y / double(side));
            }
        break;
    case Layout::ToolExport:
    case Layout::Crlf:
        // A seam: the last column's right edge has texture vertices of its own.
        for (int y = 0; y < side; ++y)
            for (int x = 0; x <= side; ++x)
                out.put("vt %.6f %.6f", x / double(side), y / double(side)), out.end(crlf);
        break;
    default:
        break;
    }
    switch (layout) {
    case Layout::Unrelated:
    case Layout::ToolExport:
    case Layout::Crlf:
    case Layout::PositionNormal:
    case Layout::Shortest:
        // x is the outer loop because columnMajor numbers normals this way: with side 4, x = 1, y
        // = 2 is position 10 but normal 7.
        for (int x = 0; x < side; ++x)
            for (int y = 0; y < side; ++y) {
                const double nx = ((x * 3 + y) % 17 - 8) * 0.01, ny = ((x + y * 5) % 13 - 6) * 0.01;
                if (layout == Layout::Shortest)
                    out.put("vn %.9g %.9g %.9g\n", nx, ny, 1.0 - nx * nx * 1e-3);
                else
                    out.put("vn %.4f %.4f %.4f", nx, ny, 0.9999), out.end(crlf);
            }
        break;
    case Layout::CornerNormals:
        // Six normals a cell, for two triangles of three corners, in the cell order of the face
        // loop.
        for (int y = 0; y + 1 < side; ++y)
            for (int x = 0; x + 1 < side; ++x)
                for (int c = 0; c < 6; ++c)
                    out.put("vn %.6f %.6f %.6f\n", (c - 3) * 0.0625, ((x + y) % 9 - 4) * 0.1,
                            0.875);
        break;
    default:
        break;
    }

    int64_t corner = 0; // the corner normals written so far
    // For CornerNormals each call uses up the next normal, so the number of calls matters. tx is
    // the texture column, which differs from x only at the seam.
    auto cornerText = [&](int x, int y, int tx) -> std::string {
        // Three 19-digit indices and two slashes take 59 characters, so any corner fits.
        char text[64];
        const int64_t v = position(x, y);
        switch (layout) {
        case Layout::Unrelated:
            // v - 1 and n - v both run over 0 to n - 1, from opposite ends. With side 1000, the
            // first position gives 1/12346/576585.
            std::snprintf(text, sizeof text, "%lld/%lld/%lld", static_cast<long long>(v),
                          static_cast<long long>(scatter(v - 1, n) + 1),
                          static_cast<long long>(scatter(n - v, n) + 1));
            break;
        case Layout::ToolExport:
        case Layout::Crlf:
            // A texture row has side + 1 entries. With side 4, the right edge of row 0 wraps to
            // position 1 but takes texture vertex 5, giving 1/5/1, where the left edge has 1/1/1.
            std::snprintf(text, sizeof text, "%lld/%lld/%lld", static_cast<long long>(v),
                          static_cast<long long>(int64_t{y} * (side + 1) + tx + 1),
                          static_cast<long long>(columnMajor(x, y)));
            break;
        case Layout::CornerNormals:
            std::snprintf(text, sizeof text, "%lld/%lld/%lld", static_cast<long long>(v),
                          static_cast<long long>(v), static_cast<long long>(++corner));
            break;
        case Layout::PositionsOnly:
            std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
            break;
        case Layout::PositionNormal:
            std::snprintf(text, sizeof text, "%lld//%lld", static_cast<long long>(v),
                          static_cast<long long>(columnMajor(x, y)));
            break;
        case Layout::Shortest:
            std::snprintf(text, sizeof text, "%lld/%lld/%lld", static_cast<long long>(v),
                          static_cast<long long>(v), static_cast<long long>(columnMajor(x, y)));
            break;
        default:
            std::snprintf(text, sizeof text, "%lld/%lld", static_cast<long long>(v),
                          static_cast<long long>(v));
            break;
        }
        return text;
    };
    // The tool export wraps around in x (the seam); the others do not.
    const int cellsX = tool ? side : side - 1;
    for (int y = 0; y + 1 < side; ++y) {
        if (tool) {
            out.put("g row%d", y), out.end(crlf);
            out.put("usemtl material%d", y % 4), out.end(crlf);
            out.put(y % 2 == 0 ? "s 1" : "s off"), out.end(crlf);
        }
        for (int x = 0; x < cellsX; ++x) {
            // The remainder matters only for the tool export, whose last column joins column 0;
            // elsewhere x + 1 stays below side.
            const int x1 = (x + 1) % side;
            // Declarators are evaluated left to right, so in the first CornerNormals cell a to d
            // take normals 1 to 4. As arguments of one call their order would be unspecified.
            const std::string a = cornerText(x, y, x), b = cornerText(x1, y, x + 1),
                              c = cornerText(x1, y + 1, x + 1), d = cornerText(x, y + 1, x);
            // Two of three tool cells become quads, the rest triangle pairs.
            if (tool && (x + y) % 3 != 0) {
                out.put("f %s %s %s %s", a.c_str(), b.c_str(), c.c_str(), d.c_str());
                out.end(crlf);
            } else {
                out.put("f %s %s %s", a.c_str(), b.c_str(), c.c_str()), out.end(crlf);
                // Made anew so that CornerNormals takes normals 5 and 6, completing the six of the
                // cell; the second triangle then uses 5, 6 and 4. Other layouts get the same text
                // again.
                const std::string a2 = cornerText(x, y, x), c2 = cornerText(x1, y + 1, x + 1);
                out.put("f %s %s %s", a2.c_str(), c2.c_str(), d.c_str()), out.end(crlf);
            }
            // A quad counts as two as well, so side 1000 without the wrap gives 999 * 999 * 2 =
            // 1996002.
            written.faces += 2;
        }
    }
    const bool ok = out.finish();
    written.bytes = out.bytes;
    if (counts) *counts = written;
    return ok;
}

} // namespace bench
