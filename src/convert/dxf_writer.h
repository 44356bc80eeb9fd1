#pragma once

#include <string>
#include <string_view>

namespace vorn {

class BatchContext;

// RIB to DXF: the geometry of ctx.names.currentRibName as 3DFACE entities in
// the ENTITIES section of a DXF file, one layer per object name. Polygons are
// split into triangle fans; quadrics and patches are tessellated. Points are
// placed in the world (the camera is left out) and turned to DXF's z-up axes:
// (x, y, z) becomes (x, -z, y). The file is written at each WorldBegin, so a
// file with several worlds leaves the last one.
//
// The output is the input's name with ".rib" or ".ri1" to ".ri4" replaced by
// ".dxf" (appended to other names). False when the input or the output
// cannot be opened ("Cannot open %s") or the statement loop stopped on an
// error.
bool ribToDxf(BatchContext& ctx);

// The name ribToDxf() writes for `input`.
std::string dxfOutputFileName(std::string_view input);

}  // namespace vorn
