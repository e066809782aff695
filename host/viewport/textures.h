// textures.h - the images a scene's materials lay on its faces: read from
// PNG (libpng) and JPEG (libjpeg-turbo) files, sampled for the driver's
// texture callback, and the loading of a scene's materials.
#pragma once

#include "materials.h"
#include "scene.h"

#include <cstdint>
#include <string>
#include <vector>

namespace viewport {

// An image, three bytes a texel, rows from the top.
struct Texture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// The most texels an image may have (a 8192 x 8192 one); a larger one is
// refused rather than taking memory without bound.
constexpr uint64_t kMaxTexels = uint64_t{1} << 26;

// Reads a PNG or JPEG file (told apart by their first bytes, whatever the
// name) into tex. An alpha channel is dropped, grey is widened to RGB. On
// failure error says why (one line) and tex is left empty.
bool loadTexture(const std::string &path, Texture &tex, std::string &error);

// One texture as a material lays it on: texture coordinate (u, v) with v
// upwards, so that (0, 0) is the image's lower left corner and (1, 1) its
// upper right, after the map's scale and offset; repeated outside 0 ... 1
// unless the map clamps.
struct TextureSampler {
    const Texture *texture = nullptr;
    TextureMap map;
    TextureFilter filter = TextureFilter::Bilinear;

    // The colour at (u, v), components in 0 ... 1.
    void sample(float u, float v, float out[3]) const;
};

// The driver's texture callback for a TextureSampler: the texel times the
// base colour (the lit colour of the face).
int32_t textureCallback(void *sampler, const float *base, const float *uvw, const float *dx,
                        const float *dy, float *result);

// The textures of a scene's materials, shared by the nodes: slot i is the
// i-th material with a texture that could be read.
struct SceneTextures {
    std::vector<Texture> images;
    struct Slot {
        size_t image;
        TextureMap map;
    };
    std::vector<Slot> slots;
};

// Reads the material libraries that the scene's nodes name (found beside
// the scene, see findBeside) and, with textures set, the images of their
// diffuse maps; fills each node's materials and the scene's textures.
// sceneName: the scene as the user named it ("-" for standard input), for
// its folder; shown: its name in messages. What is missing or cannot be
// read is one line in warnings for each file (and one for the materials
// that no library defines); the scene is still drawn, those faces in the
// default colour or with the checker.
void attachMaterials(Scene &scene, const std::string &sceneName, const std::string &shown,
                     bool textures, std::vector<std::string> &warnings);

} // namespace viewport
