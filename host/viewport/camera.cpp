// camera.cpp - camera fit.
#include "camera.h"

#include <algorithm>
#include <cmath>

namespace viewport {

namespace {

// Part of the picture's narrower half-size the fitted sphere fills: a
// model lies inside its sphere, so a small margin is enough.
constexpr double kMargin = 0.95;
// Vertical field of view of a landscape picture (of the narrower side).
constexpr double kHalfFieldOfView = 20.0;

} // namespace

void Bounds::add(const Vec3 &p) {
    if (empty) {
        min = max = p;
        empty = false;
        return;
    }
    for (int i = 0; i < 3; ++i) {
        min[i] = std::min(min[i], p[i]);
        max[i] = std::max(max[i], p[i]);
    }
}

Bounds sceneBounds(const Scene &scene) {
    Bounds b;
    std::vector<uint8_t> used;
    // Twice over the vertices: the box, then the sphere about its centre.
    for (int pass = 0; pass < 2; ++pass) {
        Vec3 centre{};
        for (int i = 0; i < 3; ++i)
            centre[i] = 0.5 * b.min[i] + 0.5 * b.max[i];
        double farthest = 0;
        for (const MeshNode &node : scene.nodes) {
            size_t nv = node.vertexCount();
            used.assign(nv, node.faceCount() == 0 ? 1 : 0);
            for (size_t f = 0; f < node.faceCount(); ++f)
                for (uint32_t v : node.faces[f].v)
                    if (v < nv) used[v] = 1;
            for (size_t i = 0; i < nv; ++i) {
                if (!used[i]) continue;
                const Point3 &p = node.vertices[i];
                const Vec3 w = transformPoint(node.transform, p.x, p.y, p.z);
                if (!std::isfinite(w[0]) || !std::isfinite(w[1]) || !std::isfinite(w[2])) continue;
                if (pass == 0) {
                    b.add(w);
                } else {
                    const Vec3 d{w[0] - centre[0], w[1] - centre[1], w[2] - centre[2]};
                    farthest = std::max(farthest, dot(d, d));
                }
            }
        }
        if (pass == 1) b.radius = std::sqrt(farthest);
    }
    return b;
}

Camera fitCamera(const Bounds &bounds, const CameraPlacement &placement, int width, int height) {
    Vec3 lo{-1, -1, -1}, hi{1, 1, 1};
    if (!bounds.empty) {
        lo = bounds.min;
        hi = bounds.max;
    }
    Vec3 centre, half;
    for (int i = 0; i < 3; ++i) {
        centre[i] = 0.5 * lo[i] + 0.5 * hi[i];
        half[i] = 0.5 * hi[i] - 0.5 * lo[i];
    }
    double radius = bounds.radius > 0 ? bounds.radius : std::sqrt(dot(half, half));
    if (!(radius > 0) || !std::isfinite(radius)) radius = std::sqrt(3.0);

    Camera cam;
    // Straight up or down leaves no horizon to orient the picture by.
    double el = radians(std::clamp(placement.elevation, -89.5, 89.5));
    double az = radians(placement.azimuth);
    // The axes (side, up, back) that play x, y and z for the placement: the
    // turn that takes y to the up axis, so that they keep their handedness.
    Vec3 side{1, 0, 0}, up{0, 1, 0}, back{0, 0, 1};
    switch (placement.up) {
    case UpAxis::PosY:
        break;
    case UpAxis::NegY:
        up = {0, -1, 0};
        back = {0, 0, -1};
        break;
    case UpAxis::PosZ:
        up = {0, 0, 1};
        back = {0, -1, 0};
        break;
    case UpAxis::NegZ:
        up = {0, 0, -1};
        back = {0, 1, 0};
        break;
    case UpAxis::PosX:
        side = {0, -1, 0};
        up = {1, 0, 0};
        break;
    case UpAxis::NegX:
        side = {0, 1, 0};
        up = {-1, 0, 0};
        break;
    }
    const double h[3] = {std::cos(el) * std::sin(az), std::sin(el), std::cos(el) * std::cos(az)};
    Vec3 toEye;
    for (int i = 0; i < 3; ++i)
        toEye[i] = h[0] * side[i] + h[1] * up[i] + h[2] * back[i];
    cam.forward = {-toEye[0], -toEye[1], -toEye[2]};
    cam.right = normalized(cross(cam.forward, up));
    cam.up = cross(cam.right, cam.forward);

    cam.focal = 0.5 * std::min(width, height) / std::tan(radians(kHalfFieldOfView));
    cam.cx = 0.5 * (width - 1);
    cam.cy = 0.5 * (height - 1);

    double d = placement.distance;
    if (!(d > 0)) {
        // The sphere's outline is a circle of angle asin(radius / d) about
        // the view direction: set it to the margin of the narrower side.
        const double reach = kMargin * 0.5 * std::min(width, height) / cam.focal;
        d = radius / std::sin(std::atan(reach));
    }
    cam.distance = d;
    for (int i = 0; i < 3; ++i)
        cam.eye[i] = centre[i] + d * toEye[i];

    cam.farDepth = d + 1.01 * radius;
    cam.nearDepth = std::max(d - 1.01 * radius, cam.farDepth * 1e-3);
    return cam;
}

} // namespace viewport
