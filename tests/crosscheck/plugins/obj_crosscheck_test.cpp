// The facetry module against the reference OBJ reader: the documented cases
// with their meshes written out, then generated files, valid and malformed,
// compared table by table (positions and texture vertices bit for bit).
#include "modules.h"
#include "obj_model.h"

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace xcheck {
namespace {

// Checks the meshes the facetry module makes from OBJ files against a second reader, modelReadObj,
// which parses the same file independently. A test writes its input to a ScratchFile and passes
// the path to crossCheck, which runs the model, then the module's importer on a fresh scene, and
// hands both meshes to compareMesh. Hand-written cases also pin the model's own answer, so an
// error shared by both readers would show. Generated cases draw from a seeded mt19937 through
// ObjWriter, with damage() breaking valid files, so a seed repeats its sequence of draws on each
// run. Imports run in the "C" locale unless a test passes another one to crossCheck.
const char *const kFacetry = CROSSCHECK_FACETRY_MODULE;

// Answers null when the module offers no descriptor or Create fails, so callers test the result
// before using it. The caller owns the importer and deletes it; the module stays loaded until the
// program ends, so the destructor's code is still there.
SceneImporter *newImporter() {
    ClassDescriptor *cd = descriptor(kFacetry);
    return cd ? static_cast<SceneImporter *>(cd->Create(0)) : nullptr;
}

std::string show(const Point3 &p) {
    std::ostringstream s;
    // Nine significant digits are enough to tell any two different finite floats apart, so a
    // one-bit difference is visible in the failure text.
    s.precision(9);
    s << "(" << p.x << ", " << p.y << ", " << p.z << ")";
    return s.str();
}

// Compares the stored bits because == would call two equal NaNs different and would let -0 pass
// for 0. Both kinds of value occur in the inputs below.
bool sameBits(const Point3 &a, const Point3 &b) {
    return std::bit_cast<uint32_t>(a.x) == std::bit_cast<uint32_t>(b.x) &&
           std::bit_cast<uint32_t>(a.y) == std::bit_cast<uint32_t>(b.y) &&
           std::bit_cast<uint32_t>(a.z) == std::bit_cast<uint32_t>(b.z);
}

// Compares one table; reports the first few differing entries.
void compareTable(const char *what, const Point3 *got, int gotCount,
                  const std::vector<Point3> &want) {
    // A fatal assertion returns from this function only, which is why the function is void and why
    // compareMesh carries on after a wrong count. It also keeps the loop below from reading past
    // the end of got.
    ASSERT_EQ(gotCount, static_cast<int>(want.size())) << what << " count";
    if (gotCount > 0) {
        ASSERT_NE(got, nullptr) << what;
    }
    // Stops after four entries, since one wrong rule in a reader can make thousands of entries
    // differ.
    int reported = 0;
    for (size_t i = 0; i < want.size() && reported < 4; ++i)
        if (!sameBits(got[i], want[i])) {
            ADD_FAILURE() << what << " " << i << ": got " << show(got[i]) << ", want "
                          << show(want[i]);
            ++reported;
        }
}

std::string faceText(uint32_t a, uint32_t b, uint32_t c, bool va, bool vb, bool vc) {
    std::ostringstream s;
    s << "(" << a << " " << b << " " << c << " | " << va << vb << vc << ")";
    return s.str();
}

void compareMesh(const Mesh &mesh, const ModelMesh &want) {
    compareTable("vertex", mesh.verts, mesh.getNumVerts(), want.verts);
    compareTable("texture vertex", mesh.tVerts, mesh.getNumTVerts(), want.tverts);
    // The normals have no count of their own and are as many as the vertices. With a wrong vertex
    // count, already reported above, this comparison would only repeat that failure.
    if (mesh.getNumVerts() > 0 && mesh.getNumVerts() == static_cast<int>(want.verts.size()))
        compareTable("normal", mesh.normals, mesh.getNumVerts(), want.normals);
    EXPECT_EQ(mesh.getNumFaces(), static_cast<int>(want.faces.size())) << "face count";
    // Uses an expectation rather than an assertion for the face count and then compares the shared
    // part, so the first differing face is shown as well. That face usually tells which input line
    // was read differently.
    const size_t common = std::min(want.faces.size(), static_cast<size_t>(mesh.getNumFaces()));
    int reported = 0;
    for (size_t i = 0; i < common && reported < 4; ++i) {
        const Face &f = mesh.faces[i];
        const ModelFace &w = want.faces[i];
        // Both sides are turned into the same text, indices and edge flags together, so the
        // comparison and the failure message cannot disagree.
        const std::string got =
            faceText(f.v[0], f.v[1], f.v[2], f.edgeVisible(0), f.edgeVisible(1), f.edgeVisible(2));
        const std::string exp =
            faceText(w.v[0], w.v[1], w.v[2], w.visible[0], w.visible[1], w.visible[2]);
        if (got != exp) {
            ADD_FAILURE() << "face " << i << ": got " << got << ", want " << exp;
            ++reported;
        }
    }
}

// Imports path with a new importer into a new scene and compares the node
// and its mesh with the model. Answers the model for further checks.
// With importLocale, the import (not the model) runs under that locale.
ModelMesh crossCheck(const std::string &path, const char *importLocale = nullptr) {
    ModelMesh want;
    // The model runs before any locale change and decides what is expected: a file it cannot read
    // must give answer 0, no node and no ImportDone call.
    const bool readable = modelReadObj(path, want);
    SceneImporter *importer = newImporter();
    if (!importer) {
        ADD_FAILURE() << "no importer";
        return want;
    }
    hostrt::Scene scene;
    // The locale belongs to the whole process, so it is set just around the import. Afterwards it
    // goes back to "C", not to whatever was active before, so callers must expect "C" on return.
    if (importLocale) std::setlocale(LC_ALL, importLocale);
    const int answer = importer->Import(path.c_str(), &scene);
    if (importLocale) std::setlocale(LC_ALL, "C");
    EXPECT_EQ(answer, readable ? 1 : 0);
    if (!readable) {
        EXPECT_EQ(scene.nodeCount(), 0u);
        EXPECT_EQ(scene.importsDone(), 0);
    } else if (scene.nodeCount() != 1) {
        ADD_FAILURE() << "nodes made: " << scene.nodeCount();
    } else {
        // Exactly one node is certain here, so index 0 is valid. The fixed name, identity
        // transform at time 0 and single ImportDone hold for each readable file, even one without
        // any vertices.
        const hostrt::Node *node = scene.node(0);
        EXPECT_EQ(node->name(), "WaveObj");
        EXPECT_TRUE(node->transform().isIdentity());
        EXPECT_EQ(node->transformTime(), 0);
        EXPECT_GE(node->changeCount(), 1);
        EXPECT_EQ(scene.importsDone(), 1);
        if (node->object()) {
            const Mesh &mesh = node->object()->mesh;
            compareMesh(mesh, want);
            EXPECT_FALSE(mesh.edgeListValid);
        } else {
            ADD_FAILURE() << "node without object";
        }
    }
    // The scene still owns the node and its mesh at this point and frees them when it goes out of
    // scope, so deleting the importer first is fine.
    delete importer;
    return want;
}

TEST(ObjImporter, SlotAnswers) {
    SceneImporter *importer = newImporter();
    ASSERT_NE(importer, nullptr);
    EXPECT_EQ(importer->ExtensionCount(), 1);
    EXPECT_STREQ(importer->Extension(0), "OBJ");
    // An index past the last extension must give an empty text. EXPECT_STREQ tells that apart from
    // a null pointer, which would fail here.
    EXPECT_STREQ(importer->Extension(1), "");
    EXPECT_STREQ(importer->LongDescription(), "Wavefront .OBJ File");
    EXPECT_STREQ(importer->ShortDescription(), "Wavefront");
    EXPECT_STREQ(importer->OtherMessage1(), "OBJ Other message #1");
    EXPECT_STREQ(importer->OtherMessage2(), "OBJ Other message #2");
    EXPECT_EQ(importer->Version(), 1u);
    delete importer;
}

// Reuses one importer to show that no state leaks from one import to the next: each success adds a
// node with an object of its own, and the failing third import leaves the two nodes and the
// ImportDone count as they were.
TEST(ObjImporter, OneImporterTwoFilesTwoNodes) {
    ScratchFile file("tri.obj");
    file.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    SceneImporter *importer = newImporter();
    ASSERT_NE(importer, nullptr);
    hostrt::Scene scene;
    EXPECT_EQ(importer->Import(file.path().c_str(), &scene), 1);
    EXPECT_EQ(importer->Import(file.path().c_str(), &scene), 1);
    EXPECT_EQ(importer->Import(CROSSCHECK_TMP_DIR "/does-not-exist.obj", &scene), 0);
    ASSERT_EQ(scene.nodeCount(), 2u);
    EXPECT_EQ(scene.node(1)->name(), "WaveObj");
    EXPECT_NE(scene.node(0)->object(), scene.node(1)->object());
    EXPECT_EQ(scene.importsDone(), 2);
    delete importer;
}

// An import interface that records the order of the calls an import makes.
class RecordingScene final : public ImportInterface, public SceneNode {
public:
    // Plays both the scene and its only node, so the calls on either interface land in one string
    // in the order they happen. With makesNodes false it stands for a host that refuses to make a
    // node.
    explicit RecordingScene(bool makesNodes) : makesNodes_(makesNodes) {}
    // SetObject takes ownership, so the last object handed over is freed here. One that was
    // replaced is already freed in SetObject.
    ~RecordingScene() { delete object_; }
    RecordingScene(const RecordingScene &) = delete;
    RecordingScene &operator=(const RecordingScene &) = delete;

    SceneNode *CreateNode() override {
        calls += "CreateNode ";
        return makesNodes_ ? this : nullptr;
    }
    // Adds no trailing blank, unlike the other records. Any call after ImportDone therefore runs
    // on from it and breaks the comparison with the expected text.
    void ImportDone() override { calls += "ImportDone"; }
    void SetObject(TriObject *object) override {
        calls += "SetObject ";
        delete object_;
        object_ = object;
    }
    void SetTransform(int time, Matrix3 transform) override {
        calls += "SetTransform(" + std::to_string(time) +
                 (transform.isIdentity() ? ",identity) " : ",other) ");
    }
    void ObjectChanged() override { calls += "ObjectChanged "; }
    void SetName(const char *name) override { calls += std::string("SetName(") + name + ") "; }

    std::string calls;
    TriObject *object_ = nullptr;

private:
    bool makesNodes_;
};

TEST(ObjImporter, CallsTheSceneInOrder) {
    ScratchFile file("quad.obj");
    file.write("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n");
    SceneImporter *importer = newImporter();
    ASSERT_NE(importer, nullptr);
    RecordingScene scene(true);
    EXPECT_EQ(importer->Import(file.path().c_str(), &scene), 1);
    // The whole string is compared, so a missing, repeated or reordered call fails. ImportDone has
    // to come last, when the node is complete.
    EXPECT_EQ(scene.calls, "CreateNode SetObject SetTransform(0,identity) ObjectChanged "
                           "SetName(WaveObj) ImportDone");
    ASSERT_NE(scene.object_, nullptr);
    // Four corners make two triangles.
    EXPECT_EQ(scene.object_->mesh.getNumFaces(), 2);

    // No node: the object made for the file is destroyed again (the leak
    // check of the sanitizer build sees it) and nothing else is called.
    RecordingScene refusing(false);
    EXPECT_EQ(importer->Import(file.path().c_str(), &refusing), 0);
    EXPECT_EQ(refusing.calls, "CreateNode ");
    delete importer;
}

// A host under a locale with a decimal comma reads the same mesh.
TEST(ObjImporter, DecimalCommaLocaleReadsTheSameMesh) {
#if defined(_WIN32)
    GTEST_SKIP() << "locales of our own are built for glibc only";
#else
    const std::string dir = CROSSCHECK_LOCALE_DIR;
    if (dir.empty()) GTEST_SKIP() << "no localedef at build time";
    // The C library looks for locales in this folder when setlocale is called, so the variable
    // must be set first. It stays set until crossCheck has returned, because crossCheck selects
    // the locale by name again.
    setenv("LOCPATH", dir.c_str(), 1);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        std::ifstream error(dir + "/de_DE.UTF-8.error");
        std::stringstream said;
        said << error.rdbuf();
        GTEST_SKIP() << "locale not built in " << dir << ": " << said.str();
    }
    // Shows that the locale really changes number reading: strtod gives 1.5 here but stops at the
    // comma and gives 1 in the "C" locale. Without this, a locale that does nothing would let the
    // test pass without testing anything.
    const double comma = std::strtod("1,5", nullptr);
    // Goes back to "C" before the assertion, so that a failure, which leaves the test at once,
    // does not leave later tests under the other locale.
    std::setlocale(LC_ALL, "C");
    ASSERT_EQ(comma, 1.5) << "the locale does not read a decimal comma";
    ScratchFile file("locale.obj");
    // The third vertex tells the two ways of reading apart. Read as in "C", "1,5" ends at the
    // comma and gives 1, which is 20 after scaling by 20; read with a decimal comma it would give
    // 30. The first vertex would lose its fractions the other way round.
    file.write("v 1.5 -2.25 3.125\nv 0.1 1e-3 .5\nv 1,5 2 3\nvt 0.75 0.5 0.25\n"
               "vn 0.5 0.5 0.7071\nf 1/1/1 2/1/1 3/1/1\n");
    const ModelMesh m = crossCheck(file.path(), "de_DE.UTF-8");
    ASSERT_EQ(m.verts.size(), 3u);
    EXPECT_EQ(m.verts[0], (Point3{30, -45, 62.5f}));
    EXPECT_EQ(m.verts[2], (Point3{20, 40, 60}));
    unsetenv("LOCPATH");
#endif
}

struct Expected {
    const char *name;
    std::string text;
    // The flags stand for the edges v0-v1, v1-v2 and v2-v0. A quad gives "0 1 2 110; 0 2 3 011":
    // the hidden edge is v2-v0 in the first triangle and v0-v1 in the second, which is the
    // diagonal they share.
    const char *faces; // "v0 v1 v2 flags; ..." with flags as three 0/1 digits
    int verts, tverts;
};

// Writes the faces in exactly the form of Expected::faces, with "; " only between faces, so a
// plain string comparison will do. A mesh without faces gives an empty text.
std::string facesOf(const ModelMesh &m) {
    std::string s;
    for (const ModelFace &f : m.faces) {
        if (!s.empty()) s += "; ";
        s += std::to_string(f.v[0]) + " " + std::to_string(f.v[1]) + " " + std::to_string(f.v[2]) +
             " " + (f.visible[0] ? "1" : "0") + (f.visible[1] ? "1" : "0") +
             (f.visible[2] ? "1" : "0");
    }
    return s;
}

constexpr char kBinary[] = "\x01\xff\xfe v\x00\x1a\x7f\x80\n\x02 f 1 2 3\n";
// Contains a NUL, so it is turned into a string by length (sizeof less the terminator);
// construction from the bare pointer would end at the NUL. The face line cut by the NUL has only
// two corners left and makes no face, so just the last line counts.
constexpr char kNulLine[] = "v 1 2 3\nv 4 5 6\nv 7 8 9\nf 1 2\0 3\nf 1 2 3\n";

// The documented cases and the decisions for malformed files, with the faces
// written out (so they check the model as well as the module).
TEST(ObjImporter, DocumentedCases) {
    // Holds five vertices in spite of its name, so the cases built on it expect 5 even where the
    // faces use fewer. Index 6 is the first one past the end.
    const std::string tri = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 2 2\n";
    const std::string uv = tri + "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvt .5 .5\n";
    const std::string uvn = uv + "vn 0 0 1\nvn 0 1 0\nvn 1 0 0\n";
    // One keyword and 29 corners make 30 tokens. The corners run 1 2 3 1 2 3 ..., and since only
    // the first four count, the faces are 0 1 2 and 0 2 0.
    const std::string thirty = [] {
        std::string s = "v 0 0 0\nv 1 0 0\nv 1 1 0\nf";
        for (int i = 0; i < 29; ++i)
            s += " " + std::to_string(i % 3 + 1);
        return s + "\n";
    }();
    // The face line has a further "3" behind 600 tabs. The expected result is one triangle, so
    // that far token must not become a fourth corner, which would add the face 0 2 2.
    const std::string longLine = "v 1 2 3" + std::string(1990, ' ') + "\nv 4 5 6\nv 7 8 9\n" +
                                 "f 1 2 3" + std::string(600, '\t') + "3\n";
    // In "index_past_end" the quad 1 2 3 6 keeps its first triangle, with the quad's hidden
    // diagonal (110), and loses only the one that needs vertex 6. In "relative", -3 -2 -1 counts
    // back from the five vertices read so far and gives 2 3 4; after a sixth vertex, -1 -6 1 gives
    // 5 0 0. "few_texture_vertices" expects five texture vertices from two "vt" lines, one per
    // vertex, whereas "keyword_prefixes", whose face names none, keeps the single one it read.
    const Expected cases[] = {
        {"empty", "", "", 0, 0},
        {"triangle", tri + "f 1 2 3\n", "0 1 2 111", 5, 0},
        {"quad", tri + "f 1 2 3 4\n", "0 1 2 110; 0 2 3 011", 5, 0},
        {"five_corners", tri + "f 1 2 3 4 5\n", "0 1 2 110; 0 2 3 011", 5, 0},
        {"all_forms", uvn + "f 1/1/1 2/2/2 3/3/3\nf 1//2 3//2 4//3\nf 2/2 3/3 4/4\n",
         "0 1 2 111; 0 2 3 111; 1 2 3 111", 5, 5},
        {"crlf_tabs_blanks", "\r\n  v\t0 0 0\r\n\tv 1 0 0 \r\n\r\nv 0 1 0\r\n \t\r\nf\t1 2\t3\r\n",
         "0 1 2 111", 3, 0},
        {"skipped_lines",
         "# v 9 9 9\ng grp\nusemtl m\ns 1\no x\nmtllib a.mtl\n" + tri +
             "l 1 2\n# f 1 2 3\nf 3 4 5\n",
         "2 3 4 111", 5, 0},
        {"keyword_prefixes",
         "vertex 0 0 0\nvp 1 0 0\nvtx 1 1\nvnormal 0 0 1\nv 0 1 0\n"
         "face 1 2 3\n",
         "0 1 2 111", 3, 1},
        {"quoted_tokens", "v \"1\" \"2\" \"3\"\n\"v\" 4 5 6\nv 7 8 9\nf \"1\" \"2\" 3\n",
         "0 1 2 111", 3, 0},
        {"index_zero", tri + "f 0 1 2\nf 1 2 3\n", "0 1 2 111", 5, 0},
        {"index_past_end", tri + "f 1 2 6\nf 1 2 3 6\n", "0 1 2 110", 5, 0},
        {"forward_reference", "v 0 0 0\nv 1 0 0\nf 1 2 3\nv 1 1 0\nf 1 2 3\n", "0 1 2 111", 3, 0},
        {"relative", tri + "f -3 -2 -1\nv 5 5 5\nf -1 -6 1\n", "2 3 4 111; 5 0 0 111", 6, 0},
        {"relative_too_far", tri + "f -6 -2 -1\nf -5 -4 -3 -2\n", "0 1 2 110; 0 2 3 011", 5, 0},
        {"few_texture_vertices", tri + "vt 0 0\nvt 1 1\nf 1/1 2/2 5/2\n", "0 1 4 111", 5, 5},
        {"texture_index_past_end", tri + "vt 0 0\nf 1/1 2/2 3/1\nf 1/1 2/1 3/1\n", "0 1 2 111", 5,
         5},
        {"normal_index_zero", tri + "vn 0 0 1\nf 1//1 2//0 3//1\nf 1//1 2//1 3//1\n", "0 1 2 111",
         5, 0},
        {"lone_f", tri + "f\nf 1\nf 1 2\nf 1 2 3\n", "0 1 2 111", 5, 0},
        {"thirty_tokens", thirty, "0 1 2 110; 0 2 0 011", 3, 0},
        {"corner_lacks_kind", uvn + "f 1/1/1 2 3/3/3\n", "0 1 2 111", 5, 5},
        {"long_lines", longLine, "0 1 2 111", 3, 0},
        {"nul_in_line", {kNulLine, sizeof kNulLine - 1}, "0 1 2 111", 3, 0},
        {"binary", {kBinary, sizeof kBinary - 1}, "", 0, 0},
        {"numbers_missing", "v\nv 1\nvt\nvn 1\nf 1 2 2\nf 1/1/1 2/1/1 1/1/1\n",
         "0 1 1 111; 0 1 0 111", 2, 2},
    };
    for (const Expected &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFile file(std::string(c.name) + ".obj");
        file.write(c.text);
        // crossCheck holds the module against the model and the lines below hold the model against
        // the hand-written answer, so the module is tied to the written answer too.
        const ModelMesh m = crossCheck(file.path());
        EXPECT_EQ(facesOf(m), c.faces) << "model";
        EXPECT_EQ(static_cast<int>(m.verts.size()), c.verts) << "model";
        EXPECT_EQ(static_cast<int>(m.tverts.size()), c.tverts) << "model";
    }
}

TEST(ObjImporter, DocumentedValues) {
    ScratchFile file("values.obj");
    // The quad on the last line names vertex 2 four times, with texture vertex and normal 2, 2, 1,
    // 2. A reader that kept the first or the third corner's choice would differ from one that
    // keeps the last, or agree by chance only for the first.
    file.write("v 1 2 3\nvn 0 0 1\nvt 0.5 0.5\nv 1e-1 -0 2.5\nvt 1 2 3\nvn 4 5 6\n"
               "f 1/1/1 1/1/1 1/1/1\nf 2/2/2 2/2/2 2/1/1 2/2/2\n");
    const ModelMesh m = crossCheck(file.path());
    ASSERT_EQ(m.verts.size(), 2u);
    ASSERT_EQ(m.tverts.size(), 2u);
    EXPECT_EQ(m.verts[0], (Point3{20, 40, 60}));
    EXPECT_EQ(m.normals[0], (Point3{0, 0, 1}));
    EXPECT_EQ(m.tverts[0], (Point3{0.5f, 0.5f, 0}));
    // The last corner naming vertex 1 decides its texture vertex and normal.
    EXPECT_EQ(m.verts[1], (Point3{static_cast<float>(0.1 * 20), 0, 50}));
    EXPECT_EQ(m.tverts[1], (Point3{1, 2, 3}));
    EXPECT_EQ(m.normals[1], (Point3{4, 5, 6}));
    // One face from the triangle and two from the quad; repeated corners do not make a face
    // invalid.
    EXPECT_EQ(m.faces.size(), 3u);
}

TEST(ObjImporter, MissingFileAddsNoNode) {
    crossCheck(CROSSCHECK_TMP_DIR "/no-such-file.obj");
    // A folder is a special case because on Linux fopen can open one for reading although reads
    // from it then fail. Module and model have to agree on the outcome.
    crossCheck(CROSSCHECK_TMP_DIR);
}

// ---- generated files ------------------------------------------------------

class ObjWriter {
public:
    // Keeps a reference to the generator, so writers made one after another continue a single
    // sequence and give different files. The generator must outlive the writer.
    explicit ObjWriter(std::mt19937 &rng) : rng_(rng) {
        eol_ = rng_() % 3 == 0 ? "\r\n" : "\n";
        mixed_ = rng_() % 5 == 0;
    }

    std::string build() {
        const int positions = 3 + static_cast<int>(rng_() % 50);
        const bool textured = rng_() % 3 != 0;
        // Half of the textured files have at least as many texture vertices as positions, the
        // others between one and that many, so tables shorter than the vertex table occur as well.
        const int textures = textured ? (rng_() % 2 ? positions + static_cast<int>(rng_() % 5)
                                                    : 1 + static_cast<int>(rng_() % positions))
                                      : 0;
        const int normals = rng_() % 2 ? 1 + static_cast<int>(rng_() % 20) : 0;
        int wantP = positions, wantT = textures, wantN = normals;
        // Three positions come first because emitFace writes nothing until three exist.
        for (int i = 0; i < 3; ++i)
            emitPosition(), --wantP;
        // Runs until all three quotas are used up and then ends with a chance of one in eight per
        // round, so faces and noise also follow the last element. A draw for a used-up quota
        // writes nothing. Faces are mixed in between, so relative indices are counted from many
        // different table sizes.
        while (wantP + wantT + wantN > 0 || rng_() % 8 != 0) {
            switch (rng_() % 8) {
            case 0:
            case 1:
                if (wantP > 0) emitPosition(), --wantP;
                break;
            case 2:
                if (wantT > 0) emitTexture(), --wantT;
                break;
            case 3:
                if (wantN > 0) emitNormal(), --wantN;
                break;
            case 4:
                emitNoise();
                break;
            default:
                emitFace();
                break;
            }
        }
        // One file in four ends without a line end. eolSize_ is that of the last line written, so
        // a CRLF goes as a whole and no lone CR is left.
        if (rng_() % 4 == 0 && !text_.empty()) text_.resize(text_.size() - eolSize_);
        return text_;
    }

    // One number text in one of the forms real files use.
    std::string number() {
        const double scales[] = {1.0, 100.0, 1e-3, 1e6, 0.1};
        // The quotient lies in [0, 1), so the value lies in [-1, 1) before scaling.
        const double d = (rng_() / 4294967296.0 * 2.0 - 1.0) * scales[rng_() % 5];
        char b[64];
        switch (rng_() % 8) {
        case 0:
            return std::to_string(static_cast<int>(rng_() % 2001) - 1000);
        case 1:
            std::snprintf(b, sizeof b, "%.6f", d);
            break;
        case 2:
            std::snprintf(b, sizeof b, "%.9g", d);
            break;
        case 3:
            std::snprintf(b, sizeof b, "%.3e", d);
            break;
        case 4:
            std::snprintf(b, sizeof b, "%+g", d);
            break;
        case 5:
            std::snprintf(b, sizeof b, ".%u", static_cast<unsigned>(rng_() % 100000));
            break;
        default:
            // Takes two of the eight draws. Seventeen significant digits identify a double
            // exactly, so these texts test rounding to the last bit.
            std::snprintf(b, sizeof b, "%.17g", d);
            break;
        }
        return b;
    }

private:
    std::string sep() {
        static const char *const s[] = {" ", " ", " ", "  ", "\t", " \t "};
        return s[rng_() % 6];
    }

    void line(const std::string &body) {
        if (rng_() % 10 == 0) text_ += rng_() % 2 ? "  " : "\t";
        text_ += body;
        if (rng_() % 10 == 0) text_ += rng_() % 2 ? " " : "\t ";
        // In a mixed file about half of the lines get CRLF whatever eol_ says; other files use
        // eol_ throughout.
        const char *end = mixed_ && rng_() % 2 ? "\r\n" : eol_;
        text_ += end;
        eolSize_ = std::strlen(end);
    }

    void emitNumbers(const char *keyword, int minimum) {
        std::string s = keyword;
        // The count runs from minimum to 3: a minimum of 3 gives exactly three numbers, 2 gives
        // two or three. The minimum must stay below 4, or the modulus becomes zero.
        const int count = minimum + static_cast<int>(rng_() % (4 - minimum));
        for (int i = 0; i < count; ++i)
            s += sep() + number();
        line(s);
    }

    void emitPosition() {
        // "vp" counts as a position because the readers match keywords by prefix (see
        // "keyword_prefixes"), so p_ goes up for it too. Otherwise the indices written later would
        // no longer fit the file.
        emitNumbers(rng_() % 25 == 0 ? "vp" : "v", 3);
        ++p_;
    }
    void emitTexture() {
        emitNumbers("vt", 2);
        ++t_;
    }
    void emitNormal() {
        emitNumbers("vn", 3);
        ++n_;
    }

    void emitNoise() {
        static const char *const lines[] = {"# comment f 1 2 3",
                                            "g group1",
                                            "o object",
                                            "usemtl red",
                                            "s 1",
                                            "s off",
                                            "mtllib scene.mtl",
                                            "",
                                            "   ",
                                            "\t",
                                            "#",
                                            "l 1 2",
                                            "p 1",
                                            "#v 1 2 3"};
        line(lines[rng_() % (sizeof lines / sizeof *lines)]);
    }

    // A one-based index, written absolute or relative to the elements so far.
    std::string index(int count) {
        // The count must be at least 1. With five elements, i = 5 is written as "5" or as 5 - 5 -
        // 1 = "-1", and i = 1 as "1" or "-5", so both forms name an element that already exists.
        const int i = 1 + static_cast<int>(rng_() % static_cast<unsigned>(count));
        return std::to_string(rng_() % 5 == 0 ? i - count - 1 : i);
    }

    void emitFace() {
        if (p_ < 3) return;
        const unsigned shape = rng_() % 20;
        // Of twenty draws, eight give triangles, seven give quads and five give 5 to 10 corners,
        // where just the first four make faces.
        const int corners = shape < 8 ? 3 : shape < 15 ? 4 : 5 + static_cast<int>(rng_() % 6);
        int form = static_cast<int>(rng_() % 4); // v, v/vt, v/vt/vn, v//vn
        // Falls back to a form whose tables are not empty, since index() cannot take a count of
        // zero and the file has to stay valid. Form 3 without normals becomes v/vt if there are
        // texture vertices, else v.
        if ((form == 1 || form == 2) && t_ == 0) form = 0;
        if ((form == 2 || form == 3) && n_ == 0) form = t_ ? 1 : 0;
        std::string s = rng_() % 30 == 0 ? "fo" : "f";
        for (int c = 0; c < corners; ++c) {
            s += sep() + index(p_);
            if (form == 1 || form == 2) s += "/" + index(t_);
            if (form == 2) s += "/" + index(n_);
            if (form == 3) s += "//" + index(n_);
        }
        line(s);
    }

    std::mt19937 &rng_;
    std::string text_;
    const char *eol_;
    size_t eolSize_ = 1;
    bool mixed_;
    int p_ = 0, t_ = 0, n_ = 0;
};

// Works on its own copy and makes one to three changes, each applied to the result of the one
// before, so damages can overlap.
std::string damage(std::mt19937 &rng, std::string s) {
    // Lines at the edges of the parse: missing or surplus parts, odd quoting and extreme numbers.
    // 4294967297 is 2^32 + 1 and would turn into a valid index 1 if cut to 32 bits; 2147483648 is
    // one more than a signed 32-bit integer holds. 1.7e308 is a finite double that overflows when
    // scaled by 20.
    static const char *const inserts[] = {
        "f 0 1 2",
        "f 1 2 99999",
        "f -999 1 2",
        "f 1/0 2/1 3/1",
        "f 1//0 2//1 3//1",
        "f 1 2 400",
        "f",
        "f 1",
        "f 1 2",
        "f 1/ 2/ 3/",
        "f 1// 2// 3//",
        "f / / /",
        "f 1/1/ 2/1/ 3/1/",
        "f 1/1 2 3//1",
        "f 1//1 2/1 3/1/1",
        "f 99999999999 1 2",
        "f -99999999999 1 2",
        "f 4294967297 1 2",
        "f 2147483648 1 2",
        "f 1/2147483649 2/1 3/1",
        "f 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30",
        "f 1/1/1/1 2/2/2/2 3/3/3/3",
        "f 1a 2b 3c",
        "f +1 +2 +3",
        "f \"1\" \"2\" \"3",
        "f \"\"1 2 3",
        "v",
        "v 1",
        "vt",
        "vn 1 2",
        "v 1e400 -1e400 1e-400",
        "v nan -nan inf",
        "v -inf NaN INFINITY",
        "vt NaN INF 0x1p3",
        "vn 0x10 +5 -0",
        "v 3.4028236e38 1.7e308 -3.4028235e38",
        "v 99999999999999999999999 1e38 -1e39",
        "v 1,5 2,5 3,5",
        "v \"1\" \"2\"\"3\"",
        "\"v\" 1 2 3",
        "vt 1e-46 -1e-45 1.4e-45",
        "f 1 1 1",
        "v nan(123) nan(0x7ff) -nan(5)",
        "v 4.9e-324 -2.5e-308 -1e-310",
        "v 0x1.fffffep127 0x1.ffffffp127 0x1.fffffe8p127",
        "vt 3.40282356779733661637539395458142568448e38 -3.4028235677973366e38 3.4028235e38",
        "vt 0x 0x. -0x",
        "vn 1e 1e+ .e1",
        "vt 1e-45 7e-46 -7.006e-46",
        "vt 0x1p-150 0x1.8p-149 0x1.0000001p-149",
        "v 000000000000000000000000000000001 1.0000000000000000000000000000000000001 -0.e3",
        "v 123456789012345678901234567890.123456789e-10 1e-0000000000000000000000005 1e+",
        "v \v1\f2 \v-3 4\v5",
        "vt infinity -Infinity infinit",
        "v 0x1P+3 0X.8p1 0x1e2",
        "v 1e2147483648 1e-2147483649 1e99999999999999999999",
        "f 1/1/1 2/2/2 3/3/3 4/4/4 5/5/5",
        "f -1/-1/-1 -2/-2/-2 -3/-3/-3",
    };
    const int mutations = 1 + static_cast<int>(rng() % 3);
    for (int m = 0; m < mutations; ++m) {
        // The range includes the end of the text, so an insertion can also append. An empty text,
        // possible after a truncation, gives 0.
        size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        if (rng() % 2) { // at a line start
            // Looks back for the line end before the chosen place. In "v 1\nf 1" with at = 6 the
            // search from 5 finds the one at 3, and at becomes 4, the start of the second line.
            const size_t nl = s.rfind('\n', at == 0 ? 0 : at - 1);
            at = nl == std::string::npos ? 0 : nl + 1;
        }
        switch (rng() % 8) {
        case 0:
        case 1:
        case 2:
            // Away from a line start, the inserted text is glued to the first half of the line and
            // the second half becomes a line of its own, so one insertion can make two odd lines.
            s.insert(at, std::string(inserts[rng() % (sizeof inserts / sizeof *inserts)]) + "\n");
            break;
        case 3:
            s.resize(at);
            break;
        case 4: // binary garbage
            // Counts down to 0 inclusive, so between 1 and 200 bytes are inserted.
            for (int i = static_cast<int>(rng() % 200); i >= 0; --i)
                s.insert(s.begin() + static_cast<long>(at), static_cast<char>(rng() & 0xff));
            break;
        case 5: { // an over-long line
            std::string l;
            switch (rng() % 4) {
            case 0:
                l = "v 1 2 3" + std::string(490 + rng() % 1500, ' ') + "4";
                break;
            case 1:
                l = "f";
                // The limit is drawn anew in each round, but it is never below 600, so the line
                // always reaches that length.
                while (l.size() < 600 + rng() % 1400)
                    l += " " + std::to_string(1 + rng() % 3);
                break;
            case 2:
                l = "#";
                // The comment is filled with element text. A reader that cut the line into pieces
                // would take a later piece for a vertex or a face and differ from the model.
                while (l.size() < 2000)
                    l += rng() % 3 ? "v 1 2 3 " : "f 1 2 3 ";
                break;
            default:
                // Puts the "v" at offsets 497 to 500 of a line that starts with no keyword, so a
                // position appears if the rest is taken for a new line.
                l = std::string(497 + rng() % 4, 'x') + "v 7 8 9";
                break;
            }
            s.insert(at, l + "\n");
            break;
        }
        case 6:
            if (!s.empty()) s[rng() % s.size()] = static_cast<char>(rng() & 0xff);
            break;
        default:
            // The literal has eight characters of its own, the last being the written NUL, so each
            // draw from 0 to 7 picks one of them.
            s.insert(at, 1, "\n\r\t\"/ \x1a\0"[rng() % 8]);
            break;
        }
    }
    return s;
}

TEST(ObjImporter, GeneratedValidFilesMatchModel) {
    std::mt19937 rng(31337);
    size_t faces = 0;
    for (int i = 0; i < 250; ++i) {
        SCOPED_TRACE(::testing::Message() << "file " << i);
        ObjWriter writer(rng);
        ScratchFile file("valid" + std::to_string(i) + ".obj");
        file.write(writer.build());
        faces += crossCheck(file.path()).faces.size();
        // Stops at the first failure. ScratchFile keeps its file once the test has failed, so
        // going on would leave each later input behind as well and bury the one that matters.
        if (::testing::Test::HasFailure()) break;
    }
    // Guards the generator: if it nearly stopped writing usable faces, the comparisons would still
    // pass while checking very little.
    EXPECT_GT(faces, 2000u);
}

TEST(ObjImporter, GeneratedMalformedFilesMatchModel) {
    std::mt19937 rng(4711);
    const int filesBefore = openFiles();
    for (int i = 0; i < 500; ++i) {
        SCOPED_TRACE(::testing::Message() << "file " << i);
        ObjWriter writer(rng);
        ScratchFile file("malformed" + std::to_string(i) + ".obj");
        file.write(damage(rng, writer.build()));
        crossCheck(file.path());
        if (::testing::Test::HasFailure()) break;
    }
    // Compares the number of open files before and after, so a file left open on some error path
    // shows up. Where the system does not list them, both counts are -1 and the check passes.
    EXPECT_EQ(openFiles(), filesBefore) << "files left open";
}

// Number texts as strtod reads them in the "C" locale, each landing in a
// position (scaled), a texture vertex and a normal through one face.
TEST(ObjImporter, NumberFormsMatchStrtod) {
    // Includes texts strtod takes only in part, such as "1e+" (1) and "1.5e+2x" (150), and texts
    // it does not take at all, such as "abc" (0), as well as values around the limits of float and
    // double.
    std::vector<std::string> numbers = {"0",
                                        "-0",
                                        "+0",
                                        "1",
                                        "-1.5",
                                        ".5",
                                        "-.5",
                                        "5.",
                                        "1e3",
                                        "1E-3",
                                        "1e",
                                        "1e+",
                                        ".e1",
                                        "1.5e+2x",
                                        "abc",
                                        "-",
                                        "+-1",
                                        "--1",
                                        "0x10",
                                        "0X1P3",
                                        "0x1.8p-1",
                                        "0x.8p1",
                                        "0x",
                                        "-0x",
                                        "0xg",
                                        "0x1p",
                                        "nan",
                                        "-nan",
                                        "NAN",
                                        "nan(123)",
                                        "nan(0x7ff)",
                                        "inf",
                                        "-inf",
                                        "INF",
                                        "infinity",
                                        "-Infinity",
                                        "infinit",
                                        "1e400",
                                        "-1e400",
                                        "1e-400",
                                        "-1e-400",
                                        "4.9e-324",
                                        "-2.5e-308",
                                        "1e-310",
                                        "3.4028235e38",
                                        "3.4028236e38",
                                        "-3.4028236e38",
                                        "3.40282356779733661637539395458142568448e38",
                                        "3.40282356779733661637539395458142568447e38",
                                        "1.7014118e37",
                                        "1.7014119e37",
                                        "1e-45",
                                        "7e-46",
                                        "7.006e-46",
                                        "-7.006e-46",
                                        "1.4e-45",
                                        "0x1p-150",
                                        "0x1.8p-150",
                                        "0x1.0000001p-150",
                                        "0x1.fffffep127",
                                        "0x1.ffffffp127",
                                        "0x1.fffffe8p127",
                                        "000000000000000000000000000000001",
                                        "1.0000000000000000000000000000000000001",
                                        "123456789012345678901234567890.123456789e-10",
                                        "1e-0000000000000000000000005",
                                        "1e2147483648",
                                        "1e-2147483649",
                                        "1e99999999999999999999",
                                        "0.1",
                                        "0.3",
                                        "2.675",
                                        "1.00000005960464477539",
                                        "1.0000000596046448",
                                        "16777217",
                                        "33554435",
                                        "\v7",
                                        "\f-8",
                                        "1,5",
                                        "1_000",
                                        "0b101",
                                        "1e5.5"};
    std::mt19937 rng(5);
    // Made only for its number(); nothing is built with it.
    ObjWriter words(rng);
    for (int i = 0; i < 200; ++i)
        numbers.push_back(words.number());
    std::string text;
    for (size_t i = 0; i < numbers.size(); ++i) {
        // The shifts by 7 and 31 wrap round, so each entry of the list appears once as x, once as
        // y and once as z.
        const std::string &a = numbers[i], &b = numbers[(i + 7) % numbers.size()],
                          &c = numbers[(i + 31) % numbers.size()];
        // Index -1 always means the elements just written, so the face ties the new texture vertex
        // and normal to the new vertex. The triangle has no area, but it still counts as a face.
        text += "v " + a + " " + b + " " + c + "\nvt " + a + " " + b + " " + c + "\nvn " + a + " " +
                b + " " + c + "\nf -1/-1/-1 -1/-1/-1 -1/-1/-1\n";
    }
    ScratchFile file("numbers.obj");
    file.write(text);
    const ModelMesh m = crossCheck(file.path());
    // A face per entry shows that an odd number text never made a line drop out, which would shift
    // what -1 refers to.
    EXPECT_EQ(m.faces.size(), numbers.size());
}

// Whole files of random bytes and of random keyword soup.
TEST(ObjImporter, NoiseFilesMatchModel) {
    std::mt19937 rng(99);
    static const char *const words[] = {"v",    "vt",  "vn",   "f",     "1",   "2",  "-1",
                                        "0",    "1/1", "2//1", "3/1/1", "/",   "#",  "\n",
                                        "\r\n", "\t",  " ",    "1e9",   "nan", "\"", "-2/-1/-1"};
    for (int i = 0; i < 150; ++i) {
        SCOPED_TRACE(::testing::Message() << "file " << i);
        std::string s;
        const size_t size = rng() % 3000;
        // Every third file is raw bytes, which seldom form a keyword. The others are built from
        // OBJ words so that more of them get as far as the parsing of elements and faces.
        if (i % 3 == 0) {
            while (s.size() < size)
                s += static_cast<char>(rng() & 0xff);
        } else {
            while (s.size() < size) {
                s += words[rng() % (sizeof words / sizeof *words)];
                // Half of the words are joined to the next without a blank, which makes new
                // tokens, such as "v" and "1" giving "v1".
                if (rng() % 2) s += ' ';
            }
        }
        ScratchFile file("noise" + std::to_string(i) + ".obj");
        file.write(s);
        crossCheck(file.path());
        if (::testing::Test::HasFailure()) break;
    }
}

} // namespace
} // namespace xcheck
