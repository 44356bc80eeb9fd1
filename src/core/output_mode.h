#pragma once

namespace vorn {

// What the statement handlers do with what they read: the argument of
// interpret(). Numbers 1 and 3 are not used.
enum class OutputMode : int {
    RibToRib = 0,        // re-emit cleaned RIB (".ri1")
    Figure = 2,          // read a cast member's figure (skeleton) RIB
    GeometrySet = 4,     // collect geometry-set files ("~VORN8B1.TMP")
    StyleGuide = 5,      // ".sg" or ".%03d" per frame
    Seg = 6,             // A:M SEG (".seg")
    ShadingSource = 7,   // shading copy: collect blocks ("~VORN8B1.TMP")
    ShadingScene = 8,    // shading copy: rewrite the scene (".ri3")
    ShadowLights = 9,    // shadow pass: collect lights
    ShadowMaps = 10,     // shadow pass: one RIB per light ("shadow_%d.rib")
    Animation = 11,      // read a cast member's animation file
    Metaballs = 12,      // ".mtb"
    Atl = 13,            // outformat ".at"
    Render = 14,         // software rendering (".bmp")
    Pov = 15,            // ".pov"
    CommandFile = 16,    // a command file is being read
    Dxf = 17,            // ".dxf"
    Tdmf = 18,           // 3DMF, ".t3D" / ".b3D"
    Shade = 19,          // ".shd"
    TdmfInput = 20,      // a 3DMF file is being read (".rib")
    Fact = 21,           // ".fct"
};

inline constexpr int kOutputModeCount = 22;

struct OutputModeInfo {
    int number;
    const char* purpose;
    const char* output;  // what the driver writes, "" for none
};

// The mode table, indexed by mode number.
const OutputModeInfo& outputModeInfo(OutputMode mode);

}  // namespace vorn
