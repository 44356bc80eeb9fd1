#pragma once

#include <string>
#include <string_view>

namespace vorn {

class BatchContext;

// RIB to Shade: the scene of ctx.names.currentRibName as a binary Shade shape
// file (".shd"): big-endian tagged records after a 12-byte signature. Every
// TransformBegin and AttributeBegin block becomes a part holding its
// transformation relative to its parent; polygon sets become polygon-mesh
// objects (points, edges, faces), Sphere, Cylinder and Disk primitive objects
// placed by a matrix, Cones and patch meshes curve objects (one curve per row
// of control points). Written at each WorldBegin.
//
// False when a file cannot be opened ("Cannot open %s") or the statement
// loop stopped on an error.
bool ribToShade(BatchContext& ctx);

std::string shadeOutputName(std::string_view input);

}  // namespace vorn
