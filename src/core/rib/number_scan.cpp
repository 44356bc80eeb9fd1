/*
 * Parses leading integers and floats from text as C's "%d" and "%f" scanning would, using
 * std::from_chars for the common decimal path and falling back to strtof for hexadecimal input and
 * out-of-range values. scanInt and scanFloat both skip the same white space and take one optional
 * sign before the digits. scansAsNumber and isSpelledNumber let callers tell numeric words apart
 * from other words.
 */
#include "core/rib/number_scan.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <string>

namespace vorn {
namespace {

// lowerPrefix must be lower case: or-ing 0x20 folds only the text side, so "INF" matches "inf".
bool startsWithNoCase(std::string_view text, std::string_view lowerPrefix) {
    if (text.size() < lowerPrefix.size()) return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
        if ((text[i] | 0x20) != lowerPrefix[i]) return false;
    }
    return true;
}

// The set is the six bytes isspace accepts in the "C" locale, checked without any locale lookup.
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
        // Digits past the cap are still consumed but no longer added, so v cannot overflow; it
        // already lies far beyond int's range, so saturation below still holds, e.g. twenty 9s
        // give INT_MAX.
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
    // Only NaN compares unequal to itself.
    if (!(value == value)) return 0;
    // 2147483520 is the largest float below 2^31; the next float, 2^31, would overflow the cast.
    if (value >= 2147483520.0f) return INT_MAX;
    if (value <= -2147483648.0f) return INT_MIN;
    return static_cast<int>(value);
}

bool scanFloat(std::string_view text, float& value) {
    std::size_t i = skipSpace(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // The sign is taken here because from_chars accepts no "+"; a second sign, as in "--1", is
    // refused below.
    std::string_view rest = text.substr(i);
    if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        // "0x" must go on with a hexadecimal digit or a point, or nothing
        // scans (the C library's scanner has read the "x" and cannot go back).
        if (rest.size() < 3 || !(std::isxdigit(static_cast<unsigned char>(rest[2])) || rest[2] == '.')) {
            return false;
        }
        // Hexadecimal forms are rare: leave them to the C library.
        std::string copy(rest);
        float v = std::strtof(copy.c_str(), nullptr);
        value = negative ? -v : v;
        return true;
    }
    if (rest.size() > 3 && (rest[3] == 'i' || rest[3] == 'I') && startsWithNoCase(rest, "inf")) {
        // After "infi" only "infinity" scans.
        if (!startsWithNoCase(rest, "infinity")) return false;
    }
    if (rest.empty() || rest[0] == '+' || rest[0] == '-') return false;
    float v = 0;
    // The default general format reads decimal, "inf" and "nan" but not hexadecimal, hence the
    // separate branch above.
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

bool scansAsNumber(std::string_view text) {
    float ignored = 0;
    return scanFloat(text, ignored);
}

bool isSpelledNumber(std::string_view text) {
    if (text.size() == 3 && (startsWithNoCase(text, "inf") || startsWithNoCase(text, "nan"))) return true;
    if (text.size() == 8 && startsWithNoCase(text, "infinity")) return true;
    // "nan(" letters, digits and underscores ")"
    if (text.size() < 5 || !startsWithNoCase(text, "nan(") || text.back() != ')') return false;
    for (char c : text.substr(4, text.size() - 5)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    }
    return true;
}

}  // namespace vorn
