#pragma once

#include <string>
#include <string_view>

namespace vorn {

class BatchContext;

// RIB to FACT: the geometry of ctx.names.currentRibName as a FACT file, a
// big-endian IFF file of type "3DFL" with a file header and one group per
// polygon set, patch mesh or quadric (vertices in world space, faces of up to
// four corners with the object's colour; patches and quadrics also with
// vertex normals and texture vertices). Written at each WorldBegin; the sizes,
// the group count and the scene bounds are filled in at WorldEnd.
//
// The output is the input's name with ".fct" in place of ".rib" or ".ri1" to
// ".ri4" (appended to other names). False when a file cannot be opened
// ("Cannot open %s") or the statement loop stopped on an error.
bool ribToFact(BatchContext& ctx);

std::string factOutputName(std::string_view input);

}  // namespace vorn
