// The OBJ importer through the loaded module: what a host's scene receives.
#include "plugin_test.h"

#if !defined(_WIN32)
#include "platform/offscreen.h"
#endif

#include <array>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

using plugintest::dataFile;
using plugintest::LoadedPlugin;
using plugintest::ScratchDir;

using Tri = std::array<uint32_t, 3>;

// A copy of a mesh in comparable containers. Being a copy, it outlives the scene's mesh and lets a
// test compare two imports.
struct Shape {
    std::vector<Point3> verts, tVerts, normals;
    std::vector<Tri> faces;
    std::vector<uint32_t> flags;
};

Shape shapeOf(const Mesh &m) {
    Shape s;
    // Positions and normals share the count numVerts, one normal per vertex, while texture
    // vertices have a count of their own.
    s.verts.assign(m.verts, m.verts + m.numVerts);
    s.normals.assign(m.normals, m.normals + m.numVerts);
    s.tVerts.assign(m.tVerts, m.tVerts + m.numTVerts);
    for (int f = 0; f < m.numFaces; ++f) {
        s.faces.push_back({m.faces[f].v[0], m.faces[f].v[1], m.faces[f].v[2]});
        s.flags.push_back(m.faces[f].flags);
    }
    return s;
}

// Checks what holds for any input: corners point inside the vertex table, and each computed normal
// table exists exactly when there is something for it to describe. A failed ASSERT leaves just
// this function, so import() still returns the mesh.
void expectWellFormed(const Mesh &m) {
    for (int f = 0; f < m.numFaces; ++f)
        for (uint32_t v : m.faces[f].v)
            ASSERT_LT(v, static_cast<uint32_t>(m.numVerts)) << "face " << f;
    ASSERT_EQ(m.numFaces > 0, m.faceNormals != nullptr);
    ASSERT_EQ(m.numVerts > 0, m.vertexNormals != nullptr);
}

class Facetry : public ::testing::Test {
protected:
    // Loads the module once per suite; the parameterised suites derived from this fixture load it
    // again for themselves. gtest destroys each test's importer and scene before the suite is torn
    // down, so objects made by the module are gone before it is unloaded.
    static void SetUpTestSuite() { module_ = new LoadedPlugin(FACETRY_MODULE); }
    static void TearDownTestSuite() {
        delete module_;
        module_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(module_->loaded()) << module_->error();
        // Create answers an untyped pointer; the cast is right only because this module's
        // descriptor makes a SceneImporter. The unique_ptr owns it from here.
        importer_.reset(static_cast<SceneImporter *>(module_->descriptor()->Create(0)));
        ASSERT_NE(importer_, nullptr);
    }

    // Imports a file into the fixture's scene and answers the new mesh.
    const Mesh &import(const std::string &path) {
        // The node count taken beforehand shows that the import added exactly one node, and the
        // last node is then the new one. The checks are EXPECTs because gtest's fatal ones cannot
        // be used in a function that returns a value.
        size_t before = scene_.nodeCount();
        EXPECT_EQ(importer_->Import(path.c_str(), &scene_), 1) << path;
        EXPECT_EQ(scene_.nodeCount(), before + 1);
        hostrt::Node *node = scene_.node(scene_.nodeCount() - 1);
        // After a failed import there may be no mesh to refer to, so the caller gets an empty
        // static one and the test goes on to report instead of crashing.
        if (node == nullptr || node->object() == nullptr) {
            ADD_FAILURE() << "no mesh for " << path;
            static Mesh none;
            return none;
        }
        expectWellFormed(node->object()->mesh);
        // The mesh belongs to the scene: the reference is good until scene_.clear() or the end of
        // the test.
        return node->object()->mesh;
    }
    // The text goes to the same file name each time, so a later call in one test replaces the
    // earlier file, not the mesh already imported.
    const Mesh &importText(const std::string &text) { return import(dir_.write("m.obj", text)); }

    static LoadedPlugin *module_;
    std::unique_ptr<SceneImporter> importer_;
    hostrt::Scene scene_;
    ScratchDir dir_;
};

LoadedPlugin *Facetry::module_ = nullptr;

TEST_F(Facetry, ImporterSlotsAnswerTheirConstants) {
    EXPECT_EQ(importer_->ExtensionCount(), 1);
    EXPECT_STREQ(importer_->Extension(0), "OBJ");
    // An index outside 0 to ExtensionCount() - 1, on either side, gives an empty string rather
    // than null.
    EXPECT_STREQ(importer_->Extension(1), "");
    EXPECT_STREQ(importer_->Extension(-1), "");
    EXPECT_STREQ(importer_->LongDescription(), "Wavefront .OBJ File");
    EXPECT_STREQ(importer_->ShortDescription(), "Wavefront");
    EXPECT_NE(importer_->Author()[0], '\0');
    EXPECT_NE(importer_->LegalNotice()[0], '\0');
    EXPECT_STREQ(importer_->OtherMessage1(), "OBJ Other message #1");
    EXPECT_STREQ(importer_->OtherMessage2(), "OBJ Other message #2");
    EXPECT_EQ(importer_->Version(), 1u);
}

#if !defined(_WIN32)
TEST_F(Facetry, AboutBoxGoesThroughThePlatformMessageBox) {
    // The count keeps growing across the process, so the test compares it with the value from
    // before the call.
    int before = offscreen::messageBoxCount();
    EXPECT_EQ(importer_->ShowAboutBox(nullptr), plat::kIdOk);
    EXPECT_EQ(offscreen::messageBoxCount(), before + 1);
    offscreen::MessageBoxRecord box = offscreen::lastMessageBox();
    EXPECT_EQ(box.text, "Brisk & Quill's .OBJ Import Module About Box");
    EXPECT_EQ(box.caption, "About FACETRY.DLI");
    EXPECT_EQ(box.type, plat::kMbOk);
}
#endif

TEST_F(Facetry, ImportAddsOneNamedNodeWithTheIdentity) {
    const Mesh &mesh = import(dataFile("cube.obj"));
    ASSERT_EQ(scene_.nodeCount(), 1u);
    hostrt::Node *node = scene_.node(0);
    EXPECT_EQ(node->name(), "WaveObj");
    EXPECT_TRUE(node->transform().isIdentity());
    EXPECT_EQ(node->transformTime(), 0);
    // One change notice and one ImportDone per import; a second node leaves the counts of the
    // first alone.
    EXPECT_EQ(node->changeCount(), 1);
    EXPECT_EQ(scene_.importsDone(), 1);
    EXPECT_EQ(mesh.numVerts, 8);
    EXPECT_EQ(mesh.numFaces, 12);
    EXPECT_TRUE(mesh.boundsValid);
    // The importer multiplies positions by 20, so a corner at 1 in the file ends up at 20.
    EXPECT_EQ(mesh.boundsMax, (Point3{20, 20, 20}));

    // The same importer object imports again into a second node.
    import(dataFile("cube.obj"));
    ASSERT_EQ(scene_.nodeCount(), 2u);
    EXPECT_EQ(scene_.node(1)->name(), "WaveObj");
    // Importing again makes a new object and does not reuse or replace the one the first node
    // holds.
    EXPECT_NE(scene_.node(0)->object(), scene_.node(1)->object());
    EXPECT_EQ(scene_.importsDone(), 2);
}

TEST_F(Facetry, QuadsSplitIntoTwoTrianglesWithTheirEdgeFlags) {
    Shape s = shapeOf(import(dataFile("cube.obj")));
    ASSERT_EQ(s.faces.size(), 12u);
    // A quad a b c d becomes (a, b, c) and (a, c, d): corners 0 3 2 1 give (0, 3, 2) and (0, 2,
    // 1).
    EXPECT_EQ(s.faces[0], (Tri{0, 3, 2}));
    EXPECT_EQ(s.faces[1], (Tri{0, 2, 1}));
    EXPECT_EQ(s.faces[10], (Tri{3, 0, 4}));
    EXPECT_EQ(s.faces[11], (Tri{3, 4, 7}));
    // Bit i marks the edge from corner i to the next as a real edge of the polygon. In the first
    // half the diagonal is the closing edge, so bit 2 is clear; in the second half it is the
    // opening edge, so bit 0 is clear. Quads give the halves in turn, hence even and odd.
    for (size_t f = 0; f < s.faces.size(); ++f)
        EXPECT_EQ(s.flags[f], f % 2 == 0 ? 0b011u : 0b110u) << f;
    EXPECT_EQ(s.verts[6], (Point3{20, 20, 20}));
    // Outward normals on the z faces (faces 0 and 2 wind that way).
    const Mesh &mesh = *&scene_.node(0)->object()->mesh;
    EXPECT_EQ(mesh.faceNormals[0], (Point3{0, 0, -1}));
    EXPECT_EQ(mesh.faceNormals[2], (Point3{0, 0, 1}));
    // The texture-vertex table follows the position count (8 > 4 lines); the
    // last corner naming a vertex decides its texture vertex.
    ASSERT_EQ(s.tVerts.size(), 8u);
    EXPECT_EQ(s.tVerts[0], (Point3{1, 0, 0})); // "4/1 1/2" on the last face
    EXPECT_EQ(s.normals[4], (Point3{0, 0, 1}));
    EXPECT_EQ(s.normals[0], (Point3{0, 0, -1}));
}

TEST_F(Facetry, FiveCornersMakeTheFirstFourCornersFacesAndCopyTheFifth) {
    Shape s = shapeOf(import(dataFile("five.obj")));
    // The fifth corner adds no triangle, and the flags are those of a quad with the first four
    // corners.
    EXPECT_EQ(s.faces, (std::vector<Tri>{{0, 1, 2}, {0, 2, 3}}));
    EXPECT_EQ(s.flags, (std::vector<uint32_t>{0b011u, 0b110u}));
    ASSERT_EQ(s.verts.size(), 5u);
    // Corner five still fills vertex 4 with its position, texture vertex and normal. The position
    // is scaled by 20, the texture vertex is not.
    EXPECT_EQ(s.verts[4], (Point3{-20, 20, 0}));
    EXPECT_EQ(s.tVerts[4], (Point3{0.3f, 0.4f, 0}));
    EXPECT_EQ(s.normals[4], (Point3{1, 0, 0}));
    EXPECT_EQ(s.normals[3], (Point3{0, 0, 1}));
}

// The flags say which kinds the first corner of the face line carries and so which tables should
// be filled.
struct FormCase {
    const char *label;
    const char *face;
    bool textured, normals;
};

class CornerForms : public Facetry, public ::testing::WithParamInterface<FormCase> {};

// The three indices of a corner are equal in these lines, so vertex i takes texture vertex i and
// normal i. A kind that the first corner lacks leaves its table at zero.
TEST_P(CornerForms, CopyOnlyTheKindsTheFirstCornerCarries) {
    const FormCase &c = GetParam();
    Shape s = shapeOf(importText(std::string("v 1 2 3\nv 4 5 6\nv 7 8 9\n"
                                             "vn 0 0 1\nvn 0 1 0\nvn 1 0 0\n"
                                             "vt 0.5 0.5\nvt 0.25 0.75 0.125\nvt 1 1\n") +
                                 c.face + "\n"));
    ASSERT_EQ(s.faces, (std::vector<Tri>{{0, 1, 2}}));
    // A lone triangle has no diagonal, so its three edges are marked.
    EXPECT_EQ(s.flags[0], 0b111u);
    EXPECT_EQ(s.verts[0], (Point3{20, 40, 60}));
    EXPECT_EQ(s.verts[2], (Point3{140, 160, 180}));
    // Three vt lines give three entries even when no face uses them; the entries then stay zero.
    ASSERT_EQ(s.tVerts.size(), 3u);
    EXPECT_EQ(s.tVerts[0], c.textured ? (Point3{0.5f, 0.5f, 0}) : Point3{});
    EXPECT_EQ(s.tVerts[1], c.textured ? (Point3{0.25f, 0.75f, 0.125f}) : Point3{});
    EXPECT_EQ(s.normals[0], c.normals ? (Point3{0, 0, 1}) : Point3{});
    EXPECT_EQ(s.normals[2], c.normals ? (Point3{1, 0, 0}) : Point3{});
}

// The label becomes part of the test's name, so gtest needs it to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Forms, CornerForms,
                         ::testing::Values(FormCase{"Full", "f 1/1/1 2/2/2 3/3/3", true, true},
                                           FormCase{"NormalsOnly", "f 1//1 2//2 3//3", false, true},
                                           FormCase{"TextureOnly", "f 1/1 2/2 3/3", true, false},
                                           FormCase{"PositionsOnly", "f 1 2 3", false, false},
                                           FormCase{"QuotedCorners", "f \"1/1/1\" \"2/2/2\" 3/3/3",
                                                    true, true}),
                         [](const auto &p) { return std::string(p.param.label); });

TEST_F(Facetry, CarriageReturnsTabsAndLeadingBlanksChangeNothing) {
    Shape crlf = shapeOf(import(dataFile("crlf_tabs.obj")));
    Shape plain = shapeOf(
        importText("v 1 2 3\nv 4 5 6\nv 7 8 9\nvt 0.5 0.5\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1\n"));
    EXPECT_EQ(crlf.faces, (std::vector<Tri>{{0, 1, 2}}));
    EXPECT_EQ(crlf.verts, plain.verts);
    EXPECT_EQ(crlf.tVerts, plain.tVerts);
    EXPECT_EQ(crlf.normals, plain.normals);
    EXPECT_EQ(crlf.tVerts[2], (Point3{0.5f, 0.5f, 0}));
}

TEST_F(Facetry, OtherLinesAreSkipped) {
    Shape s = shapeOf(importText("# comment v 9 9 9\nmtllib a.mtl\no thing\ng group\n"
                                 "usemtl red\ns 1\nv 1 1 1\nv 2 2 2\nv 3 3 3\n\n   \n"
                                 "l 1 2\np 1\nf 1 2 3\n# f 1 1 1\n"));
    // The v and f inside comments do not count; three vertices and one face come from the real
    // lines alone.
    EXPECT_EQ(s.verts.size(), 3u);
    EXPECT_EQ(s.faces, (std::vector<Tri>{{0, 1, 2}}));
}

// An empty file is a successful import: it makes a node with its name, in contrast to a missing
// file, which makes none.
TEST_F(Facetry, EmptyFileGivesAnEmptyMeshInANamedNode) {
    const Mesh &mesh = import(dataFile("empty.obj"));
    EXPECT_EQ(mesh.numVerts, 0);
    EXPECT_EQ(mesh.numTVerts, 0);
    EXPECT_EQ(mesh.numFaces, 0);
    EXPECT_EQ(scene_.node(0)->name(), "WaveObj");
}

TEST_F(Facetry, MissingFileAddsNoNode) {
    EXPECT_EQ(importer_->Import(dir_.path("absent.obj").c_str(), &scene_), 0);
    EXPECT_EQ(scene_.nodeCount(), 0u);
    // A failed import does not tell the host that it is done.
    EXPECT_EQ(scene_.importsDone(), 0);
}

// An interface that makes no node: the import must drop its object.
class NoNodes final : public ImportInterface {
public:
    virtual ~NoNodes() = default;
    SceneNode *CreateNode() override {
        ++asked;
        return nullptr;
    }
    void ImportDone() override { ++done; }
    int asked = 0, done = 0;
};

TEST_F(Facetry, NoNodeFromTheHostFailsTheImport) {
    NoNodes host;
    EXPECT_EQ(importer_->Import(dataFile("cube.obj").c_str(), &host), 0);
    // The host is asked for a node once, with no second try, and is not told of a finished import
    // afterwards.
    EXPECT_EQ(host.asked, 1);
    EXPECT_EQ(host.done, 0);
}

TEST_F(Facetry, UnusedVerticesStayZeroAndTheLastCornerDecides) {
    Shape s = shapeOf(importText("v 1 1 1\nv 2 2 2\nv 3 3 3\nv 4 4 4\n"
                                 "vt 1 0\nvt 0 1\nvn 1 0 0\nvn 0 1 0\n"
                                 "f 1/1/1 2/1/1 3/1/1\nf 3/2/2 2/2/2 1/2/2\n"));
    // Positions reach the mesh through the corners that name them. Vertex 4 is read and counted,
    // but no face uses it, so it stays zero instead of (80, 80, 80).
    EXPECT_EQ(s.verts[3], Point3{});
    // The second face names the same three vertices with texture vertex 2 and normal 2. As the
    // mesh holds one of each per vertex, the later values replace the earlier ones.
    EXPECT_EQ(s.tVerts[0], (Point3{0, 1, 0}));
    EXPECT_EQ(s.normals[0], (Point3{0, 1, 0}));
    EXPECT_EQ(s.faces, (std::vector<Tri>{{0, 1, 2}, {2, 1, 0}}));
}

// ---- files outside what the format promises ------------------------------------

struct MalformedCase {
    const char *label;
    const char *text;
    std::vector<Tri> faces;
    // The number of v lines read, whether or not a face uses them.
    int verts;
};

class Malformed : public Facetry, public ::testing::WithParamInterface<MalformedCase> {};

// Bad lines do not fail the import, as importText expects success; they just contribute fewer
// faces. The corners of the remaining faces pass through expectWellFormed.
TEST_P(Malformed, BuildsExactlyTheFacesWhoseCornersNameSomething) {
    const MalformedCase &c = GetParam();
    Shape s = shapeOf(importText(c.text));
    EXPECT_EQ(s.faces, c.faces);
    EXPECT_EQ(static_cast<int>(s.verts.size()), c.verts);
}

const char kFour[] = "v 1 0 0\nv 0 1 0\nv 0 0 1\nv 1 1 1\n";

// Indices count from 1, so 0 names nothing. Negative ones count back from the lines read so far:
// with four positions -3 is index 1 from zero, and after a fifth it would be 2. A forward
// reference fails for the same reason. A triangle is dropped when one of its corners is bad, so a
// quad with a bad fourth corner keeps its first half, but one with a bad first corner loses both.
// Texture and normal indices are checked too, unless the first corner lacks that kind.
const MalformedCase kMalformed[] = {
    {"IndexZero", "v 1 0 0\nv 0 1 0\nv 0 0 1\nf 0 1 2\nf 1 2 3\n", {{0, 1, 2}}, 3},
    {"IndexBeyond", "v 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 4\nf 1 2 3\n", {{0, 1, 2}}, 3},
    {"HugeIndex", "v 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 99999999999999999999\n", {}, 3},
    {"ForwardReference", "f 1 2 3\nv 1 0 0\nv 0 1 0\nv 0 0 1\n", {}, 3},
    {"RelativeIndices", "v 1 0 0\nv 0 1 0\nv 0 0 1\nv 1 1 1\nf -3 -2 -1\n", {{1, 2, 3}}, 4},
    {"RelativeAfterMoreVertices",
     "v 1 0 0\nv 0 1 0\nv 0 0 1\nf -3 -2 -1\nv 5 5 5\nf -1 -2 -3\n",
     {{0, 1, 2}, {3, 2, 1}},
     4},
    {"RelativeTooFarBack", "v 1 0 0\nv 0 1 0\nf -3 -2 -1\n", {}, 2},
    {"QuadWithBadLastCorner", "v 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3 7\n", {{0, 1, 2}}, 3},
    {"QuadWithBadFirstCorner", "v 1 0 0\nv 0 1 0\nv 0 0 1\nv 1 1 1\nf 9 2 3 4\n", {}, 4},
    {"LoneF", "v 1 0 0\nf\nf 1\nf 1 2\nf 1/1/1 1//1\n", {}, 1},
    {"NoCorners", "f \n", {}, 0},
    // "x" reads as texture index 0, which names nothing.
    {"GarbageCorners",
     "v 1 0 0\nv 0 1 0\nv 0 0 1\nf a b c\nf 1/x 2/y 3/z\nf 1x 2y 3z\n",
     {{0, 1, 2}},
     3},
    {"FaceKeywordPrefix", "v 1 0 0\nv 0 1 0\nv 0 0 1\nfo 1 2 3\n", {{0, 1, 2}}, 3},
    {"BadTextureIndex",
     "v 1 0 0\nv 0 1 0\nv 0 0 1\nvt 0 0\nf 1/1 2/2 3/1\nf 1/1 2/0 3/1\nf 3/1 2/1 1/1\n",
     {{2, 1, 0}},
     3},
    {"BadNormalIndex",
     "v 1 0 0\nv 0 1 0\nv 0 0 1\nvn 0 0 1\nf 1//1 2//2 3//1\nf 1//1 2//1 3//1\n",
     {{0, 1, 2}},
     3},
    {"RelativeTextureAndNormal",
     "v 1 0 0\nv 0 1 0\nv 0 0 1\nvt 0 0\nvn 0 0 1\nf 1/-1/-1 2/-1/-1 3/-1/-1\nf 1/-2 2/-1 3/-1\n",
     {{0, 1, 2}},
     3},
    {"KindTheLineDoesNotCarry", "v 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2/9/9 3//9\n", {{0, 1, 2}}, 3},
};

INSTANTIATE_TEST_SUITE_P(Files, Malformed, ::testing::ValuesIn(kMalformed),
                         [](const auto &p) { return std::string(p.param.label); });

TEST_F(Facetry, ACornerThatNamesNothingCopiesNothing) {
    // The quad's fourth corner has texture index 5 of 1: the first triangle
    // is built, the second is not, and vertex 3 is left as it was.
    Shape s = shapeOf(importText(
        plugintest::cat(kFour, "vt 0.5 0.5\nvn 0 0 1\n", "f 1/1/1 2/1/1 3/1/1 4/5/1\n")));
    EXPECT_EQ(s.faces, (std::vector<Tri>{{0, 1, 2}}));
    EXPECT_EQ(s.verts[2], (Point3{0, 0, 20}));
    // In 4/5/1 the position and the normal are good, but one bad index discards the whole corner,
    // so none of its three parts is copied.
    EXPECT_EQ(s.verts[3], Point3{});
    EXPECT_EQ(s.tVerts[2], (Point3{0.5f, 0.5f, 0}));
    EXPECT_EQ(s.tVerts[3], Point3{});
    EXPECT_EQ(s.normals[3], Point3{});
}

TEST_F(Facetry, FewerTextureLinesThanPositionsSizeTheTableToThePositions) {
    Shape s = shapeOf(importText(std::string(kFour) + "vt 0.25 0.5\nf 1/1 2/1 3/1 4/1\n"));
    // Texture vertices are stored under the index of the position, so a textured corner at vertex
    // 3 needs four entries although the file has a single vt line.
    ASSERT_EQ(s.tVerts.size(), 4u);
    for (const Point3 &t : s.tVerts)
        EXPECT_EQ(t, (Point3{0.25f, 0.5f, 0}));
    // The quad's four corners share texture vertex 1, which is valid for each, so both triangles
    // are built.
    EXPECT_EQ(s.faces.size(), 2u);
    // Without texture indices on the faces the table keeps its own count.
    Shape plain = shapeOf(importText(std::string(kFour) + "vt 0.25 0.5\nf 1 2 3 4\n"));
    EXPECT_EQ(plain.tVerts.size(), 1u);
}

TEST_F(Facetry, CornerLackingAKindOfTheFirstLeavesItUnset) {
    // In both faces the first corner carries all three kinds and a later one leaves some out. A
    // missing kind does not overwrite what the vertex already has.
    Shape s = shapeOf(importText(std::string(kFour) + "vt 0.5 0.5\nvt 1 1\nvn 0 0 1\nvn 0 1 0\n"
                                                      "f 1/1/1 2 3/2/2\nf 4/1/1 1/2 2//2\n"));
    EXPECT_EQ(s.tVerts[1], Point3{}) << "corner 2 has no texture index";
    EXPECT_EQ(s.normals[1], (Point3{0, 1, 0})) << "from the second face's 2//2";
    EXPECT_EQ(s.tVerts[2], (Point3{1, 1, 0}));
    EXPECT_EQ(s.normals[0], (Point3{0, 0, 1})) << "1/2 leaves vertex 0's normal as it was";
    // The first face gave vertex 0 the value (0.5, 0.5); the corner 1/2 of the second face
    // replaced it.
    EXPECT_EQ(s.tVerts[0], (Point3{1, 1, 0}));
}

// The keyword f is itself the first token, so 24 tokens hold 23 corners. The line has 29.
TEST_F(Facetry, TokensPastTheTwentyFourthAreIgnored) {
    std::string text;
    for (int i = 1; i <= 30; ++i)
        text += plugintest::cat("v ", std::to_string(i), " 0 0\n");
    text += "f";
    for (int i = 1; i <= 29; ++i)
        text += plugintest::cat(" ", std::to_string(i));
    text += "\n";
    Shape s = shapeOf(importText(text));
    // However many corners a line has, only the first four make triangles.
    EXPECT_EQ(s.faces, (std::vector<Tri>{{0, 1, 2}, {0, 2, 3}}));
    ASSERT_EQ(s.verts.size(), 30u);
    // Vertex 23 has x = 23 in the file, times 20 is 460.
    EXPECT_EQ(s.verts[22], (Point3{460, 0, 0})) << "the 23rd corner is copied";
    EXPECT_EQ(s.verts[23], Point3{}) << "the 24th corner is the 25th token";
}

TEST_F(Facetry, LongLinesAreReadInPiecesOf499Characters) {
    // A 2000-character comment: its later pieces start with 'x' and are
    // skipped too. A face line padded past 499 characters keeps its corners.
    std::string text = plugintest::cat("#", std::string(1999, 'x'), "\n", kFour);
    text += plugintest::cat("f 1 2 3", std::string(1990, ' '), "4\n");
    text += plugintest::cat("v", std::string(497, ' '), "9 9 9\n"); // the numbers start a new piece
    Shape s = shapeOf(importText(text));
    // The 4 lies in a later piece than the f, so the line is read as a triangle and not as a quad.
    EXPECT_EQ(s.faces, (std::vector<Tri>{{0, 1, 2}}));
    // The four positions of kFour and the padded v line. The check is on the count, not on the
    // coordinates of the fifth.
    EXPECT_EQ(s.verts.size(), 5u);
}

TEST_F(Facetry, BinaryGarbageGivesAWellFormedMesh) {
    const char alphabet[] = "fvtn/-0123456789 \t\r\n.#e\"";
    for (unsigned seed = 1; seed <= 20; ++seed) {
        // The standard fixes the sequence of mt19937 for a seed, so a failing text can be made
        // again from the seed that SCOPED_TRACE prints.
        std::mt19937 random(seed);
        std::string text(4000 + seed * 100, '\0');
        for (char &c : text) {
            // The two lowest bits choose the kind of character, an OBJ-like one in three cases out
            // of four, and higher bits choose the character itself. Leaving out the last element
            // of alphabet skips its terminator.
            unsigned r = random();
            // Mostly OBJ-like characters, some raw bytes including NUL.
            c = (r & 3) != 0 ? alphabet[(r >> 2) % (sizeof alphabet - 1)]
                             : static_cast<char>(r >> 8);
        }
        SCOPED_TRACE(seed);
        const Mesh &mesh = importText(text);
        // A line makes at most two triangles and takes at least one character, so the text length
        // bounds the faces. The index checks happen inside import().
        EXPECT_LE(mesh.numFaces, 2 * static_cast<int>(text.size()));
    }
}

// ---- numbers ------------------------------------------------------------------------

TEST_F(Facetry, NumbersReadAsStrtodReadsThem) {
    // What C99 strtod makes of each text, times 20 and stored as a float.
    struct {
        const char *text;
        // The value as read, before the importer's factor of 20.
        double value;
    } const cases[] = {
        {"1.5", 1.5},
        {"+2", 2},
        {"-0x1.8p1", -3},
        {"0X1P-2", 0.25},
        {"0x1A", 26},
        {"0x", 0},
        {"-0x", -0.0},
        {"0xg", 0},
        {"1e400", HUGE_VAL},
        {"-1e400", -HUGE_VAL},
        {"0x1p99999", HUGE_VAL},
        {"1e-400", 0},
        {"-1e-400", -0.0},
        {"0.0000001e-320", 0},
        {"3e-324", 3e-324},
        {"inf", HUGE_VAL},
        {"-Infinity", -HUGE_VAL},
        {".5", 0.5},
        {"5.", 5},
        {"1e", 1},
        {"1e+", 1},
        {"abc", 0},
        {"-abc", 0},
        {"+-1", 0},
        {"--1", 0},
        {"-", 0},
        {"1,5", 1},
        {"7e-3x", 7e-3},
        {"3.4028235e38", 3.4028235e38},
        {"1e-310", 1e-310},
        {"123456789012345678901", 123456789012345678901.0},
        {"1e39", 1e39},
        {"0.1", 0.1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Frees the meshes of earlier rounds, which also ends the life of the previous reference.
        scene_.clear();
        // The face is needed although only x is tested: a position that no corner names would stay
        // zero in the mesh.
        const Mesh &mesh =
            importText(plugintest::cat("v ", c.text, " 0 0\nv 0 0 0\nv 0 0 0\nf 1 2 3\n"));
        ASSERT_EQ(mesh.numVerts, 3);
        const double scaled = c.value * 20.0;
        // Converting a double beyond the largest finite float is undefined in C++, so the expected
        // infinity is chosen by hand. For 3.4028235e38 the value fits, but times 20 it is about
        // 6.8e39 and becomes infinity.
        const float expected = std::fabs(scaled) > 3.4028234663852886e38
                                   ? static_cast<float>(std::copysign(HUGE_VAL, scaled))
                                   : static_cast<float>(scaled);
        const float got = mesh.verts[0].x;
        EXPECT_EQ(got, expected);
        // Negative zero compares equal to zero, so the sign needs its own check; "-0x" has to give
        // -0.
        EXPECT_EQ(std::signbit(got), std::signbit(expected));
    }
    // NaN is unequal to itself, so these texts cannot go through the equality check in the table
    // above.
    for (const char *text : {"nan", "-NaN", "nan(123)"}) {
        scene_.clear();
        const Mesh &mesh =
            importText(plugintest::cat("v ", text, " 0 0\nv 0 0 0\nv 0 0 0\nf 1 2 3\n"));
        EXPECT_TRUE(std::isnan(mesh.verts[0].x)) << text;
    }
}

TEST_F(Facetry, ProcessLocaleDoesNotChangeNumbers) {
    // Changes the locale of the whole process and answers null when it is not installed, in which
    // case the test is skipped.
    const char *locale = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (locale == nullptr) {
        const char *dir = std::getenv("LOCPATH");
        GTEST_SKIP() << "no de_DE.UTF-8 locale here"
                     << (dir ? std::string(" (not built in ") + dir +
                                   "; de_DE.UTF-8.error there says why)"
                             : std::string());
    }
    // Makes sure the locale has taken effect; if strtod still expected a point, the import below
    // would prove nothing.
    ASSERT_EQ(std::strtod("1,5", nullptr), 1.5) << "a decimal-comma locale is active";
    Shape s = shapeOf(importText("v 1.5 2.25 -0.5\nv 1,5 0 0\nv 0 0 0\nf 1 2 3\n"));
    // Puts the C locale back before the checks, since later tests run in the same process.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(s.verts[0], (Point3{30, 45, -10}));
    EXPECT_EQ(s.verts[1], (Point3{20, 0, 0})) << "the comma ends the number";
}

TEST_F(Facetry, MissingNumbersReadAsZero) {
    // Bare v and vn lines still count as entries made of zeros. If the bare vn did not, normal
    // index 1 would name nothing, no corner would be copied and the positions below would be zero.
    Shape s = shapeOf(importText("v 1 2\nv 3\nv\nvt 0.5\nvn\nf 1/1/1 2/1/1 3/1/1\n"));
    EXPECT_EQ(s.verts, (std::vector<Point3>{{20, 40, 0}, {60, 0, 0}, {0, 0, 0}}));
    EXPECT_EQ(s.tVerts[0], (Point3{0.5f, 0, 0}));
    EXPECT_EQ(s.normals[0], Point3{});
}

} // namespace

namespace {

// A file with something of every kind an import keeps beside the mesh.
const char kExtrasFile[] = "mtllib shop.mtl  \n"
                           "mtllib two words.mtl\n"
                           "o Crate\n"
                           "v 0 0 0 1 0 0\n"
                           "v 1 0 0\n"
                           "v 1 1 0 0 0.5 0.25\n"
                           "v 0 1 0\n"
                           "vt 0 0\nvt 1 0\nvt 1 1 0.5\n"
                           "vn 0 0 1\nvn 0 0 -1\n"
                           "f 1 2 3\n"
                           "usemtl wood\n"
                           "g  lid top \n"
                           "f 1/1/1 2/2/2 3/3/1 4/1/2\n"
                           "usemtl metal\n"
                           "f 1//2 3//1 4//2\n"
                           "usemtl wood\n"
                           "f 1/3 2 3/1\n"
                           "f 1 2 3 4 1\n"
                           "f 1 2 9\n"
                           "l 1 2 3\nl 4 9 1 2\np 1\n";

TEST_F(Facetry, ExtrasKeepWhatTheMeshCannotHold) {
    const std::string path = dir_.write("extras.obj", kExtrasFile);
    const Shape plain = shapeOf(import(path));
    EXPECT_EQ(scene_.node(0)->extras(), nullptr) << "kept though the host did not ask";

    scene_.keepExtras(true);
    // The same file again, now with extras on. The mesh must come out identical: the extras are
    // kept beside it and do not change it.
    const Shape kept = shapeOf(import(path));
    EXPECT_EQ(kept.verts, plain.verts);
    EXPECT_EQ(kept.tVerts, plain.tVerts);
    EXPECT_EQ(kept.normals, plain.normals);
    EXPECT_EQ(kept.faces, plain.faces);
    EXPECT_EQ(kept.flags, plain.flags);
    const MeshExtras *extras = scene_.node(1)->extras();
    ASSERT_NE(extras, nullptr);

    const ImportCounts &counts = extras->counts;
    EXPECT_EQ(counts.vertexLines, 4u);
    EXPECT_EQ(counts.textureVertexLines, 3u);
    EXPECT_EQ(counts.normalLines, 2u);
    // Lines are counted, not triangles, so the face that names a missing vertex is among the six.
    EXPECT_EQ(counts.faceLines, 6u);
    // The one line with more than four corners, f 1 2 3 4 1.
    EXPECT_EQ(counts.longFaceLines, 1u);
    // Two lines name the missing vertex 9, f 1 2 9 and l 4 9 1 2, yet the count is one.
    EXPECT_EQ(counts.missingVertexLines, 1u);
    EXPECT_EQ(counts.lineLines, 2u);
    EXPECT_EQ(counts.pointLines, 1u);

    // Trailing blanks are cut off, while a blank inside the name stays part of it.
    EXPECT_EQ(extras->materialLibraries, (std::vector<std::string>{"shop.mtl", "two words.mtl"}));
    // Materials are listed in the order of first use, and the second usemtl wood adds no entry.
    EXPECT_EQ(extras->materials, (std::vector<std::string>{"wood", "metal"}));
    // Faces: (0 1 2); the quad (0 1 2) (0 2 3); (0 2 3); (0 1 2); the five
    // corners' (0 1 2) (0 2 3); "f 1 2 9" makes none.
    ASSERT_EQ(kept.faces.size(), 7u);
    // One entry per built triangle, an index into materials. The first face comes before any
    // usemtl and has -1.
    EXPECT_EQ(extras->faceMaterial, (std::vector<int32_t>{-1, 0, 0, 1, 0, 0, 0}));
    // These tables hold the file's own vt and vn lines, so corner indices can refer to them even
    // where the mesh has one value per vertex.
    EXPECT_EQ(extras->texCoords, (std::vector<Point3>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0.5f}}));
    EXPECT_EQ(extras->normals, (std::vector<Point3>{{0, 0, 1}, {0, 0, -1}}));
    // The corners in the order of each face's vertices; "f 1/3 2 3/1": the
    // second corner lacks the texture index the first has.
    EXPECT_EQ(extras->cornerTexCoord,
              (std::vector<int32_t>{-1, -1, -1, 0, 1,  2,  0,  2,  0,  -1, -1,
                                    -1, 2,  -1, 0, -1, -1, -1, -1, -1, -1}));
    // Three entries per triangle, 21 for seven. The quad's normals 1 2 1 2 are 0 1 0 1 from zero,
    // which splits into 0 1 0 and 0 0 1. A corner without a normal has -1.
    EXPECT_EQ(extras->cornerNormal, (std::vector<int32_t>{-1, -1, -1, 0,  1,  0,  0,  0,  1,  1, 0,
                                                          1,  -1, -1, -1, -1, -1, -1, -1, -1, -1}));
    // One colour per v line, unscaled. Once some vertex has a colour, those without get white, (1,
    // 1, 1).
    EXPECT_EQ(extras->vertexColours,
              (std::vector<Point3>{{1, 0, 0}, {1, 1, 1}, {0, 0.5f, 0.25f}, {1, 1, 1}}));
    // "l 4 9 1 2": 9 names nothing and breaks the line.
    EXPECT_EQ(extras->lineSegments, (std::vector<uint32_t>{0, 1, 1, 2, 0, 1}));
    ASSERT_EQ(extras->groups.size(), 2u);
    EXPECT_EQ(extras->groups[0].name, "Crate");
    EXPECT_TRUE(extras->groups[0].object);
    // firstFace counts built triangles: Crate starts before the first, and lid top after one has
    // been made.
    EXPECT_EQ(extras->groups[0].firstFace, 0u);
    EXPECT_EQ(extras->groups[1].name, "lid top");
    EXPECT_FALSE(extras->groups[1].object);
    EXPECT_EQ(extras->groups[1].firstFace, 1u);
}

TEST_F(Facetry, CountsAloneLeaveTheTablesEmpty) {
    const std::string path = dir_.write("extras.obj", kExtrasFile);
    // Counts alone still give the node a record, so extras() is not null, but its tables stay
    // empty.
    scene_.keepCounts(true);
    const Shape counted = shapeOf(import(path));
    const MeshExtras *extras = scene_.node(0)->extras();
    ASSERT_NE(extras, nullptr);
    EXPECT_EQ(extras->counts.faceLines, 6u);
    EXPECT_EQ(extras->counts.longFaceLines, 1u);
    EXPECT_EQ(extras->counts.missingVertexLines, 1u);
    EXPECT_EQ(extras->counts.lineLines, 2u);
    EXPECT_TRUE(extras->materials.empty() && extras->materialLibraries.empty() &&
                extras->faceMaterial.empty() && extras->texCoords.empty() &&
                extras->normals.empty() && extras->cornerTexCoord.empty() &&
                extras->cornerNormal.empty() && extras->vertexColours.empty() &&
                extras->lineSegments.empty() && extras->groups.empty());
    // keepExtras asks for everything, the counts too.
    scene_.keepExtras(true);
    // keepCounts is still on here; asking for both gives the full record, and the faces do not
    // depend on the choice.
    EXPECT_EQ(shapeOf(import(path)).faces, counted.faces);
    ASSERT_NE(scene_.node(1)->extras(), nullptr);
    EXPECT_EQ(scene_.node(1)->extras()->materials.size(), 2u);
    EXPECT_EQ(scene_.node(1)->extras()->counts.missingVertexLines, 1u);
}

TEST_F(Facetry, FilesWithoutExtrasKeepEmptyTables) {
    scene_.keepExtras(true);
    import(dir_.write("plain.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
    const MeshExtras *extras = scene_.node(0)->extras();
    ASSERT_NE(extras, nullptr);
    EXPECT_EQ(extras->counts.vertexLines, 3u);
    EXPECT_EQ(extras->counts.faceLines, 1u);
    // Without a material, texture index, normal index or colour in the file the tables are empty
    // rather than filled with -1 or white, so a reader has to test for empty before indexing by
    // face or vertex.
    EXPECT_TRUE(extras->faceMaterial.empty() && extras->cornerTexCoord.empty() &&
                extras->cornerNormal.empty() && extras->vertexColours.empty());
}

// A host's own node and scene, not the runtime's.
class ForeignNode final : public SceneNode {
public:
    // The node owns the object handed to SetObject and frees it here.
    virtual ~ForeignNode() { delete object; }
    void SetObject(TriObject *o) override { object = o; }
    void SetTransform(int, Matrix3) override {}
    void ObjectChanged() override {}
    void SetName(const char *) override {}
    TriObject *object = nullptr;
};
class ForeignScene final : public ImportInterface {
public:
    virtual ~ForeignScene() = default;
    // The node is a member of the scene and lives as long as it does; the caller gets a pointer it
    // must not delete.
    SceneNode *CreateNode() override { return &node; }
    void ImportDone() override {}
    ForeignNode node;
};

TEST_F(Facetry, ForeignScenesAndNodesKeepNoExtras) {
    ForeignScene host;
    EXPECT_EQ(ImportKeepsExtras(&host), kKeepNoExtras);
    // Keeping no extras does not hinder the import: the foreign node still receives its mesh.
    EXPECT_EQ(importer_->Import(dataFile("cube.obj").c_str(), &host), 1);
    ASSERT_NE(host.node.object, nullptr);
    EXPECT_GT(host.node.object->mesh.numFaces, 0);
    // A record handed to a node the runtime did not make is freed (the
    // leak checker of the sanitized build watches it).
    MeshExtras *record = NewMeshExtras();
    ASSERT_NE(record, nullptr);
    record->materials.push_back("kept nowhere");
    // SetNodeExtras takes the record over even when the node cannot keep it, so the caller must
    // not use or free it afterwards. The same holds for a null node.
    SetNodeExtras(&host.node, record);
    SetNodeExtras(nullptr, NewMeshExtras());

    hostrt::Scene scene;
    EXPECT_EQ(ImportKeepsExtras(&scene), kKeepNoExtras);
    scene.keepCounts(true);
    EXPECT_EQ(ImportKeepsExtras(&scene), kKeepExtraCounts);
    // With both switches on, the wider choice wins over the counts.
    scene.keepExtras(true);
    EXPECT_EQ(ImportKeepsExtras(&scene), kKeepAllExtras);
}

TEST_F(Facetry, LinePointsKeepPositionsNoFaceUses) {
    // Vertex 4 only a line uses: the mesh leaves it unset, the line points
    // keep it; in the plain reading and in the one of alike corners.
    scene_.keepExtras(true);
    for (const char *faces : {"f 1 2 3\n", "f 1/1/1 2/2/2 3/3/3\n"}) {
        SCOPED_TRACE(faces);
        const std::string text = std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 5 6 7\n"
                                             "vt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\nvn 0 0 1\n"
                                             "vn 0 0 1\n") +
                                 faces + "l 3 4 9\n";
        const Mesh &mesh = import(dir_.write("lines.obj", text));
        ASSERT_EQ(mesh.numVerts, 4);
        // The file has (5, 6, 7) here, but no face names the vertex, so a line drawn from the
        // mesh's table would end at the origin.
        EXPECT_EQ(mesh.verts[3], Point3{});
        // The scene is not cleared between the two rounds, so the node of this round is the last
        // one.
        const MeshExtras *extras = scene_.node(scene_.nodeCount() - 1)->extras();
        ASSERT_NE(extras, nullptr);
        EXPECT_EQ(extras->lineSegments, (std::vector<uint32_t>{2, 3}));
        // One point per entry of lineSegments, in the same order and scaled by 20 as the mesh is:
        // (5, 6, 7) becomes (100, 120, 140). The 9 in the line names nothing and adds no segment.
        EXPECT_EQ(extras->linePoints, (std::vector<Point3>{{0, 20, 0}, {100, 120, 140}}));
    }
}

} // namespace
