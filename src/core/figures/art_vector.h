#pragma once

// The pose of one limb relative to its parent: sixteen floats in a matrix
// slot, but not a matrix. Scale factors sit on the diagonal (0, 5, 10), the
// rotation angles in degrees in the last column (x at 3, y at 7, z at 11),
// the translation in the last row (12, 13, 14), and [15] is 1.

#include <array>
#include <cstddef>

#include "core/geometry/matrix.h"

namespace vorn {

struct ArtVector {
    static constexpr std::size_t kScaleX = 0;
    static constexpr std::size_t kScaleY = 5;
    static constexpr std::size_t kScaleZ = 10;
    static constexpr std::size_t kRotateX = 3;
    static constexpr std::size_t kRotateY = 7;
    static constexpr std::size_t kRotateZ = 11;
    static constexpr std::size_t kTranslateX = 12;
    static constexpr std::size_t kTranslateY = 13;
    static constexpr std::size_t kTranslateZ = 14;

    // The rest pose: scales 1, no rotation, no translation.
    std::array<float, 16> values{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    float& operator[](std::size_t i) { return values[i]; }
    float operator[](std::size_t i) const { return values[i]; }
    friend bool operator==(const ArtVector& a, const ArtVector& b) { return a.values == b.values; }
    friend bool operator!=(const ArtVector& a, const ArtVector& b) { return !(a == b); }
};

// S . Rz . Rx . Ry . T: the scale, the rotations about z, x and y (the
// Rotate convention, degrees) and the translation, for row vectors. A limb's
// transformation is this times its parent's, which is what the statements
// Translate, Rotate y, Rotate x, Rotate z, Scale give when read in that order.
Mat4 localMatrix(const ArtVector& a);

// The pose whose localMatrix is `local`, for a matrix without shear: the
// translation from row 3, the scales from the lengths of rows 0-2, the
// angles from the normalised rows. When the x rotation is +-90 degrees the
// y and z rotations cannot be told apart; the y rotation then takes the
// whole turn. Angles come out in (-180, 180], the x angle in [-90, 90].
ArtVector decompose(const Mat4& local);

// a + t (b - a) for each of the sixteen entries; angles are not wrapped, so
// from 170 to -170 degrees the way leads through 0.
ArtVector interpolate(const ArtVector& a, const ArtVector& b, float t);

}  // namespace vorn
