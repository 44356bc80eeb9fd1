// The direct command from the outside: bad usage, the frames it directs (the
// same bytes a hand-written command file directs), the command file it saves.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/cast_scenes.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::readFile;
using testing::TempDir;

// The exit status and the captured standard error of one program run.
struct RunResult {
    int status;
    std::string err;
};

// Runs the program binary through the shell inside dir. Standard output is discarded and standard
// error goes to stderr.txt, which is then read back.
RunResult runVorn8b(const std::string& args, const TempDir& dir) {
    const std::string errFile = dir.file("stderr.txt");
    const std::string command = "cd '" + dir.path() + "' && '" VORN8B_BINARY "' " + args +
                                " >/dev/null 2>'" + errFile + "'";
    const int raw = std::system(command.c_str());
    // A process that did not exit normally, such as one killed by a signal, reports status -1.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(errFile)};
}

// Every bad command line must exit with status 2 and start its error text with vorn8b:. Each
// case's message only has to appear somewhere in that text, so a prefix such as the overflowing
// --to case is enough.
TEST(DirectCommand, BadUsage) {
    TempDir dir;
    struct Case {
        const char* args;
        const char* message;
    };
    // A blank or tab-only --set or --cast counts as missing. --to 99999999999 is all decimal
    // digits yet is still refused.
    const Case cases[] = {
        {"--set s.rib", "direct needs one of --out F.ri4 and --save-ctl F.ctl"},
        {"--set s.rib --out a.ri4 --save-ctl a.ctl",
         "direct needs one of --out F.ri4 and --save-ctl F.ctl"},
        {"--out a.ri4 --to 3", "direct needs --set F or --cast F"},
        {"--set ' ' --cast '\t' --out a.ri4", "direct needs --set F or --cast F"},
        {"--set s.rib --from 1x --out a.ri4",
         "--from takes a frame number (a decimal integer), not '1x'"},
        {"--set s.rib --to '' --out a.ri4",
         "--to takes a frame number (a decimal integer), not ''"},
        {"--set s.rib --to 99999999999 --out a.ri4", "--to takes a frame number"},
        {"--set s.rib --from 5 --to 2 --out a.ri4", "--from 5 is after --to 2"},
        {"--set s.rib --set t.rib --out a.ri4", "--set is given twice"},
        {"--set s.rib --out", "--out needs a value"},
        {"--set s.rib --frames 1 --out a.ri4", "unknown option --frames"},
        {"--set s.rib c.rib --out a.ri4", "not c.rib"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = runVorn8b(std::string("direct ") + c.args, dir);
        EXPECT_EQ(r.status, 2);
        // rfind starting at position 0 can only match at the start, so this checks a prefix.
        EXPECT_EQ(r.err.rfind("vorn8b: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // No rejected command line may have written the output file.
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.ri4")));
}

// A set and a cast member directed into sub.d/take.ri4: the same frames as the
// command file that names the same cast, run as sub2.d/take.ctl.
TEST(DirectCommand, DirectsWhatTheCommandFileDirects) {
    TempDir dir;
    dir.write("set.rib", testing::kCastSet);
    dir.write("actor.rib", testing::kCastActor);
    std::filesystem::create_directory(dir.file("sub.d"));
    std::filesystem::create_directory(dir.file("sub2.d"));

    const RunResult direct = runVorn8b(
        "direct --set set.rib --cast actor.rib --from 2 --to 3 --out sub.d/take.ri4", dir);
    EXPECT_EQ(direct.status, 0) << direct.err;
    // A direct run logs one line per frame, between the started and complete lines.
    EXPECT_EQ(direct.err, "Direction started\nFrame 2\nFrame 3\nDirection complete\n");
    const std::string frames = readFile(dir.file("sub.d/take.ri4"));
    // Picture names take the output's stem plus a four-digit frame number. The output lands inside
    // sub.d and not beside it as sub.ri4.
    EXPECT_NE(frames.find("FrameBegin 3\r\n    Display \"take0003.BMP\""), std::string::npos)
        << frames;
    EXPECT_NE(frames.find("\"hand_2\""), std::string::npos) << frames;
    EXPECT_FALSE(std::filesystem::exists(dir.file("sub.ri4")));

    // The equivalent command file lists each member with its RIB type and the same frame range.
    // run puts its output next to the file, as sub2.d/take.ri4, and it must match byte for byte.
    dir.write("sub2.d/take.ctl", "cast \"set.rib\" \"RIB\" \"actor.rib\" \"RIB\"\nframes 2 3\n");
    const RunResult run = runVorn8b("run sub2.d/take.ctl", dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(frames, readFile(dir.file("sub2.d/take.ri4")));

    // A member that cannot be read fails the job.
    const RunResult missing =
        runVorn8b("direct --set set.rib --cast none.rib --to 1 --out bad.ri4", dir);
    // An unreadable member gives status 1, not the usage status 2. The failure is logged after the
    // frame in which it was reached.
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "Direction started\nFrame 1\nCannot open cast file: none.rib\nDirection failed\n");
}

// --save-ctl writes the command file and directs nothing; run, the file
// directs what --out does. What the job ignores is said.
TEST(DirectCommand, SavesTheCommandFile) {
    TempDir dir;
    dir.write("set.rib", testing::kCastSet);
    dir.write("actor.rib", testing::kCastActor);
    std::filesystem::create_directory(dir.file("saved"));

    const RunResult save = runVorn8b(
        "direct --set set.rib --cast actor.rib --motion walk.cmd --to 2 --save-ctl saved/walk.ctl",
        dir);
    EXPECT_EQ(save.status, 0);
    // --motion without --skeleton is accepted with a warning and left out of the saved file.
    EXPECT_EQ(save.err, "vorn8b: --motion is ignored without --cast and --skeleton\n");
    // The saved file starts with a cast count comment and puts each member on its own line. The
    // missing --from is written as 1, fileperframe 0 is added and lines end in CRLF.
    EXPECT_EQ(
        readFile(dir.file("saved/walk.ctl")),
        "# Number of casts: 2\r\ncast\r\n    \"set.rib\" \"RIB\"\r\n    \"actor.rib\" \"RIB\"\r\n"
        "frames 1 2\r\nfileperframe 0\r\n\r\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("saved/walk.ri4")));

    // Running the saved file must give the same frames as directing with --out. Its output goes
    // into saved, next to the file.
    ASSERT_EQ(runVorn8b("run saved/walk.ctl", dir).status, 0);
    ASSERT_EQ(runVorn8b("direct --set set.rib --cast actor.rib --to 2 --out walk.ri4", dir).status,
              0);
    EXPECT_EQ(readFile(dir.file("saved/walk.ri4")), readFile(dir.file("walk.ri4")));

    // A command file that cannot be created is reported as Cannot open with the path as given.
    EXPECT_EQ(runVorn8b("direct --set set.rib --save-ctl no/such/dir/x.ctl", dir).err,
              "Cannot open no/such/dir/x.ctl\n");
}

// With a skeleton and a motion file: the saved command file, run, directs the
// same frames as the job itself.
TEST(DirectCommand, LinkedJobDirectsWhatItsCommandFileDirects) {
    TempDir dir;
    dir.write("set.rib", testing::kCastSet);
    dir.write("arm.rib",
              "WorldBegin\nAttributeBegin\nAttribute \"identifier\" \"name\" \"arm_1\"\n"
              "#{\"arm_1\"\nPolygon \"P\" [ 0 1 0  1 1 0  1 2 0 ]\nAttributeEnd\nWorldEnd\n");
    dir.write("arm.ri3",
              "WorldBegin\nAttributeBegin\nAttribute \"identifier\" \"name\" \"_World\"\n"
              "AttributeBegin\nAttribute \"identifier\" \"name\" \"arm_1\"\nTranslate 0 1 0\n"
              "AttributeEnd\nAttributeEnd\nWorldEnd\n");
    dir.write("wave.cmd",
              "( Count mod 2 0 )\n( Start of Figure )\nFindObject arm 1\n"
              "RelAtt: 90.000000 0.000000 0.000000 ,\n( End of Figure )\n( 0 )\n"
              "( That's all folks!!! )\n");
    std::filesystem::create_directory(dir.file("saved"));
    // The trailing space lets each use append its own output option.
    const std::string job =
        "direct --set set.rib --cast arm.rib --skeleton arm.ri3 --motion wave.cmd ";

    const RunResult direct = runVorn8b(job + "--out wave.ri4", dir);
    ASSERT_EQ(direct.status, 0) << direct.err;
    EXPECT_EQ(direct.err.rfind("Direction started\n", 0), 0u) << direct.err;
    EXPECT_TRUE(direct.err.ends_with("Frame 1\nDirection complete\n")) << direct.err;
    ASSERT_EQ(runVorn8b(job + "--save-ctl saved/wave.ctl", dir).status, 0);
    ASSERT_EQ(runVorn8b("run saved/wave.ctl", dir).status, 0);
    const std::string frames = readFile(dir.file("wave.ri4"));
    EXPECT_NE(frames.find("FrameBegin 1"), std::string::npos) << frames;
    // The frames directed straight to wave.ri4 and those from running the saved file,
    // saved/wave.ri4, must be identical.
    EXPECT_EQ(frames, readFile(dir.file("saved/wave.ri4")));
}

}  // namespace
}  // namespace vorn
