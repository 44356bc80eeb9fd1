// Particle members: the parameters of a "pclsRIB" entry, the generator, the
// emission schedule, emitters carried by a figure, the cones written per
// frame (RIB and DXF) and the refusals of bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "core/batch_context.h"
#include "core/command_file.h"
#include "core/converter_table.h"
#include "direct/cast_table.h"
#include "direct/director_commands.h"
#include "direct/linked_figures.h"
#include "direct/particles.h"
#include "support/director_steps.h"
#include "support/rib_run.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::crlf;
using testing::readFile;
using testing::WorkingDirectory;

// A figure whose only part, emitter_1, sits at the world's origin (the camera
// is right-handed, so the world's matrix is the identity).
constexpr const char* kSkeleton =
    "version 3.03\n"
    "ConcatTransform [ 1 0 0 0  0 1 0 0  0 0 -1 0  0 0 10 1 ]\n"
    "WorldBegin\n"
    "AttributeBegin\n"
    "Attribute \"identifier\" \"name\" \"_World\"\n"
    "    AttributeBegin\n"
    "    Attribute \"identifier\" \"name\" \"emitter_1\"\n"
    "    AttributeEnd\n"
    "AttributeEnd\n"
    "WorldEnd\n";

// A motion that puts emitter_1 at x = i in its frame i (i = 1..frames).
std::string motionAlongX(int frames) {
    std::string text = "InitPICS\n";
    for (int i = 1; i <= frames; ++i) {
        const int mark = i % 2;
        text += "( Frame 0 )\n( Count mod 2 " + std::to_string(mark) + " )\n( Start of Figure )\n";
        text += "FindObject emitter 1\nRelPos: " + std::to_string(i) + ".000000 0.000000 0.000000 ,\n";
        text += "( End of Figure )\n( " + std::to_string(mark) + " )\n";
    }
    return text + "( That's all folks!!! )\n";
}

class Particles : public testing::RibRun {
protected:
    void SetUp() override {
        RibRun::SetUp();
        addDirectorCommands(ctx.commands);
        dir.write("skel.ri3", crlf(kSkeleton));
        dir.write("move.cmd", crlf(motionAlongX(40)));
    }
    // Reads a command file (the cast description) without directing it.
    void read(const std::string& text) {
        WorkingDirectory here(dir.path());
        dir.write("anim.ctl", text);
        globalReset(ctx);
        ASSERT_TRUE(readCommandFile(ctx, "anim.ctl"));
    }
    bool direct(const std::string& text) {
        WorkingDirectory here(dir.path());
        dir.write("anim.ctl", text);
        globalReset(ctx);
        return readCommandFile(ctx, "anim.ctl") && testing::runDirectorSteps(ctx);
    }
    int members() { return castOf(ctx).casts.memberCount(); }
};

// The run's systems driven frame by frame, as the frame loop does.
class Simulation {
public:
    explicit Simulation(BatchContext& ctx) : ctx_(ctx), figures_(ctx), systems_(ctx, figures_) {}
    ~Simulation() { systems_.finish(); }
    bool start(const std::string& dir) {
        WorkingDirectory here(dir);
        return figures_.prepare() && systems_.start();
    }
    // Advances member 1 over the frames up to `frame`.
    bool to(int frame) {
        for (++frame_; frame_ <= frame; ++frame_) {
            castOf(ctx_).frames.currentFrame = frame_;
            if (!systems_.advance(1)) return false;
        }
        --frame_;
        return true;
    }
    std::int64_t released() const { return systems_.released(1); }
    const std::vector<Particle>& slots() const { return systems_.slots(1); }

private:
    BatchContext& ctx_;
    FigureDirector figures_;
    ParticleSystems systems_;
    int frame_ = 0;
};

TEST(ParticleRandom, FirstDrawsOfSeedOne) {
    ParticleRandom random;
    random.seed(1);
    // 1 * 22695477 + 1 = 22695478, >> 16 = 346; and so on.
    EXPECT_EQ(random.draw(), 346);
    EXPECT_EQ(random.draw(), 130);
    EXPECT_EQ(random.draw(), 10982);
    random.seed(1);
    EXPECT_FLOAT_EQ(random.signedUnit(), (346.0f - 16384) / 16384);
    EXPECT_FLOAT_EQ(random.unit(), 130.0f / 32767);
}

// Defaults A 10, B 1, C 10: nothing before frame 10, ten particles at once
// in frame 10 (one per frame of the emission period), then one per frame.
TEST_F(Particles, DefaultsReleaseTenThenOnePerFrame) {
    read("cast \"p\" \"pclsRIB\" \"fountain\" \"pointsource\"\n");
    ASSERT_EQ(members(), 1);
    const ParticleParameters& p = castOf(ctx).casts.members[1].particles;
    EXPECT_EQ(p.count, 10);
    EXPECT_EQ(p.firstFrame, 1);
    EXPECT_EQ(p.startFrame, 10);
    Simulation s(ctx);
    ASSERT_TRUE(s.start(dir.path()));
    ASSERT_TRUE(s.to(9));
    EXPECT_EQ(s.released(), 0);
    EXPECT_TRUE(s.slots().empty());
    const std::int64_t expected[] = {10, 11, 12, 13};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(s.to(10 + i));
        EXPECT_EQ(s.released(), expected[i]) << "frame " << 10 + i;
    }
    EXPECT_EQ(s.slots().size(), 727u);
}

// A point emitter carried by the figure moves along x, one unit per frame:
// particle k sits where the emitter was when it was released, so its x tells
// the relative frame g (x = g + 1), and it flies along x.
TEST_F(Particles, MovingEmitterShootsAlongItsWay) {
    struct Case {
        const char* options;
        std::vector<float> xs;  // slot by slot, at frame C (unmoved)
    };
    const Case cases[] = {
        // A = 5, B = 1, C = 10: k * 10 < 5 * g first in g = 1, 3, 5, 7, 9.
        {"5 1 10 \"pointsource\" \"notrandom\" \"velocity\" 2", {2, 4, 6, 8, 10}},
        // A = 4, C = 4, three slots: the fourth particle (g = 4) takes slot 0.
        {"4 1 4 \"pointsource\" \"notrandom\" \"velocity\" 2 \"maxparticles\" 3", {5, 3, 4}},
        // With jitter switched off the random emitter behaves alike.
        {"5 1 10 \"pointsource\" \"initpdev\" 0 \"initvdev\" 0 \"velocity\" 2", {2, 4, 6, 8, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        read(std::string("cast \"p\" \"pclsRIB\" [ \"link\" \"skel.ri3\" \"_World\" ] \"emitter_1\" ") +
             c.options + "\ncmdfile \"move.cmd\" \"particles\"\n");
        ASSERT_EQ(members(), 1) << ::testing::PrintToString(messages);
        Simulation s(ctx);
        ASSERT_TRUE(s.start(dir.path()));
        const int start = castOf(ctx).casts.members[1].particles.startFrame;
        ASSERT_TRUE(s.to(start));
        const std::size_t live = std::min<std::size_t>(c.xs.size(), s.slots().size());
        ASSERT_EQ(static_cast<std::size_t>(std::min<std::int64_t>(s.released(), s.slots().size())), c.xs.size());
        for (std::size_t i = 0; i < live; ++i) {
            const Particle& n = s.slots()[i];
            EXPECT_FLOAT_EQ(n.position[0], c.xs[i]) << "slot " << i;
            EXPECT_FLOAT_EQ(n.position[1], 0);
            EXPECT_FLOAT_EQ(n.position[2], 0);
            EXPECT_FLOAT_EQ(n.velocity[0], 2) << "slot " << i;
            EXPECT_FLOAT_EQ(n.velocity[1], 0);
            EXPECT_FLOAT_EQ(n.velocity[2], 0);
        }
        // One frame later the particles have moved by their velocity (slot 2
        // is not the next one released into).
        ASSERT_TRUE(s.to(start + 1));
        EXPECT_FLOAT_EQ(s.slots()[2].position[0], c.xs[2] + 2);
    }
}

// "notrandom" with an unmoving emitter: every particle starts at the emitter
// with velocity initbias, and gravity bends the path frame by frame.
TEST_F(Particles, NotRandomStartsAtTheEmitterWithTheBias) {
    read("cast \"p\" \"pclsRIB\" \"s\" 3 1 3 \"pointsource\" \"notrandom\" \"initbias\" [ 1 2 3 ] "
         "\"gravity\" [ 0 -1 0 ] \"sizefactor\" 0.5\n");
    Simulation s(ctx);
    ASSERT_TRUE(s.start(dir.path()));
    ASSERT_TRUE(s.to(3));
    ASSERT_EQ(s.released(), 3);
    for (int i = 0; i < 3; ++i) {
        const Particle& n = s.slots()[static_cast<std::size_t>(i)];
        EXPECT_EQ(std::vector<float>(n.position, n.position + 3), (std::vector<float>{0, 0, 0}));
        EXPECT_EQ(std::vector<float>(n.velocity, n.velocity + 3), (std::vector<float>{1, 2, 3}));
        EXPECT_EQ(n.size, 0.5f);
    }
    ASSERT_TRUE(s.to(5));
    // Frame 4: v = (1, 1, 3), p = v; frame 5: v = (1, 0, 3), p = (2, 1, 6).
    const Particle& n = s.slots()[0];
    EXPECT_EQ(std::vector<float>(n.position, n.position + 3), (std::vector<float>{2, 1, 6}));
    EXPECT_EQ(n.life, 32767 - 2);
}

// bangperiod 5 with C = 10: frames 11 to 14 still emit, then none; the
// particles fly on until their lifetime runs out.
TEST_F(Particles, BangPeriodEndsEmission) {
    read("cast \"p\" \"pclsRIB\" \"b\" 10 1 10 \"pointsource\" \"bangperiod\" 5 \"lifetime\" 8\n");
    Simulation s(ctx);
    ASSERT_TRUE(s.start(dir.path()));
    ASSERT_TRUE(s.to(14));
    EXPECT_EQ(s.released(), 14);
    ASSERT_TRUE(s.to(15));
    EXPECT_EQ(s.released(), 14);
    const float x = s.slots()[13].position[0];
    ASSERT_TRUE(s.to(16));
    EXPECT_NE(s.slots()[13].position[0], x);
    // The last particle, released in frame 14 with 8 frames to live, is dead
    // after frame 22; the first ones (released at frame 10) after frame 18.
    ASSERT_TRUE(s.to(22));
    for (const Particle& n : s.slots()) EXPECT_EQ(n.life, 0);
}

// Counts whose products leave 32 bits: A = 32767 over a period of 100000
// frames; k * P and A * g reach 3.3e9. The pre-roll releases exactly A, the
// next frame one more (32767 * 100000 < 32767 * 100001).
TEST_F(Particles, LargeProductsDoNotWrap) {
    read("cast \"p\" \"pclsRIB\" \"w\" 32767 1 100000 \"pointsource\" \"notrandom\"\n");
    ASSERT_EQ(members(), 1);
    Simulation s(ctx);
    ASSERT_TRUE(s.start(dir.path()));
    castOf(ctx).frames.currentFrame = 0;
    ASSERT_TRUE(s.to(100001 - 2));  // nothing to do before C
    ASSERT_TRUE(s.to(100000));
    EXPECT_EQ(s.released(), 32767);
    ASSERT_TRUE(s.to(100001));
    EXPECT_EQ(s.released(), 32768);
}

TEST_F(Particles, ParametersAndTheirRefusals) {
    struct Case {
        const char* entry;   // after cast "p" "pclsRIB"
        const char* message;  // the first message, empty: none
        int members;
    };
    const Case cases[] = {
        {"fountain \"pointsource\"", "Not a particle object: fountain", 0},
        {"\"f\" 1 2 3 \"sphere\"", "Unknown particles type: \"sphere\"", 0},
        {"\"f\" \"areasource\" 0 0 0 ]", "[ expected in cast, but found 0", 0},
        {"\"f\" \"areasource\" [ 0 0 0  1 0 0  1 1 0  0 1 ]", "Number expected in cast, but found ]", 0},
        {"\"f\" \"pointsource\" \"gravity\" [ 0 -1 0 \"color\"", "] expected in cast, but found \"color\"", 0},
        {"\"f\" \"pointsource\" \"bogus\" 1", "Unknown paramater \"bogus\" for cast", 0},
        {"\"f\" 40000 \"pointsource\"", "Particle count 40000 out of range (0 to 32767)", 0},
        {"\"f\" 10 20 5 \"pointsource\"", "Particle emission period 20 to 5 is empty", 0},
        {"\"f\" 10 1 200000 \"pointsource\"", "Particle emission period 1 to 200000 longer than 100000 frames", 0},
        {"\"f\" 10 2000000000 2000000001 \"pointsource\"", "Particle frames 2000000000 to 2000000001 out of range",
         0},
        {"\"f\" \"pointsource\" \"lifetime\" -1", "Particle parameter \"lifetime\" out of range: -1", 0},
        {"\"f\" \"pointsource\" \"sizefactor\" -2", "Particle parameter \"sizefactor\" out of range: -2.000000", 0},
        {"\"f\" \"pointsource\" \"velocity\" nan", "Particle parameter \"velocity\" out of range: nan", 0},
        {"\"f\" \"pointsource\" \"initbias\" [ 1e30 0 0 ]", "Particle parameter \"initbias\" out of range: 1e30",
         0},
        // Limits that are refused but leave the member in the cast.
        {"\"f\" \"pointsource\" \"maxparticles\" 800", "Maxparticles too large: 800", 1},
        {"\"f\" \"pointsource\" \"maxparticles\" 0", "Maxparticles too small: 0", 1},
        {"\"f\" \"pointsource\" \"maxparticles\" 5 \"maxparticles\" 6", "Maxparticles too large: 6", 1},
        {"\"f\" 5 \"areasource\" [ 0 0 0  1 0 0  1 1 0  0 1 0 ] \"constantshader\" \"color\" [ 1 0 0 ]", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        messages.clear();
        read(std::string("cast \"p\" \"pclsRIB\" ") + c.entry + "\nframes 3 4\n");
        EXPECT_EQ(members(), c.members);
        if (*c.message == '\0') {
            EXPECT_TRUE(messages.empty()) << ::testing::PrintToString(messages);
        } else {
            ASSERT_FALSE(messages.empty());
            EXPECT_EQ(messages[0], c.message);
        }
        // The command after the refused one is still read.
        EXPECT_EQ(castOf(ctx).frames.firstFrame, 3);
    }
    read("cast \"p\" \"pclsRIB\" \"f\" \"pointsource\" \"maxparticles\" 800\n");
    EXPECT_EQ(castOf(ctx).casts.members[1].particles.maxParticles, 727);
    read("cast \"p\" \"pclsRIB\" \"f\" 5 \"pointsource\"\n");
    EXPECT_EQ(castOf(ctx).casts.members[1].particles.startFrame, 5);  // C defaults to A
}

// The numbers on the line that starts at `at`.
std::vector<float> lineNumbers(const std::string& text, std::size_t at) {
    const std::size_t end = text.find('\n', at);
    std::istringstream in(text.substr(at, end - at));
    std::vector<float> values;
    std::string word;
    while (in >> word) {
        float v = 0;
        if (std::sscanf(word.c_str(), "%f", &v) == 1) values.push_back(v);
    }
    return values;
}

// One particle at the origin with velocity (1, 0, 1) and size 0.5: the cone
// is turned by 45 degrees about +y (the axis (-dy, dx, 0)), so a corner
// (x, y, z) goes to (x c + z s, y, -x s + z c) with c = s = sqrt(1/2), and is
// written at p + 2 * 0.5 * that.
TEST_F(Particles, ConeOfOneParticleWorkedByHand) {
    ASSERT_TRUE(direct("cast \"p\" \"pclsRIB\" \"one\" 1 1 1 \"pointsource\" \"notrandom\" \"initbias\" [ 1 0 1 ] "
                       "\"velocity\" 0 \"sizefactor\" 0.5\nframes 1 1\n"))
        << ::testing::PrintToString(messages);
    const std::string out = readFile(dir.file("anim.ri4"));
    const float c = std::sqrt(0.5f);
    auto turn = [c](float x, float y, float z) { return std::vector<float>{x * c + z * c, y, -x * c + z * c}; };
    const std::vector<float> v1 = turn(0.25f, -0.13f, 0.5f);
    const std::vector<float> v2 = turn(0, 0.14f, 0.5f);
    const std::vector<float> v3 = turn(-0.25f, -0.13f, 0.5f);
    const std::vector<float> v4 = turn(0, 0, -0.5f);
    const std::vector<std::vector<float>> triangles[] = {{v1, v2, v3}, {v1, v3, v4}, {v1, v4, v2}, {v3, v2, v4}};
    const std::string head = "        AttributeBegin\r\n"
                             "            Attribute \"identifier\" \"name\" \"particles\"\r\n"
                             "            Color 1.000000 1.000000 1.000000\r\n"
                             "            # cone\r\n";
    std::size_t at = out.find(head);
    ASSERT_NE(at, std::string::npos) << out;
    at += head.size();
    for (const auto& triangle : triangles) {
        // Each triangle on a line of its own.
        ASSERT_EQ(out.compare(at, 26, "            Polygon \"P\" [ "), 0) << out.substr(at);
        const std::vector<float> got = lineNumbers(out, at);
        ASSERT_EQ(got.size(), 9u);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(got[static_cast<std::size_t>(i)], triangle[i / 3][i % 3], 1e-6);
        at = out.find('\n', at) + 1;
    }
    EXPECT_EQ(out.compare(at, std::string::npos, crlf("        AttributeEnd\n    WorldEnd\nFrameEnd\n")), 0)
        << out.substr(at);
}

// The frame of a particle member alone: the default scene header once, then
// per frame the generated members' frame; before C the block is empty.
TEST_F(Particles, FrameWrapperOfASoleMember) {
    ASSERT_TRUE(direct("cast \"p\" \"pclsRIB\" \"one\" 1 1 2 \"pointsource\" \"notrandom\" \"lifetime\" 0 "
                       "\"constantshader\" \"color\" [ 1 0.5 0 ]\nframes 1 2\n"));
    EXPECT_EQ(readFile(dir.file("anim.ri4")),
              crlf("version 3.03\n"
                   "Projection \"perspective\" \"fov\" [ 30 ]\n"
                   "ConcatTransform [\n"
                   "    0.866025 -0.250000 -0.433013 0.000000\n"
                   "    0.000000 0.866025 -0.500000 0.000000\n"
                   "    -0.500000 -0.433013 -0.750000 0.000000\n"
                   "    0.000000 0.000000 12.000000 1.000000\n"
                   "]\n"
                   "FrameBegin 1\n"
                   "    Display \"anim0001.BMP\" \"file\" \"rgba\"\n"
                   "    WorldBegin\n"
                   "        LightSource \"ambientlight\" 1 \"intensity\" [ 0.3 ]\n"
                   "        LightSource \"distantlight\" 2 \"intensity\" [ 0.7 ] \"from\" [ 10 10 10 ] \"to\" [ 0 0 0 ]\n"
                   "        AttributeBegin\n"
                   "            Attribute \"identifier\" \"name\" \"particles\"\n"
                   "        AttributeEnd\n"
                   "    WorldEnd\n"
                   "FrameEnd\n"
                   "FrameBegin 2\n"
                   "    Display \"anim0002.BMP\" \"file\" \"rgba\"\n"
                   "    WorldBegin\n"
                   "        LightSource \"ambientlight\" 1 \"intensity\" [ 0.3 ]\n"
                   "        LightSource \"distantlight\" 2 \"intensity\" [ 0.7 ] \"from\" [ 10 10 10 ] \"to\" [ 0 0 0 ]\n"
                   "        AttributeBegin\n"
                   "            Attribute \"identifier\" \"name\" \"particles\"\n"
                   "            AttributeBegin\n"
                   "            Color 1.000000 0.500000 0.000000\n"
                   "            Surface \"constant\"\n"
                   "            AttributeEnd\n"
                   "        AttributeEnd\n"
                   "    WorldEnd\n"
                   "FrameEnd\n"));
}

// The same seed gives the same bytes; two members each advance their own
// system once per frame, so the second member's output does not change the
// first one's particles.
TEST_F(Particles, SameInputSameBytesAndMembersKeepTheirSystems) {
    const std::string one = "cast \"p\" \"pclsRIB\" \"a\" 20 1 5 \"pointsource\" \"movevdev\" 0.1\nframes 1 8\n";
    ASSERT_TRUE(direct(one));
    const std::string first = readFile(dir.file("anim.ri4"));
    ASSERT_TRUE(direct(one));
    EXPECT_EQ(readFile(dir.file("anim.ri4")), first);
    EXPECT_EQ(std::count(first.begin(), first.end(), '#'), 20 + 24 + 28 + 32);  // cones of frames 5 to 8

    // The options of a particle entry run to the first unquoted token, so
    // each particle member comes with a cast command of its own.
    ASSERT_TRUE(direct("cast \"p\" \"pclsRIB\" \"a\" 20 1 5 \"pointsource\"\n"
                       "cast \"q\" \"pclsRIB\" \"b\" 3 1 3 \"pointsource\"\nframes 1 3\n"));
    ASSERT_EQ(members(), 2);
    const std::string two = readFile(dir.file("anim.ri4"));
    EXPECT_EQ(two.find("FrameBegin 1\r\n"), std::string::npos) << "no frame of its own in a two-member cast";
    // Frame 3: member 2's three particles only (member 1 starts at 5).
    EXPECT_EQ(std::count(two.begin(), two.end(), '#'), 3);
}

// DXF output of particle members: one DXF drawing per frame, 3DFACEs only.
TEST_F(Particles, DxfFramesHoldFacesOnly) {
    // The DXF writer's row as the converters register it (outformat reads the
    // table; the converter itself does not run after a cast).
    ConverterEntry dxfRow{.outformat = ".dxf", .step = "DXF output"};
    dxfRow.afterDirection = false;
    ctx.converters.add(dxfRow);
    ASSERT_TRUE(direct("outformat \".dxf\"\ncast \"p\" \"pclsRIB\" \"d\" 2 1 2 \"pointsource\" \"constantshader\"\n"
                       "frames 2 3\n"))
        << ::testing::PrintToString(messages);
    const std::string dxf = readFile(dir.file("anim0002.dxf"));
    ASSERT_FALSE(dxf.empty());
    EXPECT_EQ(dxf.rfind(crlf("  0\nSECTION\n  2\nENTITIES\n  0\n3DFACE\n  8\nlayer\n10\n"), 0), 0u) << dxf;
    const std::string tail = crlf("  0\nENDSEC\n  0\nEOF\n");
    EXPECT_EQ(dxf.substr(dxf.size() - tail.size()), tail);
    EXPECT_EQ(dxf.find("Color"), std::string::npos);
    EXPECT_EQ(dxf.find("Surface"), std::string::npos);
    std::size_t faces = 0;
    for (std::size_t p = dxf.find("3DFACE"); p != std::string::npos; p = dxf.find("3DFACE", p + 1)) ++faces;
    EXPECT_EQ(faces, 2u * 4u);
    // Corner 3 repeats corner 2.
    const std::size_t f = dxf.find("3DFACE");
    const auto value = [&](const char* code) {
        const std::size_t p = dxf.find(std::string("\r\n") + code + "\r\n", f);
        return dxf.substr(p + 4, dxf.find('\r', p + 4) - p - 4);
    };
    EXPECT_EQ(value("12"), value("13"));
    EXPECT_EQ(value("32"), value("33"));
    EXPECT_FALSE(readFile(dir.file("anim0003.dxf")).empty());
}

TEST_F(Particles, BadRunsEndWithAMessage) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"cast \"p\" \"pclsRIB\" [ \"link\" \"none.ri3\" \"_World\" ] \"emitter_1\" \"pointsource\"\nframes 1 2\n",
         "Cannot open none.ri3"},
        {"cast \"p\" \"pclsRIB\" [ \"link\" \"skel.ri3\" \"_World\" ] \"emitter_1\" \"pointsource\"\n"
         "cmdfile \"none.cmd\" \"particles\"\nframes 1 2\n",
         "Cannot open none.cmd"},
        // Catching up from C = 10 to a frame base far beyond it.
        {"cast \"p\" \"pclsRIB\" \"c\" \"pointsource\"\nframebase 20000\nframes 20000 20001\n",
         "Particle system \"c\" starts at frame 10: 19990 frames to simulate before frame 20000 (at most 1000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        messages.clear();
        EXPECT_FALSE(direct(c.text));
        EXPECT_NE(std::find(messages.begin(), messages.end(), c.message), messages.end())
            << ::testing::PrintToString(messages);
    }
}

}  // namespace
}  // namespace vorn
