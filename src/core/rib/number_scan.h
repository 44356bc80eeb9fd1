#pragma once

#include <string_view>

namespace vorn {

// Reads an integer the way "%d" scanning does: leading white space, an
// optional sign, then digits; text after the digits is ignored. Returns false
// and leaves `value` unchanged when no digit follows.
bool scanInt(std::string_view text, int& value);

// Reads a number the way "%f" scanning does: leading white space, an optional
// sign, a decimal or hexadecimal number, "inf" or "nan"; text after the
// longest number is ignored. Returns false and leaves `value` unchanged when no
// number starts the text.
bool scanFloat(std::string_view text, float& value);

// True when scanFloat reads a number at the start of `text`.
bool scansAsNumber(std::string_view text);

// True when the whole of `text` is "inf", "infinity", "nan" or "nan(...)" in
// any case: the words that are numbers although they begin with a letter.
bool isSpelledNumber(std::string_view text);

// The integer part of `value`, saturated to the range of int (0 for NaN), as
// a conversion that can never overflow.
int truncateToInt(float value);

}  // namespace vorn
