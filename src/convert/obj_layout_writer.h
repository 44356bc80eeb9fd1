#pragma once

#include <string>
#include <string_view>

#include "core/batch_context.h"

namespace vorn {

// The A:M SEG options of one job.
struct SegSettings : JobPart {
    static constexpr char kPartKey = 0;
    static constexpr float kDefaultMagnitude = 150;
    float magnitude = kDefaultMagnitude;  // world units to SEG units: more than 0, less than 1000
};

SegSettings& segSettings(BatchContext& ctx);

// RIB to A:M SEG and RIB to ".at": the scene's geometry in the plain text
// layout of Wavefront OBJ 3.0 (docs/seg.md): a "g" line naming the object
// of each mesh, "v x y z" per vertex placed in the world, "f" with the
// 1-based vertex numbers of each face. Polygons are written as they are,
// quadrics and patches as pieces of three or four corners. Every World
// block of the input goes to the one file, after a comment line
// "# World N".
//
// ribToSeg writes the input's name with ".seg" (".rib", ".ri1" ... ".ri4"
// replaced, else appended), every coordinate multiplied by the magnitude.
// ribToAt writes the file the command atlfile named, else the input's name
// with ".at", coordinates as they are. False when the input or the output
// cannot be opened or the statement loop stopped on an error.
bool ribToSeg(BatchContext& ctx);
bool ribToAt(BatchContext& ctx);

std::string segOutputName(std::string_view input);
std::string atOutputName(const BatchContext& ctx);

}  // namespace vorn
