// modules.h - the three modules viewport loads at run time.
#pragma once

#include "scene.h"

#include <hostrt/hostrt.h>
#include <rastrum.h>

#include <cstdint>
#include <string>
#include <vector>

namespace viewport {

// What separates a path's directories.
#if defined(_WIN32)
inline constexpr const char kPathSeparators[] = "/\\";
#else
inline constexpr const char kPathSeparators[] = "/";
#endif

// The path of a module that sits next to the program: "rastrum" gives
// .../librastrum.so.1 (rastrum.dll on Windows).
std::string modulePath(const char *name);
// A file in the program's directory.
std::string besideProgram(const std::string &relative);

// The driver exports viewport uses, resolved by name.
#define VIEWPORT_DRIVER_EXPORTS(X)                                                                 \
    X(openUp)                                                                                      \
    X(shutDown)                                                                                    \
    X(setConfigVec)                                                                                \
    X(setColor)                                                                                    \
    X(setTexData)                                                                                  \
    X(clearFb3d)                                                                                   \
    X(getBuf)                                                                                      \
    X(setBuf)                                                                                      \
    X(text2d)                                                                                      \
    X(setUpdateRect)                                                                               \
    X(updateScreen)                                                                                \
    X(polyline3d)                                                                                  \
    X(polygon3d)                                                                                   \
    X(cPolygon3d)                                                                                  \
    X(ctPolygon3d)

class Driver {
public:
#define VIEWPORT_DECLARE(name) decltype(&::name) name = nullptr;
    VIEWPORT_DRIVER_EXPORTS(VIEWPORT_DECLARE)
#undef VIEWPORT_DECLARE

    Driver() = default;
    ~Driver();
    Driver(const Driver &) = delete;
    Driver &operator=(const Driver &) = delete;

    bool load(std::string &error);

private:
    void *module_ = nullptr;
};

// Any plug-in module, unloaded when this goes.
class PluginModule {
public:
    PluginModule() = default;
    ~PluginModule();
    PluginModule(const PluginModule &) = delete;
    PluginModule &operator=(const PluginModule &) = delete;

    // Loads the module and checks that its class descriptor has the super
    // class expected.
    bool load(const char *name, uint32_t superClass, std::string &error);
    ClassDescriptor *descriptor() const { return descriptor_; }

private:
    hostrt::Plugin plugin_{};
    ClassDescriptor *descriptor_ = nullptr;
};

// Checks that path names a readable regular file; otherwise error says why.
bool checkReadable(const std::string &path, std::string &error);

// Imports an OBJ file through facetry into scene, whose nodes then show the
// host meshes in place (scene.owner keeps them and facetry).
// shown: the name messages give the file. withLook: the import also keeps
// what the nodes' look needs beside the mesh (materials, per-corner texture
// coordinates and normals, vertex colours, lines), not only its counts.
bool importScene(const std::string &path, const std::string &shown, Scene &scene,
                 std::string &error, bool withLook = false);

// What cycle reads of a CYC file.
struct CycInfo {
    int32_t width = 0, height = 0, frames = 0;
};

class CycReader {
public:
    // shown: the name messages give the file.
    bool open(const std::string &path, const std::string &shown, std::string &error);
    const CycInfo &info() const { return info_; }
    // The colour GetPixels64 answers for frame (0 ... frames - 1).
    bool frameColor(int32_t frame, Pixel64 &color, std::string &error);
    // The colours of frames first ... last, in time linear in the file.
    bool frameColors(int32_t first, int32_t last, std::vector<Pixel64> &colors, std::string &error);

private:
    bool loadFrame(int32_t frame, Pixel64 &color, std::string &error);

    PluginModule module_;
    std::string path_, shown_;
    CycInfo info_;
};

// Why a CYC file is refused, read the way the reader reads it ("header
// text differs", ...); full: also check the colour lines.
std::string cycRefusal(const std::string &path, bool full);

} // namespace viewport
