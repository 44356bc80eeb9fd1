/*
 * Holds the fixed table of 55 RIB statements and looks up the entry for a word, ignoring letter
 * case. Each entry has the keyword that lookup matches, the spelling that is written, a handler, a
 * flag and a number. The last six entries have no handler and set the flag. On the first call to
 * findStatement, a 256-slot open-addressing table is built. It hashes each case-folded keyword
 * with FNV-1a and stores the entry's index, probing linearly on collisions.
 */
#include "core/statement_table.h"

#include <array>
#include <cstdint>

#include "core/statement_handlers.h"

namespace vorn {
namespace {

// clang-format off
constexpr std::array<StatementEntry, 55> kStatements{{
    // Attribute and world blocks, shading and options.
    {"attribute",             "Attribute",             attributeStatement,         false,  5},
    {"attributebegin",        "AttributeBegin",        attributeBeginStatement,    false,  5},
    {"attributeend",          "AttributeEnd",          attributeEndStatement,      false,  5},
    {"worldbegin",            "WorldBegin",            worldBeginStatement,        false,  5},
    {"worldend",              "WorldEnd",              worldEndStatement,          false,  5},
    {"atmosphere",            "Atmosphere",            atmosphereStatement,        false,  5},
    {"color",                 "Color",                 colorStatement,             false,  5},
    {"declare",               "Declare",               declarationStatement,       false,  5},
    {"displacement",          "Displacement",          passThroughAttribute,       false,  5},
    {"opacity",               "Opacity",               opacityStatement,           false,  5},
    {"option",                "Option",                declarationStatement,       false,  5},
    {"orientation",           "Orientation",           passThroughAttribute,       false,  5},
    {"shadinginterpolation",  "ShadingInterpolation",  passThroughAttribute,       false,  5},
    {"sides",                 "Sides",                 sidesStatement,             false,  5},
    {"surface",               "Surface",               surfaceStatement,           false,  5},
    {"texturecoordinates",    "TextureCoordinates",    textureCoordinatesStatement, false,  5},
    {"maketexture",           "MakeTexture",           makeTextureStatement,       false,  5},
    {"projection",            "Projection",            projectionStatement,        false,  5},
    {"clipping",              "Clipping",              clippingStatement,          false,  5},
    {"screenwindow",          "ScreenWindow",          screenWindowStatement,      false,  5},
    // Transforms.
    {"concattransform",       "ConcatTransform",       concatTransformStatement,   false,  4},
    {"coordinatesystem",      "CoordinateSystem",      coordinateSystemStatement,  false,  5},
    {"identity",              "Identity",              identityStatement,          false,  5},
    {"rotate",                "Rotate",                rotateStatement,            false,  5},
    {"scale",                 "Scale",                 scaleStatement,             false,  5},
    {"transform",             "Transform",             transformStatement,         false,  4},
    {"transformbegin",        "TransformBegin",        transformBeginStatement,    false,  5},
    {"transformend",          "TransformEnd",          transformEndStatement,      false,  5},
    {"translate",             "Translate",             translateStatement,         false,  5},
    // Polygons and meshes.
    {"polygon",               "Polygon",               polygonStatement,           false,  5},
    {"generalpolygon",        "GeneralPolygon",        polygonStatement,           false,  5},
    {"gpolygon",              "GeneralPolygon",        polygonStatement,           false,  5},
    {"pointspolygons",        "PointsPolygons",        pointsPolygonsStatement,    false, 10},
    {"pointsgeneralpolygons", "PointsGeneralPolygons", pointsPolygonsStatement,    false, 10},
    {"subdivisionmesh",       "SubdivisionMesh",       pointsPolygonsStatement,    false, 10},
    // Quadrics.
    {"cone",                  "Cone",                  coneStatement,              false,  5},
    {"cylinder",              "Cylinder",              cylinderStatement,          false,  5},
    {"disk",                  "Disk",                  diskStatement,              false,  5},
    {"sphere",                "Sphere",                sphereStatement,            false,  5},
    // Patches.
    {"basis",                 "Basis",                 basisStatement,             false,  5},
    {"nupatch",               "NuPatch",               nuPatchStatement,           false,  5},
    {"patch",                 "Patch",                 patchStatement,             false,  5},
    {"patchmesh",             "PatchMesh",             patchMeshStatementHandler,  false,  5},
    // Frames and lights.
    {"display",               "Display",               displayStatement,           false,  5},
    {"format",                "Format",                formatStatement,            false,  5},
    {"framebegin",            "FrameBegin",            frameBeginStatement,        false,  5},
    {"frameend",              "FrameEnd",              frameEndStatement,          false,  5},
    {"light",                 "Light",                 lightStatement,             false,  5},
    {"lightsource",           "LightSource",           lightSourceStatement,       false,  5},
    // Requests passed through in mode 0 and ignored otherwise.
    {"AreaLightSource",       "AreaLightSource",       nullptr,                    true,   5},
    {"FrameAspectRatio",      "FrameAspectRatio",      nullptr,                    true,   5},
    {"Illuminate",            "Illuminate",            nullptr,                    true,   5},
    {"PixelSamples",          "PixelSamples",          nullptr,                    true,   5},
    {"ReverseOrientation",    "ReverseOrientation",    nullptr,                    true,   5},
    {"ShadingRate",           "ShadingRate",           nullptr,                    true,   5},
}};
// clang-format on

constexpr std::size_t kMaxKeyword = 32;
// The `& (kBuckets - 1)` masks need a power of two. With 55 entries, fewer than a quarter of the
// slots are filled, so an empty slot always ends a probe.
constexpr std::size_t kBuckets = 256;  // power of two, well above 2 x 55

// Folds ASCII capitals only; every other byte is left as it is.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::uint32_t hashFolded(std::string_view word) {
    std::uint32_t h = 2166136261u;
    // FNV-1a: each byte is XORed in and then multiplied, with wrap-around modulo 2^32. The
    // unsigned char cast keeps bytes above 127 from sign-extending. Folding means "Sphere" and
    // "sphere" hash the same.
    for (char c : word) h = (h ^ static_cast<unsigned char>(lower(c))) * 16777619u;
    return h;
}

// Lengths are compared first, so the loop can index both strings safely.
bool equalFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Open addressing over the folded keywords; built once, read-only after.
struct LookupTable {
    std::array<std::int16_t, kBuckets> slots;
    LookupTable() {
        // -1 marks an empty slot. An int16_t holds the indices 0 to 54.
        slots.fill(-1);
        for (std::size_t i = 0; i < kStatements.size(); ++i) {
            // Keywords are folded here too, so the mixed-case keywords of the last six entries
            // still match any spelling.
            std::uint32_t h = hashFolded(kStatements[i].keyword) & (kBuckets - 1);
            while (slots[h] >= 0) h = (h + 1) & (kBuckets - 1);
            // After a collision, the entry takes the next free slot, wrapping from 255 to 0.
            slots[h] = static_cast<std::int16_t>(i);
        }
    }
};

}  // namespace

// Returns the entries in table order.
std::span<const StatementEntry> statementTable() { return kStatements; }

const StatementEntry* findStatement(std::string_view word) {
    // A function-local static, built once on the first call; C++ makes its initialisation
    // thread-safe.
    static const LookupTable table;
    // Empty words and words over 32 characters are rejected without hashing. The longest keyword,
    // "pointsgeneralpolygons", has 21.
    if (word.empty() || word.size() > kMaxKeyword) return nullptr;
    std::uint32_t h = hashFolded(word) & (kBuckets - 1);
    // Slots are never emptied, so every keyword lies on an unbroken chain from its hash slot. A
    // word that is not a keyword always reaches an empty slot.
    while (table.slots[h] >= 0) {
        const StatementEntry& e = kStatements[static_cast<std::size_t>(table.slots[h])];
        // The hash only picks where to start. The folded comparison decides the match, so
        // colliding keywords are told apart here.
        if (equalFolded(e.keyword, word)) return &e;
        h = (h + 1) & (kBuckets - 1);
    }
    // Unknown words give nullptr.
    return nullptr;
}

}  // namespace vorn
