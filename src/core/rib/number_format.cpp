#include "core/rib/number_format.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace vorn {

std::size_t formatFixed6(char* out, float value) {
    double d = value;
    // A float has 24 significant bits and 10^6 needs 14 more, so the product
    // below is exact; rounding it to an integer (to nearest, ties to even, the
    // default mode) is then exactly what printf does with six decimals.
    if (!std::isfinite(d) || std::fabs(d) >= 4.0e9) {
        int n = std::snprintf(out, 64, "%f", d);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    double scaled = std::nearbyint(std::fabs(d) * 1e6);
    std::uint64_t units = static_cast<std::uint64_t>(scaled);
    std::uint64_t whole = units / 1000000;
    std::uint32_t fraction = static_cast<std::uint32_t>(units % 1000000);
    char digits[24];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    std::size_t length = 0;
    if (std::signbit(d)) out[length++] = '-';
    while (n > 0) out[length++] = digits[--n];
    out[length++] = '.';
    for (int i = 5; i >= 0; --i) {
        out[length + static_cast<std::size_t>(i)] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    length += 6;
    out[length] = '\0';
    return length;
}

}  // namespace vorn
