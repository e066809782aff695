// ParseObjFile and its helpers.
//
// The file is read in large blocks (file_source.h), and every line is
// scanned where it lies: nothing is copied per line, and a line is looked at
// once in the first pass (classified and counted, line_count.h) and once in
// the second (numbers and corners read into the mesh builder,
// mesh_builder.h). Lines are cut into the pieces that fgets into a 500-byte
// buffer would give. The common lines are taken by the strategies of
// objparser.h, which read from masks of their characters (vertex_scan.h,
// face_scan.h); every other line takes the plain reading (plain_reader.h:
// split into tokens, each read on its own), which every strategy equals.
// One place in each pass (LineCounter::lines, LineFiller::oneLine in
// read_passes.h) decides which strategy reads a line.
//
// The passes are compiled here for every processor the module runs on, and
// in parser_avx2.cpp for those with AVX2, which read where the processor
// has it; the same source, so the same reading.
#include "objparser.h"

#include "plain_reader.h"
#include "read_passes.h"

#include <cstring>

namespace facetry::avx2 {
// parser_avx2.cpp: readFile compiled for AVX2, or null where the build
// has no such unit.
extern int (*const readFileAvx2)(const char *fileName, Mesh &mesh, const ObjScanOptions &options);
} // namespace facetry::avx2

namespace {

using namespace facetry::portable;

bool processorHasAvx2() {
#if defined(__x86_64__) && defined(__SSE2__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

int read(const char *fileName, Mesh &mesh, const ObjScanOptions &options) {
    static const bool avx2 = facetry::avx2::readFileAvx2 != nullptr && processorHasAvx2();
    if (avx2 && !options.portableCode) return facetry::avx2::readFileAvx2(fileName, mesh, options);
    return readFile(fileName, mesh, options);
}

} // namespace

double ReadNumber(const char *text) {
    return readNumber(text, text + std::strlen(text));
}

int SplitTokens(char *line, char **tokens) {
    Tokenizer split(line);
    Token token;
    int count = 0;
    // Each token ends in a NUL written where it stopped; splitting has
    // always moved past that place already.
    while (split.next(token)) {
        tokens[count++] = line + (token.begin - line);
        line[token.end - line] = '\0';
    }
    char *rest = line + (split.position() - line);
    *rest = '\0';
    tokens[count] = rest;
    return count;
}

int TextureIndexOf(const char *corner, int *index) {
    const CornerText text = readCorner(corner, corner + std::strlen(corner));
    if (!text.hasTexture) return 0;
    *index = text.texture - 1;
    return 1;
}

int NormalIndexOf(const char *corner, int *index) {
    const CornerText text = readCorner(corner, corner + std::strlen(corner));
    if (!text.hasNormal) return 0;
    *index = text.normal - 1;
    return 1;
}

int ParseObjFile(const char *fileName, Mesh &mesh) {
    return read(fileName, mesh, ObjScanOptions{});
}

int ParseObjFileWith(const char *fileName, Mesh &mesh, const ObjScanOptions &options) {
    return read(fileName, mesh, options);
}
