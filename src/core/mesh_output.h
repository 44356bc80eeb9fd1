#pragma once

#include <memory>

namespace vorn {

class BatchContext;
class ModeConsumer;

// The consumer of RIB-to-RIB conversion: writes collected meshes back as one
// PointsPolygons, PointsGeneralPolygons or SubdivisionMesh statement.
std::unique_ptr<ModeConsumer> makeRibOutput();

// Writes the mesh collected in ctx.polygons as the normaliser writes it, at
// the current indentation, and empties the store. False when writing failed.
bool writeRibMesh(BatchContext& ctx, bool general, bool subdivision);

// Hands the mesh collected in ctx.polygons to the current mode's consumer and
// empties the store. False when the consumer failed.
bool emitMesh(BatchContext& ctx, bool general, bool subdivision);

}  // namespace vorn
