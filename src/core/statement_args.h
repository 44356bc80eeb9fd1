#pragma once

#include <string_view>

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

}  // namespace vorn
