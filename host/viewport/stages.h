// stages.h - the stages of the scene pipeline, in the order a face meets
// them:
//
//   vertex_stage.cpp  every vertex of a node into camera axes and onto the
//                     picture, lit at the vertex, with its texture coordinates
//   clip_stage.cpp    a face that does not lie wholly inside cut against the
//                     near plane and the edges of the picture, then rounded
//                     and repaired into a convex counter-clockwise outline
//   face_stage.cpp    culling, edge flags, the face's colours and the
//                     polygon handed to the sink
//
// render.cpp runs them over the scene.
#pragma once

#include "camera.h"
#include "render.h"
#include "scene.h"
#include "vecmath.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace viewport {

inline float clamp01(float v) {
    return v > 1.0f ? 1.0f : (v > 0.0f ? v : 0.0f);
}

// Texture coordinates are clamped to this, so that they and their
// differences stay well inside the driver's +-32767.
constexpr float kTexLimit = 16000.0f;

inline float clampTex(float v) {
    if (!(v == v)) return 0.0f; // NaN
    return std::clamp(v, -kTexLimit, kTexLimit);
}

// Rounds a position known to lie in -0.5 ... limit - 0.5.
inline int32_t roundPixel(float v, int32_t limit) {
    auto i = static_cast<int32_t>(std::floor(v + 0.5f));
    return std::clamp(i, int32_t{0}, limit - 1);
}

// Lambert plus ambient for one light fixed to the camera.
struct Lighting {
    static constexpr float kAmbient = 0.22f;
    Vec3 light; // unit vector towards the light, camera axes (right, up, forward)

    explicit Lighting(const Vec3 &towardsLight) : light(normalized(towardsLight)) {}

    float lambert(double nx, double ny, double nz) const {
        double len = std::sqrt(nx * nx + ny * ny + nz * nz);
        if (!(len > 0) || !std::isfinite(len)) return kAmbient;
        double d = (nx * light[0] + ny * light[1] + nz * light[2]) / len;
        return kAmbient + (1.0f - kAmbient) * static_cast<float>(std::max(0.0, d));
    }
};

// Perspective depth: 1/z, 0 at the far plane and 1 at the near plane, and
// its place in the driver's depth range.
struct DepthMap {
    double invNear, invFar, zLow, zSpan;

    DepthMap(const Camera &cam, const RenderSettings &s)
        : invNear(1.0 / cam.nearDepth), invFar(1.0 / cam.farDepth), zLow(s.zLow),
          zSpan(double(s.zHigh) - double(s.zLow)) {}

    float depthOf(float z) const {
        return static_cast<float>((1.0 / z - invFar) / (invNear - invFar));
    }
    int32_t toZ(float depth) const {
        double t = std::clamp(double(depth), 0.0, 1.0);
        return static_cast<int32_t>(zLow + t * zSpan);
    }
};

// ---- vertex stage -------------------------------------------------------------

// What the stage makes of one vertex. Kept small: a large scene holds one
// per vertex of its largest node.
struct StageVertex {
    float vx, vy, vz; // camera axes: right, up, forward (depth)
    float sx, sy;     // picture position (valid when in front)
    float depth;      // 0 at the far plane ... 1 at the near plane (valid when in front)
    uint8_t finite;   // 0: some coordinate is not a finite number
    uint8_t front;    // in front of the near plane
    uint8_t inside;   // front and the rounded position lies in the drawing area
};

// The vertex stage's output for one node: the vertices, and where the mode
// needs them the light at each vertex (seen from the front, and from the
// back when two-sided) and its texture coordinates.
struct StageTables {
    std::vector<StageVertex> verts;
    std::vector<float> lit; // sides entries a vertex (shaded modes only)
    int sides = 1;
    std::vector<Point3> tex; // textured mode only
    // Shaded modes, where the node's faces give normals per corner: the light
    // at each of the file's normals (extras->normals), sides entries each.
    std::vector<float> normalLit;

    float litAt(size_t i, int side) const { return lit[i * size_t(sides) + size_t(side)]; }
};

// Point p of node into camera axes and, in front of the near plane, onto the
// picture.
void placeVertex(const MeshNode &node, const Camera &cam, const RenderSettings &settings,
                 const DepthMap &depth, const Point3 &p, StageVertex &v);

// Fills out with one entry per vertex of node; twoSided: the light from the
// back is wanted too.
void runVertexStage(const MeshNode &node, const Camera &cam, const RenderSettings &settings,
                    const Lighting &lighting, const DepthMap &depth, bool twoSided,
                    StageTables &out);

// ---- the look of a corner (surface.cpp) -----------------------------------------

// What corner c (0 ... 2, in the order of Face::v) of face f, at vertex v,
// hands to the driver seen from side: its lit colour (shaded modes) and its
// texture coordinate (textured mode). The colour is the vertex colour where
// the file gives them (times the face's material colour where it has one),
// else the face's material colour, else the default;
// the light is that of the corner's own normal where the file gives one,
// else the vertex's; the texture coordinate is the corner's own where the
// file gives one, else the vertex's.
void cornerLook(const MeshNode &node, const StageTables &tables, const RenderSettings &settings,
                size_t f, int c, uint32_t v, int side, float col[3], float tex[3]);

// The unlit colour of face f (flat mode): the mean of its corners' vertex
// colours, else its material colour, else the default.
void faceColour(const MeshNode &node, const RenderSettings &settings, size_t f,
                const uint32_t idx[3], float out[3]);

// The texture slot of face f's material in the scene's textures, or -1.
int32_t faceTexture(const MeshNode &node, size_t f);

// Every "l" segment of node, cut against the near plane and the edges of the
// picture, handed to the sink. Its ends are the import's line points where
// it kept them, else the vertices of the vertex stage.
void drawSegments(const MeshNode &node, const StageTables &tables, const Camera &cam,
                  const RenderSettings &settings, const DepthMap &depth, PolygonSink &sink,
                  RenderStats &stats);

// ---- clip stage ---------------------------------------------------------------

struct ClipVertex {
    float vx, vy, vz;
    float sx, sy, depth;
    float col[3];
    float tex[3];
    int32_t flag; // of the segment that starts here
};

struct ClipResult {
    int n = 0;            // 0: nothing left
    bool outside = false; // nothing left before rounding: the face lies outside
    ScreenPoint points[kMaxPolygon + 2];
    int32_t flags[kMaxPolygon + 2];
    const ClipVertex *source[kMaxPolygon + 2]; // the other channels of each point
};

// Cuts the triangle in (three vertices; room for kMaxPolygon + 2) against
// the near plane (unless every corner is in front) and the four edges of the
// picture, rounds it to pixels and makes it convex and counter-clockwise.
// scratch has the same room; result's sources point into in or scratch.
void clipTriangle(ClipVertex *in, ClipVertex *scratch, bool allFront, const Camera &cam,
                  const RenderSettings &settings, const DepthMap &depth, ClipResult &result);

// ---- face stage ---------------------------------------------------------------

class FaceStage {
public:
    FaceStage(const Camera &cam, const RenderSettings &settings, const Lighting &lighting,
              const DepthMap &depth, PolygonSink &sink, RenderStats &stats)
        : cam_(cam), settings_(settings), lighting_(lighting), depth_(depth), sink_(sink),
          stats_(stats) {}

    // The node whose faces come next: open, per vertex, 1 where a face seen
    // from behind is drawn (null: everywhere or nowhere, as the settings say).
    void beginNode(const uint8_t *open) { open_ = open; }

    // Face f of node, whose vertices went through the vertex stage. mirrored:
    // the node's transform turns the winding round.
    void face(const MeshNode &node, const StageTables &tables, size_t f, bool mirrored);

private:
    void emitClipped(const MeshNode &node, const StageTables &tables, size_t f,
                     const uint32_t idx[3], const int cornerOf[3],
                     const StageVertex *const corners[3], const int32_t flags[3], int side);
    void finish(Polygon &poly, const StageVertex *const corners[3], const float base[3]);

    const Camera &cam_;
    const RenderSettings &settings_;
    const Lighting &lighting_;
    const DepthMap &depth_;
    PolygonSink &sink_;
    RenderStats &stats_;
    const uint8_t *open_ = nullptr;
    Polygon poly_;
};

} // namespace viewport
