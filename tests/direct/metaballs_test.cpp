// Metaball files: the records the metaball output writes, checked byte by
// byte against records built here from the record layout; linkmb; and the
// files of a metaball cast member, whose linked records are moved by the
// parts of the figure in each frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/batch_context.h"
#include "core/command_file.h"
#include "direct/cast_table.h"
#include "direct/director_commands.h"
#include "direct/metaballs.h"
#include "support/director_steps.h"
#include "support/rib_run.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::readFile;
using testing::WorkingDirectory;

// ---- records built from the layout table, most significant byte first

void be16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xFF);
}

void be32(std::string& out, std::uint32_t v) {
    be16(out, static_cast<std::uint16_t>(v >> 16));
    be16(out, static_cast<std::uint16_t>(v & 0xFFFF));
}

void beDouble(std::string& out, double d) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    be32(out, static_cast<std::uint32_t>(bits >> 32));
    be32(out, static_cast<std::uint32_t>(bits & 0xFFFFFFFF));
}

void zeros(std::string& out, std::size_t n) { out.append(n, '\0'); }

double doubleAt(const std::string& bytes, std::size_t at) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 8; ++i) bits = bits << 8 | static_cast<unsigned char>(bytes.at(at + i));
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

struct Shape {
    double axes[9] = {30, 0, 0, 0, 30, 0, 0, 0, 30};
    double centre[3] = {0, 0, 0};
    double direction[3] = {0, 0, 0};
};

// One record, field after field as the table lists them, with the size of
// all records and their count a finished file gives it.
std::string tableRecord(std::uint16_t kind, const Shape& shape, std::uint32_t size, std::uint16_t count) {
    const bool group = kind == 0x0000 || kind == 0xFFFE;
    std::string r;
    be16(r, kind);                                         // 0
    be16(r, 1);                                            // 2
    be32(r, 0x00010000);                                   // 4
    beDouble(r, 1.5);                                      // 8 fusion domain
    for (double v : shape.axes) beDouble(r, v);            // 16, 40, 64
    for (double v : shape.centre) beDouble(r, v);          // 88
    for (double v : shape.direction) beDouble(r, v);       // 112
    for (double v : group ? std::vector<double>{0.2, 0.4, 0.4} : std::vector<double>{1, 1, 1}) {
        beDouble(r, v);                                    // 136 diffuse
    }
    for (double v : {1.0, 1.0, 1.0}) beDouble(r, v);       // 160 specular
    for (double v : {1.0, 0.0, 0.7, 0.3}) beDouble(r, v);  // 184..208
    beDouble(r, 0);                                        // 216 transparency
    for (double v : {1.0, 64.0, 16.0, 0.7, 0.3, 0.3}) beDouble(r, v);  // 224..264
    beDouble(r, 0);                                        // 272 glow
    beDouble(r, 0);                                        // 280
    beDouble(r, 0.3);                                      // 288
    zeros(r, 4);                                           // 296
    be32(r, 0xFFFFFFFF);                                   // 300
    be32(r, 0x00010001);                                   // 304
    be16(r, 1);                                            // 308
    be32(r, 0x00010001);                                   // 310
    be32(r, 0x00010001);                                   // 314
    zeros(r, 12);                                          // 318..329
    EXPECT_EQ(r.size(), 330u);
    for (int j = 0; j < 4; ++j) {  // 330 + 40 j
        std::string block;
        be32(block, 0x00FF00FF);
        be16(block, 0x00FF);
        zeros(block, 6);
        be32(block, 0x00640064);
        be16(block, 100);
        zeros(block, 40 - block.size());
        r += block;
    }
    // 470 and 474 lie in the last of those blocks.
    std::string word;
    be32(word, 0x00640064);
    be16(word, 100);
    r.replace(470, word.size(), word);
    zeros(r, 490 - r.size());
    beDouble(r, 0.5);   // 490
    zeros(r, 8);        // 498
    beDouble(r, 0.02);  // 506
    be32(r, 0x0000A122);  // 514
    be32(r, size);        // 518
    be32(r, 0x00004080);  // 522
    for (std::uint32_t w : {0xDBEE4080u, 0x4080DDD8u, 0x05800000u, 0x00000002u, 0x0006B6DBu, 0x0016DB6Du,
                            0x00166DB6u, 0xDB6D0357u, 0x60200345u, 0xF15E0358u, 0x54380402u, 0xD3840402u,
                            0x115A4080u, 0x9A0A0357u, 0xE2440403u}) {
        be32(r, w);  // 526..585
    }
    EXPECT_EQ(r.size(), 586u);
    r[538] = static_cast<char>(count >> 8);  // the count replaces the upper half of 0x00000002
    r[539] = static_cast<char>(count & 0xFF);
    return r;
}

std::string header(std::uint32_t size) {
    std::string h(4, '\0');
    be32(h, size);
    return h;
}

class Metaballs : public testing::RibRun {
protected:
    void SetUp() override {
        RibRun::SetUp();
        addDirectorCommands(ctx.commands);
    }
    bool convert(const std::string& rib, const std::string& name = "scene.rib") {
        ctx.names.currentRibName = dir.write(name, rib);
        return convertToMetaballs(ctx);
    }
    bool execute(const std::string& text) {
        WorkingDirectory here(dir.path());
        dir.write("balls.ctl", text);
        globalReset(ctx);
        return readCommandFile(ctx, "balls.ctl") && testing::runDirectorSteps(ctx);
    }
};

// The camera T(0, 0, 5) is left-handed, so the world's base matrix is
// Scale(1, 1, -1) T(0, 0, 5) and the world starts from Scale(1, 1, -1): a
// cone under Translate 1 2 3 is placed by M = T(1, 2, 3) T(0, 0, 5). Each
// vector v M is written with x and y times 45 and z times -45 (a zero z
// thus stored as -0).
TEST_F(Metaballs, TwoConesGiveFourRecordsLaidOutAsTheTableSays) {
    ASSERT_TRUE(convert("Translate 0 0 5\n"
                        "WorldBegin\n"
                        "Translate 1 2 3\n"
                        "Cone 4 0.5 360\n"
                        "Sphere 1 -1 1 360\n"
                        "AttributeBegin\n"
                        "Scale 2 2 2\n"
                        "Cone 1 1 90\n"
                        "AttributeEnd\n"
                        "WorldEnd\n"));
    const std::string out = readFile(dir.file("scene.mtb"));
    ASSERT_EQ(out.size(), 8u + 4 * 586);
    const std::uint32_t size = 2344;
    Shape first;  // radius 0.5, half height 2, centre (0, 0, 2) + (1, 2, 8)
    const double firstAxes[9] = {22.5, 0, -0.0, 0, 22.5, -0.0, 0, 0, -90};
    std::memcpy(first.axes, firstAxes, sizeof firstAxes);
    first.centre[0] = 45, first.centre[1] = 90, first.centre[2] = -450;
    Shape second;  // Scale 2 more: radius 2, half height 1, centre (0, 0, 1) + (1, 2, 8)
    const double secondAxes[9] = {90, 0, -0.0, 0, 90, -0.0, 0, 0, -45};
    std::memcpy(second.axes, secondAxes, sizeof secondAxes);
    second.centre[0] = 45, second.centre[1] = 90, second.centre[2] = -405;
    for (Shape* s : {&first, &second}) s->direction[2] = -0.0;
    const std::string expected = header(size) + tableRecord(0x0000, Shape{}, size, 4) +
                                 tableRecord(0x0004, first, size, 4) + tableRecord(0x0004, second, size, 4) +
                                 tableRecord(0xFFFE, Shape{}, size, 4);
    for (std::size_t at = 0; at < expected.size(); ++at) {
        ASSERT_EQ(out[at], expected[at]) << "byte " << at << ": record " << (at - 8) / 586 << ", offset "
                                         << (at - 8) % 586;
    }
    EXPECT_EQ(messages, std::vector<std::string>{"Original world was left-hand"});
}

TEST_F(Metaballs, OutputNamesAndMissingInput) {
    ASSERT_TRUE(convert("Cone 1 1 360\n", "a.RI1"));
    EXPECT_EQ(readFile(dir.file("a.mtb")).size(), 8u + 3 * 586);
    ASSERT_TRUE(convert("", "b.txt"));
    EXPECT_EQ(readFile(dir.file("b.txt.mtb")).size(), 8u + 2 * 586);
    // The debug directive: a readable dump instead.
    ctx.chain.debugLevel = 1;
    ASSERT_TRUE(convert("Cone 1 1 360\n", "c.rib"));
    EXPECT_NE(readFile(dir.file("c.out")).find("record 1 kind 0004"), std::string::npos);
    ctx.chain.debugLevel = 0;

    ctx.names.currentRibName = dir.file("missing.rib");
    EXPECT_FALSE(convertToMetaballs(ctx));
    EXPECT_EQ(messages.back(), "Cannot open " + dir.file("missing.rib"));
}

// The count is 16 bits: a scene of more records is refused, not wrapped.
TEST_F(Metaballs, MoreRecordsThanTheCountHoldsAreRefused) {
    std::string rib;
    for (int i = 0; i < 65533; ++i) rib += "Cone 1 1 360\n";
    ASSERT_TRUE(convert(rib));
    const std::string out = readFile(dir.file("scene.mtb"));
    ASSERT_EQ(out.size(), 8u + 65535u * 586);
    EXPECT_EQ(static_cast<unsigned char>(out[8 + 538]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(out[8 + 539]), 0xFF);
    std::filesystem::remove(dir.file("scene.mtb"));

    messages.clear();
    EXPECT_FALSE(convert(rib + "Cone 1 1 360\n"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("scene.mtb")));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], dir.file("scene.rib") + " holds 65536 metaball records; a metaball file holds at most 65535");
}

// ---- linkmb

TEST_F(Metaballs, LinkmbFillsTheListByRecordNumber) {
    struct Case {
        const char* command;
        std::vector<std::string> parts;  // by record number, "" for none
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"linkmb \"arm_1\" [ 2 ] \"leg_1\" [ 0 4 ]\n", {"\"leg_1\"", "", "\"arm_1\"", "", "\"leg_1\""}, {}},
        {"linkmb \"arm_1\" [ 1 ]\nlinkmb \"leg_1\" [ 1 ]\n", {"", "\"leg_1\""}, {}},
        // Indices beyond what a file's count can number, or negative, grow
        // nothing.
        {"linkmb \"arm_1\" [ 4000000000 -1 65535 1 ]\n",
         {"", "\"arm_1\""},
         {"linkmb index 4000000000 out of range (0 to 65534)", "linkmb index -1 out of range (0 to 65534)",
          "linkmb index 65535 out of range (0 to 65534)"}},
        {"linkmb \"arm_1\" [ 65534 ]\n", std::vector<std::string>(65535), {}},
        {"linkmb \"arm_1\" 3 ]\nframes 2 5\n", {}, {"[ expected in linkMB, but found 3"}},
    };
    for (const Case& c : cases) {
        messages.clear();
        {
            WorkingDirectory here(dir.path());
            dir.write("links.ctl", c.command);
            globalReset(ctx);
            readCommandFile(ctx, "links.ctl");
        }
        const std::vector<Atom>& parts = metaballLinksOf(ctx).parts;
        ASSERT_EQ(parts.size(), c.parts.size()) << c.command;
        for (std::size_t i = 0; i < parts.size() && i < 8; ++i) {
            EXPECT_EQ(parts[i] == 0 ? std::string() : std::string(ctx.heap->name(parts[i])), c.parts[i])
                << c.command << " record " << i;
        }
        EXPECT_EQ(messages, c.messages) << c.command;
    }
    // The command after a refused one is still read.
    EXPECT_EQ(castOf(ctx).frames.firstFrame, 2);
}

// ---- the frames of a metaball member

// One part, arm_1, under the root _World; no camera and no world, so the
// world's base matrix stays the identity.
constexpr const char* kSkeleton =
    "AttributeBegin\n"
    "Attribute \"identifier\" \"name\" \"_World\"\n"
    "    AttributeBegin\n"
    "    Attribute \"identifier\" \"name\" \"arm_1\"\n"
    "    AttributeEnd\n"
    "AttributeEnd\n";

// Frame 1 turns arm 90 degrees about z, frame 2 180 degrees.
constexpr const char* kMotion =
    "InitPICS\n"
    "( Frame 0 )\n"
    "( Count mod 2 0 )\n"
    "( Start of Figure )\n"
    "FindObject arm 1\n"
    "RelAtt: 90.000000 0.000000 0.000000 ,\n"
    "( End of Figure )\n"
    "DrawWorld\n"
    "( 0 )\n"
    "( Frame 0 )\n"
    "( Count mod 2 1 )\n"
    "( Start of Figure )\n"
    "FindObject arm 1\n"
    "RelAtt: 180.000000 0.000000 0.000000 ,\n"
    "( End of Figure )\n"
    "( 1 )\n"
    "( That's all folks!!! )\n";

constexpr const char* kMetaballCast =
    "cast \"balls.mtb\" \"MTB\" [ \"link\" \"skel.ri3\" \"_World\" ]\n"
    "cmdfile \"walk.cmd\" \"NOMAP\"\n"
    "fig2cast 1 [ 1 ]\n";

class MetaballFramesTest : public Metaballs {
protected:
    void SetUp() override {
        Metaballs::SetUp();
        dir.write("skel.ri3", kSkeleton);
        dir.write("walk.cmd", kMotion);
        Shape a;
        a.centre[0] = 45, a.centre[1] = 90, a.centre[2] = -450;
        Shape b;
        const double axes[9] = {22.5, 0, 0, 0, 45, 0, 0, 0, -90};
        std::memcpy(b.axes, axes, sizeof axes);
        b.centre[0] = 45, b.centre[1] = 90, b.centre[2] = -450;
        b.direction[0] = 9;
        const std::uint32_t size = 4 * 586;
        file = header(size) + tableRecord(0x0000, Shape{}, size, 4) + tableRecord(0x0004, a, size, 4) +
               tableRecord(0x0004, b, size, 4) + tableRecord(0xFFFE, Shape{}, size, 4);
        dir.write("balls.mtb", file);
    }
    std::string record(const std::string& bytes, int n) { return bytes.substr(8 + 586 * static_cast<std::size_t>(n), 586); }
    std::string file;
};

// arm's matrix K in frame 1 is Rz(90) as the figure turns it: (x, y, z)
// to (y, -x, z); with the identity as the world's base matrix the record
// transform S F K F S' is K itself (F leaves x and y alone, S and S' undo
// each other). Frame 2, 180 degrees: (x, y, z) to (-x, -y, z). Only record
// 2 is linked: the group records and record 1 are copied as they stand.
TEST_F(MetaballFramesTest, TheLinkedRecordMovesWithItsPart) {
    ASSERT_TRUE(execute(std::string(kMetaballCast) +
                        "linkmb \"arm_1\" [ 2 ]\n"
                        "animattr \"arm_1\" \"diffusecolor\" [ 1 0.5 0.25 0.125 ]\n"
                        "animattr \"arm_1\" \"glow\" [ 1 0.75 ]\n"))
        << ::testing::PrintToString(messages);
    EXPECT_EQ(messages, (std::vector<std::string>{"Frame 1", "Frame 2"}));
    const std::string frame1 = readFile(dir.file("1 "));
    const std::string frame2 = readFile(dir.file("2 "));
    ASSERT_EQ(frame1.size(), file.size());
    ASSERT_EQ(frame2.size(), file.size());
    EXPECT_FALSE(std::filesystem::exists(dir.file("3 ")));
    for (const std::string* f : {&frame1, &frame2}) {
        EXPECT_EQ(f->substr(0, 8), file.substr(0, 8));
        EXPECT_EQ(record(*f, 0), record(file, 0));
        EXPECT_EQ(record(*f, 1), record(file, 1));
        EXPECT_EQ(record(*f, 3), record(file, 3));
    }
    struct Field {
        std::size_t offset;
        double frame1;
        double frame2;
    };
    const std::vector<Field> fields = {
        {16, 0, -22.5},   {24, -22.5, 0},  {32, 0, 0},      // first axis (22.5, 0, 0)
        {40, 45, 0},      {48, 0, -45},    {56, 0, 0},      // second axis (0, 45, 0)
        {64, 0, 0},       {72, 0, 0},      {80, -90, -90},  // third axis (0, 0, -90)
        {88, 90, -45},    {96, -45, -90},  {104, -450, -450},  // centre (45, 90, -450)
        {112, 0, -9},     {120, -9, 0},    {128, 0, 0},     // direction (9, 0, 0)
        {136, 0.5, 0.5},  {144, 0.25, 0.25}, {152, 0.125, 0.125},  // animated diffuse colour
        {160, 1, 1},      {8, 1.5, 1.5},   {216, 0, 0},     // specular, fusion, transparency kept
        {272, 0.75, 0.75},                                   // animated glow
    };
    const std::string moved1 = record(frame1, 2);
    const std::string moved2 = record(frame2, 2);
    for (const Field& f : fields) {
        EXPECT_NEAR(doubleAt(moved1, f.offset), f.frame1, 1e-5) << "frame 1, offset " << f.offset;
        EXPECT_NEAR(doubleAt(moved2, f.offset), f.frame2, 1e-5) << "frame 2, offset " << f.offset;
    }
    // Past the named fields the record is the one read.
    EXPECT_EQ(moved1.substr(280), record(file, 2).substr(280));
}

// The world's base matrix and the animated camera enter the move. Centre
// (45, 90, -450) of record 2 is the point p = (1, 2, -10) in units of 45.
//  - A figure with the camera Translate 1 0 5 (left-handed, so corrected):
//    B = F T(1, 0, 5), and its parts' rest poses are F, so K = Rz(90) again.
//    S B⁻¹ F K F B S' = S T(-1, 0, -5) K T(1, 0, 5) S': p turns about
//    (1, 0, 5): (0, 2, -15) to (2, 0, -15), back to (3, 0, -10).
//  - With the identity base and a camera translated by (0, 0, 10) after the
//    object (C = T(0, 0, 10)): p K C⁻¹ = (2, -1, -10) - (0, 0, 10).
TEST_F(MetaballFramesTest, BaseMatrixAndAnimatedCameraWorkedByHand) {
    struct Case {
        const char* skeleton;
        const char* extra;
        double centre[3];
    };
    const std::string world = std::string("Translate 1 0 5\nWorldBegin\n") + kSkeleton + "WorldEnd\n";
    const std::vector<Case> cases = {
        {world.c_str(), "", {135, 0, -450}},
        {kSkeleton, "animcamera \"cam\"\nanimxform \"cam\" \"xL\" [ 1 0 0 10 ]\n", {90, -45, -900}},
    };
    for (const Case& c : cases) {
        dir.write("skel.ri3", c.skeleton);
        ASSERT_TRUE(execute(std::string(kMetaballCast) + "linkmb \"arm_1\" [ 2 ]\nframes 1 1\n" + c.extra));
        const std::string moved = record(readFile(dir.file("1 ")), 2);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_NEAR(doubleAt(moved, 88 + 8 * i), c.centre[i], 1e-4) << c.extra << " centre " << i;
        }
        // Directions take no translation: the direction (9, 0, 0) only turns.
        EXPECT_NEAR(doubleAt(moved, 112), 0, 1e-5);
        EXPECT_NEAR(doubleAt(moved, 120), -9, 1e-5);
    }
}

// Records are numbered from the group begin; a link at position 1 moves the
// first primitive only.
TEST_F(MetaballFramesTest, APositionNamesOneRecord) {
    ASSERT_TRUE(execute(std::string(kMetaballCast) + "linkmb \"arm_1\" [ 1 ]\nframes 1 1\n"));
    const std::string frame1 = readFile(dir.file("1 "));
    EXPECT_NE(record(frame1, 1), record(file, 1));
    EXPECT_NEAR(doubleAt(record(frame1, 1), 88), 90, 1e-5);
    EXPECT_NEAR(doubleAt(record(frame1, 1), 96), -45, 1e-5);
    EXPECT_EQ(record(frame1, 2), record(file, 2));
}

TEST_F(MetaballFramesTest, BrokenMemberFiles) {
    const std::string cast = std::string(kMetaballCast) + "linkmb \"arm_1\" [ 1 2 ]\nframes 1 1\n";
    // A cut record is copied as it stands, after the whole ones.
    dir.write("balls.mtb", file.substr(0, file.size() - 100));
    ASSERT_TRUE(execute(cast));
    const std::string frame1 = readFile(dir.file("1 "));
    ASSERT_EQ(frame1.size(), file.size() - 100);
    EXPECT_EQ(frame1.substr(8 + 3 * 586), file.substr(8 + 3 * 586, 486));
    EXPECT_EQ(messages.back(), "balls.mtb ends inside a record: its last 486 bytes are copied as they stand");

    // Shorter than its header.
    dir.write("balls.mtb", std::string(5, '\0'));
    messages.clear();
    EXPECT_FALSE(execute(cast));
    EXPECT_EQ(messages.back(), "balls.mtb is not a metaball file: it ends inside its header");

    std::filesystem::remove(dir.file("balls.mtb"));
    messages.clear();
    EXPECT_FALSE(execute(cast));
    EXPECT_EQ(messages.back(), "Cannot open balls.mtb");

    // Records after the top-level group has ended are not linked, even when
    // the list names their numbers; a group nested inside is numbered on.
    const std::uint32_t size = 6 * 586;
    Shape s;
    s.centre[0] = 45;
    const std::string nested = header(size) + tableRecord(0x0000, Shape{}, size, 6) +
                               tableRecord(0x0000, Shape{}, size, 6) + tableRecord(0x0004, s, size, 6) +
                               tableRecord(0xFFFE, Shape{}, size, 6) + tableRecord(0xFFFE, Shape{}, size, 6) +
                               tableRecord(0x0004, s, size, 6);
    dir.write("balls.mtb", nested);
    messages.clear();
    ASSERT_TRUE(execute(std::string(kMetaballCast) + "linkmb \"arm_1\" [ 2 5 ]\nframes 1 1\n"));
    const std::string out = readFile(dir.file("1 "));
    EXPECT_NEAR(doubleAt(record(out, 2), 96), -45, 1e-5);  // number 2: moved
    EXPECT_EQ(record(out, 5), record(nested, 5));         // after the end: kept
}

}  // namespace
}  // namespace vorn
