/*
 * Checks the scanner's float and int readers against a table of texts and, in the same loop,
 * checks that table against the C library's sscanf, so an entry the library disagrees with fails
 * as well. Every target starts at -42, so a failed scan must leave it unwritten. Integer overflow
 * and the whole-word test for spelled numbers get tests of their own.
 */
#include "core/rib/number_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace vorn {
namespace {

// Each case: the text, whether "%f" scans it and the value it gives, whether
// "%d" scans it and the value it gives, as glibc's sscanf does.
struct ScanCase {
    const char* text;
    bool floatScans;
    float floatValue;
    bool intScans;
    int intValue;
};

// The two halves of a case can differ: "1e1" is 10 as a float but 1 as an int, because "%d" stops
// at the "e"; "0x" fails as a float yet reads as int 0 from its leading zero.
const std::vector<ScanCase> kCases = {
    {"1e1", true, 10, true, 1},
    {"-2.5abc", true, -2.5f, true, -2},
    {"+3", true, 3, true, 3},
    {"360x", true, 360, true, 360},
    {"+.5", true, 0.5f, false, 0},
    {"  7", true, 7, true, 7},
    {"5.", true, 5, true, 5},
    {"1.e3", true, 1000, true, 1},
    {".5e-2.3", true, 0.005f, false, 0},
    {"1e", true, 1, true, 1},
    {"1e+", true, 1, true, 1},
    {"1e+5x", true, 100000, true, 1},
    {"1,5", true, 1, true, 1},
    {"-0", true, -0.0f, true, 0},
    {"1e400", true, INFINITY, true, 1},
    {"1e-50", true, 0, true, 1},
    {"0x1A", true, 26, true, 0},
    {"0x1p3", true, 8, true, 0},
    {"-0x10", true, -16, true, 0},
    {"0x.8", true, 0.5f, true, 0},
    {"0x", false, 0, true, 0},
    {"0xg", false, 0, true, 0},
    {"0xp3", false, 0, true, 0},
    {"inf", true, INFINITY, false, 0},
    {"-inf", true, -INFINITY, false, 0},
    {"infx", true, INFINITY, false, 0},
    {"INFINITYx", true, INFINITY, false, 0},
    {"infi", false, 0, false, 0},
    {"infinit", false, 0, false, 0},
    {"nan", true, NAN, false, 0},
    {"nan(12)", true, NAN, false, 0},
    {"+nan", true, NAN, false, 0},
    {".", false, 0, false, 0},
    {"-.", false, 0, false, 0},
    {".e1", false, 0, false, 0},
    {"+", false, 0, false, 0},
    {"--1", false, 0, false, 0},
    {"+-1", false, 0, false, 0},
    {"e5", false, 0, false, 0},
    {"in", false, 0, false, 0},
    {"", false, 0, false, 0},
};

bool sameFloat(float a, float b) {
    // NaN never equals itself, so any two NaNs count as the same; otherwise the sign bit must
    // match too, which is what tells the "-0" case apart from 0.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

TEST(NumberScan, ReadsWhatTheCLibraryReads) {
    for (const ScanCase& c : kCases) {
        SCOPED_TRACE(c.text);
        // -42 is no value in the table, so finding it after a failed scan shows nothing was
        // written.
        float f = -42;
        EXPECT_EQ(scanFloat(c.text, f), c.floatScans);
        EXPECT_TRUE(sameFloat(f, c.floatScans ? c.floatValue : -42.0f)) << f;
        int d = -42;
        EXPECT_EQ(scanInt(c.text, d), c.intScans);
        EXPECT_EQ(d, c.intScans ? c.intValue : -42);

        // The same table, read again by the C library on this machine.
        float cf = -42;
        int cd = -42;
        EXPECT_EQ(std::sscanf(c.text, "%f", &cf) == 1, c.floatScans);
        EXPECT_TRUE(sameFloat(cf, f)) << cf;
        EXPECT_EQ(std::sscanf(c.text, "%d", &cd) == 1, c.intScans);
        EXPECT_EQ(cd, d);
    }
}

TEST(NumberScan, OutOfRangeIntegersSaturate) {
    // "%d" leaves overflow undefined; the scanner saturates.
    int d = 0;
    EXPECT_TRUE(scanInt("9999999999", d));
    EXPECT_EQ(d, 2147483647);
    EXPECT_TRUE(scanInt("-9999999999", d));
    // The lowest int, written as a subtraction because 2147483648 does not fit in an int.
    EXPECT_EQ(d, -2147483647 - 1);
}

TEST(NumberScan, SpelledNumbersAreWholeWords) {
    for (const char* word : {"inf", "INF", "infinity", "Infinity", "nan", "NaN", "nan(x_1)"}) {
        EXPECT_TRUE(isSpelledNumber(word)) << word;
    }
    // "nan(" lacks its closing parenthesis and "nan(a b)" holds a blank, so both fail, as do words
    // that merely start like a spelling.
    for (const char* word : {"informat", "info", "nanny", "nan(", "nan(a b)", "in", "1", ""}) {
        EXPECT_FALSE(isSpelledNumber(word)) << word;
    }
}

}  // namespace
}  // namespace vorn
