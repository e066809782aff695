// camera.h - fitting a perspective camera to a scene and projecting with it.
#pragma once

#include "scene.h"
#include "vecmath.h"

namespace viewport {

struct Bounds {
    Vec3 min{0, 0, 0};
    Vec3 max{0, 0, 0};
    bool empty = true;
    // The bounding sphere about the box's centre: the largest distance of a
    // point from it; 0 when unknown (then the sphere through the corners).
    double radius = 0;

    void add(const Vec3 &p);
};

// World-space bounds of every finite vertex that a face uses (all finite
// vertices for a node without faces), with the radius of their bounding
// sphere.
Bounds sceneBounds(const Scene &scene);

// The scene's axis that points up in the picture.
enum class UpAxis { PosX, NegX, PosY, NegY, PosZ, NegZ };

// Where the camera stands: azimuth and elevation in degrees around the
// centre of the bounds, and the distance from that centre, 0 to fit the
// whole box in view. With y up, azimuth 0 and elevation 0 look along -z;
// another up axis turns that frame so that y goes to it (z up: azimuth 0
// looks along +y).
struct CameraPlacement {
    double azimuth = 35;
    double elevation = 25;
    double distance = 0;
    UpAxis up = UpAxis::PosY;
};

struct Camera {
    Vec3 eye{};
    Vec3 right{}, up{}, forward{}; // orthonormal; forward points into the scene
    double focal = 1;              // pixels per unit of x / depth
    double cx = 0, cy = 0;         // picture centre in pixels
    double nearDepth = 1, farDepth = 2;
    double distance = 0; // from the centre of the bounds
};

// A camera for a picture of width x height pixels. When the distance is left
// to the fit, the bounding sphere fills the picture's narrower side but for
// a margin, whatever the direction: a turn around the scene keeps its size.
Camera fitCamera(const Bounds &bounds, const CameraPlacement &placement, int width, int height);

} // namespace viewport
