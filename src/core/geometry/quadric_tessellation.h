#pragma once

#include <array>
#include <functional>

#include "core/geometry/matrix.h"
#include "core/geometry/render_vertex.h"

namespace vorn {

// What a quadric statement read: its kind and its parameters in the order of
// the statement (Cone: height, radius, thetamax; Cylinder: radius, zmin,
// zmax, thetamax; Disk: height, radius, thetamax; Sphere: radius, zmin, zmax,
// thetamax).
enum class QuadricKind : int { Cone = 0, Cylinder = 1, Sphere = 2, Disk = 3 };
struct Quadric {
    QuadricKind kind;
    std::array<float, 4> parameters;
    int segments;  // per half circle, from the tessellation level
};

// Quadrics in pieces of 3 or 4 vertices, `segments` steps per half circle,
// transformed by `m` (positions and normals), with s and t around and along
// the surface. The renderer draws them; the DXF and FACT writers write them.
using QuadricSink = std::function<void(const RenderVertex* vertices, int count)>;
void tessellateQuadric(const Quadric& q, const Mat4& m, const QuadricSink& sink);

}  // namespace vorn
