// face_stage.cpp - culling, edge flags, the face's colours and the polygon
// handed to the sink.
#include "stages.h"

#include <utility>

namespace viewport {

void FaceStage::finish(Polygon &poly, const StageVertex *const corners[3], const float base[3]) {
    if (settings_.mode == Mode::Flat) {
        // Lit by the face's own normal. In camera axes (right, up, forward,
        // a left-handed frame) the cross product of two edges of a front
        // face points away from the camera, so the outward normal is its
        // negation.
        const StageVertex &a = *corners[0], &b = *corners[1], &c = *corners[2];
        double e1[3] = {double(b.vx) - a.vx, double(b.vy) - a.vy, double(b.vz) - a.vz};
        double e2[3] = {double(c.vx) - a.vx, double(c.vy) - a.vy, double(c.vz) - a.vz};
        double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                       e1[0] * e2[1] - e1[1] * e2[0]};
        float lit = lighting_.lambert(-n[0], -n[1], -n[2]);
        poly.faceColor = {clamp01(base[0] * lit), clamp01(base[1] * lit), clamp01(base[2] * lit)};
    }
    sink_.draw(poly);
    ++stats_.facesDrawn;
}

void FaceStage::face(const MeshNode &node, const StageTables &tables, size_t f, bool mirrored) {
    const std::vector<StageVertex> &verts = tables.verts;
    const size_t nv = verts.size();
    const Face &fc = node.faces[f];
    uint32_t idx[3] = {fc.v[0], fc.v[1], fc.v[2]};
    int cornerOf[3] = {0, 1, 2}; // the face's own corner at each place
    if (idx[0] >= nv || idx[1] >= nv || idx[2] >= nv) {
        ++stats_.facesSkipped;
        return;
    }
    const StageVertex *corners[3] = {&verts[idx[0]], &verts[idx[1]], &verts[idx[2]]};
    if (!corners[0]->finite || !corners[1]->finite || !corners[2]->finite) {
        ++stats_.facesSkipped;
        return;
    }

    int32_t flags[3] = {kEdgeSkip, kEdgeSkip, kEdgeSkip};
    if (settings_.mode == Mode::Wire || settings_.mode == Mode::Hidden) {
        const int32_t hidden = settings_.mode == Mode::Hidden ? kEdgeSecondary : kEdgeSkip;
        for (int k = 0; k < 3; ++k)
            flags[k] = fc.edgeVisible(k) ? kEdgeVisible : hidden;
    }
    // Reversed winding (c0, c2, c1): its segments are the edges c2-c0,
    // c1-c2 and c0-c1 of the face.
    auto reverse = [&] {
        std::swap(corners[1], corners[2]);
        std::swap(idx[1], idx[2]);
        std::swap(cornerOf[1], cornerOf[2]);
        std::swap(flags[0], flags[2]);
    };
    // A mirroring transform turns every face round.
    if (mirrored) reverse();

    // Back faces: seen from the eye at the origin of camera axes, a front
    // face has its edge cross product pointing away (see finish()).
    int side = 0;
    {
        const StageVertex &a = *corners[0], &b = *corners[1], &c = *corners[2];
        double e1[3] = {double(b.vx) - a.vx, double(b.vy) - a.vy, double(b.vz) - a.vz};
        double e2[3] = {double(c.vx) - a.vx, double(c.vy) - a.vy, double(c.vz) - a.vz};
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        double facing = n[0] * a.vx + n[1] * a.vy + n[2] * a.vz;
        if (!(facing > 0)) {
            if (n[0] == 0 && n[1] == 0 && n[2] == 0) {
                ++stats_.facesCulled;
                ++stats_.facesDegenerate;
                return;
            }
            // Edge-on faces cover no pixel either way.
            if (!(facing < 0)) {
                ++stats_.facesCulled;
                ++stats_.facesTiny;
                return;
            }
            const bool drawBack = settings_.sides == Sides::Both ||
                                  (settings_.sides == Sides::Auto && open_ && open_[idx[0]]);
            if (!drawBack) {
                ++stats_.facesCulled;
                ++stats_.facesBackFacing;
                return;
            }
            // The back drawn as a front, lit from its own side.
            reverse();
            side = 1;
        }
    }

    const StageVertex &a = *corners[0], &b = *corners[1], &c = *corners[2];
    if (!(a.inside && b.inside && c.inside)) {
        emitClipped(node, tables, f, idx, cornerOf, corners, flags, side);
        return;
    }
    // Whole triangle inside: counter-clockwise on the screen (y down) has a
    // negative signed area; rounding may have flattened or flipped a sliver.
    int32_t ix[3], iy[3];
    for (int k = 0; k < 3; ++k) {
        ix[k] = roundPixel(corners[k]->sx, settings_.width);
        iy[k] = roundPixel(corners[k]->sy, settings_.height);
    }
    int64_t area =
        int64_t{ix[1] - ix[0]} * (iy[2] - iy[0]) - int64_t{iy[1] - iy[0]} * (ix[2] - ix[0]);
    if (area >= 0) {
        ++stats_.facesCulled;
        ++stats_.facesTiny;
        return;
    }
    Polygon &poly = poly_;
    poly.n = 3;
    const bool shaded = settings_.mode == Mode::Smooth || settings_.mode == Mode::Textured;
    for (int k = 0; k < 3; ++k) {
        const StageVertex &v = *corners[k];
        poly.points[k] = {ix[k], iy[k], depth_.toZ(v.depth)};
        poly.edgeFlags[k] = flags[k];
        if (shaded)
            cornerLook(node, tables, settings_, f, cornerOf[k], idx[k], side, &poly.colors[k].r,
                       &poly.tex[k].u);
    }
    float base[3] = {0, 0, 0};
    if (settings_.mode == Mode::Flat) faceColour(node, settings_, f, idx, base);
    if (settings_.mode == Mode::Textured) poly.texture = faceTexture(node, f);
    finish(poly, corners, base);
}

void FaceStage::emitClipped(const MeshNode &node, const StageTables &tables, size_t f,
                            const uint32_t idx[3], const int cornerOf[3],
                            const StageVertex *const corners[3], const int32_t flags[3], int side) {
    ++stats_.facesClipped;
    ClipVertex bufA[kMaxPolygon + 2], bufB[kMaxPolygon + 2];
    const bool shaded = settings_.mode == Mode::Smooth || settings_.mode == Mode::Textured;
    for (int k = 0; k < 3; ++k) {
        const StageVertex &v = *corners[k];
        ClipVertex &c = bufA[k];
        c.vx = v.vx;
        c.vy = v.vy;
        c.vz = v.vz;
        c.sx = v.sx;
        c.sy = v.sy;
        c.depth = v.depth;
        for (int j = 0; j < 3; ++j)
            c.col[j] = c.tex[j] = 0.0f;
        if (shaded) cornerLook(node, tables, settings_, f, cornerOf[k], idx[k], side, c.col, c.tex);
        c.flag = flags[k];
    }
    ClipResult clipped;
    const bool allFront = corners[0]->front && corners[1]->front && corners[2]->front;
    clipTriangle(bufA, bufB, allFront, cam_, settings_, depth_, clipped);
    if (clipped.n == 0) {
        ++stats_.facesCulled;
        ++(clipped.outside ? stats_.facesOutside : stats_.facesTiny);
        return;
    }
    Polygon &poly = poly_;
    poly.n = clipped.n;
    for (int i = 0; i < clipped.n; ++i) {
        const ClipVertex &v = *clipped.source[i];
        poly.points[i] = clipped.points[i];
        poly.edgeFlags[i] = clipped.flags[i];
        if (shaded) poly.colors[i] = {clamp01(v.col[0]), clamp01(v.col[1]), clamp01(v.col[2])};
        if (settings_.mode == Mode::Textured)
            poly.tex[i] = {clampTex(v.tex[0]), clampTex(v.tex[1]), clampTex(v.tex[2])};
    }
    float base[3] = {0, 0, 0};
    if (settings_.mode == Mode::Flat) faceColour(node, settings_, f, idx, base);
    if (settings_.mode == Mode::Textured) poly.texture = faceTexture(node, f);
    finish(poly, corners, base);
}

} // namespace viewport
