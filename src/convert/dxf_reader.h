#pragma once

#include <string>

namespace vorn {

class BatchContext;

// Reads an AutoCAD DXF text file and writes a RIB scene: a fixed camera, the
// world turned from DXF's z-up axes, one attribute block per layer (with the
// layer's colour), SOLID and 3DFACE entities as Polygons, polygon-mesh
// POLYLINEs as bilinear PatchMeshes and polyface POLYLINEs as
// PointsPolygons. Every other pair of the file is kept as a comment line.
//
// The output is the input's name with ".dxf" replaced by ".rib" (".ri1"
// appended to other names); it becomes currentRibName. False when a file
// cannot be opened, the file is a binary DXF, or a polyface mesh exceeds
// the vertex capacity; the reason is logged.
bool dxfToRib(BatchContext& ctx, const std::string& inputName);

// The output name dxfToRib() writes for `inputName`.
std::string dxfOutputName(const std::string& inputName);

}  // namespace vorn
