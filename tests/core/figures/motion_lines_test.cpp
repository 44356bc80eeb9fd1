/*
 * Tests parseMotionLine, which sorts one motion file line into a kind and pulls out its integers,
 * its three floats or its name, and isFrameTerminator, which recognises the count line that closes
 * a frame. Lines that match no pattern exactly, such as those with a leading blank, text after the
 * closing parenthesis or no blank after a colon, come out as Other with zero fields and no name.
 */
#include "core/figures/motion_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

// One expected parse; the fields a kind does not use stay 0 or empty.
struct LineCase {
    const char* line;
    MotionLineKind kind;
    int n0, n1;
    float v0, v1, v2;
    const char* name;
};

TEST(MotionLines, EachKindOfLineWithItsNumbers) {
    // A count mod line puts its 2 into numbers[0] and the count into numbers[1], and the 1e1 shows
    // that floats take exponent notation.
    const LineCase cases[] = {
        {"( Frame 7 )\r\n", MotionLineKind::Frame, 7, 0, 0, 0, 0, ""},
        {"( Count mod 2 3 )\r\n", MotionLineKind::CountMod, 2, 3, 0, 0, 0, ""},
        {"( 3 )\r\n", MotionLineKind::Count, 3, 0, 0, 0, 0, ""},
        {"( 0 )\n", MotionLineKind::Count, 0, 0, 0, 0, 0, ""},
        {"( 3 ) x\r\n", MotionLineKind::Other, 0, 0, 0, 0, 0, ""},
        {"( Start of Figure )\r\n", MotionLineKind::StartOfFigure, 0, 0, 0, 0, 0, ""},
        {"( End of Figure )\r\n", MotionLineKind::EndOfFigure, 0, 0, 0, 0, 0, ""},
        {"( That's all folks!!! )\r\n", MotionLineKind::AllFolks, 0, 0, 0, 0, 0, ""},
        // Every blank of the name becomes '_'; the name ends at CR or LF.
        {"FindObject arm 1\r\n", MotionLineKind::FindObject, 0, 0, 0, 0, 0, "arm_1"},
        {"FindObject left arm \rjunk", MotionLineKind::FindObject, 0, 0, 0, 0, 0, "left_arm_"},
        {"RelAtt: -90.000000 12.5 1e1 ,\r\n", MotionLineKind::RelAtt, 0, 0, -90, 12.5f, 10, ""},
        {"RelPos: 1.000000 -2.000000 3.000000 ,\r\n", MotionLineKind::RelPos, 0, 0, 1, -2, 3, ""},
        {"RelScale: 150.000000 ,\r\n", MotionLineKind::RelScale, 0, 0, 150, 0, 0, ""},
        // Scanning stops at the first field that is not a number.
        {"RelPos: 4 x 5 ,\r\n", MotionLineKind::RelPos, 0, 0, 4, 0, 0, ""},
        {"RelAtt:1 2 3\r\n", MotionLineKind::Other, 0, 0, 0, 0, 0, ""},
        {" FindObject arm\r\n", MotionLineKind::Other, 0, 0, 0, 0, 0, ""},
        {"InitPICS\r\n", MotionLineKind::Other, 0, 0, 0, 0, 0, ""},
        {"", MotionLineKind::Other, 0, 0, 0, 0, 0, ""},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        std::string scratch;
        // Each case gets a fresh scratch string.
        const MotionLine line = parseMotionLine(c.line, scratch);
        EXPECT_EQ(line.kind, c.kind);
        EXPECT_EQ(line.numbers[0], c.n0);
        EXPECT_EQ(line.numbers[1], c.n1);
        EXPECT_FLOAT_EQ(line.values[0], c.v0);
        EXPECT_FLOAT_EQ(line.values[1], c.v1);
        EXPECT_FLOAT_EQ(line.values[2], c.v2);
        EXPECT_EQ(line.name, c.name);
    }
}

TEST(MotionLines, TerminatorIsTheCountLineOfK) {
    std::string scratch;
    // Only a count line whose number equals k ends frame k; a frame line with the same number does
    // not.
    EXPECT_TRUE(isFrameTerminator(parseMotionLine("( 1 )\r\n", scratch), 1));
    EXPECT_FALSE(isFrameTerminator(parseMotionLine("( 1 )\r\n", scratch), 0));
    EXPECT_FALSE(isFrameTerminator(parseMotionLine("( Frame 1 )\r\n", scratch), 1));
}

}  // namespace
}  // namespace vorn
