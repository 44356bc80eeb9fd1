/*
 * Parses integers and floats from text the way C "%d" and "%f" scanning would, without needing a
 * NUL-terminated string. skipSpace finds the first non-blank character; scanInt and scanFloat take
 * the sign themselves, then read the number and ignore any text after it. truncateToInt turns a
 * float into an int with saturation.
 */
#include "core/number_scan.h"

#include <charconv>
#include <climits>
#include <cstdlib>
#include <string>

namespace vorn {
namespace {

std::size_t skipSpace(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                               text[i] == '\r' || text[i] == '\v' || text[i] == '\f'))
        ++i;
    return i;
}

}  // namespace

bool scanInt(std::string_view text, int& value) {
    std::size_t i = skipSpace(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size() || text[i] < '0' || text[i] > '9') return false;
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Once v passes LLONG_MAX / 16, later digits are dropped. v is then already far above
        // INT_MAX, so the clamp below still gives INT_MAX (or INT_MIN when negative) without
        // overflowing long long.
        if (v <= LLONG_MAX / 16) v = v * 10 + (text[i] - '0');
    }
    if (negative) v = -v;
    // Out-of-range values saturate, as the C library's conversion does.
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    value = static_cast<int>(v);
    return true;
}

int truncateToInt(float value) {
    // NaN fails the self-comparison and gives 0. Values from 2147483520 upward, infinity included,
    // give INT_MAX, and values from -2^31 downward give INT_MIN; all others truncate toward zero.
    if (!(value == value)) return 0;
    if (value >= 2147483520.0f) return INT_MAX;
    if (value <= -2147483648.0f) return INT_MIN;
    return static_cast<int>(value);
}

bool scanFloat(std::string_view text, float& value) {
    std::size_t i = skipSpace(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::string_view rest = text.substr(i);
    if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        // Hexadecimal forms are rare: leave them to the C library.
        std::string copy(rest);
        char* end = nullptr;
        float v = std::strtof(copy.c_str(), &end);
        if (end == copy.c_str()) return false;
        value = negative ? -v : v;
        return true;
    }
    // The sign was taken above because from_chars accepts no '+'. A second sign, as in "+-1", is
    // rejected here.
    if (rest.empty() || rest[0] == '+' || rest[0] == '-') return false;
    float v = 0;
    auto result = std::from_chars(rest.data(), rest.data() + rest.size(), v);
    if (result.ec == std::errc::invalid_argument) return false;
    if (result.ec == std::errc::result_out_of_range) {
        // Overflow gives infinity, underflow zero, as "%f" scanning does.
        std::string copy(rest.substr(0, static_cast<std::size_t>(result.ptr - rest.data())));
        v = std::strtof(copy.c_str(), nullptr);
    }
    value = negative ? -v : v;
    return true;
}

}  // namespace vorn
