// The module loader and the four exports and class-descriptor slots of both
// plug-ins, as a host reaches them.
#include "plugin_test.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using plugintest::LoadedPlugin;

struct ModuleCase {
    const char *path;
    const char *description;
    const char *className;
    uint32_t superClass;
    ClassID classId;
    const char *category;
    const char *longDescription;
};

const ModuleCase kModules[] = {
    {CYCLE_MODULE,
     "CYC File I/O DLL",
     "Cycling Color",
     2864,
     {2, 0},
     "Bitmap I/O",
     "Cycling Image File"},
    {FACETRY_MODULE,
     ".OBJ Import DLL",
     "Wavefront .OBJ",
     2576,
     {1, 0},
     "Scene Import",
     "Wavefront .OBJ File"},
};

class ModuleExports : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(ModuleExports, ExportsAndDescriptorSlotsAnswerAsDocumented) {
    const ModuleCase &c = GetParam();
    LoadedPlugin module(c.path);
    ASSERT_TRUE(module.loaded()) << module.error();
    const hostrt::Plugin &p = module.plugin();
    EXPECT_STREQ(p.LibDescription(), c.description);
    EXPECT_EQ(p.LibNumberClasses(), 1);
    EXPECT_EQ(p.LibVersion(), 1u);
    EXPECT_EQ(p.LibClassDesc(1), nullptr);
    EXPECT_EQ(p.LibClassDesc(-1), nullptr);

    ClassDescriptor *cd = p.LibClassDesc(0);
    ASSERT_NE(cd, nullptr);
    EXPECT_EQ(p.LibClassDesc(0), cd) << "one static descriptor";
    EXPECT_EQ(cd->IsPublic(), 1);
    EXPECT_EQ(cd->ReservedQuery3(7), 0);
    EXPECT_EQ(cd->ReservedQuery4(7), 0);
    EXPECT_STREQ(cd->ClassName(), c.className);
    EXPECT_EQ(cd->SuperClassId(), c.superClass);
    EXPECT_EQ(cd->ClassId(), c.classId);
    EXPECT_STREQ(cd->Category(), c.category);
    EXPECT_EQ(cd->ReservedQuery9(7), 1);

    // Create makes a new object of the module's class each time.
    void *first = cd->Create(0);
    void *second = cd->Create(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    if (c.superClass == kBitmapIoSuperClass) {
        auto *a = static_cast<BitmapIO *>(first), *b = static_cast<BitmapIO *>(second);
        EXPECT_STREQ(a->LongDescription(), c.longDescription);
        EXPECT_EQ(a->openMode, 0);
        delete a;
        delete b;
    } else {
        auto *a = static_cast<SceneImporter *>(first), *b = static_cast<SceneImporter *>(second);
        EXPECT_STREQ(a->LongDescription(), c.longDescription);
        delete a;
        delete b;
    }
}

INSTANTIATE_TEST_SUITE_P(BothPlugins, ModuleExports, ::testing::ValuesIn(kModules));

TEST(Loader, ReportsAModuleThatCannotBeOpened) {
    hostrt::Plugin p;
    EXPECT_FALSE(hostrt::loadPlugin("/nonexistent/libnothing.so", &p));
    EXPECT_EQ(p.module, nullptr);
    EXPECT_NE(std::strstr(p.error, "/nonexistent/libnothing.so"), nullptr) << p.error;
    EXPECT_FALSE(hostrt::loadPlugin(nullptr, &p));
    EXPECT_NE(p.error[0], '\0');
}

TEST(Loader, NamesTheExportAModuleLacks) {
    hostrt::Plugin p;
    EXPECT_FALSE(hostrt::loadPlugin(MISSING_EXPORT_MODULE, &p));
    EXPECT_EQ(p.module, nullptr);
    EXPECT_EQ(p.LibDescription, nullptr) << "nothing of a refused module is kept";
    EXPECT_NE(std::strstr(p.error, "missing export LibVersion"), nullptr) << p.error;
}

TEST(Loader, ResolvesSymbolsOfAnyModule) {
    char error[256];
    void *module = hostrt::openModule(CYCLE_MODULE, error, sizeof error);
    ASSERT_NE(module, nullptr) << error;
    void *symbol = hostrt::moduleSymbol(module, "LibVersion", error, sizeof error);
    ASSERT_NE(symbol, nullptr) << error;
    LibVersionFn version = nullptr;
    std::memcpy(&version, &symbol, sizeof symbol);
    EXPECT_EQ(version(), 1u);

    EXPECT_EQ(hostrt::moduleSymbol(module, "NoSuchExport", error, sizeof error), nullptr);
    EXPECT_STREQ(error, "missing export NoSuchExport");
    // Only the four exports leave the module.
    EXPECT_EQ(hostrt::moduleSymbol(module, "_ZN11CycBitmapIO4LoadEP10BitmapInfoP6Bitmap", error,
                                   sizeof error),
              nullptr);
    // A short buffer gets a cut but terminated message.
    char tiny[8];
    EXPECT_EQ(hostrt::moduleSymbol(module, "NoSuchExport", tiny, sizeof tiny), nullptr);
    EXPECT_EQ(std::strlen(tiny), sizeof tiny - 1);
    hostrt::closeModule(module);
}

TEST(HostRuntime, FullFilenameResolvesExistingFilesThatFit) {
    char path[kMaxPath];
    std::memset(path, 'x', sizeof path);
    ASSERT_EQ(BMMGetFullFilename(PLUGIN_TEST_DATA "/../plugin_test.h", path), 1);
    EXPECT_TRUE(std::filesystem::path(path).is_absolute()) << path;
    EXPECT_EQ(std::strstr(path, ".."), nullptr) << path;

    const char *refused[] = {"", PLUGIN_TEST_DATA "/no-such-file.cyc", PLUGIN_TEST_DATA};
    for (const char *name : refused) {
        std::memset(path, 'x', sizeof path);
        EXPECT_EQ(BMMGetFullFilename(name, path), 0) << name;
        EXPECT_EQ(path[0], '\0');
    }
    EXPECT_EQ(BMMGetFullFilename(nullptr, path), 0);

#if !defined(_WIN32) // (Win32 itself limits paths to 260 characters)
    // An existing file whose absolute path needs more than 259 characters.
    plugintest::ScratchDir dir;
    std::string deep = dir.path(std::string(120, 'a'));
    std::filesystem::create_directories(deep + "/" + std::string(120, 'b'));
    std::string file = deep + "/" + std::string(120, 'b') + "/f.cyc";
    std::ofstream(file) << "x";
    ASSERT_GE(file.size(), kMaxPath);
    EXPECT_EQ(BMMGetFullFilename(file.c_str(), path), 0);
    EXPECT_EQ(path[0], '\0');
#endif
}

TEST(HostRuntime, MeshTablesResizeAndBuildNormalsAndBounds) {
    Mesh mesh;
    ASSERT_TRUE(mesh.setNumVerts(4));
    ASSERT_TRUE(mesh.setNumFaces(2));
    EXPECT_TRUE(mesh.setNumTVerts(0));
    EXPECT_EQ(mesh.tVerts, nullptr);
    // A unit square in the xy plane, counter-clockwise seen from +z, and a
    // face naming a vertex outside the table, which building skips.
    mesh.verts[0] = {0, 0, 0};
    mesh.verts[1] = {1, 0, 0};
    mesh.verts[2] = {1, 1, 0};
    mesh.verts[3] = {0, 1, 0};
    mesh.faces[0].setVerts(0, 1, 2);
    mesh.faces[1].setVerts(0, 2, 9);
    mesh.buildNormals();
    mesh.buildBoundingBox();
    EXPECT_EQ(mesh.faceNormals[0], (Point3{0, 0, 1}));
    EXPECT_EQ(mesh.faceNormals[1], (Point3{}));
    EXPECT_EQ(mesh.vertexNormals[1], (Point3{0, 0, 1}));
    EXPECT_EQ(mesh.vertexNormals[3], (Point3{})) << "used by no built face";
    EXPECT_TRUE(mesh.boundsValid);
    EXPECT_EQ(mesh.boundsMin, (Point3{0, 0, 0}));
    EXPECT_EQ(mesh.boundsMax, (Point3{1, 1, 0}));

    mesh.setNormal(3, {0, 1, 0});
    mesh.setNormal(4, {9, 9, 9}); // outside: ignored
    mesh.setNormal(-1, {9, 9, 9});
    EXPECT_EQ(mesh.getNormal(3), (Point3{0, 1, 0}));

    // Shrinking with keep holds the entries that stay; growing zeroes the new.
    ASSERT_TRUE(mesh.setNumFaces(1, 1));
    EXPECT_EQ(mesh.faces[0].v[2], 2u);
    ASSERT_TRUE(mesh.setNumVerts(6, 1));
    EXPECT_EQ(mesh.verts[2], (Point3{1, 1, 0}));
    EXPECT_EQ(mesh.verts[5], (Point3{}));
    EXPECT_EQ(mesh.getNormal(5), (Point3{}));
    ASSERT_TRUE(mesh.setNumVerts(2, 0));
    EXPECT_EQ(mesh.verts[1], (Point3{}));
    EXPECT_FALSE(mesh.setNumVerts(-5));
    EXPECT_EQ(mesh.getNumVerts(), 0);
    mesh.buildBoundingBox();
    EXPECT_FALSE(mesh.boundsValid);

    Face face;
    face.setEdgeVisFlags(1, 0, 5);
    EXPECT_TRUE(face.edgeVisible(0));
    EXPECT_FALSE(face.edgeVisible(1));
    EXPECT_TRUE(face.edgeVisible(2));
    EXPECT_FALSE(face.edgeVisible(3));

    Matrix3 tm;
    tm.m[3][1] = 5;
    EXPECT_FALSE(tm.isIdentity());
    tm.IdentityMatrix();
    EXPECT_TRUE(tm.isIdentity());
}

// The normals bit for bit as the plain formulas give them face by face:
// the area-weighted sums added in face order, and the zero normal for a
// length of 0 or NaN. Values of every kind (zeros of both signs, tiny and
// huge values, infinities, NaNs) and faces naming a vertex outside the
// table, among a count of faces that is no multiple of four.
TEST(HostRuntime, NormalsAreThePlainFormulasBitForBit) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {0.0f, -0.0f, 1.0f, -2.5f, 3e38f, 1e-45f, 1e-20f, 7.25f, inf, nan};
    constexpr int kVerts = 40, kFaces = 203;
    std::mt19937 random(5);
    Mesh mesh;
    ASSERT_TRUE(mesh.setNumVerts(kVerts));
    ASSERT_TRUE(mesh.setNumFaces(kFaces));
    auto pick = [&] { return values[random() % std::size(values)]; };
    for (int v = 0; v < kVerts; ++v)
        mesh.verts[v] = v % 3 == 0 ? Point3{pick(), pick(), pick()}
                                   : Point3{static_cast<float>(random() % 9), 0.5f * v,
                                            static_cast<float>(random() % 5) - 2};
    for (int f = 0; f < kFaces; ++f) {
        auto corner = [&] { return static_cast<uint32_t>(random() % (f % 17 == 0 ? 50 : kVerts)); };
        mesh.faces[f].setVerts(corner(), corner(), corner());
    }
    // Among faces in the table, one naming the last vertex and one naming
    // the highest index there is.
    mesh.faces[9].setVerts(kVerts - 1, 2, 1);
    mesh.faces[14].setVerts(3, UINT32_MAX, 5);
    std::vector<Point3> faceWant(kFaces), vertexWant(kVerts);
    auto unit = [](Point3 p) {
        const float length = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        return length > 0.0f ? p * (1.0f / length) : Point3{};
    };
    for (int f = 0; f < kFaces; ++f) {
        const uint32_t *v = mesh.faces[f].v;
        if (v[0] >= kVerts || v[1] >= kVerts || v[2] >= kVerts) continue;
        const Point3 a = mesh.verts[v[1]] - mesh.verts[v[0]],
                     b = mesh.verts[v[2]] - mesh.verts[v[0]];
        const Point3 n{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
        faceWant[f] = unit(n);
        for (int k = 0; k < 3; ++k)
            vertexWant[v[k]] = vertexWant[v[k]] + n;
    }
    for (Point3 &n : vertexWant)
        n = unit(n);
    mesh.buildNormals();
    EXPECT_EQ(std::memcmp(mesh.faceNormals, faceWant.data(), sizeof(Point3) * kFaces), 0);
    EXPECT_EQ(std::memcmp(mesh.vertexNormals, vertexWant.data(), sizeof(Point3) * kVerts), 0);
}

// Tables of several MiB come from a mapping of their own rather than the C
// heap: they start zeroed, keep their entries when they grow or shrink with
// keep, and zero what they gain back after shrinking.
TEST(HostRuntime, LargeMeshTablesResizeLikeSmallOnes) {
    constexpr int kLarge = 1 << 20; // 12 MiB of vertices
    Mesh mesh;
    ASSERT_TRUE(mesh.setNumVerts(kLarge));
    ASSERT_TRUE(mesh.setNumFaces(kLarge));
    EXPECT_EQ(mesh.verts[kLarge - 1], (Point3{}));
    EXPECT_EQ(mesh.faces[kLarge / 2].v[1], 0u);
    mesh.verts[0] = {1, 2, 3};
    mesh.verts[kLarge - 1] = {4, 5, 6};
    mesh.setNormal(kLarge - 1, {0, 0, 1});
    ASSERT_TRUE(mesh.setNumVerts(kLarge + 5, 1));
    EXPECT_EQ(mesh.verts[0], (Point3{1, 2, 3}));
    EXPECT_EQ(mesh.verts[kLarge - 1], (Point3{4, 5, 6}));
    EXPECT_EQ(mesh.verts[kLarge + 4], (Point3{}));
    EXPECT_EQ(mesh.getNormal(kLarge - 1), (Point3{0, 0, 1}));
    ASSERT_TRUE(mesh.setNumVerts(2, 1));
    ASSERT_TRUE(mesh.setNumVerts(kLarge, 1));
    EXPECT_EQ(mesh.verts[0], (Point3{1, 2, 3}));
    EXPECT_EQ(mesh.verts[kLarge - 1], (Point3{})) << "zeroed when regained";
    mesh.faces[kLarge - 1].setVerts(0, 1, 2);
    mesh.buildNormals();
    EXPECT_EQ(mesh.vertexNormals[kLarge - 1], (Point3{}));
    ASSERT_TRUE(mesh.setNumVerts(kLarge, 0));
    EXPECT_EQ(mesh.verts[0], (Point3{}));
}

// A large table freed by a resize lends its memory to the next table made,
// which still starts zeroed: the same size, a smaller one (the rest lent on
// to the table after it) and a larger one.
TEST(HostRuntime, ReusedTableMemoryStartsZeroed) {
    struct Case {
        const char *name;
        int freed, made;
    };
    constexpr int kMiB = (1 << 20) / static_cast<int>(sizeof(Point3));
    const Case cases[] = {{"same size", 8 * kMiB, 8 * kMiB},
                          {"smaller", 24 * kMiB, 8 * kMiB},
                          {"larger", 6 * kMiB, 20 * kMiB}};
    auto zeroed = [](const Mesh &mesh) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(mesh.tVerts);
        const size_t size = sizeof(Point3) * static_cast<size_t>(mesh.numTVerts);
        return std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; });
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Mesh scratch;
        ASSERT_TRUE(scratch.setNumTVerts(c.freed));
        std::memset(static_cast<void *>(scratch.tVerts), 0xA5,
                    sizeof(Point3) * static_cast<size_t>(c.freed));
        const Point3 *lent = scratch.tVerts;
        ASSERT_TRUE(scratch.setNumTVerts(0));
        Mesh first, second;
        ASSERT_TRUE(first.setNumTVerts(c.made));
        if (c.freed >= c.made) {
            EXPECT_EQ(first.tVerts, lent) << "the freed memory is taken";
        }
        EXPECT_TRUE(zeroed(first));
        first.tVerts[c.made - 1] = {1, 2, 3};
        ASSERT_TRUE(second.setNumTVerts(c.made));
        EXPECT_TRUE(zeroed(second));
        EXPECT_EQ(first.tVerts[c.made - 1], (Point3{1, 2, 3}));
    }
}

// The bounds are the fold of std::fmin and std::fmax over the vertices, bit
// for bit: zeros of both signs, infinities and NaNs in any place.
TEST(HostRuntime, BoundsAreTheFoldOfFminAndFmax) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {0.0f, -0.0f, 1.0f, -2.5f, inf, -inf, nan, -nan, 1e-45f};
    constexpr int kCount = static_cast<int>(std::size(values));
    auto bits = [](const Point3 &p, int axis) {
        const float f = axis == 0 ? p.x : axis == 1 ? p.y : p.z;
        uint32_t b;
        std::memcpy(&b, &f, sizeof b);
        return b;
    };
    // Every ordered pair of values in x, each value after every other in y,
    // and in z zeros of both signs in turn, or one value throughout, so that
    // x and y alone decide.
    for (const float z : {0.0f, 1.0f}) {
        SCOPED_TRACE(z);
        Mesh mesh;
        ASSERT_TRUE(mesh.setNumVerts(kCount * kCount * 2));
        for (int i = 0; i < kCount * kCount; ++i) {
            mesh.verts[2 * i] = {values[i / kCount], values[i % kCount], z == 0.0f ? -0.0f : z};
            mesh.verts[2 * i + 1] = {values[i % kCount], values[(i + 3) % kCount], z};
        }
        for (int start = 0; start < mesh.numVerts; ++start) {
            SCOPED_TRACE(start);
            Mesh part;
            ASSERT_TRUE(part.setNumVerts(mesh.numVerts - start));
            std::memcpy(static_cast<void *>(part.verts), mesh.verts + start,
                        sizeof(Point3) * static_cast<size_t>(part.numVerts));
            part.buildBoundingBox();
            Point3 low = part.verts[0], high = part.verts[0];
            for (int v = 1; v < part.numVerts; ++v) {
                const Point3 &p = part.verts[v];
                low = {std::fmin(low.x, p.x), std::fmin(low.y, p.y), std::fmin(low.z, p.z)};
                high = {std::fmax(high.x, p.x), std::fmax(high.y, p.y), std::fmax(high.z, p.z)};
            }
            for (int axis = 0; axis < 3; ++axis) {
                EXPECT_EQ(bits(part.boundsMin, axis), bits(low, axis)) << axis;
                EXPECT_EQ(bits(part.boundsMax, axis), bits(high, axis)) << axis;
            }
        }
    }
}

} // namespace
