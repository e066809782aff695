// Files read through the host runtime as viewport reads them: the text
// decoder, the prepared file and the import that says why it failed.
#include "plugin_test.h"

#include "hostrt/text.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {

using plugintest::dataFile;
using plugintest::LoadedPlugin;
using plugintest::ScratchDir;

// Each char becomes one 16-bit unit with a zero high byte, so this holds only for chars below
// 0x80: "v" gives ff fe 76 00, or fe ff 00 76 when big.
std::string utf16(const std::string &ascii, bool big) {
    std::string out = big ? "\xfe\xff" : "\xff\xfe";
    for (char c : ascii)
        out += big ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
}

// Decodes bytes in blocks of the given size, as a file is read.
struct Decoded {
    // What begin() answered, so it rests on the first block alone.
    bool text;
    std::string out;
    bool converts;
};
// Keeps the call order the decoder is driven in: begin() once with the first block, feed() for
// each later one, finish() once. All three append to the same out.
Decoded decode(const std::string &bytes, size_t blockSize) {
    hostrt::TextDecoder d;
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    // Empty input gives begin() a length of 0, the loop below doesn't run, and finish() is still
    // called.
    const size_t first = std::min(blockSize, bytes.size());
    Decoded r{};
    r.text = d.begin(p, first, r.out);
    r.converts = d.converts();
    for (size_t at = first; at < bytes.size(); at += blockSize)
        d.feed(p + at, std::min(blockSize, bytes.size() - at), r.out);
    // Only here is it known that no more bytes follow, so a unit left half read, like the 0x42 of
    // the odd byte case, can become U+FFFD.
    d.finish(r.out);
    return r;
}

TEST(TextDecoder, GivesThePluginsUtf8WithoutAMark) {
    const struct {
        const char *what;
        std::string bytes;
        bool text;
        std::string out;
        bool converts;
    } cases[] = {
        {"plain bytes pass", "v 1 2 3\n\xe9", true, "v 1 2 3\n\xe9", false},
        {"empty file", "", true, "", false},
        {"UTF-8 mark left out", "\xef\xbb\xbfv 1\n", true, "v 1\n", true},
        {"UTF-16 LE", utf16("v 1 2 3\n", false), true, "v 1 2 3\n", true},
        {"UTF-16 BE", utf16("f 1 2 3\n", true), true, "f 1 2 3\n", true},
        {"UTF-16 LE e acute and a pair", std::string("\xff\xfe\xe9\x00\x3d\xd8\x00\xde", 8), true,
         "\xc3\xa9\xf0\x9f\x98\x80", true},
        {"lone low surrogate", std::string("\xff\xfe\x00\xdc\x41\x00", 6), true,
         "\xef\xbf\xbd"
         "A",
         true},
        {"high surrogate cut off by a unit", std::string("\xfe\xff\xd8\x00\x00\x41", 6), true,
         "\xef\xbf\xbd"
         "A",
         true},
        {"odd byte at the end", std::string("\xff\xfe\x41\x00\x42", 5), true, "A\xef\xbf\xbd",
         true},
        {"NUL in plain bytes", std::string("v 1\0 2", 6), false, std::string("v 1\0 2", 6), false},
        {"NUL character in UTF-16", std::string("\xff\xfe\x00\x00", 4), false, std::string(1, '\0'),
         true},
    };
    // In blocks of 3 the e acute case arrives as ff fe e9, 00 3d d8, 00 de, which splits the first
    // unit and parts the surrogates d83d and de00 that make U+1F600.
    for (const auto &c : cases) {
        // Whole, and (for text, which the first block alone does not decide)
        // in blocks that cut the units and pairs apart.
        for (size_t block : {size_t{1} << 16, size_t{3}}) {
            // "v 1\0 2" has its NUL at index 3, so a first block of 3 bytes would not show it and
            // begin() could not refuse it.
            if (!c.text && block < c.bytes.size()) continue;
            SCOPED_TRACE(std::string(c.what) + ", blocks of " + std::to_string(block));
            const Decoded r = decode(c.bytes, block);
            EXPECT_EQ(r.text, c.text);
            EXPECT_EQ(r.converts, c.converts);
            EXPECT_EQ(r.out, c.out);
        }
    }
}

TEST(TextFile, ReadsTheFileItselfOrACopyOfItsText) {
    ScratchDir dir;
    const std::string plain = dir.write("plain.obj", "v 0 0 0\n");
    hostrt::TextFile file;
    std::string error;
    ASSERT_TRUE(file.prepare(plain.c_str(), error)) << error;
    EXPECT_EQ(file.path(), plain);

    // Declared outside the block so the path can still be checked once converted is destroyed.
    std::string copy;
    {
        hostrt::TextFile converted;
        const std::string wide = dir.write("wide.obj", utf16("v 0 0 0\n", false));
        ASSERT_TRUE(converted.prepare(wide.c_str(), error)) << error;
        copy = converted.path();
        ASSERT_NE(copy, wide);
        // Declared after converted, so the stream closes before converted's destructor runs.
        // Binary mode compares the bytes as stored.
        std::ifstream in(copy, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "v 0 0 0\n");
    }
    EXPECT_FALSE(std::filesystem::exists(copy)) << "the copy outlives its TextFile";

    std::filesystem::create_directory(dir.path("folder.obj"));
    // The binary literal is split after \x7f because E is a hex digit and would join the escape.
    // The explicit length of 6 keeps its two NULs.
    const struct {
        const char *what;
        std::string path;
        const char *reason;
    } refused[] = {
        {"missing", dir.path("missing.obj"), "cannot open '"},
        {"binary",
         dir.write("bin.obj", std::string("\x7f"
                                          "ELF\0\0",
                                          6)),
         "not a text file"},
        {"folder", dir.path("folder.obj"), "cannot read '"},
    };
    // The same file object has already prepared plain.obj, so these cases also check that an
    // earlier success doesn't hide a failure.
    for (const auto &r : refused) {
        SCOPED_TRACE(r.what);
        error.clear();
        EXPECT_FALSE(file.prepare(r.path.c_str(), error));
        EXPECT_NE(error.find(r.reason), std::string::npos) << error;
        EXPECT_NE(error.find(r.path), std::string::npos) << error;
    }
}

// Through facetry: a UTF-16 file gives the mesh its UTF-8 text gives, and a
// failed import says why.
TEST(ImportFile, ReadsWhatViewportReadsAndSaysWhyItFails) {
    LoadedPlugin module(FACETRY_MODULE);
    ASSERT_TRUE(module.loaded()) << module.error();
    // Destroyed before module, as locals go in reverse order, so the importer is deleted while the
    // plugin that made it is still held.
    std::unique_ptr<SceneImporter> importer(
        static_cast<SceneImporter *>(module.descriptor()->Create(0)));
    ASSERT_NE(importer, nullptr);
    ScratchDir dir;
    std::ifstream in(dataFile("cube.obj"), std::ios::binary);
    const std::string cube(std::istreambuf_iterator<char>(in), {});
    // A file that fails to open also reads as an empty string, and the variants written from it
    // would then hold no mesh.
    ASSERT_FALSE(cube.empty());

    hostrt::Scene scene;
    std::string error;
    // The untouched file comes first, so node 0 is the reference for the three encoded copies.
    for (const std::string &path :
         {dataFile("cube.obj"), dir.write("le.obj", utf16(cube, false)),
          dir.write("be.obj", utf16(cube, true)), dir.write("bom.obj", "\xef\xbb\xbf" + cube)}) {
        SCOPED_TRACE(path);
        // Imports add up in one scene: the third file starts with before at 2 and must leave 3
        // nodes, its own being node 2.
        const size_t before = scene.nodeCount();
        ASSERT_TRUE(hostrt::importFile(importer.get(), path.c_str(), &scene, error)) << error;
        ASSERT_EQ(scene.nodeCount(), before + 1);
        const Mesh &first = scene.node(0)->object()->mesh;
        const Mesh &mesh = scene.node(before)->object()->mesh;
        // Without this, meshes that all came out empty would pass as equal.
        EXPECT_GT(mesh.numVerts, 0);
        EXPECT_EQ(mesh.numVerts, first.numVerts);
        EXPECT_EQ(mesh.numTVerts, first.numTVerts);
        EXPECT_EQ(mesh.numFaces, first.numFaces);
        // Bounded by both counts, because a failed EXPECT_EQ on numVerts doesn't end the test.
        for (int v = 0; v < mesh.numVerts && v < first.numVerts; ++v) {
            EXPECT_EQ(mesh.verts[v].x, first.verts[v].x);
            EXPECT_EQ(mesh.verts[v].y, first.verts[v].y);
            EXPECT_EQ(mesh.verts[v].z, first.verts[v].z);
        }
    }

    const size_t nodes = scene.nodeCount();
    const std::string missing = dir.path("missing.obj");
    EXPECT_FALSE(hostrt::importFile(importer.get(), missing.c_str(), &scene, error));
    EXPECT_EQ(error, "cannot open '" + missing + "': " + std::strerror(ENOENT));
    // The length of 2 keeps the NUL, where a plain literal would stop after v.
    const std::string binary = dir.write("bin.obj", std::string("v\0", 2));
    EXPECT_FALSE(hostrt::importFile(importer.get(), binary.c_str(), &scene, error));
    EXPECT_EQ(error, "cannot read '" + binary + "': not a text file");
    // Neither failed import may leave a node behind.
    EXPECT_EQ(scene.nodeCount(), nodes);
}

} // namespace
