#pragma once

#include <string>
#include <string_view>

#include "core/rib/atom_heap.h"

namespace vorn {

class BatchContext;

// Copying the shading of objects from one RIB file into another (copyshade).
// A first pass over the source file collects the text of the wanted object
// blocks in the temporary file; a second pass rewrites the scene with that
// text in place of the objects' own shading.
struct ShadingCopyState {
    bool capturing = false;     // a wanted block's text goes to the temporary file
    int captureDepth = 0;       // attribute-name depth of the block being captured
    int savedIndent = 0;
    Atom capturedObject = 0;
    bool ctmRecorded = false;   // its first TransformBegin has been met
    bool blockCaptured = false;  // any block was captured yet
    bool declarations = false;  // Declare/Option text was captured
    int skipDepth = 0;           // rewrite: shading statements skipped at this depth and deeper
};

// The name of the rewritten scene: ".rib", ".ri1" or ".ri2" replaced by ".ri3",
// otherwise ".ri3" appended.
std::string shadingCopyOutputName(std::string_view input);

// Runs both passes: the source named by the texfile/pspfile register, the
// scene in currentRibName. On success currentRibName names the ".ri3" file.
bool runShadingCopy(BatchContext& ctx);

}  // namespace vorn
