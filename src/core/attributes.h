#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/rib/atom_heap.h"

namespace vorn {

class BatchContext;

// Surface models of the shading state.
enum SurfaceModel : int {
    kModelConstant = 0,
    kModelMatte = 1,  // default, and every unknown shader
    kModelPlastic = 2,
    kModelTexture = 10,  // 10 + mapping code: 10 to 13
    kModelPlasticFur = 14,
    kModelPaintedPlasticFur = 15,
};

// Bits of ShadingState::flags.
inline constexpr int kShadingPictureMapping = 1;  // "pict_map": the picture spans the unit square

// Colour, lighting coefficients, surface model, texture corners and fur of the
// surfaces that follow; stacked with the attribute blocks.
struct ShadingState {
    std::array<float, 3> color{1, 1, 1};
    // Texture corner coordinates s1 t1 s2 t2 s3 t3 s4 t4.
    std::array<float, 8> corners{0, 0, 1, 0, 0, 1, 1, 1};
    float ks = 0;
    float kd = 0.8f;
    float ka = 0.2f;
    int model = kModelMatte;
    float furLength = 0;
    float furWidth = 0;
    float furAngle = 0;
    std::array<float, 2> furDensity{0, 0};  // near and far
    Atom texture = 0;  // the texture picture's file name, 0 for none
    int mapping = 0;   // mapping code of texture-mapped models
    int wrapS = 0;     // 0 periodic, 1 clamp, 2 black
    int wrapT = 0;
    int flags = 0;
    float scale = 1;
    // Patch bases, one per direction: 0 Bezier, 1 any other (B-spline).
    int basisU = 1;
    int basisV = 1;
    // The basis in force in the written RIB is Bezier with step 3 both ways,
    // so a Bezier patch mesh needs no Basis line before it.
    bool bezierBasisWritten = false;
};

// Field of view, far clipping distance and screen window.
struct CameraValues {
    float fieldOfView = 30;
    float farClipping = 0;
    float screenLeft = 0;
    float screenRight = 0;
    float screenBottom = 0;
    float screenTop = 0;
    float frameAspect = 0;
};

struct FogState {
    bool on = false;
    std::array<float, 3> color{0, 0, 0};
    float distance = 1;
};

// Attribute blocks: the current attribute name with its stack, the block
// stack the modes that collect objects use, and the identifier state of
// swv-dialect files.
struct AttributeState {
    static constexpr int kNameDepth = 50;
    static constexpr int kBlockDepth = 100;
    static constexpr int kShadingDepth = 50;

    std::array<Atom, kNameDepth> names{};
    int nameDepth = 0;
    std::array<Atom, kBlockDepth> blocks{};
    int blockDepth = 0;
    int worldBlockDepth = -1;  // blockDepth before WorldBegin's push; -1 outside a world
    bool attributeBlocks = false;  // every driver but RIB-to-RIB sets it
    bool inWorld = false;
    std::array<ShadingState, kShadingDepth> shadingStack{};
    int shadingDepth = 0;
};

// Property keys the attribute statements keep in the atom heap.
namespace keys {
inline constexpr PropertyKey kShadingLines = 0x10001;   // defshd: list of line atoms
inline constexpr PropertyKey kUseShading = 0x20002;     // useshd: the defshd atom
inline constexpr PropertyKey kCopyShadeSource = 0x20051;  // copyshade: the source block atom
inline constexpr PropertyKey kCopyShadeWanted = 0x52;   // the block is copied from the source
inline constexpr PropertyKey kCopyShadeStart = 0x53;    // its text in the temporary file
inline constexpr PropertyKey kCopyShadeEnd = 0x54;
inline constexpr PropertyKey kCopyShadeMatrix = 0x30055;  // its CTM in the source
inline constexpr PropertyKey kTextureSWrap = 0x20401;
inline constexpr PropertyKey kTextureTWrap = 0x20402;
inline constexpr PropertyKey kTexturePicture = 0x20403;
inline constexpr PropertyKey kWorldTextures = 0x10404;  // on World: textures of a command file
inline constexpr PropertyKey kShadowExcluded = 0x71;
}  // namespace keys

// Reads a Surface statement's shader and parameters into the shading state
// (the renderer's and the 3DMF writer's reading of Surface).
void readSurface(BatchContext& ctx);

// The block reset every driver performs before the statement loop.
void resetAttributeBlocks(BatchContext& ctx);
// The shading reset at the start of the statement loop.
void resetShading(BatchContext& ctx);

// Tables filled by the command file.
// defshd N: appends one line of RIB text to the list of atom N.
void defineShadingLine(BatchContext& ctx, std::string_view setName, std::string_view line);
// useshd O N: object O gets the lines of N after its identifier.
void useShading(BatchContext& ctx, std::string_view object, std::string_view setName);
// copyshade O [S]: object O gets the shading of source block S (O itself when
// S is empty); returns true so that the caller sets the pass flag.
void copyShading(BatchContext& ctx, std::string_view object, std::string_view source);
// MakeTexture entry: texture name -> picture and wraps (names without quotes,
// wraps with them). `listOnWorld` adds it to the World's texture list.
void defineTexture(BatchContext& ctx, std::string_view picture, std::string_view texture,
                   std::string_view sWrap, std::string_view tWrap, bool listOnWorld);

}  // namespace vorn
