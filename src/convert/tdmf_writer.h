#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/batch_context.h"

namespace vorn {

class MessageLog;

// A texture picture as the 3DMF writer stores it: red, green, blue per
// pixel, rows from the top.
struct TdmfPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // 3 * width * height bytes
};

// Reads a texture picture file; false (after a message to `log`) when it
// cannot be read. The picture readers live above this library, so the
// program hands one in (setUpBatchProgram).
using TdmfPictureReader = bool (*)(const std::string& name, TdmfPicture& picture, MessageLog& log);

// The RIB to 3DMF options of one job (the dialog's, or the command line's).
struct TdmfSettings : JobPart {
    static constexpr char kPartKey = 0;
    bool binary = false;              // ".b3D" instead of the text form ".t3D"
    bool convertTextureMaps = false;  // Surface is read; textured surfaces get texture shaders
    bool patchesToTriGrids = false;   // quadrics and patches written as TriGrid objects
    bool splitPatchMeshes = false;    // one object per patch of a patch mesh
    TdmfPictureReader readPicture = nullptr;
};

TdmfSettings& tdmfSettings(BatchContext& ctx);

// RIB to 3DMF (QuickDraw 3D metafile 1.0): each World block of
// ctx.names.currentRibName as a display group holding one Container per
// geometric statement (the geometry placed in the world, then an attribute
// set with the diffuse colour and, for textured surfaces with
// convertTextureMaps, a texture shader whose pixmap is written the first time
// its picture is used and referred to afterwards), and a table of contents
// listing the pixmaps. Text form ".t3D" or binary form ".b3D" (big-endian)
// as the settings say.
//
// The output is the input's name with ".rib" or ".ri1" to ".ri4" replaced
// (appended to other names). False when the input or the output cannot be
// opened ("Cannot open %s"), a picture cannot be read, or the statement loop
// stopped on an error. Afterwards convertTextureMaps, patchesToTriGrids and
// the tessellation level are back at their defaults (the form stays).
bool ribTo3dmf(BatchContext& ctx);

// The name ribTo3dmf() writes for `input`.
std::string ribTo3dmfOutputName(std::string_view input, bool binary);

}  // namespace vorn
