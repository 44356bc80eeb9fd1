#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/rib/atom_heap.h"
#include "core/geometry/patch_math.h"
#include "core/geometry/quadric_tessellation.h"

namespace vorn {

class BatchContext;
struct StatementEntry;

struct LightDescription {
    std::string shader;
    float intensity = 1;
    std::array<float, 3> color{1, 1, 1};
    std::array<float, 3> from{0, 0, 0};
    std::array<float, 3> to{0, 0, 1};
};

// How polygon statements become meshes for the consumer.
enum class MeshGrouping : std::uint8_t {
    Runs,                         // a run of polygon statements is one mesh
    EachStatement,                // every statement is a mesh of its own
    EachStatementUnlessFace2Poly  // the same, unless face2poly asks for runs
};

// What becomes of Patch, PatchMesh and NuPatch statements.
enum class PatchHandling : std::uint8_t {
    AsWritten,    // passed on as they stand
    FromFlags,    // as the conversion flags say (nurbs2bezier, separatepatches, tessellation)
    Split,        // into Bezier patch meshes
    Tessellated,  // into polygons
};

// What a consumer asks of the statement handlers. The handlers read this and
// call the consumer's hooks; they never ask which mode runs.
struct ConsumerPolicy {
    // ---- writing RIB
    // The consumer writes the normalised file: every statement is written
    // back, numbered one-frame files are joined, a swv-dialect file's lights
    // are placed in camera space, useshd lines are inserted, MakeTexture is
    // written back instead of recorded.
    bool normalisesRib = false;
    // Color, Clipping, Projection and Surface are written when statements are
    // written (a depth pass writes none of them).
    bool writesCameraAndShading = true;
    // Identifier statements are written although attribute blocks are
    // tracked.
    bool writesIdentifiers = false;
    // Identifiers of objects excluded from shadows are not written.
    bool dropsShadowExcluded = false;
    // "Frame %d" is reported at each FrameBegin.
    bool reportsFrames = false;
    // Textures MakeTexture defines are also listed on the World atom, for the
    // frames a command file directs.
    bool listsTexturesForFrames = false;

    // ---- geometry
    // Polygon statements always go through the polygon store.
    bool collectsPolygons = false;
    // Polygon statements are passed on as they stand, whatever the rewrite
    // flags ask.
    bool keepsPolygonsAsWritten = false;
    // The polygon store welds equal vertices.
    bool welds = true;
    MeshGrouping grouping = MeshGrouping::Runs;
    PatchHandling patches = PatchHandling::AsWritten;
    // NuPatch statements are read even when they are neither split nor
    // tessellated.
    bool readsNurbs = false;
    // A NuPatch that is not split reaches the consumer as a NURBS surface.
    bool keepsNurbs = false;
    // A Cone is a record of the consumer's own and is not written.
    bool conesAreRecords = false;

    // ---- scene
    // Surface statements set the shading state.
    bool readsSurfaces = false;
    // TextureCoordinates set the texture corners.
    bool readsTextureCoordinates = false;
    // Atmosphere "fog" sets the fog.
    bool readsFog = false;
};

// Hooks for the blocks of a scene: worlds, attribute and transform blocks,
// objects.
class BlockHooks {
public:
    virtual ~BlockHooks() = default;
    // After the optional version statement, before the first statement.
    virtual void header(BatchContext&) {}
    // Before the WorldBegin line is written; false stops the statement loop.
    virtual bool worldBegin(BatchContext&) { return true; }
    // At WorldEnd; false stops the statement loop.
    virtual bool worldEnd(BatchContext&) { return true; }
    // A TransformBegin or AttributeBegin block opens (after the CTM was saved)
    // or closes (before it is restored).
    virtual void partBegin(BatchContext&) {}
    virtual void partEnd(BatchContext&) {}
    // A TransformBegin statement, before its block opens.
    virtual void transformBegin(BatchContext&) {}
    // An AttributeEnd statement, before its block closes.
    virtual void attributeEnd(BatchContext&) {}
    // An object block ends: `kind` is the World atom or the atom of "name" or
    // "shadinggroup".
    virtual void blockEnd(BatchContext&, Atom /*kind*/) {}
    // An Attribute identifier statement named the current attribute ("name"
    // or "shadinggroup").
    virtual void objectNamed(BatchContext&) {}
    // After any Attribute identifier statement.
    virtual void identifier(BatchContext&) {}
};

// Hooks for geometry.
class GeometryHooks {
public:
    virtual ~GeometryHooks() = default;
    // A collected mesh in ctx.polygons; false stops the statement loop.
    virtual bool mesh(BatchContext&, bool /*general*/, bool /*subdivision*/) { return true; }
    // A quadric statement.
    virtual void quadric(BatchContext&, const Quadric&) {}
    // Patches, with their points in object space (the CTM is in force): a
    // NURBS surface for the consumers that tessellate or keep NURBS, bicubic
    // Bezier meshes, bilinear meshes. False stops the statement loop.
    virtual bool nurbsPatch(BatchContext&, const BSplineSurface&) { return true; }
    virtual bool bicubicMesh(BatchContext&, const BezierMesh&) { return true; }
    virtual bool bilinearMesh(BatchContext&, int /*nu*/, int /*nv*/, const std::vector<HPoint>&) {
        return true;
    }
};

// Hooks for the rest of a scene: frames, pictures, view, lights, shading.
class SceneHooks {
public:
    virtual ~SceneHooks() = default;
    // Before a statement's handler runs: true when the consumer has handled
    // the statement itself (the handler is then not called).
    virtual bool statement(BatchContext&, const StatementEntry&) { return false; }
    // Frame statements: Display names the picture, Format sizes it,
    // FrameBegin starts a frame.
    virtual void display(BatchContext&, std::string_view /*name*/) {}
    virtual void format(BatchContext&, int /*width*/, int /*height*/) {}
    virtual void frameBegin(BatchContext&) {}
    // The field of view changed.
    virtual void projectionChanged(BatchContext&) {}
    // A LightSource statement: shader name with its quotes, and the values of
    // its "intensity", "lightcolor", "from" and "to" parameters (RenderMan's
    // defaults where absent).
    virtual void lightSource(BatchContext&, const LightDescription&) {}
    // The surface's texture differs from the one of the enclosing block.
    virtual void textureChanged(BatchContext&) {}
    // Loads the picture of a texture-mapped surface with the CTM in force.
    virtual bool loadSurfacePicture(BatchContext& ctx, const std::string& file);
    // Color, Opacity, Sides and Surface statements are skipped (an object
    // whose shading is replaced).
    virtual bool skipsShading(const BatchContext&) const { return false; }
    // A Declare or Option statement: true when the consumer has written it.
    virtual bool declaration(BatchContext&, const StatementEntry&) { return false; }
};

// The consumer of an output mode: what it asks of the handlers, and the hooks
// they call. The base class is what a mode without a consumer of its own
// does.
class ModeConsumer : public BlockHooks, public GeometryHooks, public SceneHooks {
public:
    // Read once when the statement loop starts.
    virtual ConsumerPolicy policy(const BatchContext&) const { return {}; }
};

}  // namespace vorn
