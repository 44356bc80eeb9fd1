// vorn8b render's options on the command line, the progress line's text, a
// command file's render step on several renderers, and the render-farm
// recipe of docs/rendering-farm.md run with GNU Parallel on this machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "batch_app/render_progress.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::readFile;
using testing::TempDir;

// A directory with the turntable example and its texture.
struct Turntable {
    // Copies the turntable scene and the texture it reads from the source tree's examples folder
    // into this object's own temporary directory, so that several Turntables render side by side
    // without sharing files and their frames can then be compared; copy_file throws if either
    // example is absent.
    Turntable() {
        const std::filesystem::path examples = std::filesystem::path(VORN_SOURCE_DIR) / "examples";
        for (const char* name : {"turntable.rib", "checker.bmp"}) {
            std::filesystem::copy_file(examples / name, dir.file(name));
        }
    }
    // Runs `command` in the directory (stderr to err.txt); its exit status.
    int run(const std::string& command) const {
        // VORN8_PROFILE is set for this one command only and names a win.ini inside the directory,
        // so each Turntable points the program at its own profile path; stderr goes to err.txt in
        // the same directory, where the tests read it back.
        const std::string line = "cd '" + dir.path() + "' && VORN8_PROFILE='" + dir.file("win.ini") + "' " +
                                 command + " 2>err.txt";
        // std::system returns the raw wait status rather than the exit code, but the callers only
        // compare it with 0, where the two agree.
        return std::system(line.c_str());
    }
    // Reads frame n under its four-digit, zero-padded name: n = 7 gives turntable0007.BMP.
    std::string frame(int n) const {
        char name[32];
        std::snprintf(name, sizeof name, "turntable%04d.BMP", n);
        return readFile(dir.file(name));
    }
    TempDir dir;
};

// The binary's path is wrapped in single quotes so that a path with spaces reaches the shell as
// one word; the quotes join VORN8B_BINARY by literal concatenation.
const std::string kVorn8b = "'" VORN8B_BINARY "'";

// Three separate directories render the same scene: once with one renderer, once with three, and
// once as two commands covering frames 1 to 10 and 11 onward; all 24 frames must match byte for
// byte.
TEST(RenderCommand, AnyNumberOfRenderersAndAnyPiecesGiveTheSameFiles) {
    Turntable one, three, pieces;
    ASSERT_EQ(one.run(kVorn8b + " render -j 1 turntable.rib"), 0);
    ASSERT_EQ(three.run(kVorn8b + " render -j 3 turntable.rib"), 0);
    // The && runs the second piece only if the first succeeded; "11-" is an open range that
    // reaches the last frame.
    ASSERT_EQ(pieces.run(kVorn8b + " render -j 2 --frames 1-10 turntable.rib && " + kVorn8b +
                         " render --frames 11- turntable.rib"),
              0);
    // Messages are written as plain lines when stderr is not a terminal.
    EXPECT_EQ(readFile(one.dir.file("err.txt")), readFile(three.dir.file("err.txt")));
    // No carriage return means the progress line is never redrawn in place when stderr is a file.
    EXPECT_EQ(readFile(three.dir.file("err.txt")).find('\r'), std::string::npos);
    for (int n = 1; n <= 24; ++n) {
        SCOPED_TRACE(n);
        // Stops at the first missing frame, so two empty reads cannot pass the equality checks
        // below.
        ASSERT_FALSE(one.frame(n).empty());
        EXPECT_TRUE(three.frame(n) == one.frame(n));
        EXPECT_TRUE(pieces.frame(n) == one.frame(n));
    }
}

TEST(RenderCommand, RefusesBadOptions) {
    Turntable t;
    // The cases are a zero, non-numeric, missing or trailing-junk job count, a reversed, missing
    // or zero-based frame range, and an unknown flag; each must fail before any frame is written.
    for (const char* options : {"-j 0", "-j x", "-j", "-j 2x", "--frames 5-2", "--frames", "--frames 0-3", "-k"}) {
        SCOPED_TRACE(options);
        EXPECT_NE(t.run(kVorn8b + " render " + options + " turntable.rib"), 0);
        // The same Turntable serves every case, so a frame left by any earlier case would also
        // fail each later check.
        EXPECT_FALSE(std::filesystem::exists(t.dir.file("turntable0001.BMP")));
    }
}

// A texture named by the command file reaches every renderer of the job.
TEST(RenderCommand, CommandFileRenderStepKeepsTheJobsTextures) {
    TempDir dir;
    std::filesystem::copy_file(std::filesystem::path(VORN_SOURCE_DIR) / "examples/checker.bmp",
                               dir.file("checker.bmp"));
    const std::string header = "Format 32 24 1\nTranslate 0 0 4\n";
    const std::string world = "WorldBegin\nLightSource \"ambientlight\" 1\n"
                              "Surface \"texmap\" \"texname\" \"TEX\"\n"
                              "Polygon \"P\" [-1 -1 0 1 -1 0 1 1 0 -1 1 0]\nWorldEnd\n";
    // named uses chk.tx, which exists only after the command file's maketexture step; plain reads
    // checker.bmp directly and gives the reference image u.bmp when rendered alone.
    std::string named = world, plain = world;
    named.replace(named.find("TEX"), 3, "chk.tx");
    plain.replace(plain.find("TEX"), 3, "checker.bmp");
    std::string rib = header;
    // Three frames, each with its own Display file, all shaded with chk.tx; each must equal u.bmp,
    // so the texture made by the job reaches every renderer.
    for (int i = 1; i <= 3; ++i) rib += "Display \"t" + std::to_string(i) + ".bmp\"\n" + named;
    dir.write("s.rib", rib);
    dir.write("u.rib", header + plain);
    // The step order is ribfile, then maketexture, then render, so the texture is made before
    // anything is rendered.
    dir.write("s.ctl", "ribfile \"s.rib\"\nmaketexture \"checker.bmp\" \"chk.tx\"\nrender\n");
    const std::string env = "cd '" + dir.path() + "' && VORN8_PROFILE='" + dir.file("win.ini") + "' ";
    ASSERT_EQ(std::system((env + kVorn8b + " run s.ctl 2>/dev/null").c_str()), 0);
    ASSERT_EQ(std::system((env + kVorn8b + " render u.rib 2>/dev/null").c_str()), 0);
    const std::string expected = readFile(dir.file("u.bmp"));
    ASSERT_FALSE(expected.empty());
    for (const char* name : {"t1.bmp", "t2.bmp", "t3.bmp"}) EXPECT_TRUE(readFile(dir.file(name)) == expected) << name;
}

TEST(RenderCommand, ProgressText) {
    struct Case {
        int done, total;
        double seconds;
        const char* text;
    };
    // The estimates match elapsed / done × (total − done): 2.4 × 23 = 55.2 s gives 0:55, and 3700
    // × 2 = 7400 s gives 2:03:20. Hours appear only past one hour. Neither 0 frames done nor all
    // frames done shows an estimate.
    const Case cases[] = {
        {0, 24, 0, "frame 0 of 24, 0:00 elapsed"},
        {1, 24, 2.4, "frame 1 of 24, 0:02 elapsed, about 0:55 left"},
        {12, 24, 75, "frame 12 of 24, 1:15 elapsed, about 1:15 left"},
        {24, 24, 150.2, "frame 24 of 24, 2:30 elapsed"},
        {1, 3, 3700, "frame 1 of 3, 1:01:40 elapsed, about 2:03:20 left"},
    };
    for (const Case& c : cases) EXPECT_EQ(progressText(c.done, c.total, c.seconds), c.text);
}

// docs/rendering-farm.md: pieces of the job as GNU Parallel jobs, here on
// this machine with several job slots.
TEST(RenderFarm, GnuParallelPiecesMatchOneRun) {
    // command -v exits with a non-zero status when parallel is not on the PATH; the test is then
    // skipped rather than failed.
    if (std::system("command -v parallel >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "GNU Parallel is not installed (apt-get install parallel)";
    }
    Turntable one, farm;
    ASSERT_EQ(one.run(kVorn8b + " render -j 1 turntable.rib"), 0);
    // VORN8B is passed in parallel's environment so the single-quoted job template can expand it
    // in each job; {} takes each of the four ranges after :::, with three jobs at a time and one
    // renderer per job.
    ASSERT_EQ(farm.run("VORN8B=" + kVorn8b +
                       " parallel --will-cite -j 3 '\"$VORN8B\" render -j 1 --frames {} turntable.rib' "
                       "::: 1-6 7-12 13-18 19-"),
              0);
    for (int n = 1; n <= 24; ++n) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(farm.frame(n) == one.frame(n));
    }
}

}  // namespace
}  // namespace vorn
