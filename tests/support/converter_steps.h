#pragma once

// The converters' part of a command file's chain, for the tests of the
// converters' layer (the whole chain belongs to the batch program).

#include "core/batch_context.h"
#include "core/converter_table.h"

namespace vorn::testing {

// DXF input when a foreign file is named, then every selected output format
// that has a writer, in the table's order.
inline bool runConverterSteps(BatchContext& ctx) {
    for (const ConverterEntry& row : ctx.converters.rows()) {
        const bool input = !row.readsRib && row.run != nullptr && ctx.chain.foreignInput;
        const bool output = row.outputStep && ctx.formats.has(row) && row.run != nullptr;
        if ((input || output) && !row.run(ctx)) return false;
    }
    return true;
}

}  // namespace vorn::testing
