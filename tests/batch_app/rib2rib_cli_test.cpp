// The rib2rib command from the outside: exit codes, messages, and public RIB
// files from other projects normalised without losing a statement.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/batch_context.h"
#include "core/rib_interpreter.h"
#include "core/rib_to_rib.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::readFile;
using testing::TempDir;

// status is the exit code, or -1 when the child did not exit normally, for example when a signal
// killed it; err is everything it wrote to stderr.
struct RunResult {
    int status;
    std::string err;
};

// stdout is discarded and stderr is written to stderr.txt inside dir, which is overwritten by each
// call, so err holds only this run's messages.
RunResult runVorn8b(const std::string& args, const TempDir& dir) {
    std::string errFile = dir.file("stderr.txt");
    std::string command = "cd '" + dir.path() + "' && '" VORN8B_BINARY "' " + args + " >/dev/null 2>'" +
                          errFile + "'";
    int raw = std::system(command.c_str());
    // WIFEXITED and WEXITSTATUS decode the wait status from std::system, so an exit code of 2 is
    // compared as 2 and not as the raw status.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(errFile)};
}

// The converters' commands: exit status 0 and the output file, 1 with the
// reason for a missing input, 2 for bad usage.
TEST(Vorn8bCommandLine, Converters) {
    TempDir dir;
    dir.write("scene.rib", "WorldBegin\nPolygon \"P\" [0 0 0 1 0 0 1 1 0]\nWorldEnd\n");
    // The smallest DXF the converter accepts here: an ENTITIES section with no entities.
    dir.write("plan.dxf", "0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n");
    struct Case {
        const char* command;
        const char* input;
        const char* output;
    };
    const Case cases[] = {
        {"rib2dxf", "scene.rib", "scene.dxf"},
        {"rib2pov", "scene.rib", "scene.pov"},
        {"rib2shade", "scene.rib", "scene.shd"},
        {"dxf2rib", "plan.dxf", "plan.rib"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const RunResult ok = runVorn8b(std::string(c.command) + " " + c.input, dir);
        EXPECT_EQ(ok.status, 0) << ok.err;
        EXPECT_TRUE(std::filesystem::exists(dir.file(c.output)));
        const RunResult missing = runVorn8b(std::string(c.command) + " missing.x", dir);
        EXPECT_EQ(missing.status, 1);
        // find is used instead of equality, so other lines may come before or after these two.
        EXPECT_NE(missing.err.find("Cannot open missing.x\nConversion failed\n"), std::string::npos)
            << missing.err;
        // Two file names and an unknown option are both usage errors, with exit code 2.
        EXPECT_EQ(runVorn8b(std::string(c.command) + " a b", dir).status, 2);
        EXPECT_EQ(runVorn8b(std::string(c.command) + " --bogus a", dir).status, 2);
    }
}

TEST(Vorn8bCommandLine, ExitCodesAndMessages) {
    TempDir dir;
    // No arguments and an unknown command are usage errors; --help exits with 0.
    EXPECT_EQ(runVorn8b("", dir).status, 2);
    EXPECT_EQ(runVorn8b("--help", dir).status, 0);
    EXPECT_EQ(runVorn8b("frobnicate x", dir).status, 2);
    EXPECT_EQ(runVorn8b("rib2rib", dir).status, 2);
    EXPECT_EQ(runVorn8b("rib2rib --bogus a.rib", dir).status, 2);

    RunResult missing = runVorn8b("rib2rib missing.rib", dir);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Conversion started\nCannot open missing.rib\nConversion failed\n");

    // folder.rib exists but is a directory, and it gets the same message as a missing file.
    std::filesystem::create_directory(dir.file("folder.rib"));
    EXPECT_EQ(runVorn8b("rib2rib folder.rib", dir).err,
              "Conversion started\nCannot open folder.rib\nConversion failed\n");

    // A mesh over the vertex capacity (8000 by default) stops the job, which
    // then fails.
    std::string points;
    // 8001 points, one more than the default capacity; each point is "i 0 0", so the coordinates
    // stay distinct.
    for (int i = 0; i < 8001; ++i) points += std::to_string(i) + " 0 0 ";
    dir.write("big.rib", "PointsPolygons [3] [0 1 2] \"P\" [" + points + "]\nSides 1\n");
    RunResult full = runVorn8b("rib2rib --normals big.rib", dir);
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "Conversion started\nToo many points\nConversion failed\n");

    // Command files: names inside are relative to the working directory.
    dir.write("job.ctl", "ribfile \"cube.rib\" # relative to where vorn8b runs\nprettyprint 1\n");
    dir.write("cube.rib", "Sides 2\n");
    RunResult job = runVorn8b("run job.ctl", dir);
    EXPECT_EQ(job.status, 0);
    EXPECT_EQ(job.err, "CTL file started\nCTL file complete\n");
    // The output goes to cube.ri1 with a CR LF line end, although the input had only LF.
    EXPECT_EQ(readFile(dir.file("cube.ri1")), "Sides 2\r\n");
    dir.write("bad.ctl", "ribfile \"none.rib\"\nprettyprint 1\n");
    RunResult bad = runVorn8b("run bad.ctl", dir);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "CTL file started\nCannot open none.rib\nCTL file failed\n");
    EXPECT_EQ(runVorn8b("run", dir).status, 2);

    // An upper-case .RIB extension with CR LF input: the frame number is reported, and the output
    // keeps the same bytes.
    dir.write("scene.RIB", "version 3.03\r\nFrameBegin 2\r\nFrameEnd\r\n");
    RunResult ok = runVorn8b("rib2rib scene.RIB", dir);
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.err, "Conversion started\nFrame 2\nConversion complete\n");
    EXPECT_EQ(readFile(dir.file("scene.ri1")), "version 3.03\r\nFrameBegin 2\r\nFrameEnd\r\n");
}

// Statement keywords of a RIB text, read by a scanner that shares nothing with
// the program's lexer: words that begin with a letter, outside brackets,
// strings and comments.
std::vector<std::string> keywordsOf(const std::string& text) {
    std::vector<std::string> words;
    int depth = 0;
    std::size_t i = 0;
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (i < text.size()) {
        char c = text[i];
        if (isSpace(c)) {
            ++i;
        } else if (c == '#') {
            while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
        } else if (c == '"') {
            ++i;
            while (i < text.size() && text[i] != '"' && text[i] != '\n') ++i;
            // Steps past the closing quote, or past the newline that ends an unterminated string;
            // at the end of the text, i passes size and the loop stops.
            ++i;
        } else if (c == '[') {
            ++depth;
            ++i;
        } else if (c == ']') {
            --depth;
            ++i;
        } else {
            std::size_t start = i;
            while (i < text.size() && !isSpace(text[i]) && text[i] != '[' && text[i] != ']' &&
                   text[i] != '"')
                ++i;
            std::string word = text.substr(start, i - start);
            // word is never empty here: the branch is reached only on a character that none of the
            // stop tests match.
            if (depth == 0 && std::isalpha(static_cast<unsigned char>(word[0]))) {
                for (char& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                words.push_back(word);
            }
        }
    }
    return words;
}

TEST(RibToRibFixtures, PublicFilesKeepEveryStatementAndReadBackSilently) {
    std::filesystem::path fixtures = std::filesystem::path(VORN_EXTERNAL_FIXTURES) / "rib";
    ASSERT_TRUE(std::filesystem::is_directory(fixtures)) << fixtures;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(fixtures)) {
        if (entry.path().extension() != ".rib") continue;
        ++files;
        SCOPED_TRACE(entry.path().filename().string());
        TempDir dir;
        std::string input = dir.file(entry.path().filename().string());
        std::filesystem::copy_file(entry.path(), input);

        BatchContext ctx;
        ASSERT_TRUE(ctx.startUp(nullptr));
        std::vector<std::string> messages;
        int leftHanded = 0;
        // The left-hand report is counted on its own and "Frame " progress lines are dropped;
        // every other message is collected, and there must be none.
        ctx.log.setListener([&](std::string_view m) {
            if (m == "Original world was left-hand") {
                ++leftHanded;
            } else if (m.rfind("Frame ", 0) != 0) {
                messages.emplace_back(m);
            }
        });
        // convertRibToRib reads the file named here and leaves the output's name in the same
        // field, which is read back below.
        ctx.names.currentRibName = input;
        ASSERT_TRUE(convertRibToRib(ctx));
        EXPECT_EQ(messages, std::vector<std::string>{});
        std::string output = readFile(ctx.names.currentRibName);
        // A left-handed world gets "Scale 1 1 -1" lines before and after its
        // WorldBegin (and one to undo the first after its WorldEnd): they are
        // the only Scale lines written without "%f". Patches are written as
        // patch meshes, bicubic ones after a Bezier Basis line. Apart from
        // those the statements are the same.
        std::string corrected;
        // Walks the output line by line, each line with its own end, and drops lines that are
        // exactly "Scale 1 1 -1" after their indent: the handedness corrections.
        for (std::size_t p = 0, next; p < output.size(); p = next) {
            next = output.find('\n', p);
            next = next == std::string::npos ? output.size() : next + 1;
            std::string_view line(output.data() + p, next - p);
            std::size_t lead = line.find_first_not_of(' ');
            if (lead != std::string_view::npos && line.substr(lead) == "Scale 1 1 -1\r\n") continue;
            corrected.append(line);
        }
        // Scale words are removed from both lists and only their counts are compared; patch is
        // compared as patchmesh, and basis words are dropped.
        auto withoutScale = [](std::vector<std::string> words, int& scales) {
            std::vector<std::string> kept;
            for (std::string& w : words) {
                if (w == "scale") {
                    ++scales;
                } else if (w == "patch") {
                    kept.emplace_back("patchmesh");
                } else if (w != "basis") {
                    kept.push_back(std::move(w));
                }
            }
            return kept;
        };
        int inputScales = 0;
        int outputScales = 0;
        EXPECT_EQ(withoutScale(keywordsOf(corrected), outputScales),
                  withoutScale(keywordsOf(readFile(input)), inputScales));
        EXPECT_EQ(outputScales, inputScales);
        // The left-hand report appears exactly when some correction lines were removed.
        EXPECT_EQ(leftHanded > 0, corrected.size() < output.size());
        // Reset so the second pass starts from zero and must report no left-handed world.
        leftHanded = 0;
        // Every line end written is CR LF.
        for (std::size_t i = 0; i < output.size(); ++i) {
            if (output[i] == '\n') {
                ASSERT_TRUE(i > 0 && output[i - 1] == '\r') << "at byte " << i;
            }
        }

        // The output is read again without a single message: its worlds are
        // right-handed now.
        ASSERT_TRUE(convertRibToRib(ctx));
        EXPECT_EQ(messages, std::vector<std::string>{});
        EXPECT_EQ(leftHanded, 0);
    }
    // At least 30 fixtures must be found, so an empty or wrong folder cannot pass with no checks.
    EXPECT_GE(files, 30);
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

TEST(RibToRibHostileInput, FinishesWithoutCrashing) {
    std::string garbage;
    // A fixed seed gives the same garbage on every run; each step is a multiply-add that wraps
    // modulo 2^32, and the top byte is kept.
    std::uint32_t x = 7;
    for (int i = 0; i < 300000; ++i) {
        x = x * 1664525u + 1013904223u;
        garbage += static_cast<char>(x >> 24);
    }
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"binary garbage", garbage},
        {"NUL bytes", std::string("Sphere 1\0\0\0 2\n\0Cone\n", 21)},
        {"a 10 MB line", "Color [" + std::string(10 * 1024 * 1024, '7') + " 1]\n"},
        {"unterminated string at end of file", "Surface \"plastic"},
        {"unbalanced brackets", "]]] Color [[[ 1 ] ] ] ] [\n"},
        {"deep nesting", std::string(20000, '[') + "\nAttributeEnd\nAttributeEnd\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        BatchContext ctx;
        ASSERT_TRUE(ctx.startUp(nullptr));
        ctx.names.currentRibName = dir.write("hostile.rib", c.bytes);
        // Every hostile input must still report success and give CR LF output.
        EXPECT_TRUE(convertRibToRib(ctx));
        std::string output = readFile(ctx.names.currentRibName);
        for (std::size_t i = 0; i < output.size(); ++i) {
            if (output[i] == '\n') {
                ASSERT_TRUE(i > 0 && output[i - 1] == '\r') << "at byte " << i;
            }
        }
    }
}

// The quoted strings of a RIB text, outside comments, read by a scanner of
// the test's own.
std::vector<std::string> stringsOf(const std::string& text) {
    std::vector<std::string> strings;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '#') {
            while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
        } else if (text[i] == '"') {
            // A string runs to its closing quote, or to the newline when it is unterminated; both
            // are kept in the text, so "plastic" keeps its quotes.
            const std::size_t close = text.find_first_of("\"\n", i + 1);
            const std::size_t end = close == std::string::npos ? text.size() : close;
            strings.push_back(text.substr(i, end + 1 - i));
            // The loop's ++i then moves past the closing character.
            i = end;
        }
    }
    return strings;
}

// Normalising a normalised file changes nothing: the same bytes, apart from the
// handedness corrections of the first pass, which come back as ordinary Scale
// statements; and no quoted string is cut or made up.
TEST(RibToRibFixtures, NormalisingTwiceGivesTheSameBytes) {
    std::vector<std::filesystem::path> files;
    // Both folders are searched recursively, and at least 40 files must be found.
    for (const char* folder : {VORN_EXTERNAL_FIXTURES "/rib", VORN_SOURCE_DIR "/examples"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (entry.path().extension() == ".rib") files.push_back(entry.path());
        }
    }
    ASSERT_GE(files.size(), 40u);
    for (const std::filesystem::path& file : files) {
        SCOPED_TRACE(file.string());
        TempDir dir;
        std::string input = dir.file("a.rib");
        std::filesystem::copy_file(file, input);
        BatchContext ctx;
        ASSERT_TRUE(ctx.startUp(nullptr));
        ctx.names.currentRibName = input;
        ASSERT_TRUE(convertRibToRib(ctx));
        const std::string once = readFile(ctx.names.currentRibName);
        // The second pass reads the first output as b.rib; its own output is found again through
        // currentRibName.
        std::filesystem::rename(ctx.names.currentRibName, dir.file("b.rib"));
        ctx.names.currentRibName = dir.file("b.rib");
        ASSERT_TRUE(convertRibToRib(ctx));
        const std::string twice = readFile(ctx.names.currentRibName);

        std::string expected;
        // The expected bytes are the first output with each correction line rewritten in %f form
        // under the same indent: "  Scale 1 1 -1" becomes "  Scale 1.000000 1.000000 -1.000000".
        for (std::size_t p = 0, next; p < once.size(); p = next) {
            next = once.find('\n', p);
            next = next == std::string::npos ? once.size() : next + 1;
            std::string line = once.substr(p, next - p);
            const std::size_t lead = line.find_first_not_of(' ');
            if (lead != std::string::npos && line.compare(lead, std::string::npos, "Scale 1 1 -1\r\n") == 0) {
                line = line.substr(0, lead) + "Scale 1.000000 1.000000 -1.000000\r\n";
            }
            expected += line;
        }
        // mismatch gives the first differing position; when one text is a prefix of the other,
        // that is the shorter one's length.
        EXPECT_TRUE(twice == expected) << "first difference at byte "
                                       << std::mismatch(twice.begin(), twice.end(), expected.begin(), expected.end())
                                                  .first -
                                              twice.begin();

        // Every string written is one of the input's (an object name with
        // its blanks as underscores) or one the normaliser writes itself.
        static const std::vector<std::string> kOwn = {"\"bezier\"", "\"b-spline\"", "\"nonperiodic\"",
                                                      "\"P\"", "\"Pw\"", "\"N\"", "\"doo-sabin\""};
        // Blanks in the input's strings become underscores, as they do on output; each string
        // written must be one of these or one in kOwn.
        std::vector<std::string> read = stringsOf(readFile(input));
        for (std::string& r : read) std::replace(r.begin(), r.end(), ' ', '_');
        for (std::string w : stringsOf(once)) {
            std::replace(w.begin(), w.end(), ' ', '_');
            EXPECT_TRUE(std::find(read.begin(), read.end(), w) != read.end() ||
                        std::find(kOwn.begin(), kOwn.end(), w) != kOwn.end())
                << w;
        }
    }
}

}  // namespace
}  // namespace vorn
