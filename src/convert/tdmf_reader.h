#pragma once

#include <string>

namespace vorn {

class BatchContext;

// Reads a QuickDraw 3D metafile (3DMF), text or binary, and writes a RIB
// scene: a perspective camera far enough back to see the whole model, an
// ambient and a distant light, and the model's groups, containers (as
// attribute blocks with their DiffuseColor), transforms and geometry
// (Triangle, Polygon, GeneralPolygon, Box, Mesh, TriMesh, TriGrid,
// NURBPatch, Ellipsoid, Cylinder, Disk, Cone). Other objects are skipped.
//
// The output is the input's name with ".t3d", ".b3d", ".3mf", ".3dm" or
// ".3dmf" (any case) replaced by ".rib" (appended to other names); on
// success it becomes currentRibName. False when a file cannot be opened,
// the file is not a 3DMF file, a record or object is broken (sizes past
// the end, counts beyond the data, nesting too deep), or nothing could be
// drawn; the reason is logged.
bool tdmfToRib(BatchContext& ctx, const std::string& inputName);

// The output name tdmfToRib() writes for `inputName`.
std::string tdmfOutputName(const std::string& inputName);

}  // namespace vorn
