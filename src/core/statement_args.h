#pragma once

#include <cstdint>
#include <functional>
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

// The value of a named parameter as numbers: up to `count` of them, bare or
// in brackets (the rest of an array is skipped). Returns how many were read,
// or -1 when the value is not numeric and was left unread.
int readNumericValue(BatchContext& ctx, float* values, int count);
// The value of a named parameter as one string, bare or in brackets (with
// its quotes). False when the value is not a string and was left unread.
bool readStringValue(BatchContext& ctx, std::string& value);

// Reads "[" numbers "]" into `out`. False when the bracket is missing (the
// token is left for the caller) or the input ends before the closing bracket.
bool readFloatArray(BatchContext& ctx, std::vector<float>& out);
// The same with integers ("%d"); an entry that does not scan becomes -1.
bool readIntArray(BatchContext& ctx, std::vector<std::int32_t>& out);
// Skips the value of a named parameter that is not used: one bracketed array
// of any type, or one bare value. A token that cannot be a parameter (the
// next statement) is left in place, also inside an unclosed array.
void skipParameterValue(BatchContext& ctx);

// The name a parameter token gives: without its quotes and without the class
// and type of an inline declaration ("uniform float Ks" names Ks).
std::string_view parameterName(std::string_view token);

// Reads a list of named parameters up to the first token that cannot be a
// parameter, which is left for the next statement. For each name,
// `readValue(name)` is called with the lexer at the value (the name as
// parameterName gives it); it returns false when it did not read the value,
// which is then skipped as skipParameterValue skips it. A value without a
// name is skipped the same way.
void readParameterList(BatchContext& ctx, const std::function<bool(std::string_view name)>& readValue);

// Opens `name` as the job's input ("Cannot open %s" when it cannot be) and
// makes it the lexer's input.
bool openInputFile(BatchContext& ctx, const std::string& name);

}  // namespace vorn
