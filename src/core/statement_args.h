#pragma once

#include <string>
#include <string_view>

#include "core/rib/token_readers.h"

namespace vorn {

class BatchContext;

// Helpers the statement handlers share beside the token readers.

// Writes the indentation and `keyword` when echoing.
void writeKeyword(BatchContext& ctx, std::string_view keyword);

// Reports "<keyword> has too few parameters" (the statement is dropped).
void reportTooFewParameters(BatchContext& ctx, std::string_view keyword);

// Reads and drops the parameters of a statement that is not written.
void skipParameters(BatchContext& ctx);

// Opens `name` as the job's input ("Cannot open %s" when it cannot be) and
// makes it the lexer's input.
bool openInputFile(BatchContext& ctx, const std::string& name);

}  // namespace vorn
