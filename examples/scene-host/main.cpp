// A minimal scene-import host: loads the facetry plug-in through the host
// runtime, imports an OBJ file into a scene and tells what it holds.
// Usage: scene_host FILE.obj
#include <hostrt/hostrt.h>
#include <hostrt/text.h>

#include <cstdio>
#include <memory>
#include <string>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: scene_host FILE.obj\n");
        return 2;
    }
    // A bare name: the loader looks in the plug-in folder beside the host
    // runtime first (LIBDIR/rastrum), where the packages put the modules.
#if defined(_WIN32)
    const char *module = "facetry.dll";
#else
    const char *module = "libfacetry.so";
#endif
    hostrt::Plugin plugin;
    if (!hostrt::loadPlugin(module, &plugin)) {
        std::fprintf(stderr, "scene_host: %s\n", plugin.error);
        return 1;
    }
    int status = 1;
    ClassDescriptor *descriptor = plugin.LibClassDesc(0);
    std::printf("%s: %s\n", module, plugin.LibDescription());
    if (descriptor && descriptor->SuperClassId() == kSceneImportSuperClass) {
        std::unique_ptr<SceneImporter> importer(
            static_cast<SceneImporter *>(descriptor->Create(0)));
        hostrt::Scene scene;
        // Read as viewport reads it (UTF-16 too); on failure, why.
        std::string error = "facetry made no importer";
        if (importer && hostrt::importFile(importer.get(), argv[1], &scene, error)) {
            for (size_t i = 0; i < scene.nodeCount(); ++i) {
                const hostrt::Node *node = scene.node(i);
                const Mesh &mesh = node->object()->mesh;
                std::printf("node \"%s\": %d vertices, %d texture vertices, %d faces\n",
                            node->name().c_str(), mesh.numVerts, mesh.numTVerts, mesh.numFaces);
            }
            status = 0;
        } else {
            std::fprintf(stderr, "scene_host: %s\n", error.c_str());
        }
    }
    // The plug-in's objects are gone before its module is unloaded.
    hostrt::unloadPlugin(&plugin);
    return status;
}
