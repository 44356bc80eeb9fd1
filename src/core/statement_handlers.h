/*
 * Declares the handler functions the statement table points at, grouped by the file that defines
 * them. Each one takes the batch context and the table entry that matched, so a single handler can
 * serve several keywords and read the spelling to write from the entry.
 */
#pragma once

// The handlers the statement table points at, by the file that holds them.

namespace vorn {

// Forward declarations are enough because every handler takes these only by reference.
class BatchContext;
struct StatementEntry;

// transform_statements.cpp
void rotateStatement(BatchContext& ctx, const StatementEntry& entry);
void scaleStatement(BatchContext& ctx, const StatementEntry& entry);
void translateStatement(BatchContext& ctx, const StatementEntry& entry);
// Its table entry, like that of Transform, carries 4 where most entries carry 5.
void concatTransformStatement(BatchContext& ctx, const StatementEntry& entry);
void transformStatement(BatchContext& ctx, const StatementEntry& entry);
void identityStatement(BatchContext& ctx, const StatementEntry& entry);
void transformBeginStatement(BatchContext& ctx, const StatementEntry& entry);
void transformEndStatement(BatchContext& ctx, const StatementEntry& entry);
void coordinateSystemStatement(BatchContext& ctx, const StatementEntry& entry);

// attribute_statements.cpp
void attributeStatement(BatchContext& ctx, const StatementEntry& entry);
void attributeBeginStatement(BatchContext& ctx, const StatementEntry& entry);
void attributeEndStatement(BatchContext& ctx, const StatementEntry& entry);
void worldBeginStatement(BatchContext& ctx, const StatementEntry& entry);
void worldEndStatement(BatchContext& ctx, const StatementEntry& entry);
void colorStatement(BatchContext& ctx, const StatementEntry& entry);
// Serves Displacement, Orientation and ShadingInterpolation.
void passThroughAttribute(BatchContext& ctx, const StatementEntry& entry);
void opacityStatement(BatchContext& ctx, const StatementEntry& entry);
// Serves both Declare and Option.
void declarationStatement(BatchContext& ctx, const StatementEntry& entry);
void sidesStatement(BatchContext& ctx, const StatementEntry& entry);
void surfaceStatement(BatchContext& ctx, const StatementEntry& entry);
void textureCoordinatesStatement(BatchContext& ctx, const StatementEntry& entry);
void atmosphereStatement(BatchContext& ctx, const StatementEntry& entry);
void makeTextureStatement(BatchContext& ctx, const StatementEntry& entry);
void projectionStatement(BatchContext& ctx, const StatementEntry& entry);
void clippingStatement(BatchContext& ctx, const StatementEntry& entry);
void screenWindowStatement(BatchContext& ctx, const StatementEntry& entry);

// mesh_statements.cpp
void polygonStatement(BatchContext& ctx, const StatementEntry& entry);
// Serves PointsPolygons, PointsGeneralPolygons and SubdivisionMesh, whose entries carry 10 where
// most carry 5.
void pointsPolygonsStatement(BatchContext& ctx, const StatementEntry& entry);

// quadric_statements.cpp
void coneStatement(BatchContext& ctx, const StatementEntry& entry);
void cylinderStatement(BatchContext& ctx, const StatementEntry& entry);
void diskStatement(BatchContext& ctx, const StatementEntry& entry);
void sphereStatement(BatchContext& ctx, const StatementEntry& entry);

// patch_statements.cpp
void basisStatement(BatchContext& ctx, const StatementEntry& entry);
void patchStatement(BatchContext& ctx, const StatementEntry& entry);
// This is the handler of the patchmesh entry.
void patchMeshStatementHandler(BatchContext& ctx, const StatementEntry& entry);
void nuPatchStatement(BatchContext& ctx, const StatementEntry& entry);

// frame_statements.cpp: Display, Format, FrameBegin, FrameEnd, light and
// LightSource.
void displayStatement(BatchContext& ctx, const StatementEntry& entry);
void formatStatement(BatchContext& ctx, const StatementEntry& entry);
void frameBeginStatement(BatchContext& ctx, const StatementEntry& entry);
void frameEndStatement(BatchContext& ctx, const StatementEntry& entry);
void lightStatement(BatchContext& ctx, const StatementEntry& entry);
void lightSourceStatement(BatchContext& ctx, const StatementEntry& entry);

}  // namespace vorn
