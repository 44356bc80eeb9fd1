#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/rib/rib_lexer.h"

namespace vorn {

// Readers of statement parameters over the lexer: numbers as "%f" and "%d"
// scan them, arrays, and lists of named parameters.

// A token that can stand among a statement's parameters: an array bracket, a
// string, a word that begins like a number or scans as one with a plus sign,
// or the whole words inf, infinity and nan.
bool isParameterToken(const Token& token);

enum class Brackets { None, Optional };

// Reads up to `count` numbers ("%f" scanning; a word that does not scan
// leaves its value as it was). Stops at, and pushes back, the first token that
// is not a word that can be a parameter (strings and bare words end it). With
// Brackets::Optional the numbers may stand in brackets. Returns how many
// numeric tokens were read.
int readNumbers(RibLexer& lexer, float* values, int count, Brackets brackets);

// Reads "[" numbers "]" into `out`. False when the bracket is missing (the
// token is left for the caller) or the input ends before the closing bracket.
bool readFloatArray(RibLexer& lexer, std::vector<float>& out);
// The same with integers ("%d"); an entry that does not scan becomes -1.
bool readIntArray(RibLexer& lexer, std::vector<std::int32_t>& out);

// Skips the value of a named parameter that is not used: one bracketed array
// of any type, or one bare value. A token that cannot be a parameter (the
// next statement) is left in place, also inside an unclosed array.
void skipParameterValue(RibLexer& lexer);

// The name a parameter token gives: without its quotes and without the class
// and type of an inline declaration ("uniform float Ks" names Ks).
std::string_view parameterName(std::string_view token);

// Reads a list of named parameters up to the first token that cannot be a
// parameter, which is left for the next statement. For each name,
// `readValue(name)` is called with the lexer at the value (the name as
// parameterName gives it); it returns false when it did not read the value,
// which is then skipped as skipParameterValue skips it. A value without a
// name is skipped the same way.
void readParameterList(RibLexer& lexer, const std::function<bool(std::string_view name)>& readValue);

// The value of a named parameter as numbers: up to `count` of them, bare or
// in brackets (the rest of an array is skipped). Returns how many were read,
// or -1 when the value is not numeric and was left unread.
int readNumericValue(RibLexer& lexer, float* values, int count);
// The value of a named parameter as one string, bare or in brackets (with
// its quotes). False when the value is not a string and was left unread.
bool readStringValue(RibLexer& lexer, std::string& value);

}  // namespace vorn
