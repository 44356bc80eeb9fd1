#pragma once

#include "core/rib/token_readers.h"

#include <string_view>

#include "core/output_mode.h"

namespace vorn {

class BatchContext;
struct Token;

// Runs the input already open in ctx.input through the statement loop under
// `mode`, writing to the output already open in ctx.output.
void interpret(BatchContext& ctx, OutputMode mode);

// Consumes the parameters of the current statement (copying them to the
// output when ctx.echo is set) and pushes back the first token that is not one.
void passParameters(BatchContext& ctx);

// Writes the indentation and `keyword` when echoing, then passes the
// parameters through.
void unsupportedStatement(BatchContext& ctx, std::string_view keyword);

// Empties the line buffer, clears the push-backs, echo, the layout hint, the
// indentation level and the current attribute name.
void resetLexer(BatchContext& ctx);


}  // namespace vorn
