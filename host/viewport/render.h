// render.h - from a scene and a camera to polygons the driver can take.
//
// Every polygon handed to the sink keeps the driver's contract: 3 to
// kMaxPolygon vertices, all inside the drawing area, convex and
// counter-clockwise on the screen (x right, y down), z inside the record's
// depth range, colours in 0 ... 1, texture coordinates well inside +-32767,
// and every array with room for one element more than the vertex count.
#pragma once

#include "camera.h"
#include "scene.h"
#include "vecmath.h"

#include <rastrum.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace viewport {

enum class Mode { Wire, Hidden, Flat, Smooth, Textured };

// A triangle keeps at most one more vertex for the near plane and one more
// for each of the four edges of the picture.
constexpr int kMaxPolygon = 8;

// Edge flags of a polygon's segments (segment i runs from vertex i to i + 1).
enum : int32_t {
    kEdgeSkip = 0,      // not drawn: an invisible edge in wire, or a cut along the picture
    kEdgeVisible = 1,   // drawn in the line colour
    kEdgeSecondary = 2, // an invisible edge shown in the secondary colour (hidden mode)
};

struct Polygon {
    int32_t n = 0;
    ScreenPoint points[kMaxPolygon + 1];
    ColorRGB colors[kMaxPolygon + 1];
    TexUVW tex[kMaxPolygon + 1];
    int32_t edgeFlags[kMaxPolygon + 1];
    ColorRGB faceColor{}; // flat mode: the lit colour of the whole face
    int32_t texture = -1; // textured mode: the slot of the face's texture, -1 for the checker
};

class PolygonSink {
public:
    virtual ~PolygonSink() = default;
    // The arrays of p may be written by the callee (the driver closes them).
    virtual void draw(Polygon &p) = 0;
    // A line segment between two points inside the drawing area, depth-tested.
    virtual void line(ScreenPoint (&)[2]) {}
};

// The light's direction unless one is chosen: from the upper left, on the
// camera's side.
constexpr Vec3 kDefaultLight{-0.45, 0.6, -0.66};

// Towards a light at azimuth az and elevation el in degrees, in camera axes:
// azimuth 0 and elevation 0 is the camera's own direction, positive
// azimuths lie to the right, positive elevations above.
Vec3 lightFromAngles(double az, double el);

enum class Sides { Auto, Front, Both };

// Per node of a scene, per vertex: 1 where the vertex lies on a piece of the
// mesh (faces joined by shared corners) that is open or inconsistently
// wound, that is has an edge that is not used exactly as often in one
// direction as in the other, or that is closed but turned inside out (its
// volume negative; a node closed throughout is judged whole). Vertices at
// the same position count as one corner, so a seam of repeated positions
// does not open a surface. A node without such a piece has an empty table.
struct OpenPieces {
    std::vector<std::vector<uint8_t>> nodes;
};

OpenPieces findOpenPieces(const Scene &scene);

struct RenderSettings {
    Mode mode = Mode::Smooth;
    int32_t width = 0, height = 0; // drawing area: columns 0 ... width - 1, rows 0 ... height - 1
    int32_t zLow = 0x10000, zHigh = 268365825;
    ColorRGB base{0.95f, 0.78f, 0.55f};
    // Towards the light, in camera axes (right, up, forward); any length.
    Vec3 light = kDefaultLight;
    // Faces seen from behind: culled (Front), drawn turned round and lit from
    // their own side (Both), or drawn only where the mesh is open,
    // inconsistently wound or inside out (Auto), where the camera may look at
    // the inside or the back of a shell; a closed, consistently wound piece
    // keeps culling.
    Sides sides = Sides::Auto;
    // Auto: the pieces that draw their back faces, as findOpenPieces finds
    // them for the scene drawn; null: found on each call.
    const struct OpenPieces *openPieces = nullptr;
};

struct RenderStats {
    size_t facesDrawn = 0;
    size_t facesCulled = 0;     // not drawn, for one of the four reasons below
    size_t facesBackFacing = 0; // turn their back on the camera (and are culled)
    size_t facesDegenerate = 0; // have no area: corners repeated or in one line
    size_t facesOutside = 0;    // lie wholly outside the picture or behind the camera
    size_t facesTiny = 0;       // round to nothing on the pixels, or are seen edge-on
    size_t facesClipped = 0;    // cut by the near plane or the edges of the picture
    size_t facesSkipped = 0;    // naming a vertex that does not exist or is not finite
    size_t segmentsDrawn = 0;   // of the "l" lines, wholly or in part

    RenderStats &operator+=(const RenderStats &o);
};

// Called now and then with the faces done so far and the total.
using ProgressFn = std::function<void(size_t, size_t)>;

RenderStats renderScene(const Scene &scene, const Camera &camera, const RenderSettings &settings,
                        PolygonSink &sink, const ProgressFn &progress = {});

} // namespace viewport
