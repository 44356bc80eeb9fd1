#pragma once

#include <string>
#include <string_view>

namespace vorn {

class BatchContext;

// RIB to POV-Ray: each World block of ctx.names.currentRibName as a POV-Ray
// 2.0 scene (".pov", renamed by a Display statement) with the camera, the
// ambient and distant lights, Cone, Cylinder and Sphere as POV objects of
// their RIB sizes placed by their decomposed transformation, bicubic
// patches as bicubic_patch objects and polygons and bilinear patches as
// triangles.
// Every object gets a texture of its own, declared (with the object's
// colour) in an include file written while the job's first World block is
// open; later scenes of the job include the same file.
//
// False when the input cannot be opened or a scene or include file cannot
// be created ("Cannot open %s").
bool ribToPov(BatchContext& ctx);

// The name ribToPov() writes for `input`: ".pov" in place of ".rib",
// ".ri1" ... ".ri4", else appended.
std::string povOutputName(std::string_view input);

}  // namespace vorn
