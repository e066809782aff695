// The look of a scene beyond its meshes: material libraries, texture images
// and their sampling, and what the pipeline makes of materials, vertex
// colours, per-corner texture coordinates and normals, and lines.
#include "camera.h"
#include "materials.h"
#include "render.h"
#include "textures.h"

#include <gtest/gtest.h>

#include <png.h>
// jpeglib.h needs size_t and FILE declared before it.
#include <cstdio>
#include <jpeglib.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace viewport {
namespace {

// A temporary folder that lives as long as the object: the constructor makes it and the destructor
// deletes it with everything in it. Files a test writes through `dir / name` must therefore be
// read before the Scratch goes out of scope.
class Scratch {
public:
    Scratch() {
        // mkdtemp writes the unique suffix over the XXXXXX in place, so the template has to be a
        // writable array and not a pointer to a literal.
        char templ[] = "/tmp/viewport_surface.XXXXXX";
        dir_ = mkdtemp(templ);
    }
    ~Scratch() { fs::remove_all(dir_); }
    fs::path operator/(const std::string &name) const { return dir_ / name; }
    const fs::path &dir() const { return dir_; }

private:
    fs::path dir_;
};

// Makes the parent folders first, so a nested name such as scene/tex/b.png needs no preparation.
// An existing file is replaced, and binary mode keeps a \r\n in the text as it stands.
void writeText(const fs::path &p, const std::string &text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Writes packed 8-bit pixels through libpng's simplified API. The format decides how many bytes a
// pixel takes, so `pixels` must hold w * h times that: 12 bytes for a 2 x 2 RGB image, 4 for a 2 x
// 1 grey and alpha one.
bool writePng(const fs::path &p, int w, int h, const std::vector<uint8_t> &pixels,
              png_uint_32 format) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(w);
    image.height = png_uint_32(h);
    image.format = format;
    // The first 0 keeps the samples from being converted to 8 bits, as they are already. The
    // second, the row stride, makes libpng take the rows as following each other without padding.
    return png_image_write_to_file(&image, p.c_str(), 0, pixels.data(), 0, nullptr) != 0;
}

// Compresses packed RGB rows with libjpeg. False means that the file could not be opened or
// closed; an error inside libjpeg does not come back this way, as its standard handler ends the
// process.
bool writeJpeg(const fs::path &p, int w, int h, const std::vector<uint8_t> &rgb) {
    std::FILE *f = std::fopen(p.c_str(), "wb");
    if (!f) return false;
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The error handler has to be in place before jpeg_create_compress, which may already report
    // through it.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults are chosen from in_color_space, so that is set before this call. The quality
    // comes after it, as the defaults would overwrite it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < h; ++y) {
        // libjpeg takes rows through a non-const pointer but only reads them when compressing,
        // hence the cast. Row y starts at byte y * w * 3, so row 2 of a 16 pixel wide image starts
        // at 96.
        JSAMPROW row = const_cast<uint8_t *>(&rgb[size_t(y * w * 3)]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    // Finishing writes out what libjpeg still buffers, so it must come before the fclose that ends
    // the file.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return std::fclose(f) == 0;
}

// ---- material libraries ----------------------------------------------------------

TEST(MaterialLibrary, ReadsColoursAndMapsAndStepsOverTheRest) {
    // One library text and the single material expected from it. The colour is compared even when
    // hasColour is false, so those cases also fix white as the value left in place. The fields
    // from `file` on count only when hasMap is true.
    struct Case {
        const char *text;
        const char *name;
        bool hasColour;
        float colour[3];
        bool hasMap;
        const char *file;
        bool clamp;
        float offset[2], scale[2];
    };
    // A single Kd value fills all three channels, so 0.5 gives 0.5, 0.5, 0.5. Keywords match in
    // either case, while names keep their inner spaces. Spectral and xyz colours leave the
    // material without one. Map options must be skipped with the right number of arguments, or
    // part of them would end up in the file name; `-s 4` sets only the first scale and leaves the
    // second at 1. A map without a file is no map, the first of two materials with one name wins,
    // and a Kd before any newmtl is dropped.
    const Case cases[] = {
        {"newmtl red\nKd 1 0 0\n", "red", true, {1, 0, 0}, false, "", false, {0, 0}, {1, 1}},
        {"newmtl grey\nKd 0.5\n",
         "grey",
         true,
         {0.5f, 0.5f, 0.5f},
         false,
         "",
         false,
         {0, 0},
         {1, 1}},
        {"# a comment\r\nNEWMTL Two Words\r\n  kd 0.1 0.2 0.3  \r\n",
         "Two Words",
         true,
         {0.1f, 0.2f, 0.3f},
         false,
         "",
         false,
         {0, 0},
         {1, 1}},
        {"newmtl s\nKd spectral tungsten.rfl\n",
         "s",
         false,
         {1, 1, 1},
         false,
         "",
         false,
         {0, 0},
         {1, 1}},
        {"newmtl x\nKd xyz 0.3 0.3 0.3\nKa 1 1 1\nKs 1 1 1\nd 0.5\nillum 2\n",
         "x",
         false,
         {1, 1, 1},
         false,
         "",
         false,
         {0, 0},
         {1, 1}},
        {"newmtl t\nmap_Kd wood grain.png\n",
         "t",
         false,
         {1, 1, 1},
         true,
         "wood grain.png",
         false,
         {0, 0},
         {1, 1}},
        {"newmtl t\nmap_Kd -clamp on -o 0.5 0.25 -s 2 3 1 t.jpg\n",
         "t",
         false,
         {1, 1, 1},
         true,
         "t.jpg",
         true,
         {0.5f, 0.25f},
         {2, 3}},
        {"newmtl t\nmap_Kd -bm 0.5 -mm 0 1 -t 1 1 -blendu off -imfchan r -clamp off "
         "-texres 256 -type sphere -boost 2 -cc on -s 4 t.png\n",
         "t",
         false,
         {1, 1, 1},
         true,
         "t.png",
         false,
         {0, 0},
         {4, 1}},
        {"newmtl t\nmap_Kd -clamp on\n", "t", false, {1, 1, 1}, false, "", false, {0, 0}, {1, 1}},
        {"newmtl first\nKd 0 1 0\nnewmtl first\nKd 1 0 0\n",
         "first",
         true,
         {0, 1, 0},
         false,
         "",
         false,
         {0, 0},
         {1, 1}},
        {"Kd 1 1 1\nnewmtl late\n", "late", false, {1, 1, 1}, false, "", false, {0, 0}, {1, 1}},
    };
    Scratch dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        writeText(dir / "m.mtl", c.text);
        // A fresh library for each case, so that the size check below counts only what this text
        // defined.
        MaterialLibrary lib;
        std::string error;
        ASSERT_TRUE(readMaterialLibrary((dir / "m.mtl").string(), lib, error)) << error;
        // The repeated name is the case that needs this count: the second `first` must neither add
        // an entry nor change the colour of the one already there.
        ASSERT_EQ(lib.materials.size(), 1u);
        const Material *m = lib.find(c.name);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->hasColour, c.hasColour);
        for (int k = 0; k < 3; ++k)
            EXPECT_FLOAT_EQ(m->colour[k], c.colour[k]);
        EXPECT_EQ(m->hasMap, c.hasMap);
        if (!c.hasMap) continue;
        EXPECT_EQ(m->map.file, c.file);
        EXPECT_EQ(m->map.clamp, c.clamp);
        for (int k = 0; k < 2; ++k) {
            EXPECT_FLOAT_EQ(m->map.offset[k], c.offset[k]);
            EXPECT_FLOAT_EQ(m->map.scale[k], c.scale[k]);
        }
    }

    MaterialLibrary lib;
    std::string error;
    // The message has to name the file that is missing, so that a user can tell which library a
    // scene asked for.
    EXPECT_FALSE(readMaterialLibrary((dir / "none.mtl").string(), lib, error));
    EXPECT_NE(error.find("none.mtl"), std::string::npos) << error;
    // A folder is tried as well because on Linux opening one for reading can succeed, with the
    // failure showing only at the first read.
    EXPECT_FALSE(readMaterialLibrary(dir.dir().string(), lib, error));
}

// Names in a scene file may come from another machine. The cases expect a relative path to be
// followed from the scene's folder, with backslashes taken as separators, and an absolute path
// that leads nowhere to fall back to its last part, looked up directly in that folder and not in
// its subfolders.
TEST(SceneFiles, NamesAreFoundBesideTheScene) {
    Scratch dir;
    writeText(dir / "scene" / "a.mtl", "");
    writeText(dir / "scene" / "tex" / "b.png", "");
    writeText(dir / "shared.png", "");
    // A folder with an image's name: it exists, but it must not be returned as a file.
    fs::create_directories(dir / "scene" / "folder.png");
    const std::string folder = (dir / "scene").string();
    struct Case {
        const char *name;
        const char *found; // relative to the scene's folder; "" for none
    };
    const Case cases[] = {
        {"a.mtl", "a.mtl"},
        {"tex/b.png", "tex/b.png"},
        {"tex\\b.png", "tex/b.png"},
        {"../shared.png", "../shared.png"},
        {"/somewhere/else/a.mtl", "a.mtl"},
        {"C:\\Users\\me\\tex\\b.png", ""}, // b.png is not in the scene's own folder
        {"C:\\Users\\me\\a.mtl", "a.mtl"},
        {"missing.mtl", ""},
        {"folder.png", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string got = findBeside(folder, c.name);
        if (*c.found == 0) {
            EXPECT_EQ(got, "");
        } else {
            // Compares the files that the two paths lead to, not their spelling, so the result may
            // be written with or without the `..` or in another equal form.
            EXPECT_TRUE(fs::equivalent(got, fs::path(folder) / c.found)) << got;
        }
    }
    // A dash and a bare file name have no folder part, so both give the current folder. A file in
    // the root must keep the slash, since an empty string would no longer mean the root.
    EXPECT_EQ(sceneFolder("-"), ".");
    EXPECT_EQ(sceneFolder("model.obj"), ".");
    EXPECT_EQ(sceneFolder("/model.obj"), "/");
    EXPECT_EQ(sceneFolder("a/b/model.obj"), "a/b");
}

// ---- images and sampling ----------------------------------------------------------

TEST(Textures, PngAndJpegReadAsTheirTexels) {
    Scratch dir;
    // 2 x 2: red, green / blue, white.
    const std::vector<uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    ASSERT_TRUE(writePng(dir / "rgb.png", 2, 2, rgb, PNG_FORMAT_RGB));
    // Grey with alpha: the grey stays, whatever the alpha.
    ASSERT_TRUE(writePng(dir / "ga.png", 2, 1, {10, 0, 200, 255}, PNG_FORMAT_GA));
    // A JPEG named like a PNG: told by its bytes.
    std::vector<uint8_t> orange;
    // One flat colour over 16 x 16 pixels, which is whole 8 x 8 JPEG blocks, so compression has no
    // edges to blur and the texels can be held to a tolerance of 3.
    for (int i = 0; i < 16 * 16; ++i)
        orange.insert(orange.end(), {240, 130, 20});
    ASSERT_TRUE(writeJpeg(dir / "photo.png", 16, 16, orange));

    Texture tex;
    std::string error;
    ASSERT_TRUE(loadTexture((dir / "rgb.png").string(), tex, error)) << error;
    EXPECT_EQ(tex.width, 2);
    EXPECT_EQ(tex.height, 2);
    EXPECT_EQ(tex.rgb, rgb);
    ASSERT_TRUE(loadTexture((dir / "ga.png").string(), tex, error)) << error;
    // Each grey is spread over three channels. The first pixel has alpha 0 and still reads 10, 10,
    // 10, so alpha is neither multiplied in nor blended with a background.
    EXPECT_EQ(tex.rgb, (std::vector<uint8_t>{10, 10, 10, 200, 200, 200}));
    ASSERT_TRUE(loadTexture((dir / "photo.png").string(), tex, error)) << error;
    ASSERT_EQ(tex.width, 16);
    // Stops the test on a wrong size, as the loop below indexes both arrays by the same i.
    ASSERT_EQ(tex.rgb.size(), orange.size());
    for (size_t i = 0; i < orange.size(); ++i)
        EXPECT_NEAR(tex.rgb[i], orange[i], 3) << i;

    // What cannot be read says why and leaves nothing.
    std::ifstream whole(dir / "rgb.png", std::ios::binary);
    std::string png((std::istreambuf_iterator<char>(whole)), {});
    // Half of the file still holds the PNG signature, so it is recognised as a PNG and fails in
    // decoding. The text file fails earlier, at telling the type, and so expects another message.
    writeText(dir / "cut.png", png.substr(0, png.size() / 2));
    writeText(dir / "text.png", "not an image at all");
    struct Bad {
        const char *file;
        const char *says;
    };
    for (const Bad &b : {Bad{"cut.png", "PNG"}, Bad{"text.png", "neither a PNG nor a JPEG"},
                         Bad{"absent.png", "No such file"}}) {
        SCOPED_TRACE(b.file);
        // A width that no failed load may leave behind: without setting it again, the 0 from one
        // round would let the next pass even if the loader did not touch the texture.
        tex.width = 9;
        error.clear();
        EXPECT_FALSE(loadTexture((dir / b.file).string(), tex, error));
        EXPECT_NE(error.find(b.says), std::string::npos) << error;
        EXPECT_EQ(tex.width, 0);
        EXPECT_TRUE(tex.rgb.empty());
    }
}

// The 2 x 2 image above: rows from the top, v upwards.
const Texture kQuadrants{2, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}};

// A coordinate is scaled and offset, then repeated or clamped, and v is turned over because rows
// count from the top. For -0.25, -1.75 the repeat gives 0.75, 0.25: column 1, and row 1 from 1 -
// 0.25 = 0.75, which is the white texel.
TEST(TextureSampler, NearestReadsTheTexelUnderTheCoordinate) {
    struct Case {
        float u, v;
        bool clamp;
        float scale, offset;
        float rgb[3];
    };
    const Case cases[] = {
        {0.25f, 0.75f, false, 1, 0, {1, 0, 0}}, // upper left
        {0.75f, 0.75f, false, 1, 0, {0, 1, 0}}, // upper right
        {0.25f, 0.25f, false, 1, 0, {0, 0, 1}}, // lower left
        {0.75f, 0.25f, false, 1, 0, {1, 1, 1}}, // lower right
        {1.25f, 0.75f, false, 1, 0, {1, 0, 0}}, // repeated
        {-0.25f, -1.75f, false, 1, 0, {1, 1, 1}},
        {1.25f, 0.75f, true, 1, 0, {0, 1, 0}}, // clamped to the right edge
        {-3.0f, -3.0f, true, 1, 0, {0, 0, 1}},
        {0.3f, 0.2f, false, 2, 0, {1, 1, 1}},    // 0.6, 0.4
        {0.3f, 0.2f, false, 1, 0.5f, {0, 1, 0}}, // 0.8, 0.7
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.u) + ", " + std::to_string(c.v));
        // The sampler holds a pointer to the texture, so the texture has to outlive it; kQuadrants
        // is a constant of the whole file.
        TextureSampler s{&kQuadrants, {}, TextureFilter::Nearest};
        s.map.clamp = c.clamp;
        s.map.scale[0] = s.map.scale[1] = c.scale;
        s.map.offset[0] = s.map.offset[1] = c.offset;
        float out[3];
        s.sample(c.u, c.v, out);
        for (int k = 0; k < 3; ++k)
            EXPECT_FLOAT_EQ(out[k], c.rgb[k]) << k;
    }
}

// With two texels a side the centres lie at 0.25 and 0.75, and a sample is weighted by its
// distance from them. At u = 0 the repeat puts the right column's centre at -0.25, as far away as
// the left one at 0.25, so red and green count half each.
TEST(TextureSampler, BilinearBlendsBetweenTexelCentres) {
    TextureSampler s{&kQuadrants, {}, TextureFilter::Bilinear};
    float out[3];
    // On a centre: that texel alone.
    s.sample(0.25f, 0.75f, out);
    EXPECT_FLOAT_EQ(out[0], 1);
    EXPECT_FLOAT_EQ(out[1], 0);
    EXPECT_FLOAT_EQ(out[2], 0);
    // In the middle: the mean of all four.
    s.sample(0.5f, 0.5f, out);
    for (int k = 0; k < 3; ++k)
        EXPECT_FLOAT_EQ(out[k], 0.5f);
    // Halfway from the upper left to the upper right centre.
    s.sample(0.5f, 0.75f, out);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], 0.5f);
    EXPECT_FLOAT_EQ(out[2], 0.0f);
    // At the left edge the repeat blends with the right column; a clamp
    // does not.
    s.sample(0.0f, 0.75f, out);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    s.map.clamp = true;
    s.sample(0.0f, 0.75f, out);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], 0.0f);

    // The callback lights the texel with the base colour.
    const float base[3] = {0.5f, 1.0f, 0.25f}, uvw[3] = {0.75f, 0.25f, 0};
    float result[3];
    s.filter = TextureFilter::Nearest;
    // The coordinate 0.75, 0.25 falls on the white texel, so the product must be the base colour
    // unchanged.
    textureCallback(&s, base, uvw, nullptr, nullptr, result);
    EXPECT_FLOAT_EQ(result[0], 0.5f);
    EXPECT_FLOAT_EQ(result[1], 1.0f);
    EXPECT_FLOAT_EQ(result[2], 0.25f);
}

// ---- the pipeline's use of the side tables ---------------------------------------

// A node over tables the test keeps, with the import's extras.
struct TestNode {
    // These vectors own the data that node() only points to. The TestNode must outlive every
    // MeshNode made from it, and the vectors must not be resized while such a node is in use.
    std::vector<Point3> vertices, tvertices;
    std::vector<Face> faces;
    MeshExtras extras;

    TestNode(std::vector<Point3> v, const std::vector<uint32_t> &f) : vertices(std::move(v)) {
        // Every vertex gets the middle of the texture, a value the seam test can recognise when a
        // corner falls back to its vertex.
        tvertices.assign(vertices.size(), Point3{0.5f, 0.5f, 0});
        // Takes the indices three at a time; one or two left over at the end make no face.
        for (size_t i = 0; i + 2 < f.size(); i += 3) {
            Face &face = faces.emplace_back();
            face.setVerts(f[i], f[i + 1], f[i + 2]);
            face.flags = 7;
        }
    }
    // Builds a view of the tables as they are now. Tests change `extras` between renders and call
    // this again for each one.
    MeshNode node(std::vector<NodeMaterial> materials = {}) const {
        MeshNode n;
        n.vertices = vertices.data();
        n.numVertices = vertices.size();
        n.tvertices = tvertices.data();
        n.numTVertices = tvertices.size();
        n.faces = faces.data();
        n.numFaces = faces.size();
        n.extras = &extras;
        n.materials = std::move(materials);
        return n;
    }
};

// Stands in for a rasteriser and keeps what the pipeline hands over, copied because the arguments
// are references. The tests read polygons[f] as face f, so they count on faces arriving in their
// order.
struct Recorder final : PolygonSink {
    std::vector<Polygon> polygons;
    std::vector<std::array<ScreenPoint, 2>> lines;
    void draw(Polygon &p) override { polygons.push_back(p); }
    void line(ScreenPoint (&pts)[2]) override { lines.push_back({pts[0], pts[1]}); }
};

// The default size equals the 160 x 120 that render() fits its camera to; a test that passes
// another size needs a camera to match.
RenderSettings settingsFor(Mode mode, int32_t w = 160, int32_t h = 120) {
    RenderSettings s;
    s.mode = mode;
    s.width = w;
    s.height = h;
    return s;
}

// Runs one node through the pipeline. The node is copied into the scene but its pointers still
// lead to the caller's TestNode, and it has to be added before sceneBounds is taken, as the camera
// is fitted to those bounds.
Recorder render(const MeshNode &node, const RenderSettings &settings) {
    Scene scene;
    scene.nodes.push_back(node);
    Recorder sink;
    renderScene(scene, fitCamera(sceneBounds(scene), CameraPlacement{0, 0, 0}, 160, 120), settings,
                sink);
    return sink;
}

// Two triangles of a quad facing the camera, sharing the edge 0-2.
TestNode quadPair() {
    return TestNode({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}, {0, 1, 2, 0, 2, 3});
}

TEST(SurfaceLook, CornersKeepTheirOwnTextureCoordinatesAcrossASeam) {
    TestNode t = quadPair();
    // The two faces come from separate islands: the shared corners 0 and 2
    // have other coordinates in each.
    t.extras.texCoords = {{0, 0, 0},    {0.5f, 0, 0}, {0.5f, 1, 0},
                          {0.6f, 0, 0}, {1, 1, 0},    {0.6f, 1, 0}};
    t.extras.cornerTexCoord = {0, 1, 2, 3, 4, 5};
    const Recorder r = render(t.node(), settingsFor(Mode::Textured));
    ASSERT_EQ(r.polygons.size(), 2u);
    for (size_t f = 0; f < 2; ++f)
        for (int k = 0; k < 3; ++k) {
            // Corners are numbered through all faces, three to a face: corner 2 of face 1 is entry
            // 5, which gives 0.6, 1.
            const Point3 &want = t.extras.texCoords[size_t(t.extras.cornerTexCoord[3 * f + k])];
            EXPECT_FLOAT_EQ(r.polygons[f].tex[k].u, want.x) << f << " " << k;
            EXPECT_FLOAT_EQ(r.polygons[f].tex[k].v, want.y) << f << " " << k;
        }
    // A corner without one takes the vertex's.
    t.extras.cornerTexCoord = {-1, 1, 2, 3, 4, 99};
    const Recorder fallback = render(t.node(), settingsFor(Mode::Textured));
    // The 0.5 is the vertex coordinate from TestNode. Both -1 and 99, which is past the six
    // coordinates, must lead there.
    EXPECT_FLOAT_EQ(fallback.polygons[0].tex[0].u, 0.5f);
    EXPECT_FLOAT_EQ(fallback.polygons[1].tex[2].u, 0.5f);
    // Corner 0 of the same face keeps its own coordinate, so the fallback is decided for each
    // corner and not for the whole face.
    EXPECT_FLOAT_EQ(fallback.polygons[1].tex[0].u, 0.6f);
}

TEST(SurfaceLook, MaterialsAndVertexColoursColourTheFaces) {
    TestNode t = quadPair();
    t.extras.materials = {"red", "blue", "undefined"};
    // One entry a face, an index into the node's materials: face 0 is red, face 1 blue. The third
    // material is left at its defaults, without a colour.
    t.extras.faceMaterial = {0, 1};
    std::vector<NodeMaterial> materials(3);
    materials[0] = {true, {1, 0, 0}, -1};
    materials[1] = {true, {0, 0, 1}, 4};
    const RenderSettings defaults = settingsFor(Mode::Smooth);
    for (Mode mode : {Mode::Flat, Mode::Smooth, Mode::Textured}) {
        SCOPED_TRACE(int(mode));
        const Recorder r = render(t.node(materials), settingsFor(mode));
        ASSERT_EQ(r.polygons.size(), 2u);
        const Polygon &red = r.polygons[0], &blue = r.polygons[1];
        // Flat shading gives one colour for the face, the other modes one for each corner.
        const ColorRGB &a = mode == Mode::Flat ? red.faceColor : red.colors[1];
        const ColorRGB &b = mode == Mode::Flat ? blue.faceColor : blue.colors[1];
        // The light's share is left open by a loose bound, but a channel that the material sets to
        // 0 stays exactly 0 under any light.
        EXPECT_GT(a.r, 0.1f);
        EXPECT_EQ(a.g, 0.0f);
        EXPECT_EQ(a.b, 0.0f);
        EXPECT_EQ(b.r, 0.0f);
        EXPECT_GT(b.b, 0.1f);
        if (mode == Mode::Textured) {
            EXPECT_EQ(red.texture, -1);
            // The texture number is passed through to the polygon as it is; no texture 4 has to
            // exist here.
            EXPECT_EQ(blue.texture, 4);
        }
    }
    // A material without a colour, and a face without a material, keep the
    // default colour's hue.
    t.extras.faceMaterial = {2, -1};
    const Recorder plain = render(t.node(materials), settingsFor(Mode::Smooth));
    for (const Polygon &p : plain.polygons)
        EXPECT_NEAR(p.colors[0].g / p.colors[0].r, defaults.base.g / defaults.base.r, 1e-3);

    // Vertex colours: each corner its own, times the material's colour
    // where the face has one.
    t.extras.faceMaterial = {-1, 1};
    t.extras.vertexColours = {{0, 1, 0}, {0, 1, 0}, {1, 1, 1}, {0.5f, 0.5f, 0.5f}};
    const Recorder coloured = render(t.node(materials), settingsFor(Mode::Smooth));
    ASSERT_EQ(coloured.polygons.size(), 2u);
    const Polygon &p = coloured.polygons[0]; // corners 0, 1, 2, no material
    EXPECT_EQ(p.colors[0].r, 0.0f);
    EXPECT_GT(p.colors[0].g, 0.1f);
    EXPECT_GT(p.colors[2].r, 0.1f);
    EXPECT_FLOAT_EQ(p.colors[2].r, p.colors[2].g);
    EXPECT_FLOAT_EQ(p.colors[2].r, p.colors[2].b);
    const Polygon &q = coloured.polygons[1]; // corners 0, 2, 3, blue
    // A green vertex under a blue material has no channel in common, so the product is black here.
    EXPECT_EQ(q.colors[0].g, 0.0f);
    EXPECT_EQ(q.colors[0].b, 0.0f);
    EXPECT_EQ(q.colors[1].r, 0.0f);
    EXPECT_GT(q.colors[1].b, 0.1f);
    // Corners 1 and 2 are the white vertex 2 and the grey vertex 3. The quad is flat, so both are
    // lit alike and only the vertex colour can make the difference.
    EXPECT_NEAR(q.colors[2].b, q.colors[1].b / 2, 0.01f); // grey halves the blue
}

TEST(SurfaceLook, CornerNormalsKeepHardEdges) {
    // Two faces folded along the shared edge 1-2, each with its own normal
    // at every corner: the shared vertices are lit differently in each.
    TestNode t({{-1, -1, 0}, {0, -1, 0.2f}, {0, 1, 0.2f}, {1, -1, 0}}, {0, 1, 2, 1, 3, 2});
    t.extras.normals = {{-0.7f, 0, 0.7f}, {0.7f, 0, 0.7f}};
    // Vertices 1 and 2 appear in both faces but with normal 0 in the first and 1 in the second.
    // Averaging the normals at a shared vertex would break the equality within each face that is
    // checked below.
    t.extras.cornerNormal = {0, 0, 0, 1, 1, 1};
    RenderSettings s = settingsFor(Mode::Smooth);
    s.light = {1, 0, -1}; // from the right
    const Recorder r = render(t.node(), s);
    ASSERT_EQ(r.polygons.size(), 2u);
    // Flat within each face, different between the faces.
    for (const Polygon &p : r.polygons)
        for (int k = 1; k < 3; ++k)
            EXPECT_FLOAT_EQ(p.colors[k].r, p.colors[0].r);
    EXPECT_GT(r.polygons[1].colors[0].r, r.polygons[0].colors[0].r + 0.2f);
}

TEST(SurfaceLook, LinesAreCutToThePictureAndDrawnJustInFront) {
    // A face that the camera is fitted to, and lines about it.
    TestNode t({{-1, -1, 0},
                {1, -1, 0},
                {0, 1, 0},
                {-0.5f, 0, 0},
                {0.5f, 0, 0},
                {0, -0.5f, 0},
                {0, 30, 0},
                {0, 0.5f, 40},
                {0, 0.5f, -5}},
               {0, 1, 2});
    // Two vertex indices a segment: 3-4, 5-6, 7-8 and 0-77. There are only nine vertices, so the
    // last pair must be dropped whole.
    t.extras.lineSegments = {3, 4, 5, 6, 7, 8, 0, 77};
    for (Mode mode : {Mode::Wire, Mode::Smooth}) {
        SCOPED_TRACE(int(mode));
        Scene scene;
        scene.nodes.push_back(t.node());
        Recorder r;
        // The test counts on the bounds covering the face and not the loose line ends: a camera
        // fitted to 0, 30, 0 as well would have that end in the picture and cut nothing at the
        // top.
        const Camera cam = fitCamera(sceneBounds(scene), CameraPlacement{0, 0, 0}, 160, 120);
        const RenderStats stats = renderScene(scene, cam, settingsFor(mode), r);
        // The first inside, the second cut at the top, the third from
        // behind the eye to in front of it cut at the near plane; the
        // fourth names no vertex.
        ASSERT_EQ(r.lines.size(), 3u);
        // Counts the segments that reached the sink, not the four that were given.
        EXPECT_EQ(stats.segmentsDrawn, 3u);
        for (const auto &l : r.lines)
            for (const ScreenPoint &p : l) {
                EXPECT_GE(p.x, 0);
                EXPECT_LT(p.x, 160);
                EXPECT_GE(p.y, 0);
                EXPECT_LT(p.y, 120);
                EXPECT_GE(p.z, 0x10000);
                EXPECT_LE(p.z, 268365825);
            }
        EXPECT_LT(r.lines[0][0].x, r.lines[0][1].x);
        // This line runs straight up at x = 0, so cutting it may move the end in y only.
        EXPECT_EQ(r.lines[1][0].x, r.lines[1][1].x);
        // Picture rows count from the top, and the order of the ends is kept, so the second end is
        // the one brought to row 0.
        EXPECT_EQ(r.lines[1][1].y, 0);
        // Depth values grow towards the eye, so the near plane has the largest. The end at z = 40
        // lies behind the eye and is replaced by the point where the line crosses that plane; the
        // other end, farther off, must have a smaller value.
        EXPECT_EQ(r.lines[2][0].z, 268365825); // on the near plane
        EXPECT_LT(r.lines[2][1].z, r.lines[2][0].z);
    }
    // A line on a face is in front of it.
    TestNode onFace({{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}, {0, 1, 2});
    onFace.extras.lineSegments = {0, 1};
    const Recorder r = render(onFace.node(), settingsFor(Mode::Smooth));
    ASSERT_EQ(r.lines.size(), 1u);
    ASSERT_EQ(r.polygons.size(), 1u);
    // Both values belong to vertex 0, so without a shift towards the eye they would be equal and
    // the depth test could hide parts of the line in the face.
    EXPECT_GT(r.lines[0][0].z, r.polygons[0].points[0].z);
}

} // namespace
} // namespace viewport
