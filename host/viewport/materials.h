// materials.h - what an OBJ scene's material libraries (.mtl) say about the
// look of its faces: the diffuse colour (Kd) and the diffuse texture
// (map_Kd) with the options that change how it is laid on. Everything
// else in a library is skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace viewport {

// How texels are read between their centres.
enum class TextureFilter { Bilinear, Nearest };

// A map_Kd statement: the file and how its texture coordinates are taken.
// A coordinate (u, v) reads the image at (u * scale + offset); outside 0 ... 1
// the image repeats, unless clamp is set, when the coordinate is limited to
// 0 ... 1 (the image's edge texels stretch outwards).
struct TextureMap {
    std::string file; // as written
    bool clamp = false;
    float offset[3] = {0, 0, 0};
    float scale[3] = {1, 1, 1};
};

struct Material {
    std::string name;
    bool hasColour = false; // a Kd statement in r g b form
    float colour[3] = {1, 1, 1};
    bool hasMap = false;
    TextureMap map;
};

struct MaterialLibrary {
    std::vector<Material> materials; // in file order; a repeated name keeps its first entry
    // The material of that name, or null.
    const Material *find(const std::string &name) const;
};

// Reads the library at path into lib (adding to what it holds). Fails only
// when the file cannot be opened or read, with error set (one line);
// statements it does not know are skipped.
bool readMaterialLibrary(const std::string &path, MaterialLibrary &lib, std::string &error);

// The file a scene names (a material library, a texture), found relative to
// the scene's folder: a relative name as written, with backslashes read as
// folder separators where the name as written is not there; an absolute
// name or one with a drive letter (written on another machine) by its last
// component in the scene's folder. Only a regular file is answered; empty
// when there is none.
std::string findBeside(const std::string &folder, const std::string &name);

// The folder a scene's own files are found in: that of the scene's name as
// the user gave it, "." for standard input ("-") and for a bare name.
std::string sceneFolder(const std::string &sceneName);

} // namespace viewport
