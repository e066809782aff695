// camera.cpp - camera fit.
#include "camera.h"

#include <algorithm>
#include <cmath>

namespace viewport {

namespace {

// Part of the picture's half-size the fitted box may fill.
constexpr double kMargin = 0.9;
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
            if (std::isfinite(w[0]) && std::isfinite(w[1]) && std::isfinite(w[2])) b.add(w);
        }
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
    double radius = std::sqrt(dot(half, half));
    if (!(radius > 0) || !std::isfinite(radius)) {
        half = {1, 1, 1};
        radius = std::sqrt(3.0);
    }

    Camera cam;
    // Straight up or down leaves no horizon to orient the picture by.
    double el = radians(std::clamp(placement.elevation, -89.5, 89.5));
    double az = radians(placement.azimuth);
    Vec3 toEye{std::cos(el) * std::sin(az), std::sin(el), std::cos(el) * std::cos(az)};
    cam.forward = {-toEye[0], -toEye[1], -toEye[2]};
    cam.right = normalized(cross(cam.forward, Vec3{0, 1, 0}));
    cam.up = cross(cam.right, cam.forward);

    cam.focal = 0.5 * std::min(width, height) / std::tan(radians(kHalfFieldOfView));
    cam.cx = 0.5 * (width - 1);
    cam.cy = 0.5 * (height - 1);

    // Corners of the box relative to its centre, in camera axes.
    double cornerX[8], cornerY[8], cornerZ[8];
    for (int c = 0; c < 8; ++c) {
        Vec3 q{(c & 1) ? half[0] : -half[0], (c & 2) ? half[1] : -half[1],
               (c & 4) ? half[2] : -half[2]};
        cornerX[c] = dot(q, cam.right);
        cornerY[c] = dot(q, cam.up);
        cornerZ[c] = dot(q, cam.forward);
    }

    double d = placement.distance;
    if (!(d > 0)) {
        // A corner at depth d + z projects |x| * focal / (d + z) pixels from
        // the centre; solve for the d that puts it at the margin.
        double halfW = kMargin * 0.5 * width, halfH = kMargin * 0.5 * height;
        d = 0;
        for (int c = 0; c < 8; ++c) {
            d = std::max(d, std::abs(cornerX[c]) * cam.focal / halfW - cornerZ[c]);
            d = std::max(d, std::abs(cornerY[c]) * cam.focal / halfH - cornerZ[c]);
            d = std::max(d, 0.05 * radius - cornerZ[c]);
        }
    }
    cam.distance = d;
    for (int i = 0; i < 3; ++i)
        cam.eye[i] = centre[i] + d * toEye[i];

    double zmin = d + cornerZ[0], zmax = zmin;
    for (int c = 1; c < 8; ++c) {
        zmin = std::min(zmin, d + cornerZ[c]);
        zmax = std::max(zmax, d + cornerZ[c]);
    }
    cam.farDepth = zmax + 0.01 * radius;
    cam.nearDepth = std::max(zmin - 0.01 * radius, cam.farDepth * 1e-3);
    return cam;
}

} // namespace viewport
