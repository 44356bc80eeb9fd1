#pragma once

#include <string_view>

namespace vorn {

// Reads an integer the way "%d" scanning does: leading white space, an
// optional sign, then digits; text after the digits is ignored. Returns false
// and leaves `value` unchanged when no digit follows.
bool scanInt(std::string_view text, int& value);

}  // namespace vorn
