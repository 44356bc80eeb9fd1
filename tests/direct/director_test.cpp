// The cast description (its commands and its writer) and the director's frame
// loop, driven through command files as a user runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/batch_context.h"
#include "direct/director_commands.h"
#include "direct/cast_table.h"
#include "core/command_file.h"
#include "direct/cast_file_writer.h"
#include "direct/frame_loop.h"
#include "support/cast_scenes.h"
#include "support/director_steps.h"
#include "support/rib_run.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::crlf;
using testing::readFile;
using testing::runDirectorSteps;
using testing::WorkingDirectory;

class Director : public testing::RibRun {
  protected:
    void SetUp() override {
        RibRun::SetUp();
        addDirectorCommands(ctx.commands);
    }

    // Both phases of a command file named `name`, run in the test directory.
    bool execute(const std::string& text, const std::string& name = "walking.ctl") {
        WorkingDirectory here(dir.path());
        dir.write(name, text);
        globalReset(ctx);
        return readCommandFile(ctx, name) && runDirectorSteps(ctx);
    }
    bool readOnly(const std::string& text) {
        WorkingDirectory here(dir.path());
        dir.write("cast.ctl", text);
        globalReset(ctx);
        return readCommandFile(ctx, "cast.ctl");
    }
    const CastMember& member(int slot) {
        return castOf(ctx).casts.members[static_cast<std::size_t>(slot)];
    }
};

// The scene (member 1) and an actor (member 2) of the examples below:
// testing::kCastSet and testing::kCastActor.
using testing::kCastActor;
using testing::kCastSet;

// One output file: the header once, then per frame FrameBegin, Display with
// the four-character picture base, Shutter, the world of every member in
// order, one WorldEnd (the last member's) and FrameEnd.
TEST_F(Director, SingleFileHoldsEveryFrame) {
    dir.write("set.rib", kCastSet);
    dir.write("actor.rib", kCastActor);
    ASSERT_TRUE(execute("cast \"set.rib\" \"RIB\" \"actor.rib\" RIB\nframes 1 2\n"));
    const std::string frame =
        "    Display \"walk%.BMP\" \"file\" \"rgba\"\n"
        "    Shutter #.000000 #.000000\n"
        "    WorldBegin\n"
        "      LightSource \"distantlight\" 1 \"intensity\" [ 0.900000 ] \"from\" [0 0 -1]\n"
        "      AttributeBegin\n"
        "        Attribute \"identifier\" \"name\" [\"hand_1\"]\n"
        "        Color [1 0 0]\n"
        "        Sphere 1 -1 1 360\n"
        "      AttributeEnd\n"
        "      AttributeBegin\n"
        "        Attribute \"identifier\" \"name\" \"hand_2\"\n"
        "        Cone 1 0.5 360\n"
        "      AttributeEnd\n"
        "    WorldEnd\n";
    auto numbered = [&frame](int n) {
        std::string text = frame;
        text.replace(text.find('%'), 1, "000" + std::to_string(n));
        for (std::size_t p; (p = text.find('#')) != std::string::npos;) {
            text.replace(p, 1, std::to_string(n));
        }
        return "FrameBegin " + std::to_string(n) + "\n" + text + "FrameEnd\n";
    };
    EXPECT_EQ(readFile(dir.file("walking.ri4")),
              crlf("##RenderMan RIB\nFormat 160 120 1\nTranslate 0 0 5\n" + numbered(1) +
                   numbered(2)));
    EXPECT_EQ(messages, (std::vector<std::string>{"Frame 1", "Frame 2"}));
    EXPECT_EQ(ctx.names.currentRibName, "walking.ri4");
}

// fileperframe: walk0001.rib, walk0002.rib next to the cast description, each
// with the whole header and without FrameBegin/FrameEnd; the Display line is
// the scene's own.
TEST_F(Director, OneFilePerFrame) {
    dir.write("set.rib", kCastSet);
    std::filesystem::create_directory(dir.file("job"));
    ASSERT_TRUE(execute("cast \"set.rib\" \"RIB\"\nframes 1 2\nfileperframe 1\n",
                        "job/walking.ctl"));
    for (int n = 1; n <= 2; ++n) {
        const std::string text = readFile(dir.file("job/walk000" + std::to_string(n) + ".rib"));
        EXPECT_EQ(text.find("FrameBegin"), std::string::npos);
        EXPECT_EQ(text.find("FrameEnd"), std::string::npos);
        EXPECT_EQ(text.rfind(crlf("##RenderMan RIB\nFormat 160 120 1\nTranslate 0 0 5\n"
                                  "Shutter " + std::to_string(n) + ".000000 " + std::to_string(n) +
                                  ".000000\nWorldBegin\n"),
                             0),
                  0u);
        EXPECT_NE(text.find(crlf("WorldEnd\n")), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("job/walking.ri4")));
}

// Frames 5 to 7 with frame base 1: frames 1 to 4 are only simulated, an
// animated member gives its first frame block to frame 5 and its next blocks
// to the following frames.
TEST_F(Director, FrameRangeAndAnimatedMember) {
    dir.write("set.rib", "WorldBegin\nWorldEnd\n");
    std::string blocks;
    for (int k = 1; k <= 3; ++k) {
        blocks += "FrameBegin " + std::to_string(k) + "\nWorldBegin\n  Translate " +
                  std::to_string(k) + " 0 0\n  Sphere 1 -1 1 360\nWorldEnd\nFrameEnd\n";
    }
    dir.write("moving.rib", "# three frames\n" + blocks);
    ASSERT_TRUE(execute("cast \"set.rib\" \"RIB\" \"moving.rib\" \"animRIB\"\nframes 5 7\n"));
    const std::string out = readFile(dir.file("walking.ri4"));
    EXPECT_EQ(messages, (std::vector<std::string>{"Frame 5", "Frame 6", "Frame 7"}));
    for (int frame = 5, k = 1; frame <= 7; ++frame, ++k) {
        const std::string begin = crlf("FrameBegin " + std::to_string(frame) + "\n");
        const std::size_t at = out.find(begin);
        ASSERT_NE(at, std::string::npos) << frame;
        const std::size_t next = out.find("FrameEnd", at);
        const std::string body = out.substr(at, next - at);
        EXPECT_NE(body.find("Translate " + std::to_string(k) + " 0 0"), std::string::npos)
            << body;
        EXPECT_EQ(body.find("FrameBegin " + std::to_string(k) + "\r"), std::string::npos);
    }
    EXPECT_EQ(out.find("FrameBegin 4"), std::string::npos);
}

// Object names in member 3: the "_1" and "_1shade" endings take the member's
// number, World and _World become _World_3, blanks become underscores, other
// names stay.
TEST_F(Director, ObjectNamesPerMember) {
    dir.write("empty.rib", "WorldBegin\nWorldEnd\n");
    const char* names[][2] = {
        {"hand_1", "hand_3"},   {"hand_1shade", "hand_3shade"}, {"World", "_World_3"},
        {"_World", "_World_3"}, {"hand_12", "hand_12"},         {"left hand_1", "left_hand_3"},
    };
    std::string rib = "WorldBegin\n";
    for (auto& n : names) {
        rib += "AttributeBegin\nAttribute \"identifier\" \"name\" \"" + std::string(n[0]) +
               "\"\nAttributeEnd\n";
    }
    rib += "AttributeBegin\nAttribute \"identifier\" \"shadinggroup\" \"arm_1\"\nAttributeEnd\n";
    rib += "AttributeBegin\nAttribute \"identifier\" \"id\" \"arm_1\"\nAttributeEnd\nWorldEnd\n";
    dir.write("actor.rib", rib);
    ASSERT_TRUE(execute(
        "cast \"empty.rib\" \"RIB\" \"empty.rib\" \"RIB\" \"actor.rib\" \"RIB\"\nframes 1 1\n"));
    const std::string out = readFile(dir.file("walking.ri4"));
    for (auto& n : names) {
        EXPECT_NE(out.find("\"name\" \"" + std::string(n[1]) + "\"\r\n"), std::string::npos)
            << n[0];
    }
    EXPECT_NE(out.find("\"shadinggroup\" \"arm_3\""), std::string::npos);
    EXPECT_NE(out.find("\"id\" \"arm_1\""), std::string::npos);
}

// Repeated light numbers within a member and frame get numbered names, and
// the numbering starts again in the next frame. Intensity and light colour
// are written as numbers the program formats; other parameters as they stand.
TEST_F(Director, LightSourcesAreNamedPerFrame) {
    dir.write("set.rib", "WorldBegin\nWorldEnd\n");
    dir.write("lights.rib",
              "WorldBegin\n"
              "LightSource \"pointlight\" 1 \"intensity\" 2 \"lightcolor\" [1 0.5 0.25] "
              "\"from\" [0 1 0]\n"
              "LightSource \"spotlight\" [1] \"intensity\" [3]\n"
              "WorldEnd\n");
    ASSERT_TRUE(execute("cast \"set.rib\" \"RIB\" \"lights.rib\" \"RIB\"\nframes 1 2\n"));
    const std::string out = readFile(dir.file("walking.ri4"));
    EXPECT_NE(out.find("    LightSource \"pointlight\" 1 \"intensity\" [ 2.000000 ] \"lightcolor\" "
                       "[ 1.000000 0.500000 0.250000 ] \"from\" [0 1 0]\r\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("    LightSource \"spotlight\" 1 \"intensity\" [ 3.000000 ] \r\n"),
              std::string::npos);
    AtomHeap& heap = *ctx.heap;
    EXPECT_EQ(heap.assocget(heap.find("\"LS_1_2\""), keys::kLightFrameStamp), 2u);
    EXPECT_EQ(heap.assocget(heap.find("\"LS_1-1_2\""), keys::kLightFrameStamp), 2u);
    EXPECT_EQ(heap.find("\"LS_1-2_2\""), 0u);
}

// Command errors: each is reported with the offending token, the rest of the
// command is skipped, members read before stay, and the next command is read.
TEST_F(Director, CastCommandErrors) {
    struct Case {
        const char* text;
        std::string message;
        int members;
    };
    const Case cases[] = {
        {"cast frames 3 4\n", "Not cast file: frames", 0},
        {"cast \"a.rib\" \"RIB\" \"b.rib\" \"RIBB\"\nframes 3 4\n", "Unknown cast format: RIBB", 1},
        {"cast \"a.rib\" RIB \"m.rib\" \"MTB\" [ \"link\" \"f.ri3\" \"LF\" ]\nframes 3 4\n",
         "MTB must be the sole cast", 1},
        {"cast \"m.rib\" \"MTB\" [ \"link\" \"f.ri3\" \"LF\" ] \"a.rib\" \"RIB\"\nframes 3 4\n",
         "Cannot specify RIB. Metaball exists", 1},
        {"cast \"m.rib\" \"MTB\" \"link\"\nframes 3 4\n", "[ expected in cast, but found \"link\"", 0},
        {"cast \"a.rib\" \"RIB\" [ \"mop\" ]\nframes 3 4\n", "Unknown paramater \"mop\" for cast", 0},
        {"cast \"a.rib\" \"RIB\" [ \"MAP\" \"a.map\"\nframes 3 4\n",
         "] expected in cast, but found frames", 0},
        {"cast \"a.rib\" \"RIB\" [ \"link\" \"f.ri3\" \"LF\" \"amin\" \"x\" ]\nframes 3 4\n",
         "Unknown paramater \"amin\" for cast", 0},
    };
    for (const Case& c : cases) {
        messages.clear();
        EXPECT_TRUE(readOnly(c.text));
        EXPECT_EQ(messages, std::vector<std::string>{c.message}) << c.text;
        EXPECT_EQ(castOf(ctx).casts.memberCount(), c.members) << c.text;
        EXPECT_EQ(castOf(ctx).frames.firstFrame, 3) << c.text;
        EXPECT_EQ(castOf(ctx).frames.lastFrame, 4) << c.text;
    }
}

// The kinds and flags each entry form gives, and the capacity of the table.
TEST_F(Director, CastEntriesAndTheirKinds) {
    ASSERT_TRUE(readOnly(
        "cast \"a.rib\" \"RIB\" [ \"MAP\" \"a.map\" ]\n"
        "     \"b.rib\" \"animRIB\"\n"
        "     \"c.rib\" \"RIB\" [ \"link\" \"walk.ri3\" \"LF\" \"anim\" \"c.anm\" ]\n"
        "     \"d.rib\" \"RIB\" [ \"link\" \"walk.ri3\" \"_World\" ]\n"
        "     \"#tree-1\" \"procRIB\"\n"
        "fig2cast 1 [ 3 4 ] 2 [ 0 ]\n"));
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_EQ(castOf(ctx).casts.memberCount(), 5);
    EXPECT_EQ(member(1).mapFile, "a.map");
    EXPECT_EQ(member(2).kind, CastKind::Animated);
    EXPECT_EQ(member(3).kind, CastKind::LinkedLF);
    EXPECT_EQ(member(3).animFile, "c.anm");
    EXPECT_EQ(member(4).kind, CastKind::LinkedRoot);
    EXPECT_EQ(member(5).kind, CastKind::Procedural);
    EXPECT_TRUE(castOf(ctx).casts.linkedLF && castOf(ctx).casts.linkedRoot && castOf(ctx).casts.castsDefined);
    AtomHeap& heap = *ctx.heap;
    EXPECT_EQ(heap.assocget(heap.find("\"_World\""), keys::kLinkClass), heap.wellKnown().linkcrgroup);
    EXPECT_TRUE(castOf(ctx).figures.cameraFromMotion);
    EXPECT_EQ(heap.name(castOf(ctx).figures.figures[0]), "\"body_0\"");
    EXPECT_EQ(heap.name(castOf(ctx).figures.figures[2]), "\"fig_2\"");

    std::string many = "cast";
    for (int i = 1; i <= 21; ++i) many += " \"m" + std::to_string(i) + ".rib\" \"RIB\"";
    messages.clear();
    ASSERT_TRUE(readOnly(many + "\nframes 2 2\n"));
    EXPECT_EQ(messages, std::vector<std::string>{"Too many cast members (at most 20)"});
    EXPECT_EQ(castOf(ctx).casts.memberCount(), 20);
    EXPECT_EQ(castOf(ctx).frames.firstFrame, 2);
}

// "Save CTL File" writes what the commands read; reading it back gives the
// same description.
TEST_F(Director, CastFileRoundTrip) {
    const std::string text =
        "# Number of casts: 4\n"
        "cast\n"
        "    \"set.rib\" \"RIB\"\n"
        "    \"a.rib\" \"RIB\"\n"
        "        [ \"MAP\" \"a.map\" ]\n"
        "    \"b.rib\" \"animRIB\"\n"
        "    \"c.rib\" \"RIB\"\n"
        "        [ \"link\" \"walk.ri3\" \"LF\"\n"
        "        \"anim\" \"c.anm\" ]\n"
        "cmdfile\n"
        "    \"walk.cmd\" \"NOMAP\"\n"
        "    \"run.cmd\" \"run.map\"\n"
        "fig2cast\n"
        "    1 [ 2 3 ]\n"
        "    2 [ 4 ]\n"
        "background \"sky.bmp\"\n"
        "frames 2 9\n"
        "fileperframe 1\n"
        "\n";
    ASSERT_TRUE(readOnly(text));
    EXPECT_TRUE(messages.empty());
    WorkingDirectory here(dir.path());
    ASSERT_TRUE(writeCastFile(ctx, "saved.ctl"));
    EXPECT_EQ(readFile(dir.file("saved.ctl")), crlf(text));
    EXPECT_FALSE(writeCastFile(ctx, dir.file("no/such/dir/x.ctl")));
}

// Runs that cannot be made: no frame range and no motion gives no frame;
// missing members, bad lines and features of other subsystems fail the
// chain with a message.
TEST_F(Director, RunsThatProduceNothingOrFail) {
    dir.write("set.rib", kCastSet);
    EXPECT_TRUE(execute("cast \"set.rib\" \"RIB\"\n"));
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(readFile(dir.file("walking.ri4")), "");

    struct Case {
        const char* member;
        const char* ctl;
        const char* message;
    };
    const Case cases[] = {
        {nullptr, "cast \"absent.rib\" \"RIB\"\nframes 1 1\n", "Cannot open cast file: absent.rib"},
        {"WorldBegin\nLightSource 1\nWorldEnd\n", "cast \"m.rib\" \"RIB\"\nframes 1 1\n",
         "LightSource must be one-liner"},
        {"WorldBegin\nAttributeEnd\nWorldEnd\n", "cast \"m.rib\" \"RIB\"\nframes 1 1\n",
         "--namesp which is already 0"},
        {"WorldBegin\nWorldEnd\n",
         "cast \"m.rib\" \"RIB\" [ \"link\" \"f.ri3\" \"LF\" ]\nframes 1 1\n",
         "Cannot open f.ri3"},
        {"WorldBegin\nWorldEnd\n", "cast \"m.rib\" \"RIB\"\ncmdfile \"w.cmd\" \"NOMAP\"\n",
         "Cannot open w.cmd"},
    };
    for (const Case& c : cases) {
        if (c.member != nullptr) dir.write("m.rib", c.member);
        messages.clear();
        EXPECT_FALSE(execute(c.ctl)) << c.ctl;
        ASSERT_FALSE(messages.empty()) << c.ctl;
        EXPECT_EQ(messages.back(), c.message) << c.ctl;
    }
}

// A fig2cast list without its closing bracket does not swallow the next
// commands; cast numbers outside the table are refused; frame numbers at the
// ends of the integer range are refused before the run.
TEST_F(Director, UnclosedListsAndExtremeFrames) {
    ASSERT_TRUE(readOnly("fig2cast 1 [ 1 2 99\nframes 3 4\n"));
    EXPECT_EQ(messages, (std::vector<std::string>{"Cast number 99 out of range (0 to 20)",
                                                  "] expected in fig2cast, but found frames"}));
    EXPECT_EQ(castOf(ctx).frames.firstFrame, 3);
    EXPECT_FALSE(castOf(ctx).figures.cameraFromMotion);

    dir.write("set.rib", "WorldBegin\nWorldEnd\n");
    messages.clear();
    EXPECT_FALSE(execute("cast \"set.rib\" \"RIB\"\nframebase -2147483648\nframes 1 2\n"));
    EXPECT_EQ(messages.back(), "Frame range 1 to 2 from -2147483648 out of range");
}

// A "#tree-1" member grows the same tree in every frame: 127 trunk segments
// of four quadrilaterals, 63 branchings of two triangles, each segment rising
// 3 and each child starting 0.25 above its parent's top (so the highest top
// is 3 + 6 x 3.25 = 22.5); the only member opens and closes the frame itself.
TEST_F(Director, ProceduralTree) {
    ASSERT_TRUE(execute("cast \"#tree-1\" \"procRIB\"\nframes 1 2\n")) << messages.back();
    const std::string out = readFile(dir.file("walking.ri4"));
    for (int f = 1; f <= 2; ++f) {
        EXPECT_NE(out.find(crlf("FrameBegin " + std::to_string(f) + "\n    Display \"walk000" +
                                std::to_string(f) + ".BMP\" \"file\" \"rgba\"\n    WorldBegin\n")),
                  std::string::npos);
    }
    EXPECT_NE(out.find(crlf("        AttributeBegin\n"
                            "            Attribute \"identifier\" \"name\" \"proc_tree-1_1\"\n"
                            "            PointsPolygons [\n")),
              std::string::npos)
        << out.substr(0, 600);
    EXPECT_NE(out.find(crlf("        AttributeEnd\n    WorldEnd\nFrameEnd\n")), std::string::npos);
    // The first frame's mesh: face counts, then the points.
    const std::size_t start = out.find("PointsPolygons [");
    const std::size_t indices = out.find("] [", start);
    int quads = 0, triangles = 0;
    for (std::size_t p = start + 16; p < indices; ++p) {
        if (out[p] == '4') ++quads;
        if (out[p] == '3') ++triangles;
    }
    EXPECT_EQ(quads, 127 * 4);
    EXPECT_EQ(triangles, 63 * 2);
    const std::size_t points = out.find("\"P\" [", indices);
    const std::size_t normals = out.find("\"N\" [", points);
    ASSERT_NE(normals, std::string::npos);
    EXPECT_NE(out.find("\"st\" [", normals), std::string::npos);
    double highest = -1;
    int count = 0;
    {
        std::string text = out.substr(points + 5, normals - points - 5);
        for (char& c : text) {
            if (c == ']' || c == '\r' || c == '\n') c = ' ';
        }
        std::istringstream in(text);
        double x, y, z;
        while (in >> x >> y >> z) {
            highest = std::max(highest, y);
            ++count;
        }
    }
    EXPECT_DOUBLE_EQ(highest, 22.5);
    EXPECT_EQ(count, 4 + 127 * 4 + 63 * 2);  // base, tops, apexes
    EXPECT_EQ(out.rfind("PointsPolygons ["), out.find("PointsPolygons [", start + 1));  // one per frame
}

}  // namespace
}  // namespace vorn
