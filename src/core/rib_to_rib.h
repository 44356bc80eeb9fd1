#pragma once

#include <string>
#include <string_view>

namespace vorn {

class BatchContext;

// The output name of a RIB-to-RIB conversion: ".rib", ".ri2" or ".ri4" at the
// end (any case) replaced by ".ri1", otherwise ".ri1" appended.
std::string ribToRibOutputName(std::string_view input);

// Converts ctx.names.currentRibName; on success currentRibName holds the output
// name. Failures are reported to the message log.
bool convertRibToRib(BatchContext& ctx);

}  // namespace vorn
