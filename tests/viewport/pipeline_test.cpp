// The scene pipeline against the driver's contract: whatever the scene and
// the camera, every polygon it hands on lies inside the picture, is convex
// and counter-clockwise on the screen, and has its depth in range.
#include "camera.h"
#include "render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace viewport {
namespace {

// The depth range, both ends included. settingsFor hands it to the renderer and CheckingSink holds
// each vertex to it, so the two must keep using the same constants.
constexpr int32_t kZLow = 0x10000, kZHigh = 268365825;

// Checks each polygon as it arrives and keeps a copy.
class CheckingSink final : public PolygonSink {
public:
    // The mode must be the one the scene is rendered with: it decides whether colours and texture
    // coordinates are checked. Textured, the default, checks both.
    CheckingSink(int32_t w, int32_t h, Mode mode = Mode::Textured) : w_(w), h_(h), mode_(mode) {}

    // Only the first problem is kept, and a faulty polygon is stored all the same, so the number
    // of polygons can still be compared with facesDrawn.
    void draw(Polygon &p) override {
        std::string e = problem(p);
        if (!e.empty() && firstProblem.empty()) firstProblem = e;
        polygons.push_back(p);
    }

    std::vector<Polygon> polygons;
    std::string firstProblem;

private:
    // Answers the first broken rule as text, or an empty string when the polygon keeps them all.
    // The vertex count is tested first because everything after it indexes by p.n.
    std::string problem(const Polygon &p) const {
        if (p.n < 3 || p.n > kMaxPolygon) return "vertex count " + std::to_string(p.n);
        for (int i = 0; i < p.n; ++i) {
            const ScreenPoint &a = p.points[i];
            if (a.x < 0 || a.x >= w_ || a.y < 0 || a.y >= h_)
                return "vertex outside (" + std::to_string(a.x) + "," + std::to_string(a.y) + ")";
            if (a.z < kZLow || a.z > kZHigh) return "z out of range " + std::to_string(a.z);
            // The modulo wraps round, so the corners at the last two vertices are tested as well.
            const ScreenPoint &b = p.points[(i + 1) % p.n], &c = p.points[(i + 2) % p.n];
            // The cross product of two successive edges, in 64 bits so that the products can't
            // overflow. Screen y grows downwards, which makes a counter-clockwise turn negative:
            // (0,10), (10,10), (10,0) gives 10 * -10 - 0 * 0 = -100. Zero means repeated or
            // collinear vertices, which are refused too.
            int64_t turn = int64_t{b.x - a.x} * (c.y - b.y) - int64_t{b.y - a.y} * (c.x - b.x);
            if (turn >= 0) return "not strictly counter-clockwise at vertex " + std::to_string(i);
            // Flat mode has one colour for the face, the other modes one per vertex. The loop
            // reads r, g and b as three consecutive floats. The negated comparison below also
            // catches NaN, which would pass a plain "less than 0 or greater than 1".
            const float *col = mode_ == Mode::Flat ? &p.faceColor.r : &p.colors[i].r;
            for (int k = 0; mode_ != Mode::Wire && mode_ != Mode::Hidden && k < 3; ++k)
                if (!(col[k] >= 0 && col[k] <= 1)) return "colour out of 0 ... 1";
            // Takes u and the two floats after it as the three coordinates of this vertex.
            const float *t = &p.tex[i].u;
            for (int k = 0; mode_ == Mode::Textured && k < 3; ++k)
                if (!(std::abs(t[k]) <= 16384)) return "texture coordinate too large";
        }
        // Convex: the turns above all go one way and wind once.
        double angle = 0;
        // Turns of one sign are not enough: a five-pointed star drawn in one stroke also turns
        // only one way, yet goes round twice. The turning angles are therefore added up, and a
        // convex outline comes to exactly one full circle.
        for (int i = 0; i < p.n; ++i) {
            const ScreenPoint &a = p.points[i], &b = p.points[(i + 1) % p.n],
                              &c = p.points[(i + 2) % p.n];
            double a1 = std::atan2(b.y - a.y, b.x - a.x), a2 = std::atan2(c.y - b.y, c.x - b.x);
            double d = a2 - a1;
            // Brings the difference of two directions back into -180 to 180 degrees: going from
            // -170 to 170 gives 340, which is really a turn of -20.
            while (d > M_PI)
                d -= 2 * M_PI;
            while (d < -M_PI)
                d += 2 * M_PI;
            angle += d;
        }
        // The sum is negative for counter-clockwise on the screen, so its size alone is compared;
        // the tolerance takes up the rounding of the arctangents.
        if (std::abs(std::abs(angle) - 2 * M_PI) > 1e-6) return "winds more than once";
        return "";
    }

    int32_t w_, h_;
    Mode mode_;
};

// The tables of the test meshes, kept for the whole run (a node only
// points at them).
struct MeshTables {
    std::vector<Point3> vertices, tvertices, normals;
    std::vector<Face> faces;
};
// A deque leaves its elements in place when it grows at the end, and nothing here removes any, so
// the pointers in earlier nodes stay valid while later tests add meshes.
std::deque<MeshTables> g_tables;

// Builds a node from flat lists: three floats a vertex or normal, three indices a face. Indices
// are deliberately not checked, as one test needs faces that name missing vertices. `edges` is
// either empty or as long as `faces`, since both are read at the same position.
MeshNode nodeOf(const std::vector<float> &verts, const std::vector<uint32_t> &faces,
                const std::vector<uint8_t> &edges = {}, const std::vector<float> &normals = {}) {
    MeshTables &t = g_tables.emplace_back();
    for (size_t i = 0; i + 2 < verts.size(); i += 3)
        t.vertices.push_back({verts[i], verts[i + 1], verts[i + 2]});
    for (size_t i = 0; i + 2 < normals.size(); i += 3)
        t.normals.push_back({normals[i], normals[i + 1], normals[i + 2]});
    t.tvertices.assign(t.vertices.size(), Point3{0.25f, 0.25f, 0.25f});
    for (size_t f = 0; f + 2 < faces.size(); f += 3) {
        Face &face = t.faces.emplace_back();
        face.setVerts(faces[f], faces[f + 1], faces[f + 2]);
        // Bit k of the flags makes edge k visible. Without a list all three are, which is 7; {1,
        // 1, 0} gives 3 and {0, 1, 1} gives 6.
        if (edges.empty())
            face.flags = 7;
        else
            face.flags = uint32_t(edges[f] != 0) | uint32_t(edges[f + 1] != 0) << 1 |
                         uint32_t(edges[f + 2] != 0) << 2;
    }
    MeshNode n;
    n.name = "test";
    // The pointers are taken only once the tables are full, because a push_back could move a
    // vector's storage.
    n.vertices = t.vertices.data();
    n.numVertices = t.vertices.size();
    n.tvertices = t.tvertices.data();
    n.numTVertices = t.tvertices.size();
    n.normals = t.normals.empty() ? nullptr : t.normals.data();
    n.faces = t.faces.data();
    n.numFaces = t.faces.size();
    return n;
}

// Leaves the remaining settings at their defaults; the two-sided test switches its own on
// afterwards. Width and height must equal those of the sink, which checks the vertices against
// them.
RenderSettings settingsFor(Mode mode, int32_t w, int32_t h) {
    RenderSettings s;
    s.mode = mode;
    s.width = w;
    s.height = h;
    s.zLow = kZLow;
    s.zHigh = kZHigh;
    return s;
}

// A camera at +z looking along -z at the scene, or at the unit square
// around the origin when the scene is larger.
Camera frontCamera(const Scene &scene, int32_t w, int32_t h, bool unitSquare = false) {
    Bounds b = sceneBounds(scene);
    if (unitSquare) {
        b = Bounds{};
        b.add({-1, -1, 0});
        b.add({1, 1, 0});
    }
    // Azimuth and elevation 0 put the camera on the +z axis; distance 0 leaves it to fitCamera to
    // choose one that shows the whole bounds.
    return fitCamera(b, CameraPlacement{0, 0, 0}, w, h);
}

TEST(ViewportPipeline, PolygonsKeepTheContractWhateverTheCamera) {
    // A ground grid with random triangles of every size above it, seen from
    // outside, from close by and from inside the box.
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> pos(-10, 10), size(-8, 8);
    std::vector<float> v;
    std::vector<uint32_t> f;
    for (int i = 0; i < 600; ++i) {
        // Height is squeezed to -3 ... 3, so the centres fill a flat box, while each corner strays
        // up to 8 units from its centre.
        float x = pos(rng), y = pos(rng) * 0.3f, z = pos(rng);
        for (int k = 0; k < 3; ++k)
            v.insert(v.end(), {x + size(rng), y + size(rng), z + size(rng)});
        // No vertex is shared: face i owns vertices 3i, 3i + 1 and 3i + 2.
        uint32_t b = uint32_t(3 * i);
        f.insert(f.end(), {b, b + 1, b + 2});
    }
    Scene scene;
    scene.nodes.push_back(nodeOf(v, f));

    struct Placement {
        // A distance of 0 means fitted from outside; 3 and 0.5 put the eye among the triangles,
        // where many of them have to be clipped.
        double az, el, dist;
    } placements[] = {{35, 25, 0}, {200, -30, 0}, {10, 80, 0}, {90, 5, 3}, {300, 10, 0.5}};
    struct Size {
        // In the 1 x 1 picture the only allowed vertex is (0, 0), and three equal points have no
        // turn, so the sink would report any polygon at all. The renderer must drop every face
        // there.
        int32_t w, h;
    } sizes[] = {{160, 120}, {37, 300}, {1, 1}};
    size_t clipped = 0, drawn = 0;
    for (Mode mode : {Mode::Wire, Mode::Flat, Mode::Textured}) {
        for (const Placement &pl : placements) {
            for (const Size &sz : sizes) {
                SCOPED_TRACE(std::to_string(pl.az) + "," + std::to_string(pl.el) + "," +
                             std::to_string(pl.dist) + " " + std::to_string(sz.w) + "x" +
                             std::to_string(sz.h));
                Camera cam = fitCamera(sceneBounds(scene), {pl.az, pl.el, pl.dist}, sz.w, sz.h);
                CheckingSink sink(sz.w, sz.h, mode);
                RenderStats st = renderScene(scene, cam, settingsFor(mode, sz.w, sz.h), sink);
                EXPECT_EQ(sink.firstProblem, "");
                // Each face drawn arrives as exactly one polygon, even after clipping has given it
                // more corners.
                EXPECT_EQ(st.facesDrawn, sink.polygons.size());
                clipped += st.facesClipped;
                drawn += st.facesDrawn;
            }
        }
    }
    // Totals over all 45 renders. They keep the test from passing merely because nothing was drawn
    // or clipped.
    EXPECT_GT(clipped, 100u);
    EXPECT_GT(drawn, 1000u);
}

TEST(ViewportPipeline, BackFacesAreCulledAndFrontFacesNearerGetMoreDepth) {
    // Seen from +z: counter-clockwise faces the camera.
    struct Case {
        std::vector<uint32_t> faces;
        size_t drawn;
    } cases[] = {
        {{0, 1, 2}, 1},
        {{0, 2, 1}, 0},
        {{0, 1, 2, 3, 4, 5}, 2},
        {{3, 5, 4}, 0},
    };
    // Triangle 0..2 at z = 0.5 (nearer), 3..5 at z = -0.5.
    std::vector<float> v = {-1, -1,    0.5f,  1, -1,    0.5f,  0, 1,    0.5f,
                            -1, -0.5f, -0.5f, 1, -0.5f, -0.5f, 0, 0.8f, -0.5f};
    for (const Case &c : cases) {
        Scene scene;
        scene.nodes.push_back(nodeOf(v, c.faces));
        CheckingSink sink(160, 120, Mode::Smooth);
        RenderSettings s = settingsFor(Mode::Smooth, 160, 120);
        s.sides = Sides::Front;
        RenderStats st = renderScene(scene, frontCamera(scene, 160, 120), s, sink);
        EXPECT_EQ(sink.firstProblem, "");
        EXPECT_EQ(st.facesDrawn, c.drawn);
        EXPECT_EQ(st.facesCulled, c.faces.size() / 3 - c.drawn);
        if (sink.polygons.size() == 2) {
            EXPECT_GT(sink.polygons[0].points[0].z, sink.polygons[1].points[0].z);
        }
    }
}

TEST(ViewportPipeline, EdgeFlagsFollowTheModeAndCutsAreNeverDrawn) {
    // A quad as the importer makes it: the diagonal 0-2 hidden in both faces.
    std::vector<float> quad = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
    std::vector<uint32_t> faces = {0, 1, 2, 0, 2, 3};
    // One entry per face edge, in step with `faces`. The diagonal is the third edge of the first
    // face (2 to 0) and the first edge of the second (0 to 2), hence the zeros side by side.
    std::vector<uint8_t> edges = {1, 1, 0, 0, 1, 1};
    // The edge flags expected for the two faces. The hidden diagonal comes out as 0 in Wire mode
    // but as 2 in Hidden mode; visible edges are 1 in both.
    struct Case {
        Mode mode;
        std::vector<int32_t> first, second;
    } cases[] = {
        {Mode::Wire, {1, 1, 0}, {0, 1, 1}},
        {Mode::Hidden, {1, 1, 2}, {2, 1, 1}},
    };
    for (const Case &c : cases) {
        Scene scene;
        scene.nodes.push_back(nodeOf(quad, faces, edges));
        CheckingSink sink(160, 120, c.mode);
        renderScene(scene, frontCamera(scene, 160, 120), settingsFor(c.mode, 160, 120), sink);
        ASSERT_EQ(sink.polygons.size(), 2u);
        EXPECT_EQ(std::vector<int32_t>(sink.polygons[0].edgeFlags, sink.polygons[0].edgeFlags + 3),
                  c.first);
        EXPECT_EQ(std::vector<int32_t>(sink.polygons[1].edgeFlags, sink.polygons[1].edgeFlags + 3),
                  c.second);
    }

    // A face far larger than the picture comes out as the picture's
    // outline, every segment a cut.
    Scene big;
    big.nodes.push_back(nodeOf({-100, -100, 0, 100, -100, 0, 0, 100, 0}, {0, 1, 2}));
    CheckingSink sink(160, 120, Mode::Wire);
    // The camera is fitted to the square from -1 to 1, so a triangle reaching out to 100 covers
    // the picture and its own edges all fall outside.
    renderScene(big, frontCamera(big, 160, 120, true), settingsFor(Mode::Wire, 160, 120), sink);
    ASSERT_EQ(sink.polygons.size(), 1u);
    const Polygon &p = sink.polygons[0];
    EXPECT_EQ(sink.firstProblem, "");
    EXPECT_EQ(p.n, 4);
    // Only the four corner pixels satisfy both conditions, and as the sink found every turn
    // strict, the four vertices must be four different corners.
    for (int i = 0; i < p.n; ++i) {
        EXPECT_TRUE(p.points[i].x == 0 || p.points[i].x == 159);
        EXPECT_TRUE(p.points[i].y == 0 || p.points[i].y == 119);
        EXPECT_EQ(p.edgeFlags[i], kEdgeSkip);
    }
}

TEST(ViewportPipeline, FacesNamingMissingOrNonFiniteVerticesAreSkipped) {
    const float nan = std::nanf("");
    std::vector<float> v = {-1, -1, 0, 1, -1, 0, 0, 1, 0, nan, 0, 0, INFINITY, 1, 0};
    Scene scene;
    // Five faces over five vertices: the first is good, the second names vertex 7, which does not
    // exist, the third uses the NaN vertex, the fourth the infinite one. The last index is the
    // largest 32-bit value, where adding 1 would wrap to 0 and slip past a careless range check.
    scene.nodes.push_back(nodeOf(v, {0, 1, 2, 0, 1, 7, 0, 1, 3, 4, 1, 2, 0, 1, 0xFFFFFFFFu}));
    for (Mode mode : {Mode::Wire, Mode::Flat, Mode::Smooth, Mode::Textured}) {
        CheckingSink sink(64, 48, mode);
        RenderStats st =
            renderScene(scene, frontCamera(scene, 64, 48), settingsFor(mode, 64, 48), sink);
        EXPECT_EQ(sink.firstProblem, "");
        EXPECT_EQ(st.facesDrawn, 1u);
        EXPECT_EQ(st.facesSkipped, 4u);
    }
    // The bounds ignore what is not finite.
    Bounds b = sceneBounds(scene);
    // These are the limits of the one good triangle; a NaN or an infinity let into the minimum or
    // maximum would show here.
    EXPECT_EQ(b.min, (Vec3{-1, -1, 0}));
    EXPECT_EQ(b.max, (Vec3{1, 1, 0}));
}

TEST(ViewportPipeline, ScaledAndMirroredTransformsCarryNormalsAndWinding) {
    // A node drawn through its transform gives the polygons of the same
    // node with the transform applied by hand: positions through the
    // transform, normals through its inverse transpose (for a diagonal
    // transform: divided by the scales), and the winding turned round where
    // the transform mirrors.
    const std::vector<float> v = {-1, -1, 0.2f, 1, -1, -0.3f, 0, 1, 0.1f};
    const std::vector<float> n = {0.3f, 0.4f, 0.866f, -0.2f, 0.5f, 0.84f, 0.1f, -0.3f, 0.95f};
    struct Case {
        const char *name;
        double scale[3], offset[3];
    } cases[] = {
        {"scaled", {2, 0.5, 1}, {0.5, -0.25, 1}},
        {"mirrored", {-1, 1, 1}, {0, 0, 0}},
        {"mirrored and scaled", {-3, 1, 0.5}, {1, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The determinant of a diagonal transform is the product of its scales, and a negative one
        // mirrors: -3 * 1 * 0.5 = -1.5. Two negative scales would cancel out.
        const bool mirrors = c.scale[0] * c.scale[1] * c.scale[2] < 0;
        std::vector<float> bv, bn;
        for (size_t i = 0; i < 9; ++i) {
            // For "scaled" the first x becomes -1 * 2 + 0.5 = -1.5. The normal on the next line is
            // divided instead, 0.3 / 2 = 0.15, and is left unnormalised.
            bv.push_back(float(v[i] * c.scale[i % 3] + c.offset[i % 3]));
            bn.push_back(float(n[i] / c.scale[i % 3]));
        }
        Scene a, b;
        a.nodes.push_back(nodeOf(v, {0, 1, 2}, {}, n));
        for (int k = 0; k < 3; ++k) {
            a.nodes[0].transform[k][k] = c.scale[k];
            // The offset lies in row 3 of the transform, so points are multiplied as row vectors.
            a.nodes[0].transform[3][k] = c.offset[k];
        }
        b.nodes.push_back(nodeOf(
            bv, mirrors ? std::vector<uint32_t>{0, 2, 1} : std::vector<uint32_t>{0, 1, 2}, {}, bn));
        // Both renders use the camera fitted to the baked node, so any difference comes from the
        // transform and not from the view.
        const Camera cam = fitCamera(sceneBounds(b), CameraPlacement{0, 0, 0}, 160, 120);
        CheckingSink sa(160, 120, Mode::Smooth), sb(160, 120, Mode::Smooth);
        renderScene(a, cam, settingsFor(Mode::Smooth, 160, 120), sa);
        renderScene(b, cam, settingsFor(Mode::Smooth, 160, 120), sb);
        EXPECT_EQ(sa.firstProblem, "");
        ASSERT_EQ(sa.polygons.size(), 1u);
        ASSERT_EQ(sb.polygons.size(), 1u);
        const Polygon &pa = sa.polygons[0], &pb = sb.polygons[0];
        ASSERT_EQ(pa.n, pb.n);
        // Vertices are compared by position, so for a mirrored node the renderer must turn the
        // face round in the same way as the index list 0, 2, 1 above. One pixel of slack allows
        // for the baked positions having been rounded to float.
        for (int i = 0; i < pa.n; ++i) {
            EXPECT_NEAR(pa.points[i].x, pb.points[i].x, 1);
            EXPECT_NEAR(pa.points[i].y, pb.points[i].y, 1);
            EXPECT_NEAR(pa.colors[i].r, pb.colors[i].r, 1e-5);
            EXPECT_NEAR(pa.colors[i].g, pb.colors[i].g, 1e-5);
        }
    }
}

TEST(ViewportPipeline, TwoSidedDrawsBackFacesTurnedRoundAndLitFromTheirSide) {
    // Clockwise seen from +z: the camera sees its back. Its normal points
    // away from the camera, so only the back is lit by the light in front.
    const std::vector<float> v = {-1, -1, 0, 0, 1, 0, 1, -1, 0};
    const std::vector<float> n = {0, 0, -1, 0, 0, -1, 0, 0, -1};
    Scene scene;
    scene.nodes.push_back(nodeOf(v, {0, 1, 2}, {}, n));
    const Camera cam = frontCamera(scene, 160, 120);
    for (Mode mode : {Mode::Wire, Mode::Flat, Mode::Smooth}) {
        RenderSettings s = settingsFor(mode, 160, 120);
        s.sides = Sides::Front;
        CheckingSink one(160, 120, mode);
        RenderStats st1 = renderScene(scene, cam, s, one);
        EXPECT_EQ(st1.facesDrawn, 0u);
        EXPECT_EQ(st1.facesBackFacing, 1u);
        // Forced, and by default for a mesh as open as a lone triangle.
        for (Sides sides : {Sides::Both, Sides::Auto}) {
            s.sides = sides;
            CheckingSink two(160, 120, mode);
            RenderStats st2 = renderScene(scene, cam, s, two);
            EXPECT_EQ(two.firstProblem, "");
            ASSERT_EQ(st2.facesDrawn, 1u);
            EXPECT_EQ(st2.facesBackFacing, 0u);
            const Polygon &p = two.polygons[0];
            const float *lit = mode == Mode::Flat ? &p.faceColor.r : &p.colors[0].r;
            if (mode != Mode::Wire) {
                EXPECT_GT(lit[0], 0.5f); // more than ambient
            }
        }
    }
}

// A closed tetrahedron wound one way throughout (counter-clockwise seen from
// outside), at the origin; vertex 4 is used by no face.
const std::vector<float> kTetraVerts = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 5, 5};
const std::vector<uint32_t> kTetra = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};

TEST(ViewportPipeline, OpenAndInconsistentlyWoundPiecesAreFoundPerPiece) {
    auto with = []<typename T>(std::vector<T> table, std::initializer_list<T> more) {
        table.insert(table.end(), more);
        return table;
    };
    std::vector<uint32_t> flipped = kTetra, insideOut = kTetra;
    std::swap(flipped[10], flipped[11]);
    for (size_t f = 0; f < insideOut.size(); f += 3)
        std::swap(insideOut[f + 1], insideOut[f + 2]);
    const std::vector<uint32_t> missing(kTetra.begin(), kTetra.end() - 3);
    struct Case {
        const char *name;
        std::vector<float> verts;
        std::vector<uint32_t> faces;
        std::vector<uint8_t> open;
    } cases[] = {
        {"closed", kTetraVerts, kTetra, {}},
        {"one face turned round", kTetraVerts, flipped, {1, 1, 1, 1, 0}},
        // Closed and consistent, but wound clockwise seen from outside: the
        // node is drawn from behind.
        {"inside out", kTetraVerts, insideOut, {1, 1, 1, 1, 1}},
        // The same beside an open triangle: only the inside-out piece.
        {"inside out beside open",
         with(kTetraVerts, {6.0f, 5.0f, 5.0f, 5.0f, 6.0f, 5.0f}),
         with(insideOut, {4u, 5u, 6u}),
         {1, 1, 1, 1, 1, 1, 1}},
        {"closed beside open, turned round",
         with(kTetraVerts, {6.0f, 5.0f, 5.0f, 5.0f, 6.0f, 5.0f}),
         with(kTetra, {4u, 6u, 5u}),
         {0, 0, 0, 0, 1, 1, 1}},
        {"one face missing", kTetraVerts, missing, {1, 1, 1, 1, 0}},
        {"one face twice", kTetraVerts, with(kTetra, {1u, 2u, 3u}), {1, 1, 1, 1, 0}},
        // Closed, and a separate open triangle through vertex 4 and two new ones.
        {"closed beside open",
         with(kTetraVerts, {6.0f, 5.0f, 5.0f, 5.0f, 6.0f, 5.0f}),
         with(kTetra, {4u, 5u, 6u}),
         {0, 0, 0, 0, 1, 1, 1}},
        // Vertex 4 moved onto vertex 3, and one face using it instead: a
        // seam of repeated positions keeps the surface closed.
        {"closed across a seam",
         {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1},
         {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 4},
         {}},
        // A face naming a vertex that does not exist changes nothing.
        {"closed, one face out of range", kTetraVerts, with(kTetra, {0u, 1u, 9u}), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.nodes.push_back(nodeOf(c.verts, c.faces));
        const OpenPieces pieces = findOpenPieces(scene);
        ASSERT_EQ(pieces.nodes.size(), 1u);
        EXPECT_EQ(pieces.nodes[0], c.open);
    }
}

TEST(ViewportPipeline, ByDefaultOnlyOpenPiecesDrawTheirBackFaces) {
    std::vector<uint32_t> missing(kTetra.begin(), kTetra.end() - 3), insideOut = kTetra;
    for (size_t f = 0; f < insideOut.size(); f += 3)
        std::swap(insideOut[f + 1], insideOut[f + 2]);
    const struct {
        const char *name;
        std::vector<uint32_t> faces;
        Sides sides;
        bool backCulled;
    } cases[] = {
        {"closed", kTetra, Sides::Auto, true},
        {"closed, two-sided", kTetra, Sides::Both, false},
        {"open", missing, Sides::Auto, false},
        {"open, culled", missing, Sides::Front, true},
        {"inside out", insideOut, Sides::Auto, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.nodes.push_back(nodeOf(kTetraVerts, c.faces));
        CheckingSink sink(160, 120, Mode::Smooth);
        RenderSettings s = settingsFor(Mode::Smooth, 160, 120);
        s.sides = c.sides;
        const Camera cam = fitCamera(sceneBounds(scene), CameraPlacement{35, 25, 4}, 160, 120);
        RenderStats st = renderScene(scene, cam, s, sink);
        EXPECT_EQ(sink.firstProblem, "");
        if (c.backCulled) {
            EXPECT_GT(st.facesBackFacing, 0u);
            EXPECT_EQ(st.facesDrawn + st.facesBackFacing, c.faces.size() / 3);
        } else {
            EXPECT_EQ(st.facesBackFacing, 0u);
            EXPECT_EQ(st.facesDrawn, c.faces.size() / 3);
        }
    }
}

TEST(ViewportPipeline, FacesNotDrawnAreCountedByTheirCause) {
    // One triangle facing the camera at +z, one with a repeated corner.
    const std::vector<float> v = {-1, -1, 0, 1, -1, 0, 0, 1, 0};
    Scene scene;
    scene.nodes.push_back(nodeOf(v, {0, 1, 2, 0, 1, 1}));
    struct Case {
        const char *name;
        CameraPlacement placement;
        int32_t w, h;
        size_t drawn, outside, tiny;
    } cases[] = {
        {"in view", {0, 0, 0}, 160, 120, 1, 0, 0},
        {"looking away", {180, 0, 0}, 160, 120, 0, 1, 0},
        // The picture's centre on a pixel's: the far triangle rounds to it.
        {"far away", {0, 0, 1e6}, 161, 121, 0, 0, 1},
        {"a picture of one pixel", {0, 0, 0}, 1, 1, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CheckingSink sink(c.w, c.h, Mode::Smooth);
        RenderSettings s = settingsFor(Mode::Smooth, c.w, c.h);
        s.sides = Sides::Front;
        Camera cam = fitCamera(sceneBounds(scene), c.placement, c.w, c.h);
        if (c.placement.azimuth == 180) {
            // Still at +z, but facing away from the scene.
            const Camera front = fitCamera(sceneBounds(scene), {0, 0, 0}, c.w, c.h);
            cam.eye = front.eye;
            cam.forward = {-front.forward[0], -front.forward[1], -front.forward[2]};
            cam.right = {-front.right[0], -front.right[1], -front.right[2]};
        }
        RenderStats st = renderScene(scene, cam, s, sink);
        EXPECT_EQ(st.facesDrawn, c.drawn);
        EXPECT_EQ(st.facesDegenerate, 1u);
        EXPECT_EQ(st.facesOutside, c.outside);
        EXPECT_EQ(st.facesTiny, c.tiny);
        EXPECT_EQ(st.facesBackFacing, 0u);
        EXPECT_EQ(st.facesCulled, 1 + c.outside + c.tiny);
    }
}

TEST(ViewportPipeline, FittedCameraShowsTheWholeSphereFillingTheNarrowerSide) {
    Bounds b;
    b.add({-3, 0, -1});
    b.add({5, 2, 7});
    const Vec3 centre{1, 1, 3};
    struct Case {
        double az, el;
        int32_t w, h;
        double radius; // 0: the sphere through the box's corners
    } cases[] = {{35, 25, 640, 480, 0},  {0, 0, 160, 120, 0},   {180, -40, 100, 400, 0},
                 {270, 89, 300, 300, 0}, {35, 25, 640, 480, 2}, {123, -10, 640, 480, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.az) + "," + std::to_string(c.el));
        Bounds bc = b;
        bc.radius = c.radius;
        // The box is 8 x 2 x 8, so its half-sides are 4, 1 and 4, and the sphere through its
        // corners has radius sqrt(33), about 5.74. A radius given in the bounds takes precedence.
        const double radius = c.radius > 0 ? c.radius : std::sqrt(16.0 + 1.0 + 16.0);
        Camera cam = fitCamera(bc, {c.az, c.el, 0}, c.w, c.h);
        // The sphere's outline fills 0.95 of the narrower half-size.
        const double outline = std::tan(std::asin(radius / cam.distance)) * cam.focal;
        // Seen from distance d, a sphere of radius r reaches asin(r / d) off the axis; the tangent
        // times the focal length turns that into pixels. 0.475 is half of 0.95: 228 pixels for 640
        // x 480 and 47.5 for 100 x 400.
        EXPECT_NEAR(outline, 0.475 * std::min(c.w, c.h), 1e-6);
        auto dot = [](const Vec3 &a, const Vec3 &e) {
            return a[0] * e[0] + a[1] * e[1] + a[2] * e[2];
        };
        const Vec3 toCentre{centre[0] - cam.eye[0], centre[1] - cam.eye[1], centre[2] - cam.eye[2]};
        EXPECT_NEAR(std::sqrt(dot(toCentre, toCentre)), cam.distance, 1e-9);
        // Every corner of the box lies in view and in the depth range when
        // the sphere holds it.
        for (int k = 0; c.radius == 0 && k < 8; ++k) {
            // Each bit of k picks the low or high side on one axis: k = 5 is x = 5, y = 0, z = 7.
            Vec3 p{(k & 1) ? 5.0 : -3.0, (k & 2) ? 2.0 : 0.0, (k & 4) ? 7.0 : -1.0};
            Vec3 d{p[0] - cam.eye[0], p[1] - cam.eye[1], p[2] - cam.eye[2]};
            double z = dot(d, cam.forward);
            // ASSERT, because the projection below divides by this depth.
            ASSERT_GE(z, cam.nearDepth);
            ASSERT_LE(z, cam.farDepth);
            double sx = cam.cx + cam.focal * dot(d, cam.right) / z;
            // Subtracted, since up in the scene is towards smaller y in the picture.
            double sy = cam.cy - cam.focal * dot(d, cam.up) / z;
            EXPECT_GE(sx, 0);
            EXPECT_LE(sx, c.w - 1);
            EXPECT_GE(sy, 0);
            EXPECT_LE(sy, c.h - 1);
        }
    }
    // Around the scene the distance stays: a turntable keeps its size.
    EXPECT_DOUBLE_EQ(fitCamera(b, {0, 25, 0}, 640, 480).distance,
                     fitCamera(b, {250, 25, 0}, 640, 480).distance);
}

} // namespace
} // namespace viewport
