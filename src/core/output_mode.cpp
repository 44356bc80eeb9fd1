/*
 * Keeps one row per mode number, holding the number, a description and the pattern of what the
 * driver writes, and looks up a mode's row by its enum value.
 */
#include "core/output_mode.h"

#include <array>

namespace vorn {
namespace {

// Row k must describe mode k, because the lookup indexes by the enum value. Rows 1 and 3 hold the
// unused numbers so that all 22 positions line up.
constexpr std::array<OutputModeInfo, kOutputModeCount> kModes{{
    {0, "RIB-to-RIB conversion", "input name with \".ri1\""},
    {1, "not used", ""},
    {2, "cast member figure (skeleton) reading", ""},
    {3, "not used", ""},
    {4, "geometry-set collection", "\"~VORN8B1.TMP\""},
    {5, "StyleGuide output", "\".sg\" or \".%03d\" per frame"},
    {6, "A:M SEG output", "\".seg\""},
    {7, "shading copy: source blocks", "\"~VORN8B1.TMP\""},
    {8, "shading copy: scene rewrite", "\".ri3\""},
    {9, "shadow pass: light collection", ""},
    {10, "shadow pass: shadow-map scenes", "\"shadow_%d.rib\""},
    {11, "cast member animation reading", ""},
    {12, "metaball output", "\".mtb\""},
    {13, "outformat \".at\"", "see atlfile"},
    {14, "software rendering", "\".bmp\""},
    {15, "POV output", "\".pov\""},
    {16, "command file reading", ""},
    {17, "DXF output", "\".dxf\""},
    {18, "3DMF output", "\".t3D\" / \".b3D\""},
    {19, "Shade shape output", "\".shd\""},
    {20, "3DMF input", "\".rib\""},
    {21, "FACT output", "\".fct\""},
}};

}  // namespace

const OutputModeInfo& outputModeInfo(OutputMode mode) {
    return kModes[static_cast<std::size_t>(mode)];
}

}  // namespace vorn
