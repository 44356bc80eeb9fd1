#pragma once

#include <memory>

namespace vorn {

class BatchContext;
class ModeConsumer;

// The consumer of RIB-to-RIB conversion: writes collected meshes back as one
// PointsPolygons, PointsGeneralPolygons or SubdivisionMesh statement.
std::unique_ptr<ModeConsumer> makeRibOutput();

// Hands the mesh collected in ctx.polygons to the current mode's consumer and
// empties the store. False when the consumer failed.
bool emitMesh(BatchContext& ctx, bool general, bool subdivision);

}  // namespace vorn
