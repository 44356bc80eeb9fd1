#pragma once

namespace vorn {

class BatchContext;

// Gives a batch context everything this program carries beyond the core:
// the director's commands and formats, and the converters.
void setUpBatchProgram(BatchContext& ctx);

// The chain phase of a command file: runs the steps its settings call for,
// in their fixed order (DXF input, RIB-to-RIB conversion, shading copy,
// metaball output, the geometry-set pass, the director, the shadow passes,
// the selected output formats, 3DMF input, rendering); false at the first
// step that fails.
bool runChain(BatchContext& ctx);

// Runs one converter of the program's table (its own settings first); says
// "<step> is not available in this build" for a converter without a writer.
bool runConverter(BatchContext& ctx, const struct ConverterEntry& converter);

}  // namespace vorn
