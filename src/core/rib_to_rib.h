#pragma once

#include <string>
#include <string_view>

namespace vorn {

class BatchContext;

// The output name of a RIB-to-RIB conversion: ".rib", ".ri2" or ".ri4" at the
// end (any case) replaced by ".ri1", otherwise ".ri1" appended.
std::string ribToRibOutputName(std::string_view input);

// In a swv-dialect conversion: writes the light lines collected before the
// world in the temporary file, inside a transform block that undoes the
// camera, so the lights keep their camera-space placement.
void writeCameraSpaceLights(BatchContext& ctx);

// Converts ctx.names.currentRibName; on success currentRibName holds the output
// name. Failures are reported to the message log.
bool convertRibToRib(BatchContext& ctx);

}  // namespace vorn
