// Import speed of a large generated OBJ: facetry through the loader as a host
// calls it, its parser alone, and tinyobjloader on the same file for scale.
#include "hostrt/hostrt.h"
#include "objgen.h"
#include "objparser.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#if defined(RASTRUM_HAVE_TINYOBJ)
#include <tiny_obj_loader.h>
#endif

namespace {

// The grid file of objgen.h (quads), written once per size and removed at
// exit.
struct GridFile {
    // Empty while no file exists on disk, which the destructor relies on to know that there is
    // nothing to remove.
    std::string path;
    int side = 0;
    ~GridFile() {
        if (!path.empty()) std::remove(path.c_str());
    }
};

// Keeps one file at a time. Asking for another side deletes the former file and rewrites the same
// string, so a reference from an earlier call then names the new file.
const std::string &gridFile(int side) {
    static GridFile grid;
    std::string &path = grid.path;
    if (grid.side == side) return path;
    if (!path.empty()) std::remove(path.c_str());
    path = (std::filesystem::temp_directory_path() /
            ("rastrum-import-bench-" + std::to_string(side) + ".obj"))
               .string();
    if (!bench::writeGridObj(path, side, bench::GridFaces::Quads)) path.clear();
    // Stored after a failed write too, so the next call for that side answers the empty path
    // without trying again.
    grid.side = side;
    return path;
}

// Call it after the timing loop, when iterations() holds the final count; the rate is file size
// times iterations over the measured time.
void setCounters(benchmark::State &state, const std::string &path) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::filesystem::file_size(path)));
}

void BM_FacetryImport(benchmark::State &state) {
    const std::string &path = gridFile(static_cast<int>(state.range(0)));
    hostrt::Plugin plugin;
    if (!hostrt::loadPlugin(FACETRY_MODULE, &plugin)) {
        state.SkipWithError(plugin.error);
        return;
    }
    auto *importer = static_cast<SceneImporter *>(plugin.LibClassDesc(0)->Create(0));
    for (auto _ : state) {
        // A fresh scene for each import, so that nodes do not pile up; building and destroying it
        // counts towards the measured time.
        hostrt::Scene scene;
        if (importer->Import(path.c_str(), &scene) != 1) state.SkipWithError("import failed");
        benchmark::DoNotOptimize(scene.node(0));
    }
    setCounters(state, path);
    // The importer came from the module's class descriptor, so it goes while the module's code is
    // still loaded.
    delete importer;
    hostrt::unloadPlugin(&plugin);
}
// Side 300 gives 90000 vertices and 299 * 299 = 89401 quads, side 1000 gives 1000000 vertices and
// 998001 quads.
BENCHMARK(BM_FacetryImport)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_FacetryParse(benchmark::State &state) {
    const std::string &path = gridFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Starts empty in every iteration, so the timing includes growing its storage and freeing
        // it.
        Mesh mesh;
        benchmark::DoNotOptimize(ParseObjFile(path.c_str(), mesh));
    }
    setCounters(state, path);
}
BENCHMARK(BM_FacetryParse)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);

#if defined(RASTRUM_HAVE_TINYOBJ)
void BM_TinyObjLoader(benchmark::State &state) {
    const std::string &path = gridFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        tinyobj::ObjReader reader;
        tinyobj::ObjReaderConfig config;
        config.triangulate = true;
        if (!reader.ParseFromFile(path, config)) state.SkipWithError("tinyobjloader failed");
        benchmark::DoNotOptimize(reader.GetAttrib().vertices.data());
    }
    setCounters(state, path);
}
BENCHMARK(BM_TinyObjLoader)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);
#endif

} // namespace

BENCHMARK_MAIN();
