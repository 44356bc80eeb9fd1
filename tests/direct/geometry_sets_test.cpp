// Geometry sets: objects replaced frame by frame by the set member the frame
// selects, the members collected from their files before the director runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/batch_context.h"
#include "core/command_file.h"
#include "direct/director_commands.h"
#include "support/director_steps.h"
#include "support/rib_run.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::crlf;
using testing::readFile;
using testing::WorkingDirectory;

constexpr const char* kMouths =
    "WorldBegin\n"
    "AttributeBegin\n"
    "Attribute \"identifier\" \"name\" \"mouthA\"\n"
    "ConcatTransform [1 0 0 0 0 1 0 0 0 0 1 0 0 2 0 1]\n"
    "Polygon \"P\" [0 0 0 1 0 0 1 1 0]\n"
    "AttributeEnd\n"
    "AttributeBegin\n"
    "Attribute \"identifier\" \"name\" \"mouthB\"\n"
    "ConcatTransform [2 0 0 0 0 2 0 0 0 0 2 0 5 5 5 1]\n"
    "Polygon \"P\" [0 0 0 0 1 0 1 1 0]\n"
    "AttributeEnd\n"
    "WorldEnd\n";

// The head uses the set; the mouth modelled in the scene is a set member and
// so is left out.
constexpr const char* kScene =
    "WorldBegin\n"
    "AttributeBegin\n"
    "Attribute \"identifier\" \"name\" \"head\"\n"
    "Sphere 1 -1 1 360\n"
    "AttributeEnd\n"
    "AttributeBegin\n"
    "Attribute \"identifier\" \"name\" \"mouthA\"\n"
    "Cone 1 1 360\n"
    "AttributeEnd\n"
    "WorldEnd\n";

class GeometrySets : public testing::RibRun {
protected:
    void SetUp() override {
        RibRun::SetUp();
        addDirectorCommands(ctx.commands);
        // Written with the line ends crlf gives, the same form in which the expected output below
        // is built, so the comparisons can match byte for byte.
        dir.write("mouths.rib", crlf(kMouths));
        dir.write("set.rib", crlf(kScene));
    }
    // Runs one control file from scratch and returns true only if it was read and every director
    // step succeeded; what the run reports lands in messages, printed when an assertion fails.
    bool execute(const std::string& text) {
        // The control file and the RIB files it names are given as bare names, so the run happens
        // inside the temporary directory.
        WorkingDirectory here(dir.path());
        dir.write("gs.ctl", text);
        // Clears what an earlier execute left in ctx, since CommandAndFileErrors calls execute
        // once per case on the same fixture.
        globalReset(ctx);
        // The && skips the director steps when the control file could not be read.
        return readCommandFile(ctx, "gs.ctl") && testing::runDirectorSteps(ctx);
    }
};

// Member A with an offset, member B without, used with the list 1 2 over
// three frames: A, then B (and B again, the list's last entry), each placed
// by A's ConcatTransform; B's notice once per frame it is written.
TEST_F(GeometrySets, TheFrameSelectsTheMember) {
    // mouthA's offset 0 0.1 0 must reappear as a Translate ahead of the placement in frame 1;
    // mouthB has no offset.
    ASSERT_TRUE(execute("face \"mouth\" [ \"mouths.rib\" \"mouthA\" 0 0.1 0 \"mouths.rib\" \"mouthB\" ]\n"
                        "useface \"head\" \"mouth\" [ 1 2 ]\n"
                        "cast \"set.rib\" \"RIB\"\n"
                        "frames 1 3\n"))
        << ::testing::PrintToString(messages);
    // The output is named after the control file gs.ctl.
    const std::string out = readFile(dir.file("gs.ri4"));
    // The placement is mouthA's ConcatTransform, rewritten one matrix row per line.
    const std::string placement = crlf(
        "                ConcatTransform [\n"
        "                    1 0 0 0\n"
        "                    0 1 0 0\n"
        "                    0 0 1 0\n"
        "                    0 2 0 1\n"
        "                ]\n");
    // Frame 1 must hold the head sphere followed by member A, nested inside the head's attribute
    // block with the offset Translate applied before the placement.
    const std::string frame1 = crlf(
        "    Attribute \"identifier\" \"name\" \"head\"\n"
        "    Sphere 1 -1 1 360\n"
        "        AttributeBegin\n"
        "        \tAttribute \"identifier\" \"name\" \"mouthA\"\n"
        "        Translate 0.000000 0.100000 0.000000\n") +
                               placement +
                               crlf("                Polygon \"P\" [\n"
                                    "                    0 0 0\n"
                                    "                    1 0 0\n"
                                    "                    1 1 0\n"
                                    "                ]\n"
                                    "        AttributeEnd\n"
                                    "    AttributeEnd\n");
    EXPECT_NE(out.find(frame1), std::string::npos) << out;
    // Member B differs from A in its second Polygon point: 0 1 0 instead of 1 0 0.
    const std::string memberB = crlf("        \tAttribute \"identifier\" \"name\" \"mouthB\"\n") + placement +
                                crlf("                Polygon \"P\" [\n"
                                     "                    0 0 0\n"
                                     "                    0 1 0\n");
    // Each search below starts at a frame's FrameBegin, so a match can only lie in that frame or
    // in a later one.
    const std::size_t frame2 = out.find("FrameBegin 2");
    const std::size_t frame3 = out.find("FrameBegin 3");
    ASSERT_NE(frame3, std::string::npos);
    EXPECT_NE(out.find(memberB, frame2), std::string::npos);
    EXPECT_NE(out.find(memberB, frame3), std::string::npos);
    // The scene's own member object is dropped; B's own placement is not used.
    EXPECT_EQ(out.find("Cone"), std::string::npos);
    // A row of 5 5 5 1 could only come from mouthB's own ConcatTransform.
    EXPECT_EQ(out.find("5 5 5 1"), std::string::npos);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Face xlate flag not found"), 2);
}

// Bad commands and bad files; ok is the value execute must return, so the rows with true are
// reported but the run still succeeds.
TEST_F(GeometrySets, CommandAndFileErrors) {
    struct Case {
        std::string ctl;
        bool ok;
        const char* message;
    };
    // Eleven file/member pairs, f0.rib to f10.rib; ten are accepted, so the eleventh, f10.rib, is
    // the one the message names.
    std::string eleven = "face \"many\" [";
    for (int i = 0; i < 11; ++i) eleven += " \"f" + std::to_string(i) + ".rib\" \"m\"";
    eleven += " ]\ncast \"set.rib\" \"RIB\"\nframes 1 1\n";
    const Case cases[] = {
        {eleven, true, "Too many geometry files (at most 10): f10.rib"},
        {"face \"mouth\" \"mouths.rib\"\n", true, "[ expected in face, but found \"mouths.rib\""},
        {"useface \"head\" \"mouth\" 1 2\n", true, "[ expected in useface, but found 1"},
        {"face \"mouth\" [ \"mouths.rib\" \"mouthA\" ]\nuseface \"head\" \"mouth\" [ 5 ]\n"
         "cast \"set.rib\" \"RIB\"\nframes 1 1\n",
         true, "Face start not found"},
        {"face \"mouth\" [ \"absent.rib\" \"mouthA\" ]\nuseface \"head\" \"mouth\" [ 1 ]\n"
         "cast \"set.rib\" \"RIB\"\nframes 1 1\n",
         false, "Cannot open absent.rib"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ctl);
        // Cleared for each case, so every message check sees only that case's run.
        messages.clear();
        EXPECT_EQ(execute(c.ctl), c.ok);
        EXPECT_NE(std::find(messages.begin(), messages.end(), c.message), messages.end())
            << ::testing::PrintToString(messages);
    }
}

}  // namespace
}  // namespace vorn
