// The scene pipeline held to outlines worked out by hand: single triangles
// that cross each edge of the picture and the near plane, at steep and
// shallow slopes, or touch the edges, seen through a camera set up by hand
// (not fitted), with the polygons the driver must be given: the cut and
// rounded vertices, their depths and the flag of every segment. The
// pipeline's polygons must be those, and the pictures the driver draws
// from them the pictures it draws from the expected calls.
//
// The camera stands at the origin looking along -z (right +x, up +y) with
// 8 pixels per unit at depth 1, in a picture of 16 x 12 pixels centred on
// (7.5, 5.5): a camera-space point (vx, vy, vz) lands on
// (7.5 + 8 vx / vz, 5.5 - 8 vy / vz). The cases give their corners as the
// pixel position each would project to and its depth vz, which keeps the
// hand derivation on the picture; at depth 1 every position is exact in
// floats. The picture keeps columns 0 ... 15 and rows 0 ... 11: a face is cut
// along x = 0, x = 15, y = 0 and y = 11 (a point exactly there is kept) and
// at vz = 0.5, and a cut point rounds to the nearest pixel. Each derivation
// is written beside its case.
#include "camera.h"
#include "render.h"

#include "rastrum.h"
#include "record_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace viewport {
namespace {

constexpr int32_t kWidth = 16, kHeight = 12;
constexpr double kFocal = 8, kCx = 7.5, kCy = 5.5, kNear = 0.5, kFar = 4;
constexpr int32_t kZLow = 0x10000, kZHigh = 268365825;

Camera handCamera() {
    Camera c;
    c.eye = {0, 0, 0};
    c.right = {1, 0, 0};
    c.up = {0, 1, 0};
    c.forward = {0, 0, -1};
    c.focal = kFocal;
    c.cx = kCx;
    c.cy = kCy;
    c.nearDepth = kNear;
    c.farDepth = kFar;
    c.distance = 1;
    return c;
}

// A corner: where it projects, and its depth in front of the camera.
struct Corner {
    double sx, sy, vz;
};

// A vertex the driver must get: its pixel, its depth in front of the camera
// (which gives its z) and the segment that starts there: '0', '1' or '2'
// for that edge of the face (corner k to corner k + 1), '-' for a cut.
struct Expected {
    int32_t x, y;
    double vz;
    char segment;
};

struct ClipCase {
    const char *name;
    Corner corners[3];
    bool edgeVisible[3];
    std::vector<Expected> outline;
};

// Derivations: a cut on segment s -> e against the line d = 0 lies at
// s + t (e - s), t = d(s) / (d(s) - d(e)); s, e in pixels.
const ClipCase kCases[] = {
    {"corners exactly on the edges: nothing to cut",
     {{0, 0, 1}, {0, 11, 1}, {15, 11, 1}},
     {true, false, true},
     {{0, 0, 1, '0'}, {0, 11, 1, '1'}, {15, 11, 1, '2'}}},
    // Right edge, shallow: B (2,9) -> C (22,5) at t = 13/20: (15, 6.4);
    // C -> A (2,2) at t = 7/20: (15, 3.95).
    {"right edge, shallow",
     {{2, 2, 1}, {2, 9, 1}, {22, 5, 1}},
     {true, true, false},
     {{2, 2, 1, '0'}, {2, 9, 1, '1'}, {15, 6, 1, '-'}, {15, 4, 1, '2'}}},
    // Right edge, steep: B (13,11) -> C (17,1) at t = 1/2: (15, 6); C -> A
    // (5,6) at t = 1/6: (15, 1.83). B lies on the bottom edge and stays.
    {"right edge, steep, a corner on the bottom edge",
     {{5, 6, 1}, {13, 11, 1}, {17, 1, 1}},
     {true, false, true},
     {{5, 6, 1, '0'}, {13, 11, 1, '1'}, {15, 6, 1, '-'}, {15, 2, 1, '2'}}},
    // Left edge, steep: A (-2,1) -> B (2,11) at t = 1/2: (0, 6); C (10,6) ->
    // A at t = 5/6: (0, 1.83).
    {"left edge, steep",
     {{-2, 1, 1}, {2, 11, 1}, {10, 6, 1}},
     {false, true, true},
     {{0, 6, 1, '0'}, {2, 11, 1, '1'}, {10, 6, 1, '2'}, {0, 2, 1, '-'}}},
    // A corner one pixel left of the picture goes through the cut too:
    // A (-1,2) -> B (3,10) at t = 1/4: (0, 4); C (10,4) -> A at t = 10/11:
    // (0, 2.18).
    {"a corner one pixel outside",
     {{-1, 2, 1}, {3, 10, 1}, {10, 4, 1}},
     {true, true, false},
     {{0, 4, 1, '0'}, {3, 10, 1, '1'}, {10, 4, 1, '2'}, {0, 2, 1, '-'}}},
    // Bottom edge, shallow: A (4,2) -> B (1,13) at t = 9/11: (1.55, 11);
    // B -> C (13,10) at t = 2/3: (9, 11).
    {"bottom edge, shallow",
     {{4, 2, 1}, {1, 13, 1}, {13, 10, 1}},
     {true, true, true},
     {{4, 2, 1, '0'}, {2, 11, 1, '-'}, {9, 11, 1, '1'}, {13, 10, 1, '2'}}},
    // Top edge: A (3,-2) -> B (5,8) at t = 1/5: (3.4, 0); C (14,1) -> A at
    // t = 1/3: (10.33, 0).
    {"top edge, steep and shallow",
     {{3, -2, 1}, {5, 8, 1}, {14, 1, 1}},
     {true, false, true},
     {{3, 0, 1, '0'}, {5, 8, 1, '1'}, {14, 1, 1, '2'}, {10, 0, 1, '-'}}},
    // The bottom right corner: against x = 15, B (4,8) -> C (21,18) at
    // t = 11/17: (15, 14.47), C -> A (9,2) at t = 1/2: (15, 10); then
    // against y = 11, B -> (15, 14.47) at (9.1, 11), and (15, 14.47) ->
    // (15, 10) at (15, 11): both new segments are cuts.
    {"across the bottom right corner",
     {{9, 2, 1}, {4, 8, 1}, {21, 18, 1}},
     {true, true, true},
     {{9, 2, 1, '0'}, {4, 8, 1, '1'}, {9, 11, 1, '-'}, {15, 11, 1, '-'}, {15, 10, 1, '2'}}},
    // A corner exactly on the cut line with the next one outside: B (9,9)
    // -> C (20,9) at t = 6/11: (15, 9); C -> A (15,2) at t = 1, on A itself,
    // so the piece of edge 2 left has no length: A keeps only edge 0.
    {"a corner on the right edge, the next one beyond it",
     {{15, 2, 1}, {9, 9, 1}, {20, 9, 1}},
     {true, true, true},
     {{15, 2, 1, '0'}, {9, 9, 1, '1'}, {15, 9, 1, '-'}}},
    // The near plane: C at depth 0.25 (it would project to (7.5, 1.5)), A
    // and B at depth 1, so that in camera space A = (-0.6875, -0.3125, 1),
    // B = (0.4375, -0.3125, 1), C = (0, 0.125, 0.25). Cut at vz = 0.5:
    // B -> C at t = 2/3: (0.1458, -0.0208, 0.5), seen at (9.83, 5.83);
    // C -> A at t = 1/3: (-0.2292, -0.0208, 0.5), seen at (3.83, 5.83). The
    // new segment is the near plane's cut.
    {"a corner behind the near plane",
     {{2, 8, 1}, {11, 8, 1}, {7.5, 1.5, 0.25}},
     {true, false, true},
     {{2, 8, 1, '0'}, {11, 8, 1, '1'}, {10, 6, 0.5, '-'}, {4, 6, 0.5, '2'}}},
};

// The depth the driver gets for a point at depth vz: 1 / vz placed between
// the far plane (zLow) and the near plane (zHigh).
int32_t zOf(double vz) {
    const double t = (1 / vz - 1 / kFar) / (1 / kNear - 1 / kFar);
    return static_cast<int32_t>(kZLow + t * (double(kZHigh) - kZLow));
}

// The flag the driver must get for a segment in the mode.
int32_t flagOf(const ClipCase &c, char segment, Mode mode) {
    if (segment == '-' || (mode != Mode::Wire && mode != Mode::Hidden)) return kEdgeSkip;
    if (c.edgeVisible[segment - '0']) return kEdgeVisible;
    return mode == Mode::Hidden ? kEdgeSecondary : kEdgeSkip;
}

// The case's triangle as a scene of one node (the tables stay with the
// fixture).
struct OneTriangle {
    Point3 vertices[3];
    Point3 tvertices[3];
    Face face;
    Scene scene;

    explicit OneTriangle(const ClipCase &c) {
        for (int k = 0; k < 3; ++k) {
            const Corner &p = c.corners[k];
            vertices[k] = {static_cast<float>((p.sx - kCx) * p.vz / kFocal),
                           static_cast<float>((kCy - p.sy) * p.vz / kFocal),
                           static_cast<float>(-p.vz)};
            tvertices[k] = {0.25f * float(k), 0.5f, 0};
        }
        face.setVerts(0, 1, 2);
        face.flags = uint32_t(c.edgeVisible[0]) | uint32_t(c.edgeVisible[1]) << 1 |
                     uint32_t(c.edgeVisible[2]) << 2;
        MeshNode n;
        n.name = "case";
        n.vertices = vertices;
        n.numVertices = 3;
        n.tvertices = tvertices;
        n.numTVertices = 3;
        n.faces = &face;
        n.numFaces = 1;
        scene.nodes.push_back(n);
    }
};

RenderSettings settingsFor(Mode mode) {
    RenderSettings s;
    s.mode = mode;
    s.width = kWidth;
    s.height = kHeight;
    s.zLow = kZLow;
    s.zHigh = kZHigh;
    // Straight from the camera: a face turned to it is lit fully.
    s.light = {0, 0, -1};
    return s;
}

struct Collect final : PolygonSink {
    std::vector<Polygon> polygons;
    void draw(Polygon &p) override { polygons.push_back(p); }
};

// The driver calls of a mode, into a record of the picture's size: the
// polylines closed with their flags (secondary edges on in hidden mode),
// the fills in one colour of their own.
struct Picture {
    raster_test::Record record{kWidth, kHeight};
    Mode mode;

    explicit Picture(Mode m) : mode(m) {
        setConfigVec(&record.w, m == Mode::Hidden ? RASTRUM_SECONDARY_EDGES : 0);
        setColor(&record.w, RASTRUM_SLOT_FILL, 0.2f, 0.6f, 0.9f);
        clearFb3d(&record.w, nullptr);
    }
    void draw(int32_t n, ScreenPoint *points, int32_t *flags) {
        if (mode == Mode::Wire || mode == Mode::Hidden)
            polyline3d(&record.w, n, points, 1, flags);
        else
            polygon3d(&record.w, n, points);
    }
};

std::string describe(const std::vector<ScreenPoint> &p, const std::vector<int32_t> &f) {
    std::ostringstream s;
    for (size_t i = 0; i < p.size(); ++i)
        s << "(" << p[i].x << "," << p[i].y << " z " << p[i].z << " flag " << f[i] << ") ";
    return s.str();
}

// Where the outline may start is the clipper's choice: the expected one is
// matched at every rotation. Answers the rotation that matches, or -1.
int matchingRotation(const std::vector<ScreenPoint> &got, const std::vector<int32_t> &gotFlags,
                     const std::vector<ScreenPoint> &want, const std::vector<int32_t> &wantFlags) {
    const size_t n = want.size();
    if (got.size() != n) return -1;
    for (size_t r = 0; r < n; ++r) {
        bool same = true;
        for (size_t i = 0; i < n && same; ++i) {
            const ScreenPoint &a = got[(i + r) % n], &b = want[i];
            // z within a few units: the expected depth is worked out in
            // doubles, the pipeline's goes through floats.
            same = a.x == b.x && a.y == b.y && std::abs(int64_t{a.z} - b.z) <= 64 &&
                   gotFlags[(i + r) % n] == wantFlags[i];
        }
        if (same) return static_cast<int>(r);
    }
    return -1;
}

TEST(ViewportClipReference, CutsRoundsAndFlagsAsWorkedOutByHand) {
    for (const ClipCase &c : kCases) {
        for (Mode mode : {Mode::Wire, Mode::Hidden, Mode::Flat}) {
            SCOPED_TRACE(std::string(c.name) + (mode == Mode::Wire     ? ", wire"
                                                : mode == Mode::Hidden ? ", hidden"
                                                                       : ", flat"));
            OneTriangle tri(c);
            Collect sink;
            const RenderStats st = renderScene(tri.scene, handCamera(), settingsFor(mode), sink);
            ASSERT_EQ(sink.polygons.size(), 1u) << "culled " << st.facesCulled;

            std::vector<ScreenPoint> want;
            std::vector<int32_t> wantFlags;
            for (const Expected &e : c.outline) {
                want.push_back({e.x, e.y, zOf(e.vz)});
                wantFlags.push_back(flagOf(c, e.segment, mode));
            }
            const Polygon &p = sink.polygons[0];
            const std::vector<ScreenPoint> got(p.points, p.points + p.n);
            const std::vector<int32_t> gotFlags(p.edgeFlags, p.edgeFlags + p.n);
            EXPECT_GE(matchingRotation(got, gotFlags, want, wantFlags), 0)
                << "got      " << describe(got, gotFlags) << "\nexpected "
                << describe(want, wantFlags);
            // Cut unless every corner rounds to a pixel of the picture in
            // front of the near plane.
            const bool whole = std::all_of(c.corners, c.corners + 3, [](const Corner &k) {
                return k.sx >= -0.5 && k.sx < kWidth - 0.5 && k.sy >= -0.5 &&
                       k.sy < kHeight - 0.5 && k.vz >= kNear;
            });
            EXPECT_EQ(st.facesClipped, whole ? 0u : 1u);

            // The pictures: the pipeline's polygon and the expected calls,
            // each drawn by the driver.
            Picture fromPipeline(mode), fromHand(mode);
            Polygon copy = p;
            fromPipeline.draw(copy.n, copy.points, copy.edgeFlags);
            want.push_back({});
            wantFlags.push_back(0);
            fromHand.draw(static_cast<int32_t>(c.outline.size()), want.data(), wantFlags.data());
            int differing = 0;
            for (size_t i = 0; i < fromHand.record.frame.size(); ++i)
                differing += fromHand.record.frame[i] != fromPipeline.record.frame[i];
            EXPECT_EQ(differing, 0) << "pixels of the picture differ";
            EXPECT_GT(fromHand.record.written(), 0);
        }
    }
}

// The shaded channels of a cut point are those of the corners mixed as its
// place on the edge says; for the left-edge case, the cut on A -> B lies
// halfway, the one on C -> A five sixths of the way from C.
TEST(ViewportClipReference, CutPointsMixTextureCoordinatesAlongTheirEdge) {
    const ClipCase &c = kCases[3];
    ASSERT_EQ(std::string(c.name), "left edge, steep");
    OneTriangle tri(c);
    Collect sink;
    renderScene(tri.scene, handCamera(), settingsFor(Mode::Textured), sink);
    ASSERT_EQ(sink.polygons.size(), 1u);
    const Polygon &p = sink.polygons[0];
    struct Want {
        int32_t x, y;
        float u;
    } wants[] = {{0, 6, 0.125f}, {2, 11, 0.25f}, {10, 6, 0.5f}, {0, 2, 0.5f / 6}};
    for (const Want &w : wants) {
        const auto at = std::find_if(p.points, p.points + p.n, [&](const ScreenPoint &q) {
            return q.x == w.x && q.y == w.y;
        });
        ASSERT_NE(at, p.points + p.n) << w.x << "," << w.y;
        const TexUVW &t = p.tex[at - p.points];
        EXPECT_NEAR(t.u, w.u, 1e-6) << w.x << "," << w.y;
        EXPECT_NEAR(t.v, 0.5f, 1e-6);
    }
}

// The fitted camera against hand-worked placements: the centre of the
// bounds lands on the picture's centre ((w - 1) / 2, (h - 1) / 2, between
// pixel centres on an even size), and the axes turn as the placement says.
TEST(ViewportClipReference, FittedCameraPutsTheCentreAndTheAxesWhereThePlacementSays) {
    Bounds b;
    b.add({-1, -1, -1});
    b.add({3, 1, 1}); // centre (1, 0, 0)
    struct Case {
        double az, el;
        int32_t w, h;
        // Screen direction (right, down) of a step along +x, +y and +z.
        int dir[3][2];
    } cases[] = {
        // Along -z: +x right, +y up, +z towards the camera (no move).
        {0, 0, 16, 12, {{1, 0}, {0, -1}, {0, 0}}},
        // Along -x: +z left.
        {90, 0, 15, 11, {{0, 0}, {0, -1}, {-1, 0}}},
        // Along +z: +x left.
        {180, 0, 160, 120, {{-1, 0}, {0, -1}, {0, 0}}},
        // From above, tilted over -z: +z down the picture.
        {0, 60, 40, 40, {{1, 0}, {0, -1}, {0, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.az) + "," + std::to_string(c.el));
        const Camera cam = fitCamera(b, {c.az, c.el, 0}, c.w, c.h);
        auto project = [&](double x, double y, double z, double &sx, double &sy) {
            const double d[3] = {x - cam.eye[0], y - cam.eye[1], z - cam.eye[2]};
            auto dot = [&](const Vec3 &e) { return d[0] * e[0] + d[1] * e[1] + d[2] * e[2]; };
            const double depth = dot(cam.forward);
            sx = cam.cx + cam.focal * dot(cam.right) / depth;
            sy = cam.cy - cam.focal * dot(cam.up) / depth;
        };
        double sx, sy;
        project(1, 0, 0, sx, sy);
        EXPECT_NEAR(sx, (c.w - 1) / 2.0, 1e-9);
        EXPECT_NEAR(sy, (c.h - 1) / 2.0, 1e-9);
        for (int axis = 0; axis < 3; ++axis) {
            double p[3] = {1, 0, 0}, ax, ay;
            p[axis] += 0.1;
            project(p[0], p[1], p[2], ax, ay);
            const double dx = ax - sx, dy = ay - sy;
            auto sign = [](double v) { return v > 1e-6 ? 1 : (v < -1e-6 ? -1 : 0); };
            EXPECT_EQ(sign(dx), c.dir[axis][0]) << "axis " << axis;
            EXPECT_EQ(sign(dy), c.dir[axis][1]) << "axis " << axis;
        }
    }
}

} // namespace
} // namespace viewport
