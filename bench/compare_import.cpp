// compare_import: one OBJ import in a process of its own, for compare_bench,
// which starts it once per repetition.
//
//   compare_import facetry FILE        through libfacetry beside this program,
//                                      loaded by the host runtime
//   compare_import extras FILE         the same, the scene keeping the import's
//                                      side tables (hostrt::Scene::keepExtras)
//   compare_import tinyobjloader FILE  through tinyobjloader (when built in)
//   compare_import parser FILE [MASK]  facetry's parser alone, as the module reads,
//                                      or with the strategies of MASK only (the
//                                      bits of objparser.h, in decimal)
//   compare_import plain FILE          the parser's plain reading of every line
//                                      (the reference the strategies equal)
//
// Prints "seconds vertices faces peak-KiB": the time from before the module
// is loaded (or the reader made) until the import has returned, what it read,
// and the peak resident memory of the process that imported.
// Exits 1 when the import fails.
//
// The import runs in a child forked from this small program, and its peak
// is the child's ru_maxrss from wait4. compare_bench cannot take that figure
// from its own children: Linux carries a process's peak across exec, so a
// child that compare_bench starts begins at compare_bench's peak (tens of MiB
// with OSMesa loaded), while a child forked here begins at this program's
// few MiB.
#include "hostrt/hostrt.h"
#include "objparser.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(RASTRUM_HAVE_TINYOBJ)
#include <tiny_obj_loader.h>
#endif

namespace {

std::string besideProgram(const char *file) {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string path(buf, n > 0 ? static_cast<size_t>(n) : 0);
    size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" + file;
}

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool keepExtras = false;

int facetry(const char *file) {
    const Clock::time_point start = Clock::now();
    const std::string module = besideProgram("libfacetry.so");
    hostrt::Plugin plugin;
    if (!hostrt::loadPlugin(module.c_str(), &plugin)) {
        std::fprintf(stderr, "compare_import: %s\n", plugin.error);
        return 1;
    }
    auto *importer = static_cast<SceneImporter *>(plugin.LibClassDesc(0)->Create(0));
    int status = 1;
    {
        hostrt::Scene scene;
        scene.keepExtras(keepExtras);
        if (importer && importer->Import(file, &scene) == 1 && scene.node(0) &&
            scene.node(0)->object()) {
            const double seconds = since(start);
            const Mesh &mesh = scene.node(0)->object()->mesh;
            std::printf("%.6f %d %d\n", seconds, mesh.numVerts, mesh.numFaces);
            status = 0;
        } else {
            std::fprintf(stderr, "compare_import: facetry cannot import %s\n", file);
        }
    }
    delete importer;
    hostrt::unloadPlugin(&plugin);
    return status;
}

unsigned parserStrategies = kEveryStrategy;

int parser(const char *file, bool plain) {
    const Clock::time_point start = Clock::now();
    Mesh mesh;
    ObjScanOptions options;
    options.strategies = plain ? kPlainReading : parserStrategies;
    if (ParseObjFileWith(file, mesh, options) != 1) {
        std::fprintf(stderr, "compare_import: the parser cannot read %s\n", file);
        return 1;
    }
    std::printf("%.6f %d %d\n", since(start), mesh.numVerts, mesh.numFaces);
    return 0;
}
int scanningParser(const char *file) {
    return parser(file, false);
}
int plainParser(const char *file) {
    return parser(file, true);
}

#if defined(RASTRUM_HAVE_TINYOBJ)
int tinyobjloader(const char *file) {
    const Clock::time_point start = Clock::now();
    tinyobj::ObjReader reader;
    tinyobj::ObjReaderConfig config;
    config.triangulate = true;
    if (!reader.ParseFromFile(file, config)) {
        std::fprintf(stderr, "compare_import: tinyobjloader cannot read %s: %s\n", file,
                     reader.Error().c_str());
        return 1;
    }
    const double seconds = since(start);
    size_t faces = 0;
    for (const tinyobj::shape_t &shape : reader.GetShapes())
        faces += shape.mesh.num_face_vertices.size();
    std::printf("%.6f %zu %zu\n", seconds, reader.GetAttrib().vertices.size() / 3, faces);
    return 0;
}
#endif

} // namespace

int main(int argc, char **argv) {
    int (*import)(const char *) = nullptr;
    if (argc == 3 && std::strcmp(argv[1], "facetry") == 0) import = facetry;
    if (argc == 3 && std::strcmp(argv[1], "extras") == 0) {
        import = facetry;
        keepExtras = true;
    }
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "parser") == 0) {
        import = scanningParser;
        if (argc == 4) parserStrategies = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
    }
    if (argc == 3 && std::strcmp(argv[1], "plain") == 0) import = plainParser;
#if defined(RASTRUM_HAVE_TINYOBJ)
    if (argc == 3 && std::strcmp(argv[1], "tinyobjloader") == 0) import = tinyobjloader;
#endif
    if (!import) {
        std::fprintf(stderr,
                     "usage: compare_import facetry|extras|parser|plain|tinyobjloader FILE\n");
        return 2;
    }
    int out[2];
    if (pipe(out) != 0) return 1;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        close(out[0]);
        if (dup2(out[1], 1) < 0) _exit(1);
        close(out[1]);
        const int status = import(argv[2]);
        std::fflush(stdout);
        _exit(status);
    }
    close(out[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 1;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    std::printf("%s %ld\n", text.c_str(), usage.ru_maxrss);
    return 0;
}
