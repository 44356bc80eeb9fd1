#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class BatchContext;

// Helpers the statement handlers share for their fixed parameters.

enum class Brackets { None, Optional };

// Reads up to `count` numbers ("%f" scanning; a word that does not scan
// leaves its value as it was). Stops at, and pushes back, the first token that
// is not a word that can be a parameter (strings and bare words end it). With Brackets::Optional the numbers may stand in
// brackets. Returns how many numeric tokens were read.
int readNumbers(BatchContext& ctx, float* values, int count, Brackets brackets);

// Writes the indentation and `keyword` when echoing.
void writeKeyword(BatchContext& ctx, std::string_view keyword);

// Reports "<keyword> has too few parameters" (the statement is dropped).
void reportTooFewParameters(BatchContext& ctx, std::string_view keyword);

// Reads and drops the parameters of a statement that is not written.
void skipParameters(BatchContext& ctx);

// Reads "[" numbers "]" into `out`. False when the bracket is missing (the
// token is left for the caller) or the input ends before the closing bracket.
bool readFloatArray(BatchContext& ctx, std::vector<float>& out);
// The same with integers ("%d"); an entry that does not scan becomes -1.
bool readIntArray(BatchContext& ctx, std::vector<std::int32_t>& out);
// Skips the value of a named parameter that is not used: an array or one
// token.
void skipParameterValue(BatchContext& ctx);

// Opens `name` as the job's input ("Cannot open %s" when it cannot be) and
// makes it the lexer's input.
bool openInputFile(BatchContext& ctx, const std::string& name);

}  // namespace vorn
