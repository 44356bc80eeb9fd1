/*
 * Runs RIB text through the interpreter with the RibRun fixture, which holds the context ctx, the
 * run helper and the reported messages, and compares what is written, passed through crlf, and
 * what is reported. The cases cover keyword case and indentation, the line breaking of parameter
 * arrays, number scanning, the version line, modes that write nothing, joining a series into
 * frames, capture of identifier names, the cap on error reports, lookup in the statement table and
 * the output file name.
 */
#include "core/rib_interpreter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/batch_context.h"
#include "core/rib_to_rib.h"
#include "core/statement_table.h"
#include "core/transforms.h"
#include "support/rib_run.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::readFile;
using testing::TempDir;

using Interpreter = testing::RibRun;
using testing::crlf;

TEST_F(Interpreter, NormalisesLayoutKeywordsAndLineEnds) {
    // Known keywords get their table spelling, Shutter is written in lower case, comments are
    // dropped, each nesting level indents four blanks and Color gets six decimals.
    std::string out = run(
        "version 3.03\n"
        "# a comment\n"
        "Display \"x.tif\" \"file\" \"rgba\"\r\n"
        "FrameBegin 7\n"
        "WorldBegin\n"
        "ATTRIBUTEBEGIN\n"
        "\tColor[1 0 0]\n"
        "Polygon \"P\" [0 0 0 1 1 1 2 2 2] \"Cs\" [1 0 0]\n"
        "Shutter 0 1 # unknown, copied in lower case\n"
        "PixelSamples 2 2\n"
        "AttributeEnd\n"
        "WorldEnd\n"
        "FrameEnd\n");
    // The identity camera counts as left-handed, hence the two "Scale 1 1 -1" lines around
    // WorldBegin and the second message.
    EXPECT_EQ(out, crlf("version 3.03\n"
                        "Display \"x.tif\" \"file\" \"rgba\"\n"
                        "FrameBegin 7\n"
                        "    Scale 1 1 -1\n"
                        "    WorldBegin\n"
                        "        Scale 1 1 -1\n"
                        "        AttributeBegin\n"
                        "            Color [1.000000 0.000000 0.000000 ]\n"
                        "            Polygon \"P\" [\n"
                        "                0 0 0\n"
                        "                1 1 1\n"
                        "                2 2 2\n"
                        "            ] \"Cs\" [ 1 0 0 ]\n"
                        "            shutter 0 1\n"
                        "            PixelSamples 2 2\n"
                        "        AttributeEnd\n"
                        "    WorldEnd\n"
                        "FrameEnd\n"));
    EXPECT_EQ(messages, (std::vector<std::string>{"Frame 7", "Original world was left-hand"}));
}

TEST_F(Interpreter, PassThroughLayoutRules) {
    struct Case {
        const char* rib;
        const char* expected;
    };
    // "informat" is not a whole spelled number, so it starts a new statement while inf and NaN
    // stay parameters, folded; in the unclosed-bracket case the next line's words join the array,
    // folded too.
    const std::vector<Case> cases = {
        // Five values a line by default, three after "P" and "N", four after "Pw".
        {"Surface \"s\" \"k\" [1 2 3 4 5 6 7]\n", "Surface \"s\" \"k\" [ 1 2 3 4 5\n    6 7 ]\n"},
        {"Foo 1 \"Pw\" [1 2 3 4 5 6 7 8]\n",
         "foo 1 \"Pw\" [\n    1 2 3 4\n    5 6 7 8\n]\n"},
        {"Foo \"N\" [1 2 3 4]\n", "foo \"N\" [\n    1 2 3\n    4 ]\n"},
        // PointsPolygons: ten a line, and four for the array after the first.
        {"PointsPolygons [3 3] [0 1 2 2 1 3] \"P\" [0 0 0 1 0 0 0 1 0 1 1 0]\n",
         "PointsPolygons [\n    3 3\n] [\n    0 1 2 2\n    1 3 ] \"P\" [\n"
         "    0 0 0\n    1 0 0\n    0 1 0\n    1 1 0\n]\n"},
        // A bare word and a stray "]" end the parameters; a number with a
        // plus sign and a spelled-out number do not.
        {"Sides 1 +2 3\n", "Sides 1 +2 3\n"},
        {"Foo 1 inf NaN informat\n", "foo 1 inf nan\ninformat\n"},
        {"Illuminate 1 1 ShadingRate 2\n", "Illuminate 1 1\nShadingRate 2\n"},
        {"Sides 2 ] Sides 1\n", "Sides 2\n]\nSides 1\n"},
        // An unclosed bracket takes everything to the end of the file.
        {"Opacity [1 0 0\nSphere 1\n", "Opacity [ 1 0 0 sphere 1\n"},
    };
    for (const Case& c : cases) {
        messages.clear();
        EXPECT_EQ(run(c.rib), crlf(c.expected)) << c.rib;
    }
}

TEST_F(Interpreter, FixedNumbersScanAsTheCLibraryScansThem) {
    // Signs, exponents and trailing letters: the longest number a parameter
    // starts with; nothing is dropped and nothing is reported.
    struct Case {
        const char* rib;
        const char* expected;
    };
    // "-2.5abc" gives -2.5 and "360x" gives 360, the longest number at the start, and no message
    // is reported.
    const std::vector<Case> cases = {
        {"Translate 1e1 -2.5abc +3\n", "Translate 10.000000 -2.500000 3.000000\n"},
        {"Sphere +2 -1 1e0 360x\n", "Sphere 2.000000 -1.000000 1.000000 360.000000\n"},
        {"Rotate +90 0 +1 0\n", "Rotate 90.000000 0.000000 1.000000 0.000000\n"},
        {"Color [+1 .5 +0]\n", "Color [1.000000 0.500000 0.000000 ]\n"},
    };
    for (const Case& c : cases) {
        messages.clear();
        EXPECT_EQ(run(c.rib), crlf(c.expected)) << c.rib;
        EXPECT_EQ(messages, std::vector<std::string>{}) << c.rib;
    }
}

TEST_F(Interpreter, FirstTokenDecidesAboutTheVersionLine) {
    // Input not starting with version gets no version line added, and a VERSION in capitals is
    // written in lower case.
    EXPECT_EQ(run("Sides 1\n"), crlf("Sides 1\n"));
    EXPECT_EQ(run("VERSION 3.04\nSides 1\n"), crlf("version 3.04\nSides 1\n"));
    EXPECT_EQ(run(""), "");
}

TEST_F(Interpreter, OtherModesConsumeWithoutWriting) {
    // A consumer that reports frames, and one that does not.
    struct Frames : ModeConsumer {
        bool reports = false;
        // Read on each run, so changing reports after installation still takes effect, as the
        // second run shows.
        ConsumerPolicy policy(const BatchContext&) const override {
            ConsumerPolicy p;
            p.reportsFrames = reports;
            return p;
        }
    } frames;
    ConsumerInstallation installed(ctx, OutputMode::Render, frames);
    frames.reports = true;
    // Render mode writes nothing, yet the frame number is still reported while the consumer
    // reports frames.
    EXPECT_EQ(run("version 3.03\nPixelSamples 2 2\nShutter 0 1\nColor [1 0 0]\nFrameBegin 3\n",
                  OutputMode::Render),
              "");
    EXPECT_EQ(messages, std::vector<std::string>{"Frame 3"});
    messages.clear();
    frames.reports = false;
    run("FrameBegin 4\n", OutputMode::Render);
    EXPECT_TRUE(messages.empty());
}

TEST_F(Interpreter, JoiningASeriesWrapsEachFileInAFrame) {
    ctx.names.currentRibName = "walk";
    ctx.series = SeriesJoin{1, 2, 1};
    std::string first = run("version 3.03\nSides 1\n");
    // The first file keeps its version line; each file gets a frame numbered by its position and a
    // Display named from the RIB name and the position in four digits.
    EXPECT_EQ(first, crlf("version 3.03\nFrameBegin 1\n    Display \"walk.0001\" \"pict\" \"rgba\"\n"
                          "    Sides 1\nFrameEnd\n"));
    ctx.series.position = 2;
    // A later file loses its version line.
    EXPECT_EQ(run("version 3.03\nSides 2\n"),
              crlf("FrameBegin 2\n    Display \"walk.0002\" \"pict\" \"rgba\"\n    Sides 2\nFrameEnd\n"));
}

TEST_F(Interpreter, IdentifierCaptureNamesTheCurrentAttribute) {
    struct Case {
        const char* rib;
        const char* atom;     // interned name, or "" for none
        const char* written;  // the parameters as written
    };
    // A blank in a name becomes an underscore and the shadinggroup value gains a leading
    // underscore; the name of non-ASCII bytes is written and interned as "_World"; the identifier
    // "other" captures nothing and is written unchanged.
    const std::vector<Case> cases = {
        {"\"identifier\" \"name\" \"my cube\"", "\"my_cube\"", " \"identifier\" \"name\" \"my_cube\"\n"},
        {"\"identifier\" \"shadinggroup\" [\"World\"]", "\"_World\"",
         " \"identifier\" \"shadinggroup\" [ \"_World\" ]\n"},
        {"\"identifier\" \"name\" \"\x83\x8F\x81\x5B\x83\x8B\x83\x68\"", "\"_World\"",
         " \"identifier\" \"name\" \"_World\"\n"},
        {"\"identifier\" \"other\" \"x\"", "", " \"identifier\" \"other\" \"x\"\n"},
    };
    for (const Case& c : cases) {
        ctx.currentAttributeName = 0;
        ctx.input.setName(dir.write("in.rib", c.rib));
        ASSERT_TRUE(ctx.input.open());
        ctx.output.setName(dir.file("out.rib"));
        ctx.output.setDirection(StreamFile::Direction::Write);
        ASSERT_TRUE(ctx.output.open());
        // Drops tokens the lexer may still hold from the previous case's file.
        ctx.lexer.reset();
        ctx.echo = true;
        ctx.indentLevel = 0;
        ctx.captureIdentifier = true;
        // passParameters writes only the parameters, so the keyword is written first by hand.
        ctx.writer.writeText("Attribute");
        passParameters(ctx);
        ctx.output.close();
        ctx.input.close();
        EXPECT_EQ(readFile(dir.file("out.rib")), "Attribute" + crlf(c.written)) << c.rib;
        if (*c.atom == '\0') {
            EXPECT_EQ(ctx.currentAttributeName, 0u) << c.rib;
        } else {
            EXPECT_EQ(ctx.currentAttributeName, ctx.heap->intern(c.atom)) << c.rib;
        }
    }
}

TEST_F(Interpreter, GarbageIsReportedAFewTimesAndNeverCrashes) {
    std::string garbage;
    for (int i = 0; i < 50; ++i) garbage += "%%% ";
    run(garbage);
    // Ten reports and one closing notice that further ones are suppressed.
    ASSERT_EQ(messages.size(), 11u);
    EXPECT_EQ(messages[0], "Unexpected %%% where a statement should begin");
    EXPECT_EQ(messages[10], "More unexpected tokens follow; they are not reported");
}

TEST(StatementTable, HoldsTheFiftyFiveStatementsAndIgnoresCase) {
    EXPECT_EQ(statementTable().size(), 55u);
    for (const StatementEntry& e : statementTable()) {
        // Lookup ignores case and returns the table's own entry; a null handler marks exactly the
        // unsupported statements.
        EXPECT_EQ(findStatement(e.keyword), &e) << e.keyword;
        EXPECT_EQ(e.handler == nullptr, e.unsupported) << e.keyword;
    }
    ASSERT_NE(findStatement("POINTSPOLYGONS"), nullptr);
    EXPECT_EQ(findStatement("POINTSPOLYGONS")->rib, "PointsPolygons");
    // An entry's keyword and its RIB name may differ, as "gpolygon" and GeneralPolygon do.
    EXPECT_EQ(findStatement("gpolygon")->rib, "GeneralPolygon");
    EXPECT_EQ(findStatement("pixelsamples")->keyword, "PixelSamples");
    // Shutter is not in the table, which is why it was written in lower case above.
    EXPECT_EQ(findStatement("shutter"), nullptr);
    EXPECT_EQ(findStatement(""), nullptr);
}

TEST(RibToRibName, ReplacesKnownExtensionsIgnoringCase) {
    // .rib, .ri2 and .ri4 in any case are replaced by .ri1 with the stem kept; .ri1, .ri3 and a
    // name without extension get .ri1 appended.
    EXPECT_EQ(ribToRibOutputName("scene.rib"), "scene.ri1");
    EXPECT_EQ(ribToRibOutputName("SCENE.RIB"), "SCENE.ri1");
    EXPECT_EQ(ribToRibOutputName("a.ri2"), "a.ri1");
    EXPECT_EQ(ribToRibOutputName("a.Ri4"), "a.ri1");
    EXPECT_EQ(ribToRibOutputName("a.ri1"), "a.ri1.ri1");
    EXPECT_EQ(ribToRibOutputName("noext"), "noext.ri1");
    EXPECT_EQ(ribToRibOutputName("a.ri3"), "a.ri3.ri1");
}

}  // namespace
}  // namespace vorn
