#pragma once

#include <functional>
#include <string>

#include "core/matrix.h"
#include "core/output_mode.h"

namespace vorn {

class BatchContext;
class ModeConsumer;
class PolygonStore;

// The driver every RIB-reading converter shares: opens ctx.names.currentRibName
// ("Cannot open %s"), sets the output directory and ctx.names.outputName,
// resets the lexer, matrices, blocks and shading, and runs the statement loop
// in `mode` with `consumer` as the mode's consumer. `patches` tells whether
// patches reach the consumer tessellated (true) or as Bezier meshes (false).
// False when the input cannot be opened or the loop stopped on an error.
bool runRibConverter(BatchContext& ctx, OutputMode mode, ModeConsumer& consumer,
                     const std::string& outputName, bool tessellatePatches);

// Every polygon of the store as a fan of triangles around its first corner,
// each corner carried by `m`; polygons of fewer than three corners give none.
void forEachFanTriangle(const PolygonStore& store, const Mat4& m,
                        const std::function<void(const Vec3&, const Vec3&, const Vec3&)>& triangle);

}  // namespace vorn
