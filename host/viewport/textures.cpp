// textures.cpp - PNG and JPEG images read through libpng and libjpeg-turbo,
// sampled for the driver's texture callback; the loading of a scene's
// materials.
#include "textures.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#if VIEWPORT_IMAGE_LIBS
#include <png.h>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#endif

namespace viewport {

namespace {

std::string quoted(const std::string &s) {
    return "'" + s + "'";
}

#if VIEWPORT_IMAGE_LIBS

// Zero sizes count as too large, so no texture that loads has an empty axis. Width is tested alone
// before the product: with it held to 2^26 and a 32-bit height, the 64-bit multiplication cannot
// overflow. 8192 x 8192 is exactly the limit and passes; 8192 x 8193 does not.
bool tooLarge(uint64_t width, uint64_t height) {
    return width == 0 || height == 0 || width > kMaxTexels || width * height > kMaxTexels;
}

std::string sizeText(uint64_t width, uint64_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

bool loadPng(const std::string &path, Texture &tex, std::string &error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = "not a PNG file libpng can read (" + std::string(image.message) + ")";
        png_image_free(&image);
        return false;
    }
    // Begin has read only the header, so an oversized image is turned away here before the buffer
    // for its pixels is allocated.
    if (tooLarge(image.width, image.height)) {
        error = "the image is too large (" + sizeText(image.width, image.height) + ")";
        png_image_free(&image);
        return false;
    }
    // Read with its alpha, which is then dropped: the colour stays what the
    // file has under transparent texels instead of being blended into black.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    // Row stride 0 means tightly packed rows from the top, which is the layout the copy below
    // relies on.
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        error = "a damaged PNG file (" + std::string(image.message) + ")";
        png_image_free(&image);
        return false;
    }
    tex.width = int32_t(image.width);
    tex.height = int32_t(image.height);
    const size_t texels = size_t(image.width) * image.height;
    tex.rgb.resize(texels * 3);
    // Four bytes a texel go in, three come out: texel 2 is read from bytes 8 to 10 and written to
    // bytes 6 to 8.
    for (size_t i = 0; i < texels; ++i)
        std::memcpy(&tex.rgb[i * 3], &rgba[i * 4], 3);
    png_image_free(&image);
    return true;
}

// What libjpeg's error path needs to get back to decodeJpeg. The manager must stay the first
// member: libjpeg keeps only a pointer to it, and jpegFail casts that pointer back to the whole
// struct.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Takes the place of libjpeg's error_exit, which by default ends the process and which must not
// return to the library. The message is formatted into the struct before the jump, as decodeJpeg
// reads it after landing.
void jpegFail(j_common_ptr cinfo) {
    auto *e = reinterpret_cast<JpegError *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    std::longjmp(e->jump, 1);
}

// libjpeg would print its messages to stderr; here they are dropped. A mere warning therefore
// neither shows nor fails the decoding.
void jpegQuiet(j_common_ptr) {}

// Kept apart from anything with a destructor: longjmp leaves this frame.
bool decodeJpeg(std::FILE *f, std::vector<uint8_t> &rgb, int32_t &width, int32_t &height,
                std::string &error) {
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.manager);
    err.manager.error_exit = jpegFail;
    err.manager.output_message = jpegQuiet;
    // Set before the decompressor is created, so that an error in any libjpeg call below lands
    // here. cinfo was zeroed above, which lets the destroy call work even when creation itself
    // failed.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        error = "a damaged JPEG file (" + std::string(err.message) + ")";
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    // The header gives the size; starting the decompression and sizing the output come only after
    // this test.
    if (tooLarge(cinfo.image_width, cinfo.image_height)) {
        error = "the image is too large (" + sizeText(cinfo.image_width, cinfo.image_height) + ")";
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // libjpeg has no conversion from these two to RGB, so they are refused with a plain reason
    // before the decompression starts.
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
        error = "a CMYK JPEG file, which is not read";
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Must follow jpeg_read_header, which sets its own default output space, and precede the
    // start, which fixes it. Grey files are widened to three components by this too.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    width = int32_t(cinfo.output_width);
    height = int32_t(cinfo.output_height);
    rgb.resize(size_t(width) * size_t(height) * 3);
    // jpeg_read_scanlines advances output_scanline itself, so each row pointer is worked out
    // afresh from it: with a width of 100, row 2 starts at byte 600.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = &rgb[size_t(cinfo.output_scanline) * size_t(width) * 3];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

bool loadJpeg(const std::string &path, Texture &tex, std::string &error) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = std::strerror(errno);
        return false;
    }
    // Owned here and passed down, so that the jump inside decodeJpeg passes over no destructor of
    // it. tex is touched only once the whole image is decoded.
    std::vector<uint8_t> rgb;
    int32_t width = 0, height = 0;
    const bool ok = decodeJpeg(f, rgb, width, height, error);
    // decodeJpeg leaves the file open on every outcome; it is closed once, here, before the result
    // is looked at.
    std::fclose(f);
    if (!ok) return false;
    tex.width = width;
    tex.height = height;
    tex.rgb = std::move(rgb);
    return true;
}

#else

// Stands in with the same signature when the image libraries are not built in: loadTexture still
// tells the format by its first bytes, and this text ends up in the caller's warning.
bool loadPng(const std::string &, Texture &, std::string &error) {
    error = "this build of viewport reads no PNG textures";
    return false;
}

bool loadJpeg(const std::string &, Texture &, std::string &error) {
    error = "this build of viewport reads no JPEG textures";
    return false;
}

#endif

// A byte's share of full intensity.
struct UnitTable {
    float v[256];
    UnitTable() {
        for (int i = 0; i < 256; ++i)
            v[i] = float(i) / 255.0f;
    }
};
// Filled once at start-up and then only read; sample looks up every channel here instead of
// dividing. Byte 51 gives 0.2, byte 255 exactly 1.
const UnitTable kUnit;

// Texel index along an axis of n texels: repeated, or held at the edges.
int64_t wrapIndex(int64_t i, int64_t n, bool clamp) {
    if (clamp) return std::clamp<int64_t>(i, 0, n - 1);
    // The remainder takes the sign of i, so negatives are shifted up by n: with n = 4, index -1
    // becomes 3 and index 5 becomes 1. n must not be zero.
    const int64_t m = i % n;
    return m < 0 ? m + n : m;
}

} // namespace

bool loadTexture(const std::string &path, Texture &tex, std::string &error) {
    tex = Texture{};
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = std::strerror(errno);
        return false;
    }
    uint8_t head[8] = {};
    const size_t got = std::fread(head, 1, sizeof head, f);
    // Closed before the loaders run, as each opens the path again for itself.
    std::fclose(f);
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    bool ok;
    // The count is tested as well as the bytes, so a file shorter than its signature matches
    // neither format.
    if (got == 8 && std::memcmp(head, kPng, 8) == 0)
        ok = loadPng(path, tex, error);
    else if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        ok = loadJpeg(path, tex, error);
    else {
        error = "neither a PNG nor a JPEG file";
        ok = false;
    }
    // Keeps the promise that a failure leaves tex empty, whatever a loader had put in it.
    if (!ok) tex = Texture{};
    return ok;
}

// Maps (u, v) to texel units, then takes one texel or blends four. texture must be set and hold a
// loaded image, as its sizes are divided by when the map repeats.
void TextureSampler::sample(float u, float v, float out[3]) const {
    const Texture &t = *texture;
    // Scale first, then offset: u = 0.5 with scale 2 and offset 0.25 gives 1.25. On a width of 4
    // that is x = 5, texel 1 when repeated; clamped, it is held at 1 and ends in texel 3.
    double s = double(u) * map.scale[0] + map.offset[0];
    double r = double(v) * map.scale[1] + map.offset[1];
    // Done before the clamp, since std::clamp lets a NaN through.
    if (!std::isfinite(s)) s = 0;
    if (!std::isfinite(r)) r = 0;
    if (map.clamp) {
        s = std::clamp(s, 0.0, 1.0);
        r = std::clamp(r, 0.0, 1.0);
    }
    const int64_t w = t.width, h = t.height;
    // Image rows run downwards, v upwards.
    const double x = s * double(w), y = (1.0 - r) * double(h);
    const uint8_t *rgb = t.rgb.data();
    if (filter == TextureFilter::Nearest) {
        // Clamping s to 1 still gives x = w, one past the last texel; wrapIndex brings it back to
        // w - 1.
        const int64_t ix = wrapIndex(int64_t(std::floor(x)), w, map.clamp);
        const int64_t iy = wrapIndex(int64_t(std::floor(y)), h, map.clamp);
        const uint8_t *p = rgb + (iy * w + ix) * 3;
        for (int k = 0; k < 3; ++k)
            out[k] = kUnit.v[p[k]];
        return;
    }
    // Between the four nearest texel centres.
    const double fx = x - 0.5, fy = y - 0.5;
    // Floor rather than truncation, so the weights stay in 0 ... 1 left of the first centre. With
    // w = 4 and x = 0, fx is -0.5, x0 is -1 and ax is 0.5: a repeated map blends texels 3 and 0
    // across the seam, a clamped one uses texel 0 twice.
    const double x0 = std::floor(fx), y0 = std::floor(fy);
    const float ax = float(fx - x0), ay = float(fy - y0);
    const int64_t ix0 = wrapIndex(int64_t(x0), w, map.clamp);
    const int64_t ix1 = wrapIndex(int64_t(x0) + 1, w, map.clamp);
    const int64_t iy0 = wrapIndex(int64_t(y0), h, map.clamp);
    const int64_t iy1 = wrapIndex(int64_t(y0) + 1, h, map.clamp);
    const uint8_t *p00 = rgb + (iy0 * w + ix0) * 3, *p10 = rgb + (iy0 * w + ix1) * 3;
    const uint8_t *p01 = rgb + (iy1 * w + ix0) * 3, *p11 = rgb + (iy1 * w + ix1) * 3;
    for (int k = 0; k < 3; ++k) {
        const float top = kUnit.v[p00[k]] + (kUnit.v[p10[k]] - kUnit.v[p00[k]]) * ax;
        const float bottom = kUnit.v[p01[k]] + (kUnit.v[p11[k]] - kUnit.v[p01[k]]) * ax;
        out[k] = std::clamp(top + (bottom - top) * ay, 0.0f, 1.0f);
    }
}

// data must point to a TextureSampler. The third coordinate and both derivatives are ignored, so
// the filtering does not widen with distance. It answers 0 in every case.
int32_t textureCallback(void *data, const float *base, const float *uvw, const float *,
                        const float *, float *result) {
    const auto *sampler = static_cast<const TextureSampler *>(data);
    float texel[3];
    sampler->sample(uvw[0], uvw[1], texel);
    for (int k = 0; k < 3; ++k)
        result[k] = std::clamp(base[k] * texel[k], 0.0f, 1.0f);
    return 0;
}

// Works in two passes: every library of every node is read first, then names are looked up. A node
// can so use a material from a library that only a later node names, and the Material pointers
// that key slotOf stay good, as the library no longer changes.
void attachMaterials(Scene &scene, const std::string &sceneName, const std::string &shown,
                     bool textures, std::vector<std::string> &warnings) {
    const std::string folder = sceneFolder(sceneName);
    const std::string of = " of " + quoted(shown);
    MaterialLibrary library;
    std::vector<std::string> librariesRead;
    bool libraryMissing = false;
    auto shared = std::make_shared<SceneTextures>();
    std::map<std::string, size_t> imageOf;   // resolved path -> images
    std::map<std::string, bool> imageFailed; // paths warned of
    std::map<const Material *, int32_t> slotOf;
    std::vector<std::string> undefined;

    for (MeshNode &node : scene.nodes) {
        const MeshExtras *extras = node.extras;
        if (!extras) continue;
        for (const std::string &name : extras->materialLibraries) {
            // Each library name is handled once for the whole scene, so a missing one is also
            // warned of once.
            if (std::find(librariesRead.begin(), librariesRead.end(), name) != librariesRead.end())
                continue;
            librariesRead.push_back(name);
            const std::string path = findBeside(folder, name);
            std::string error;
            if (path.empty()) {
                warnings.push_back("material library " + quoted(name) + of +
                                   " is not there: its materials are drawn in the default colour");
                libraryMissing = true;
            } else if (!readMaterialLibrary(path, library, error)) {
                warnings.push_back(error + ": the materials" + of +
                                   " in it are drawn in the default colour");
                libraryMissing = true;
            }
        }
    }
    for (MeshNode &node : scene.nodes) {
        const MeshExtras *extras = node.extras;
        if (!extras) continue;
        // One entry for each name, in the same order, even where the lookup fails: the faces'
        // material numbers index this array.
        node.materials.assign(extras->materials.size(), NodeMaterial{});
        for (size_t i = 0; i < extras->materials.size(); ++i) {
            const std::string &name = extras->materials[i];
            const Material *m = library.find(name);
            if (!m) {
                if (std::find(undefined.begin(), undefined.end(), name) == undefined.end())
                    undefined.push_back(name);
                continue;
            }
            NodeMaterial &nm = node.materials[i];
            nm.hasColour = m->hasColour;
            std::copy(m->colour, m->colour + 3, nm.colour);
            if (!textures || !m->hasMap) continue;
            // A material met before, in this node or another, reuses its slot, or the -1 of a
            // failed attempt, without touching the file again.
            if (auto it = slotOf.find(m); it != slotOf.end()) {
                nm.texture = it->second;
                continue;
            }
            // Noted as failed in advance, so each early way out below leaves that answer behind;
            // only success overwrites it.
            slotOf[m] = -1;
            const std::string path = findBeside(folder, m->map.file);
            if (path.empty()) {
                // With no resolved path to go by, the name in the library serves as the key, and
                // several materials naming the same absent file give one warning.
                if (!imageFailed[m->map.file])
                    warnings.push_back("texture " + quoted(m->map.file) + " of material " +
                                       quoted(name) + of +
                                       " is not there: its faces show the checker");
                imageFailed[m->map.file] = true;
                continue;
            }
            size_t image;
            // Materials whose files resolve to the same path share one copy of the pixels but keep
            // their own scale, offset and clamping: two of them on one image get slots 0 and 1,
            // both with image 0.
            if (auto it = imageOf.find(path); it != imageOf.end()) {
                image = it->second;
            } else {
                if (imageFailed[path]) continue;
                Texture tex;
                std::string error;
                if (!loadTexture(path, tex, error)) {
                    warnings.push_back("texture " + quoted(path) + " of material " + quoted(name) +
                                       of + " cannot be read: " + error +
                                       "; its faces show the checker");
                    imageFailed[path] = true;
                    continue;
                }
                image = shared->images.size();
                shared->images.push_back(std::move(tex));
                imageOf[path] = image;
            }
            // The number is taken before the push, so it is the index the new slot is about to
            // get.
            nm.texture = int32_t(shared->slots.size());
            slotOf[m] = nm.texture;
            shared->slots.push_back({image, m->map});
        }
    }
    // Names no library defines: said once where the scene has libraries
    // and all were read (a missing one said it already). A file that names
    // no library, as many exporters write "usemtl Default", is left alone.
    if (!undefined.empty() && !librariesRead.empty() && !libraryMissing) {
        std::string names;
        // At most three names are listed while the count covers them all: five undefined materials
        // give "5 materials", three names and an ellipsis.
        for (size_t i = 0; i < undefined.size() && i < 3; ++i)
            names += (i ? ", " : "") + quoted(undefined[i]);
        if (undefined.size() > 3) names += ", ...";
        warnings.push_back(std::to_string(undefined.size()) +
                           (undefined.size() == 1 ? " material" : " materials") + of +
                           (undefined.size() == 1 ? " is" : " are") +
                           " not defined in its material libraries (" + names +
                           "): drawn in the default colour");
    }
    // Without a single usable texture, scene.textures is left as it was.
    if (!shared->slots.empty()) scene.textures = std::move(shared);
}

} // namespace viewport
