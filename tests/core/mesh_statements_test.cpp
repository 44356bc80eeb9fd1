/*
 * Runs RIB text through the RibRun fixture and compares the rewritten RIB with exact expected
 * text, which crlf puts into CRLF line endings. Each test sets ctx.flags before run to choose
 * rewrites: face2poly gathers Polygon runs into PointsPolygons, subdividenpoly and merge2triangles
 * change faces on the way, and smoothrender adds normals. Other tests read messages and ctx after
 * a run to check that broken meshes, capacity overflow and short quadrics are reported and
 * dropped. Two tests drive a BatchContext directly, and the last compares formatFixed6 with
 * printf's %f.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/rib/number_format.h"
#include "support/rib_run.h"

namespace vorn {
namespace {

using testing::crlf;
using MeshStatements = testing::RibRun;

// With face2poly, consecutive Polygon statements become one PointsPolygons that stores each shared
// corner once. The six corners of the two triangles reduce to four points, so the second face
// reads 0 2 3. The GeneralPolygon ends the run and is written on its own with only its first
// three-point loop. Neither its second loop nor the first Polygon's "Cs" reaches the output.
TEST_F(MeshStatements, PolygonRunsBecomeOnePointsPolygons) {
    ctx.flags.face2poly = true;
    std::string out = run(
        "Polygon \"P\" [0 0 0 1 0 0 1 1 0] \"Cs\" [1 0 0]\n"
        "Polygon \"P\" [0 0 0 1 1 0 0 1 0]\n"
        "GeneralPolygon [3 3] \"P\" [0 0 0 1 0 0 0 0 1 9 9 9 8 8 8 7 7 7]\n"
        "Sphere 1 -1 1 360\n");
    EXPECT_EQ(out, crlf("PointsPolygons [\n"
                        "    3 3 \n"
                        "] [\n"
                        "    0 1 2 \n"
                        "    0 2 3 \n"
                        "] \"P\" [\n"
                        "    0.000000 0.000000 0.000000\n"
                        "    1.000000 0.000000 0.000000\n"
                        "    1.000000 1.000000 0.000000\n"
                        "    0.000000 1.000000 0.000000\n"
                        "]\n"
                        "PointsGeneralPolygons [\n"
                        "    1 \n"
                        "] [\n"
                        "    3 \n"
                        "] [\n"
                        "    0 1 2 \n"
                        "] \"P\" [\n"
                        "    0.000000 0.000000 0.000000\n"
                        "    1.000000 0.000000 0.000000\n"
                        "    0.000000 0.000000 1.000000\n"
                        "]\n"
                        "Sphere 1.000000 -1.000000 1.000000 360.000000\n"));
    EXPECT_TRUE(messages.empty());
}

TEST_F(MeshStatements, InlineDeclarationsAndUnusedParameters) {
    // "vertex point P" is P; an unused parameter with a bare value is skipped
    // whole, so the normals after it are kept.
    ctx.flags.face2poly = true;
    // smoothrender keeps "N" in the output, so the comparison below shows whether the normals
    // survived the skipped parameter.
    ctx.flags.smoothrender = true;
    const std::string plain = run("Polygon \"P\" [0 0 0 1 0 0 0 1 0] \"N\" [0 0 1 0 0 1 0 0 1]\n");
    EXPECT_NE(plain.find("\"N\""), std::string::npos);
    // The second call must reproduce the plain text byte for byte, so any trace of "uniform string
    // tag" or a lost normal shows up as a difference.
    EXPECT_EQ(run("Polygon \"vertex point P\" [0 0 0 1 0 0 0 1 0] \"uniform string tag\" \"x\" "
                  "\"N\" [0 0 1 0 0 1 0 0 1]\n"),
              plain);
}

// Each case checks only the text after the "PointsPolygons [" header through the end of the index
// block. Point lists are not compared.
TEST_F(MeshStatements, RewritesOnTheWay) {
    struct Case {
        const char* name;
        ConversionFlags flags;
        const char* rib;
        const char* faces;  // the count and index blocks
    };
    ConversionFlags triangulate;
    triangulate.subdividenpoly = true;
    ConversionFlags merge;
    merge.face2poly = true;
    merge.merge2triangles = true;
    // The pentagon is fanned from corner 0. In the merge cases the second triangle maps to indices
    // 2 1 3, crossing the shared edge 1-2 against the first triangle's 1→2, so the pair becomes
    // the quad 0 1 3 2. Written as 1 2 3, the edge runs the same way in both triangles and neither
    // is merged. The PointsPolygons quad 0 1 2 3 is fanned, and the triangle 1 4 2 is kept.
    const std::vector<Case> cases = {
        {"pentagon fan", triangulate, "Polygon \"P\" [0 0 0 1 0 0 2 1 0 1 2 0 0 1 0]\n",
         "    3 3 3 \n] [\n    0 1 2 \n    0 2 3 \n    0 3 4 \n"},
        {"triangles sharing an edge the other way merge", merge,
         "Polygon \"P\" [0 0 0 1 0 0 0 1 0]\nPolygon \"P\" [0 1 0 1 0 0 1 1 0]\n",
         "    4 \n] [\n    0 1 3 2 \n"},
        {"triangles sharing an edge the same way stay", merge,
         "Polygon \"P\" [0 0 0 1 0 0 0 1 0]\nPolygon \"P\" [1 0 0 0 1 0 1 1 0]\n",
         "    3 3 \n] [\n    0 1 2 \n    1 2 3 \n"},
        {"points statement triangulated as it is copied", triangulate,
         "PointsPolygons [4 3] [0 1 2 3 1 4 2] \"P\" [0 0 0 1 0 0 1 1 0 0 1 0 2 0 0]\n",
         "    3 3 3 \n] [\n    0 1 2 \n    0 2 3 \n    1 4 2 \n"},
    };
    for (const Case& c : cases) {
        // ctx.flags is replaced whole for each case, so flags from one case never carry into the
        // next.
        ctx.flags = c.flags;
        std::string out = run(c.rib);
        std::string header = crlf("PointsPolygons [\n");
        // ASSERT ends the test on a missing header, so the faces comparison is never made against
        // misplaced text.
        ASSERT_EQ(out.substr(0, header.size()), header) << c.name;
        std::string faces = crlf(c.faces);
        EXPECT_EQ(out.substr(header.size(), faces.size()), faces) << c.name;
    }
}

TEST_F(MeshStatements, NormalsAndTextureCoordinates) {
    const char* rib =
        "PointsPolygons [3] [0 1 2] \"P\" [0 0 0 1 0 0 0 1 0] \"N\" [0 0 1 0 0 1 0 0 1]"
        " \"st\" [0 0 1 0 0 1]\n";
    // Collected for another reason, the given normals are not written.
    ctx.flags.face2poly = true;
    ctx.flags.subdividenpoly = true;
    std::string out = run(rib);
    EXPECT_EQ(out.find("\"N\""), std::string::npos);
    // st pairs are written two values per line with six decimals, starting right after the closing
    // bracket of "P".
    EXPECT_NE(out.find(crlf("] \"st\" [\n    0.000000 0.000000\n    1.000000 0.000000\n")),
              std::string::npos);

    // With normals asked for, computed ones where none were given.
    ctx.flags = ConversionFlags{};
    ctx.flags.smoothrender = true;
    // With flags reset to defaults, smoothrender is the only rewrite. The corners
    // (0,0,0),(1,0,0),(0,1,0) run counterclockwise seen from +z, and (1,0,0)×(0,1,0) = (0,0,1) is
    // the normal expected at each of the three vertices.
    out = run("PointsPolygons [3] [0 1 2] \"P\" [0 0 0 1 0 0 0 1 0]\n");
    EXPECT_TRUE(out.ends_with(crlf("] \"N\" [\n    0.000000 0.000000 1.000000\n"
                                   "    0.000000 0.000000 1.000000\n    0.000000 0.000000 1.000000\n]\n")))
        << out;
}

TEST_F(MeshStatements, PassedThroughWithoutRewrites) {
    // With no flags, statements are copied with their numbers as written, not reformatted to six
    // decimals.
    EXPECT_EQ(run("SubdivisionMesh \"catmull-clark\" [3] [0 1 2] [\"interpolateboundary\"] [0 0] [] []"
                  " \"P\" [0 0 0 1 0 0 0 1 0]\n"),
              crlf("SubdivisionMesh \"doo-sabin\" [\n"
                   "    3\n"
                   "] [\n"
                   "    0 1 2 ] [ \"interpolateboundary\" ] [ 0 0 ] [ ] [ ] \"P\" [\n"
                   "    0 0 0\n"
                   "    1 0 0\n"
                   "    0 1 0\n"
                   "]\n"));
    EXPECT_EQ(run("Polygon \"P\" [0 0 0 1 0 0 0 1 0]\n"),
              crlf("Polygon \"P\" [\n    0 0 0\n    1 0 0\n    0 1 0\n]\n"));
}

TEST_F(MeshStatements, BrokenMeshesAreAbandoned) {
    struct Case {
        const char* rib;
        const char* message;
    };
    // One defect per case: index 5 with three points, a negative index, counts summing to 4 over
    // three indices, a two-corner face, eight coordinates, a NaN or an infinite coordinate, an
    // unbracketed count list, an unclosed point array, three normal values for three points, and a
    // two-point Polygon.
    const std::vector<Case> cases = {
        {"PointsPolygons [3] [0 1 5] \"P\" [0 0 0 1 0 0 0 1 0]\n", "PointsPolygons for \"\" are broken!"},
        {"PointsPolygons [3] [0 -1 2] \"P\" [0 0 0 1 0 0 0 1 0]\n", "PointsPolygons for \"\" are broken!"},
        {"PointsPolygons [4] [0 1 2] \"P\" [0 0 0 1 0 0 0 1 0]\n", "PointsPolygons for \"\" are broken!"},
        {"PointsPolygons [2 3] [0 1 0 1 2] \"P\" [0 0 0 1 0 0 0 1 0]\n", "PointsPolygons for \"\" are broken!"},
        {"PointsPolygons [3] [0 1 2] \"P\" [0 0 0 1 0 0 0 1]\n", "PointsPolygons for \"\" are broken!"},
        {"PointsPolygons [3] [0 1 2] \"P\" [0 0 0 1 0 nan 0 1 0]\n", "PointsPolygons for \"\" are broken!"},
        {"PointsPolygons [3] [0 1 2] \"P\" [0 0 0 1 0 inf 0 1 0]\n", "PointsPolygons for \"\" are broken!"},
        {"PointsPolygons 3 [0 1 2] \"P\" [0 0 0 1 0 0 0 1 0]\n", "PointsPolygons for \"\" are broken!"},
        {"PointsPolygons [3] [0 1 2] \"P\" [0 0 0 1 0 0 0 1 0", "PointsPolygons for \"\" are broken!"},
        {"PointsPolygons [3] [0 1 2] \"P\" [0 0 0 1 0 0 0 1 0] \"N\" [0 0 1]\n", "PointsPolygons are broken (2)"},
        {"Polygon \"P\" [0 0 0 1 0 0]\n", "PointsPolygons for \"\" are broken!"},
    };
    ctx.flags.smoothrender = true;
    ctx.flags.face2poly = true;
    for (const Case& c : cases) {
        messages.clear();
        // A Sides statement follows each mesh. The checks then demand exactly one message, no
        // PointsPolygons in the output and an empty ctx.polygons.vertices, so a mesh rejected part
        // way leaves nothing behind.
        std::string out = run(std::string(c.rib) + "Sides 2\n");
        EXPECT_EQ(messages, std::vector<std::string>{c.message}) << c.rib;
        EXPECT_TRUE(out.find("PointsPolygons") == std::string::npos || !c.rib[0]) << c.rib;
        EXPECT_TRUE(ctx.polygons.vertices.empty()) << c.rib;
    }

    // A named object is named in the message.
    messages.clear();
    // The identifier attribute before the mesh supplies the quoted name in the message. Without it
    // the name is empty, as in the cases above.
    run("Attribute \"identifier\" \"name\" \"lid\"\nPointsPolygons [3] [0 1 9] \"P\" [0 0 0 1 0 0 0 1 0]\n");
    EXPECT_EQ(messages, std::vector<std::string>{"PointsPolygons for \"lid\" are broken!"});
}

// The capacities are set before startUp so that they are in force for every run below.
TEST(MeshCapacity, OverflowStopsTheJob) {
    testing::TempDir dir;
    BatchContext ctx;
    ctx.capacities.vertices = 4;
    ctx.capacities.faces = 2;
    ASSERT_TRUE(ctx.startUp(nullptr));
    std::vector<std::string> messages;
    ctx.log.setListener([&](std::string_view m) { messages.emplace_back(m); });
    // Each run writes a fresh input file, reopens input and output, and resets the lexer,
    // transforms and attribute blocks. ctx keeps its flags, capacities and stopRequested between
    // runs.
    auto runText = [&](const std::string& rib) {
        ctx.input.setName(dir.write("in.rib", rib));
        ASSERT_TRUE(ctx.input.open());
        ctx.output.setName(dir.file("out.rib"));
        ctx.output.setDirection(StreamFile::Direction::Write);
        ASSERT_TRUE(ctx.output.open());
        resetLexer(ctx);
        resetTransforms(ctx);
        resetAttributeBlocks(ctx);
        interpret(ctx, OutputMode::RibToRib);
        ctx.input.close();
        ctx.output.close();
    };
    ctx.flags.smoothrender = true;
    // Five points exceed the capacity of four vertices. The overflow both logs the message and
    // sets stopRequested.
    runText("PointsPolygons [3 3] [0 1 2 2 3 4] \"P\" [0 0 0 1 0 0 0 1 0 1 1 0 2 2 0]\nSides 1\n");
    EXPECT_EQ(messages, std::vector<std::string>{"Too many points"});
    EXPECT_TRUE(ctx.stopRequested);

    messages.clear();
    ctx.flags.face2poly = true;
    // The two triangles share only (0,0,0), which leaves five distinct points against a capacity
    // of four.
    runText("Polygon \"P\" [0 0 0 1 0 0 0 1 0]\nPolygon \"P\" [0 0 0 5 5 5 0 0 1]\n");
    EXPECT_EQ(messages, std::vector<std::string>{"Too many points"});

    messages.clear();
    // All three triangles use the same three corners in different orders. The points fit, but the
    // third face exceeds the capacity of two faces.
    runText("Polygon \"P\" [0 0 0 1 0 0 0 1 0]\nPolygon \"P\" [1 0 0 0 1 0 0 0 0]\n"
            "Polygon \"P\" [0 1 0 0 0 0 1 0 0]\n");
    EXPECT_EQ(messages, std::vector<std::string>{"Too many faces"});
}

TEST(StartUp, RefusesCapacitiesNoMemoryHolds) {
    // Sizes beyond any address space: refused before memory is asked for.
    for (long capacity : {std::numeric_limits<long>::max() / 2, std::numeric_limits<long>::max()}) {
        BatchContext ctx;
        std::vector<std::string> boxes;
        // The startUp failure reaches the caller only through messageBox, recorded here as caption
        // + ": " + text.
        ctx.messageBox = [&](std::string_view caption, std::string_view text) {
            boxes.push_back(std::string(caption) + ": " + std::string(text));
        };
        ctx.capacities.vertices = capacity;
        EXPECT_FALSE(ctx.startUp(nullptr));
        EXPECT_EQ(boxes, std::vector<std::string>{"Error!: Cannot alloc vertex memory"});
    }
}

TEST_F(MeshStatements, QuadricsWriteTheirLineAndReachTheConsumer) {
    // Quadric parameters are written with six decimals and indented inside the AttributeBegin
    // block. The Cone's "Cs" array is copied as given.
    EXPECT_EQ(run("AttributeBegin\nSphere 1 -1 1 360\nAttributeEnd\nCone 2 .5 180 \"Cs\" [1 0 0]\n"
                  "Disk 0 1 360\nCylinder 1 0 2 90\n"),
              crlf("AttributeBegin\n    Sphere 1.000000 -1.000000 1.000000 360.000000\nAttributeEnd\n"
                   "Cone 2.000000 0.500000 180.000000 \"Cs\" [ 1 0 0 ]\n"
                   "Disk 0.000000 1.000000 360.000000\n"
                   "Cylinder 1.000000 0.000000 2.000000 90.000000\n"));

    // Recorder is put in the Metaballs consumer slot and keeps a copy of every quadric handed to
    // it.
    struct Recorder : ModeConsumer {
        std::vector<Quadric> seen;
        void quadric(BatchContext&, const Quadric& q) override { seen.push_back(q); }
    } recorder;
    ctx.consumers[static_cast<std::size_t>(OutputMode::Metaballs)] = &recorder;
    ctx.echo = true;  // a cone in metaball output writes no RIB even so
    ctx.tessellationLevel = 1;
    // In Metaballs mode both quadrics reach the recorder and no text is written. With
    // tessellationLevel 1 the cone arrives with 5 segments, and the sphere's parameters[3] holds
    // its 360.
    EXPECT_EQ(run("Cone 2 .5 360\nSphere 1 -1 1 360\n", OutputMode::Metaballs), "");
    ASSERT_EQ(recorder.seen.size(), 2u);
    EXPECT_EQ(recorder.seen[0].kind, QuadricKind::Cone);
    EXPECT_EQ(recorder.seen[0].segments, 5);
    EXPECT_FLOAT_EQ(recorder.seen[1].parameters[3], 360);

    messages.clear();
    // A Sphere with only two parameters is reported and skipped, and the Cone after it is still
    // written.
    EXPECT_EQ(run("Sphere 1 -1\nCone 1 1 360\n"), crlf("Cone 1.000000 1.000000 360.000000\n"));
    EXPECT_EQ(messages, std::vector<std::string>{"Sphere has too few parameters"});
}

TEST(NumberFormat, MatchesPrintfDigitForDigit) {
    // The fixed seed makes every run draw the same values. Random bit patterns cover NaN,
    // infinities, subnormals and huge magnitudes.
    std::mt19937 random(7);
    // 64 bytes hold any float in %f. FLT_MAX has 39 integer digits, and with a sign, the point and
    // six decimals that comes to 47 characters.
    char ours[64];
    char theirs[64];
    std::vector<float> values = {0.0f, -0.0f, 0.0078125f, 0.0234375f, -0.0000004f, 1e-7f,
                                 4294967040.0f, 3.9e9f, 1e30f, -1e30f, 123456.789f};
    for (int i = 0; i < 200000; ++i) {
        std::uint32_t bits = random();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        values.push_back(f);
        // The value is k/128 with |k| < 100000, which is exact in a float. Its seventh decimal can
        // be 5, a halfway case at six decimals, as with the listed 0.0078125. The int32 cast lets
        // k be negative, and % keeps the sign.
        values.push_back(static_cast<float>(static_cast<std::int32_t>(random()) % 100000) / 128.0f);
    }
    for (float f : values) {
        std::size_t n = formatFixed6(ours, f);
        std::snprintf(theirs, sizeof theirs, "%f", static_cast<double>(f));
        // formatFixed6 returns a length, so its text is taken as (ours, n), not as a terminated
        // string. ASSERT stops at the first mismatch and prints the float.
        ASSERT_EQ(std::string(ours, n), theirs) << f;
    }
}

}  // namespace
}  // namespace vorn
