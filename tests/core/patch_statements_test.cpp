/*
 * Runs Basis, Patch, PatchMesh and NuPatch statements through the RibRun fixture and checks the
 * RIB written back. The basis set by an earlier Basis statement decides how later patch meshes are
 * written: Bezier meshes are copied, and B-spline meshes come out as Bezier meshes behind a Bezier
 * Basis line. Other tests cover bilinear patches, tessellation into triangle counts with normals,
 * NuPatch knot ranges, and the messages and empty output for malformed patches.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/rib_run.h"

namespace vorn {
namespace {

using testing::crlf;
using PatchStatements = testing::RibRun;

// Counts occurrences of prefix anywhere in text, not only at line starts. Advancing one character
// past each match also counts overlaps, so eight spaces contain four spaces 5 times. The counts
// below rely on point lines holding a single run of four spaces.
std::size_t countLines(const std::string& text, std::string_view prefix) {
    std::size_t n = 0;
    for (std::size_t p = 0; (p = text.find(prefix, p)) != std::string::npos; ++p) ++n;
    return n;
}

// Sixteen points, four per row. x is the column and y the row, and z is 1 at the four inner points
// and 0 on the border.
const char* kGrid4x4 =
    "[0 0 0 1 0 0 2 0 0 3 0 0 0 1 0 1 1 1 2 1 1 3 1 0 0 2 0 1 2 1 2 2 1 3 2 0 0 3 0 1 3 0 2 3 0 3 3 0]";

TEST_F(PatchStatements, BasisIsWrittenBackByItsFlags) {
    // A basis name not recognised is written back as "b-spline". After the run, ctx.shading.basisU
    // holds 1, the number after the first name of the last statement.
    EXPECT_EQ(run("Basis \"bezier\" 3 \"bezier\" 3\nBasis \"spam\" 1 \"eggs\" 4\n"),
              crlf("Basis \"bezier\" 3 \"bezier\" 3\nBasis \"b-spline\" 1 \"b-spline\" 4\n"));
    EXPECT_EQ(ctx.shading.basisU, 1);
}

TEST_F(PatchStatements, BezierMeshesStayAsTheyAre) {
    std::string out = run(std::string("Basis \"bezier\" 3 \"bezier\" 3\n"
                                      "PatchMesh \"bicubic\" 4 \"nonperiodic\" 4 \"nonperiodic\" \"P\" ") +
                          kGrid4x4 + "\n");
    // The Bezier basis is in force already: no second Basis line.
    std::string expected =
        "Basis \"bezier\" 3 \"bezier\" 3\n"
        "PatchMesh \"bicubic\" 4 \"nonperiodic\" 4 \"nonperiodic\" \"P\" [\n"
        "    0.000000 0.000000 0.000000\n"
        "    1.000000 0.000000 0.000000\n";
    EXPECT_EQ(out.substr(0, crlf(expected).size()), crlf(expected));
    // Sixteen indented lines means one line per control point, with no extra points written.
    EXPECT_EQ(countLines(out, "    "), 16u);
    EXPECT_TRUE(out.ends_with(crlf("    3.000000 3.000000 0.000000\n]\n")));
}

TEST_F(PatchStatements, BSplineMeshesBecomeBezierMeshes) {
    // No Basis statement: the mesh is a uniform B-spline, one patch of it.
    std::string out =
        run(std::string("PatchMesh \"bicubic\" 4 \"nonperiodic\" 4 \"nonperiodic\" \"P\" ") + kGrid4x4 + "\n");
    EXPECT_EQ(out.substr(0, crlf("Basis \"bezier\" 3 \"bezier\" 3\n"
                                 "PatchMesh \"bicubic\" 4 \"nonperiodic\" 4 \"nonperiodic\" \"P\" [\n")
                                .size()),
              crlf("Basis \"bezier\" 3 \"bezier\" 3\n"
                   "PatchMesh \"bicubic\" 4 \"nonperiodic\" 4 \"nonperiodic\" \"P\" [\n"));
    // The first Bezier point of a uniform cubic B-spline is
    // (P0 + 4 P1 + P2) / 6 in each direction: z = 25 / 36, worked by hand.
    EXPECT_NE(out.find(crlf("    1.000000 1.000000 0.694444\n")), std::string::npos) << out;

    // Periodic in u: four points wrap into four segments.
    out = run(std::string("PatchMesh \"bicubic\" 4 \"periodic\" 4 \"nonperiodic\" \"P\" ") + kGrid4x4 + "\n");
    // 13 = 3 × 4 + 1. Four bicubic segments share their end points, so each adds three points to
    // the first.
    EXPECT_NE(out.find("PatchMesh \"bicubic\" 13 \"nonperiodic\" 4 \"nonperiodic\""), std::string::npos);
}

TEST_F(PatchStatements, BilinearPatchesAndTessellation) {
    // A bilinear Patch is written as a 2 by 2 PatchMesh, and its "Cs" values are dropped.
    EXPECT_EQ(run("Patch \"bilinear\" \"P\" [0 0 0 1 0 0 0 1 0 1 1 0] \"Cs\" [1 0 0 1 0 0 1 0 0 1 0 0]\n"),
              crlf("PatchMesh \"bilinear\" 2 \"nonperiodic\" 2 \"nonperiodic\" \"P\" [\n"
                   "    0.000000 0.000000 0.000000\n    1.000000 0.000000 0.000000\n"
                   "    0.000000 1.000000 0.000000\n    1.000000 1.000000 0.000000\n]\n"));
    ctx.flags.tessellation = true;
    std::string out = run(std::string("Basis \"bezier\" 3 \"bezier\" 3\nPatch \"bicubic\" \"P\" ") + kGrid4x4 + "\n");
    // Three full lines of ten counts plus the final "3 3" line give 30 + 2 = 32 triangle counts.
    EXPECT_EQ(countLines(out, "3 3 3 3 3 3 3 3 3 3 \r\n"), 3u);  // 32 triangles: 3 full lines of counts
    EXPECT_NE(out.find("    3 3 \r\n] ["), std::string::npos);
    EXPECT_NE(out.find("] \"N\" ["), std::string::npos);
}

TEST_F(PatchStatements, NuPatchIsWrittenWithItsKnotRange) {
    std::string out = run(
        "NuPatch 2 2 [0 0 1 1] 0.25 0.75 2 2 [0 0 2 2] 0 1 \"Pw\" [0 0 0 1 1 0 0 1 0 1 0 1 2 2 0 2]\n");
    // The written range is the knot vector's first and last values: the given 0.25 0.75 becomes 0
    // 1, and v's 0 1 becomes 0 2 from [0 0 2 2].
    EXPECT_EQ(out, crlf("NuPatch 2 2 [\n    0.000000\n    0.000000\n    1.000000\n    1.000000\n"
                        "] 0.000000 1.000000 2 2 [\n    0.000000\n    0.000000\n    2.000000\n    2.000000\n"
                        "] 0.000000 2.000000 \"Pw\" [\n"
                        "    0.000000 0.000000 0.000000 1.000000\n    1.000000 0.000000 0.000000 1.000000\n"
                        "    0.000000 1.000000 0.000000 1.000000\n    2.000000 2.000000 0.000000 2.000000\n"
                        "]\n"));

    // With nurbs2bezier the bilinear NURBS becomes one (rational) bicubic patch.
    ctx.flags.nurbs2bezier = true;
    out = run("NuPatch 2 2 [0 0 1 1] 0 1 2 2 [0 0 1 1] 0 1 \"Pw\" [0 0 0 1 1 0 0 1 0 1 0 1 2 2 0 2]\n");
    EXPECT_NE(out.find("PatchMesh \"bicubic\" 4 \"nonperiodic\" 4 \"nonperiodic\" \"Pw\" ["), std::string::npos)
        << out;
}

// Each bad statement is dropped whole. Only the following Sides line is written, with exactly one
// message per case.
TEST_F(PatchStatements, BadPatchesAreDroppedWithAMessage) {
    struct Case {
        const char* rib;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"PatchMesh \"bicubicx\" 4 \"nonperiodic\" 4 \"nonperiodic\" \"P\" [0 0 0]\n", "PatchMesh type unknown"},
        {"Patch \"bilinear\" \"Pz\" [0 0 0 0]\n", "PatchMesh point type unknown!"},
        {"Patch \"bilinear\" \"P\" [0 0 0 1 0 0 0 1 0]\n", "PatchMesh broken!"},
        {"PatchMesh \"bicubic\" 4 \"nonperiodic\" 3 \"nonperiodic\" \"P\" [0 0 0]\n", "PatchMesh broken!"},
        {"NuPatch 2 2 0 1 2 2 [0 0 1 1] 0 1 \"Pw\" [0 0 0 1]\n", "NuPatch has no uknot!"},
        {"NuPatch 2 2 [0 0 1 1] 0 1 2 2 0 1 \"Pw\" [0 0 0 1]\n", "NuPatch has no vknot!"},
        {"NuPatch 2 2 [0 0 1 1] 0 1 2 2 [0 0 1 1] 0 1\n", "NuPatch has no points!"},
        {"NuPatch 2 2 [0 0 1 1] 0 1 2 2 [0 0 1 1] 0 1 \"Pz\" [0 0 0 0]\n", "NuPatch point type unknown!"},
        {"NuPatch 2 2 [0 0 1 1] 0 1 2 2 [0 0 1 1] 0 1 \"Pw\" [0 0 0 1]\n", "NuPatch point broken!"},
    };
    for (const Case& c : cases) {
        messages.clear();
        std::string out = run(std::string(c.rib) + "Sides 1\n");
        EXPECT_EQ(messages, std::vector<std::string>{c.message}) << c.rib;
        EXPECT_EQ(out, crlf("Sides 1\n")) << c.rib;
    }
    struct Refused {
        const char* rib;
    };
    // These are refused with a "NuPatch is broken: " message and write nothing: u knots that
    // decrease, three u knots where two points of order 2 need four, and a second point whose
    // weight is 0.
    for (const char* rib : {"NuPatch 2 2 [0 1 0 1] 0 1 2 2 [0 0 1 1] 0 1 \"Pw\" [0 0 0 1 1 0 0 1 0 1 0 1 1 1 0 1]\n",
                            "NuPatch 2 1 [0 0 1] 0 1 2 2 [0 0 1 1] 0 1 \"Pw\" [0 0 0 1 1 0 0 1 0 1 0 1 1 1 0 1]\n",
                            "NuPatch 2 2 [0 0 1 1] 0 1 2 2 [0 0 1 1] 0 1 \"Pw\" [0 0 0 1 1 0 0 0 0 1 0 1 1 1 0 1]\n"}) {
        messages.clear();
        EXPECT_EQ(run(rib), "") << rib;
        ASSERT_EQ(messages.size(), 1u) << rib;
        // rfind from position 0 can only match at the start, so this is a starts-with test.
        EXPECT_EQ(messages[0].rfind("NuPatch is broken: ", 0), 0u) << messages[0];
    }
}

}  // namespace
}  // namespace vorn
