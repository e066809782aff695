// vecmath.h - the vectors and matrices of the camera and the pipeline:
// three-component vectors in double precision and the 4 x 3 node transform
// (rows 0 to 2 the axes, row 3 the translation; a point p maps to p M + t).
#pragma once

#include <array>
#include <cmath>
#include <numbers>

namespace viewport {

using Vec3 = std::array<double, 3>;

inline double dot(const Vec3 &a, const Vec3 &b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

inline Vec3 cross(const Vec3 &a, const Vec3 &b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

inline Vec3 normalized(const Vec3 &a) {
    double len = std::sqrt(dot(a, a));
    return {a[0] / len, a[1] / len, a[2] / len};
}

inline double radians(double degrees) {
    return degrees * std::numbers::pi / 180.0;
}

// A node transform: rows as basis vectors, the last row the translation.
using Affine = double[4][3];

// p M + t for a point, in double precision.
inline Vec3 transformPoint(const Affine &m, float x, float y, float z) {
    Vec3 w;
    for (int k = 0; k < 3; ++k)
        w[k] = x * m[0][k] + y * m[1][k] + z * m[2][k] + m[3][k];
    return w;
}

// The matrix that carries normals with the transform: the inverse
// transpose of the linear part, (M^-1)^T, up to a positive factor (the
// normal is normalised later). With the linear part singular, the linear
// part itself.
struct NormalMatrix {
    double n[3][3];
    // The linear part mirrors (its determinant is negative): the winding of
    // every face turns round with it.
    bool mirrors = false;

    explicit NormalMatrix(const Affine &m) {
        const double(&a)[4][3] = m;
        double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
        double c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
        double c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
        double det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
        mirrors = det < 0;
        if (std::abs(det) > 1e-300) {
            // The cofactor matrix is det * (M^-1)^T; multiplied by the sign
            // of det it keeps the normal on its side.
            double s = det > 0 ? 1.0 : -1.0;
            n[0][0] = s * c00;
            n[0][1] = s * c01;
            n[0][2] = s * c02;
            n[1][0] = s * (a[0][2] * a[2][1] - a[0][1] * a[2][2]);
            n[1][1] = s * (a[0][0] * a[2][2] - a[0][2] * a[2][0]);
            n[1][2] = s * (a[0][1] * a[2][0] - a[0][0] * a[2][1]);
            n[2][0] = s * (a[0][1] * a[1][2] - a[0][2] * a[1][1]);
            n[2][1] = s * (a[0][2] * a[1][0] - a[0][0] * a[1][2]);
            n[2][2] = s * (a[0][0] * a[1][1] - a[0][1] * a[1][0]);
        } else {
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    n[i][j] = a[i][j];
        }
    }

    Vec3 apply(float x, float y, float z) const {
        Vec3 w;
        for (int k = 0; k < 3; ++k)
            w[k] = x * n[0][k] + y * n[1][k] + z * n[2][k];
        return w;
    }
};

} // namespace viewport
