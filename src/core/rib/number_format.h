#pragma once

#include <cstddef>

namespace vorn {

// Writes `value` as C's printf("%f") does (six decimals, round half to even
// on the exact binary value) into `out`, which must hold 64 bytes. Returns
// the number of characters written (no terminating zero is counted).
std::size_t formatFixed6(char* out, float value);

}  // namespace vorn
