/*
 * Classifies a single motion-file line by its leading text, testing prefixes in a fixed order, and
 * fills the numeric fields of the line. scanInts and scanFloats take each value from scanInt or
 * scanFloat in number_scan, then work out how many characters that number used so the next field
 * starts after it. A field that fails to scan stops the scan, leaving the remaining numbers at
 * their zero defaults. The FindObject name is rewritten into the caller's scratch string and
 * returned as a view of it.
 */
#include "core/figures/motion_lines.h"

#include <cstdlib>

#include "core/rib/number_scan.h"

namespace vorn {
namespace {

bool startsWith(std::string_view text, std::string_view head) {
    return text.size() >= head.size() && text.compare(0, head.size(), head) == 0;
}

// Up to `count` numbers the way "%f %f %f" scans them: each after optional
// white space; scanning stops at the first field that is not a number.
void scanFloats(std::string_view text, float* values, int count) {
    std::string field;
    for (int i = 0; i < count; ++i) {
        std::size_t p = 0;
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\r' ||
                                   text[p] == '\n' || text[p] == '\v' || text[p] == '\f')) {
            ++p;
        }
        text.remove_prefix(p);
        if (!scanFloat(text, values[i])) return;
        // Where the number ends: strtof reads the same longest prefix.
        field.assign(text.substr(0, 64));
        // strtof needs NUL-terminated text, so at most 64 characters are copied into `field` to
        // find where the number stops. A result of zero characters ends the scan.
        char* end = nullptr;
        std::strtof(field.c_str(), &end);
        const std::size_t used = static_cast<std::size_t>(end - field.c_str());
        if (used == 0) return;
        text.remove_prefix(used);
    }
}

void scanInts(std::string_view text, int* values, int count) {
    for (int i = 0; i < count; ++i) {
        std::size_t p = text.find_first_not_of(" \t\r\n\v\f");
        if (p == std::string_view::npos) return;
        text.remove_prefix(p);
        if (!scanInt(text, values[i])) return;
        // The characters consumed are an optional sign and the digits after it. For example, "-12
        // 3" advances past "-12" before reading 3.
        p = 0;
        if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
        while (p < text.size() && text[p] >= '0' && text[p] <= '9') ++p;
        text.remove_prefix(p);
    }
}

}  // namespace

MotionLine parseMotionLine(std::string_view line, std::string& scratch) {
    MotionLine result;
    // The specific "( ..." prefixes must be tested before the general "( " branch at the end, or
    // they would be tried as counts.
    if (startsWith(line, "( Frame ")) {
        result.kind = MotionLineKind::Frame;
        // Each substr offset is the length of the matched prefix: 8 for "( Frame ", 12 for "(
        // Count mod ", 11 for "FindObject ".
        scanInts(line.substr(8), result.numbers, 1);
    } else if (startsWith(line, "( Count mod ")) {
        result.kind = MotionLineKind::CountMod;
        scanInts(line.substr(12), result.numbers, 2);
    } else if (startsWith(line, "( Start of Figure )")) {
        result.kind = MotionLineKind::StartOfFigure;
    } else if (startsWith(line, "( End of Figure )")) {
        result.kind = MotionLineKind::EndOfFigure;
    } else if (startsWith(line, "( That's all folks!!! )")) {
        result.kind = MotionLineKind::AllFolks;
    } else if (startsWith(line, "FindObject ")) {
        result.kind = MotionLineKind::FindObject;
        std::string_view rest = line.substr(11);
        rest = rest.substr(0, rest.find_first_of("\r\n"));
        scratch.assign(rest);
        for (char& c : scratch) {
            if (c == ' ') c = '_';
        }
        // name views scratch, so the next call that reuses the same scratch changes or invalidates
        // it.
        result.name = scratch;
    } else if (startsWith(line, "RelAtt: ")) {
        result.kind = MotionLineKind::RelAtt;
        scanFloats(line.substr(8), result.values, 3);
    } else if (startsWith(line, "RelPos: ")) {
        result.kind = MotionLineKind::RelPos;
        scanFloats(line.substr(8), result.values, 3);
    } else if (startsWith(line, "RelScale: ")) {
        result.kind = MotionLineKind::RelScale;
        scanFloats(line.substr(10), result.values, 1);
    } else if (startsWith(line, "( ")) {
        // "( n )" exactly: a number between "( " and " )" and nothing after
        // but the line end.
        std::string_view rest = line.substr(2);
        while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);
        // An optional minus sign, at least one digit, then exactly " )". Example: "( 1 )\r\n"
        // becomes rest "1 )", so Count with 1. "( 1 ) x" and "( )" stay Other.
        std::size_t p = 0;
        if (p < rest.size() && rest[p] == '-') ++p;
        const std::size_t digits = p;
        while (p < rest.size() && rest[p] >= '0' && rest[p] <= '9') ++p;
        if (p > digits && rest.substr(p) == " )" && scanInt(rest, result.numbers[0])) {
            result.kind = MotionLineKind::Count;
        }
    }
    return result;
}

bool isFrameTerminator(const MotionLine& line, int k) {
    // Only a Count line matches, so a Frame or Count mod line with the same first number is never
    // taken as a terminator.
    return line.kind == MotionLineKind::Count && line.numbers[0] == k;
}

}  // namespace vorn
