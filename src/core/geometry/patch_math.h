#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/geometry/matrix.h"

namespace vorn {

// Control points in homogeneous form (x, y, z, w) as RIB's "Pw" gives them:
// the point is (x / w, y / w, z / w). Non-rational points have w = 1.
using HPoint = std::array<float, 4>;

// The point carried by m in homogeneous form (w kept), so that rational
// points stay rational.
HPoint transformHomogeneous(const HPoint& p, const Mat4& m);
// The point itself, (x / w, y / w, z / w); a w of 0 counts as 1.
Vec3 projectPoint(const HPoint& p);

// A tensor-product B-spline (or NURBS) surface: nv rows of nu control points,
// u varying fastest; knot vectors of nu + uorder and nv + vorder values.
struct BSplineSurface {
    int nu = 0;
    int uorder = 0;
    std::vector<float> uknots;
    int nv = 0;
    int vorder = 0;
    std::vector<float> vknots;
    std::vector<HPoint> points;
};

// Bezier patches sharing their edge points: nv rows of nu control points,
// u fastest, with nu = udegree * useg + 1 and nv = vdegree * vseg + 1. Patch
// (i, j) uses columns udegree*i ... udegree*(i+1) and rows likewise.
// `ubreaks`/`vbreaks` hold the useg + 1 (vseg + 1) parameter values at the
// segment boundaries (for texture coordinates and evaluation).
struct BezierMesh {
    int nu = 0;
    int nv = 0;
    int udegree = 3;
    int vdegree = 3;
    std::vector<HPoint> points;
    std::vector<float> ubreaks;
    std::vector<float> vbreaks;

    bool rational() const;  // any w differs from 1
};

// Checks a surface read from a file: orders 2 to 8, at least `order` points
// each way, knot vectors of the right length, finite and never decreasing, a
// non-empty parameter range, no knot repeated `order` times inside that range
// (a torn surface, which a Bezier mesh cannot hold), points of the right
// count, finite coordinates and positive weights (a mixed-sign weight sum can
// vanish inside the range). Returns an empty string when it is sound, else
// what is wrong.
std::string checkSurface(const BSplineSurface& surface);

// The Bezier decomposition by knot insertion, first in u, then in v: every
// interior knot raised to multiplicity order - 1, the surface restricted to
// its valid parameter range [u(order-1), u(n)]. The surface must have passed
// checkSurface. Works on homogeneous points, so rational surfaces are exact.
BezierMesh toBezier(const BSplineSurface& surface);

// Raises both directions of a mesh to degree 3 (exactly; degrees 1 and 2).
// False, with the mesh left as it is, when a degree is above 3 (or the mesh
// is malformed).
bool elevateToCubic(BezierMesh& mesh);

// The uniform B-spline patch mesh of RIB (PatchMesh "bicubic" with a B-spline
// basis): knots 0, 1, 2, ...; a periodic direction repeats its first three
// columns (rows) at its end. `points` are nv rows of nu points. A direction
// needs 4 points, 3 when periodic; with fewer, or a point count other than
// nu * nv, the result is one that checkSurface refuses.
BSplineSurface uniformBSplineMesh(int nu, bool uperiodic, int nv, bool vperiodic,
                                  const std::vector<HPoint>& points);

// Evaluates the surface at (u, v) directly from its definition (Cox-de Boor),
// returning the Cartesian point. For checks and exporters. The surface must
// have passed checkSurface; parameters outside the range are clamped to it.
std::array<float, 3> evaluateSurface(const BSplineSurface& surface, float u, float v);

}  // namespace vorn
