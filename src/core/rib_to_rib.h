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

// In a swv-dialect conversion: whether a light statement goes to the
// temporary file instead of the output (before the world), and the copy of
// one light statement there as one line.
bool divertsLights(const BatchContext& ctx);
void divertLight(BatchContext& ctx, std::string_view keyword);

// Converts ctx.names.currentRibName (joining the numbered series name.NNN
// when ctx.series is set); on success currentRibName holds the output
// name. Failures are reported to the message log.
bool convertRibToRib(BatchContext& ctx);

}  // namespace vorn
