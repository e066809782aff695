// inspect_command.cpp - `viewport inspect`: what a plug-in made of a file.
#include "commands.h"

#include "input.h"
#include "modules.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace viewport {

namespace {

// Buffered standard output.
class Out {
public:
    // Writes out what is still buffered but has nowhere to report a failure, so the callers below
    // call flush() themselves and test its answer before they return.
    ~Out() { flush(); }
    Out &operator<<(const std::string &s) {
        buf_ += s;
        maybeFlush();
        return *this;
    }
    Out &operator<<(const char *s) {
        buf_ += s;
        maybeFlush();
        return *this;
    }
    Out &operator<<(char c) {
        // No size test here: a character waits in the buffer until the next string or number runs
        // one, so the buffer may grow slightly past its limit.
        buf_ += c;
        return *this;
    }
    // Shortest text that reads back to the same float; null (JSON) or the
    // C library's text for values that are not finite.
    void real(float v, bool json) {
        if (!std::isfinite(v)) {
            if (json)
                buf_ += "null";
            else
                buf_ += std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf");
            return;
        }
        // The shortest form of a float needs at most about 15 characters, as in -1.17549435e-38,
        // so 32 leave room and the error code of to_chars is not tested.
        char tmp[32];
        auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
        buf_.append(tmp, r.ptr);
        maybeFlush();
    }
    void integer(int64_t v) {
        // The longest int64_t has 20 characters with its sign, so 24 are enough. to_chars writes
        // no NUL, hence the append up to r.ptr.
        char tmp[24];
        auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
        buf_.append(tmp, r.ptr);
        maybeFlush();
    }
    void jsonString(const std::string &s) {
        buf_ += '"';
        for (unsigned char c : s) {
            if (c == '"' || c == '\\') {
                buf_ += '\\';
                buf_ += static_cast<char>(c);
            } else if (c < 0x20) {
                char tmp[8];
                std::snprintf(tmp, sizeof tmp, "\\u%04x", c);
                buf_ += tmp;
            } else {
                buf_ += static_cast<char>(c);
            }
        }
        buf_ += '"';
    }
    // Answers for the whole output so far, not just this call: failed_ is never reset, so an
    // earlier short write in maybeFlush() still makes the last flush() answer false.
    bool flush() {
        if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), stdout) != buf_.size())
            failed_ = true;
        buf_.clear();
        if (std::fflush(stdout) != 0) failed_ = true;
        return !failed_;
    }

private:
    // Passes the text on in pieces of about 1 MiB (1 << 20 bytes), so a large mesh is not held in
    // memory as text. The outcome is only noted in failed_; flush() reports it.
    void maybeFlush() {
        if (buf_.size() >= (1u << 20)) {
            if (std::fwrite(buf_.data(), 1, buf_.size(), stdout) != buf_.size()) failed_ = true;
            buf_.clear();
        }
    }
    std::string buf_;
    bool failed_ = false;
};

std::string extensionOf(const std::string &path) {
    size_t slash = path.find_last_of(kPathSeparators);
    size_t dot = path.rfind('.');
    // A dot before the last separator belongs to a folder: "a.b/c" has its dot at 1 and its slash
    // at 3, so the answer is empty. "Model.OBJ" gives "obj", and "-" gives an empty string.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    for (char &c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Writes three floats as [1,2,3] for JSON or (1, 2, 3) for the text report. The flag also goes to
// real(), which decides how a value that is not finite is spelled.
void triple(Out &out, const float *p, bool json) {
    out << (json ? "[" : "(");
    for (int k = 0; k < 3; ++k) {
        if (k) out << (json ? "," : ", ");
        out.real(p[k], json);
    }
    out << (json ? "]" : ")");
}

// A JSON array of count triples.
void realTriples(Out &out, const Point3 *values, size_t count) {
    out << '[';
    for (size_t i = 0; i < count; ++i) {
        if (i) out << ',';
        const float p[3] = {values[i].x, values[i].y, values[i].z};
        triple(out, p, true);
    }
    out << ']';
}

// A JSON array of one integer triple per face: its corners, or the
// visibility of its edges.
void faceTriples(Out &out, const Face *faces, size_t count, bool edges) {
    out << '[';
    for (size_t i = 0; i < count; ++i) {
        if (i) out << ',';
        out << '[';
        for (int k = 0; k < 3; ++k) {
            if (k) out << ',';
            // Both arms are widened to int64_t so that the conditional has one type; a visible
            // edge is written as a number, not as true or false.
            out.integer(edges ? int64_t{faces[i].edgeVisible(k)} : int64_t{faces[i].v[k]});
        }
        out << ']';
    }
    out << ']';
}

// Imports the scene, warns, then writes it as JSON or as a summary. The nodes' arrays are read
// through pointers, so scene has to live until the output is done.
int inspectObj(const InspectOptions &o, const InputFile &input) {
    Scene scene;
    std::string error;
    if (!importScene(input.path(), input.shown(), scene, error)) {
        std::fprintf(stderr, "viewport: %s\n", error.c_str());
        return kExitFailure;
    }
    // The warnings go to stderr before the report starts, and their number is kept for the exit
    // status under strict. Standard output carries the report alone, so the JSON stays parseable.
    const size_t warnings =
        warnOfScene(input.shown(), scene.vertexCount(), scene.faceCount(), scene.importCounts());
    Out out;
    if (o.json) {
        out << "{\"nodes\":[";
        for (size_t i = 0; i < scene.nodes.size(); ++i) {
            const MeshNode &n = scene.nodes[i];
            if (i) out << ',';
            out << "{\"name\":";
            out.jsonString(n.name);
            out << ",\"transform\":[";
            for (int r = 0; r < 4; ++r) {
                float row[3] = {float(n.transform[r][0]), float(n.transform[r][1]),
                                float(n.transform[r][2])};
                if (r) out << ',';
                triple(out, row, true);
            }
            out << "],\"vertices\":";
            realTriples(out, n.vertices, n.vertexCount());
            out << ",\"tvertices\":";
            realTriples(out, n.tvertices, n.numTVertices);
            out << ",\"faces\":";
            faceTriples(out, n.faces, n.faceCount(), false);
            out << ",\"edges\":";
            faceTriples(out, n.faces, n.faceCount(), true);
            out << "}";
        }
        out << "]}\n";
    } else {
        out << input.shown() << ": ";
        out.integer(int64_t(scene.nodes.size()));
        out << (scene.nodes.size() == 1 ? " node\n" : " nodes\n");
        for (const MeshNode &n : scene.nodes) {
            out << "node ";
            out.jsonString(n.name);
            out << ": ";
            out.integer(int64_t(n.vertexCount()));
            out << " vertices, ";
            out.integer(int64_t(n.numTVertices));
            out << " texture vertices, ";
            out.integer(int64_t(n.faceCount()));
            out << " faces\n";
            // Starting from inverted infinities lets the first usable vertex set both ends: a lone
            // vertex (1, 2, 3) gives lo and hi both (1, 2, 3). The coordinates are the mesh's own;
            // the node's transform is not applied.
            float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
            bool any = false;
            for (size_t v = 0; v < n.vertexCount(); ++v) {
                const float p[3] = {n.vertices[v].x, n.vertices[v].y, n.vertices[v].z};
                // One component that is not finite drops the whole vertex, since an infinity would
                // otherwise stretch the box without limit. While no vertex has passed, any stays
                // false and the starting infinities are not printed.
                if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
                any = true;
                for (int k = 0; k < 3; ++k) {
                    lo[k] = std::min(lo[k], p[k]);
                    hi[k] = std::max(hi[k], p[k]);
                }
            }
            if (any) {
                out << "  bounding box ";
                triple(out, lo, false);
                out << " to ";
                triple(out, hi, false);
                out << '\n';
            } else {
                out << "  bounding box: none (no vertices)\n";
            }
        }
    }
    // Flushed here rather than in the destructor so that a full disk or a closed pipe changes the
    // exit status.
    if (!out.flush()) {
        std::fprintf(stderr, "viewport: cannot write the standard output\n");
        return kExitFailure;
    }
    // The report is written in full even under strict; warnings then change only the exit status.
    return o.strict && warnings > 0 ? kExitFailure : kExitOk;
}

// Opens the file with the reader, fetches the colours of the whole range in one call, then prints
// them. Nothing reaches standard output until the colours are read, so a refused file leaves no
// half report.
int inspectCyc(const InspectOptions &o, const InputFile &input) {
    CycReader cyc;
    std::string error;
    // Captures error by reference, so it prints the text that the failing call has just set.
    auto fail = [&] {
        std::fprintf(stderr, "viewport: %s\n", error.c_str());
        return kExitFailure;
    };
    if (!cyc.open(input.path(), input.shown(), error)) return fail();
    const CycInfo &info = cyc.info();
    std::vector<Pixel64> colours;
    // Both ends of the range are included and frames count from 0: a file of 10 frames asks for 0
    // to 9.
    if (!cyc.frameColors(0, info.frames - 1, colours, error)) return fail();
    Out out;
    if (o.json) {
        out << "{\"width\":";
        out.integer(info.width);
        out << ",\"height\":";
        out.integer(info.height);
        out << ",\"frames\":[";
        for (size_t f = 0; f < colours.size(); ++f) {
            const Pixel64 &c = colours[f];
            if (f) out << ',';
            out << '[';
            out.integer(c.r);
            out << ',';
            out.integer(c.g);
            out << ',';
            out.integer(c.b);
            out << ',';
            out.integer(c.a);
            out << ']';
        }
        out << "]}\n";
    } else {
        out << input.shown() << ": ";
        out.integer(info.width);
        out << " x ";
        out.integer(info.height);
        out << ", ";
        out.integer(info.frames);
        out << (info.frames == 1 ? " frame\n" : " frames\n");
        for (size_t f = 0; f < colours.size(); ++f) {
            const Pixel64 &c = colours[f];
            out << "frame ";
            out.integer(int64_t(f));
            out << ": ";
            out.integer(c.r);
            out << ' ';
            out.integer(c.g);
            out << ' ';
            out.integer(c.b);
            out << ' ';
            out.integer(c.a);
            out << '\n';
        }
    }
    if (!out.flush()) {
        std::fprintf(stderr, "viewport: cannot write the standard output\n");
        return kExitFailure;
    }
    return kExitOk;
}

} // namespace

// Keeps input alive until the chosen inspector has returned, because its path may name a temporary
// copy that is removed afterwards. The kind is judged by the name the user gave, not by the path
// of that copy.
int runInspect(const InspectOptions &options) {
    InputFile input;
    std::string error;
    if (!input.prepare(options.file, error)) {
        std::fprintf(stderr, "viewport: %s\n", error.c_str());
        return kExitFailure;
    }
    // The extension tells the kind; else the content: the CYC header, or
    // an OBJ file.
    const std::string ext = extensionOf(options.file);
    // "a.cyc" goes to the CYC reader whatever it holds, and "a.obj" to the importer even if it
    // begins with the CYC header. Other names, "-" among them, are decided by the header.
    if (ext == "cyc" || (ext != "obj" && input.startsWithCycHeader()))
        return inspectCyc(options, input);
    return inspectObj(options, input);
}

} // namespace viewport
