#pragma once

#include <functional>

#include "core/geometry/patch_math.h"
#include "core/geometry/render_vertex.h"

namespace vorn {

// Receives one piece of a tessellated surface: 3 or 4 vertices.
using PieceSink = std::function<void(const RenderVertex* vertices, int count)>;

// Bicubic Bezier patch meshes (nu x nv control points, stepping by 3): each
// 4 x 4 patch is split by de Casteljau subdivision into 4 x 4 sub-patches,
// each delivered as two triangles sharing the diagonal from its corner (0, 0)
// to (1, 1), with corner normals from the tangents' cross product (reversed)
// and s = (ustart + 0.75 k) / (nu - 1), t = (vstart + 0.75 j) / (nv - 1).
// Rational meshes are subdivided in homogeneous form and projected after.
// Other degrees (1 to 7) step by their degree alike. A mesh whose point count
// does not match gives nothing; columns (rows) after the last whole patch are
// ignored.
void tessellateBicubicMesh(const BezierMesh& mesh, const PieceSink& sink);

// Bilinear patch meshes: every grid cell as two triangles, zero normals,
// s = i / (nu - 1), t = j / (nv - 1). Nothing for fewer than 2 x 2 points or
// a point count other than nu * nv.
void tessellateBilinearMesh(int nu, int nv, const std::vector<HPoint>& points,
                            const PieceSink& sink);

// NURBS: the Bezier decomposition, then each patch (of any degree) split
// like a bicubic one; s and t run from 0 to 1 over the parameter range. A
// surface that checkSurface refuses gives nothing.
void tessellateNurbs(const BSplineSurface& surface, const PieceSink& sink);

}  // namespace vorn
