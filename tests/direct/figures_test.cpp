// Linked cast members: figures read from skeleton files, posed by motion
// files or animation files, matched by MAP files; the part matrices checked
// against products worked by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "core/batch_context.h"
#include "core/command_file.h"
#include "core/figures/key_frames.h"
#include "core/figures/motion_file.h"
#include "core/figures/skeleton_file.h"
#include "core/geometry/matrix.h"
#include "core/rib/rib_writer.h"
#include "platform/stream_file.h"
#include "direct/director_commands.h"
#include "support/director_steps.h"
#include "support/rib_run.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::crlf;
using testing::readFile;
using testing::WorkingDirectory;

// A two-limb figure: upper_1 one unit up from the world, lower_1 two units
// further up inside it. The camera is right-handed, so the world's matrix
// stays the identity.
constexpr const char* kSkeleton =
    "version 3.03\n"
    "ConcatTransform [ 1 0 0 0  0 1 0 0  0 0 -1 0  0 0 10 1 ]\n"
    "WorldBegin\n"
    "AttributeBegin\n"
    "Attribute \"identifier\" \"name\" \"_World\"\n"
    "    AttributeBegin\n"
    "    Attribute \"identifier\" \"name\" \"upper_1\"\n"
    "    Translate 0 1 0\n"
    "        AttributeBegin\n"
    "        Attribute \"identifier\" \"name\" \"lower_1\"\n"
    "        Translate 0 2 0\n"
    "        AttributeEnd\n"
    "    AttributeEnd\n"
    "AttributeEnd\n"
    "WorldEnd\n";

constexpr const char* kSet =
    "Projection \"perspective\" \"fov\" [ 40 ]\n"
    "Translate 0 0 10\n"
    "WorldBegin\n"
    "LightSource \"ambientlight\" 1 \"intensity\" [ 0.4 ]\n"
    "WorldEnd\n";

// The model: a rigid part (its geometry moved by a ConcatTransform) and a
// deformed one (its points moved one by one).
constexpr const char* kModel =
    "WorldBegin\n"
    "AttributeBegin\n"
    "Attribute \"identifier\" \"name\" \"upper_1\"\n"
    "#{\"upper_1\"\n"
    "Polygon \"P\" [ 0 1 0  1 1 0  1 2 0 ]\n"
    "AttributeEnd\n"
    "AttributeBegin\n"
    "Attribute \"identifier\" \"name\" \"lower_1\"\n"
    "#<\"lower_1\"\n"
    "Polygon \"P\" [ 1 3 0 ] \"N\" [ 0 0 1 ]\n"
    "#>\n"
    "Polygon \"P\" [ 1 3 0 ]\n"
    "AttributeEnd\n"
    "WorldEnd\n";

// Frame 1 turns upper 90 degrees about z; frame 2 scales it to 200 %, turns
// it 90 degrees about y and places it at (2, -3, 4) (RelPos y is negated).
// lower keeps its frame-1 values. The motion then ends.
constexpr const char* kMotion =
    "InitPICS\n"
    "( Frame 0 )\n"
    "( Count mod 2 0 )\n"
    "( Start of Figure )\n"
    "FindObject upper 1\n"
    "RelAtt: 90.000000 0.000000 0.000000 ,\n"
    "FindObject lower 1\n"
    "RelAtt: 0.000000 0.000000 0.000000 ,\n"
    "FindObject lower 1\n"
    "RelScale: 100.000000 ,\n"
    "( End of Figure )\n"
    "DrawWorld\n"
    "( 0 )\n"
    "( Frame 0 )\n"
    "( Count mod 2 1 )\n"
    "( Start of Figure )\n"
    "FindObject upper 1\n"
    "RelAtt: 0.000000 0.000000 90.000000 ,\n"
    "FindObject upper 1\n"
    "RelScale: 200.000000 ,\n"
    "FindObject upper 1\n"
    "RelPos: 2.000000 3.000000 4.000000 ,\n"
    "( End of Figure )\n"
    "( 1 )\n"
    "( That's all folks!!! )\n";

constexpr const char* kLinkedCast =
    "cast \"set.rib\" \"RIB\"\n"
    "     \"model.rib\" \"RIB\" [ \"link\" \"skel.ri3\" \"_World\" ]\n"
    "cmdfile \"walk.cmd\" \"NOMAP\"\n"
    "fig2cast 1 [ 2 ]\n";

class Figures : public testing::RibRun {
protected:
    void SetUp() override {
        RibRun::SetUp();
        addDirectorCommands(ctx.commands);
        dir.write("set.rib", crlf(kSet));
        dir.write("model.rib", crlf(kModel));
        dir.write("skel.ri3", crlf(kSkeleton));
        dir.write("walk.cmd", crlf(kMotion));
    }
    bool execute(const std::string& text) {
        WorkingDirectory here(dir.path());
        dir.write("anim.ctl", text);
        globalReset(ctx);
        return readCommandFile(ctx, "anim.ctl") && testing::runDirectorSteps(ctx);
    }
    std::string frames() { return readFile(dir.file("anim.ri4")); }
};

// The numbers on the lines after `from`-th occurrence of `marker`: `count`
// numbers read in order.
std::vector<float> numbersAfter(const std::string& text, const std::string& marker, int occurrence,
                                int count) {
    std::size_t p = 0;
    for (int i = 0; i <= occurrence; ++i) {
        p = text.find(marker, i == 0 ? 0 : p + 1);
        if (p == std::string::npos) return {};
    }
    std::istringstream in(text.substr(p + marker.size()));
    std::vector<float> values;
    std::string word;
    while (static_cast<int>(values.size()) < count && in >> word) {
        float v = 0;
        if (std::sscanf(word.c_str(), "%f", &v) == 1) values.push_back(v);
    }
    return values;
}

void expectNear(const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << "value " << i;
}

// upper in frame 1: inverse(rest) . Rz(90) = T(0,-1,0) . Rz(90), no offset
// from the root (the world's identity). lower in frame 1: inverse(T(0,3,0)),
// then its rest offset from upper T(0,2,0) (it has no position), then upper's
// motion: the same matrix, so the limb turns about upper's joint.
// Frame 2: upper = T(0,-1,0) . S(2) . Ry(90) . T(2,-3,4).
TEST_F(Figures, PartsLandWhereTheMotionPutsThem) {
    ASSERT_TRUE(execute(kLinkedCast)) << ::testing::PrintToString(messages);
    const std::string out = frames();
    const std::vector<float> frame1{0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, -1, 0, 0, 1};
    const std::vector<float> frame2{0, 0, -2, 0, 0, 2, 0, 0, 2, 0, 0, 0, 2, -5, 4, 1};
    expectNear(numbersAfter(out, "# BSD transform", 0, 16), frame1);  // upper, frame 1
    expectNear(numbersAfter(out, "# BSD transform", 1, 16), frame2);  // upper, frame 2
    // lower's point (1, 3, 0) . M with lower's matrix, which is upper's; its
    // normal (0, 0, 1) without the translation.
    expectNear(numbersAfter(out, "#<\"lower_2\"\r\n    Polygon \"P\" [ ", 0, 6), {2, -1, 0, 0, 0, 1});
    expectNear(numbersAfter(out, "#<\"lower_2\"\r\n    Polygon \"P\" [ ", 1, 6), {2, 1, 2, 2, 0, 0});
    // Outside the markers, points are copied as they stand.
    EXPECT_NE(out.find("    #>\r\n    Polygon \"P\" [ 1 3 0 ]\r\n"), std::string::npos);
    // The open range ends with the motion: two frames.
    EXPECT_NE(out.find("FrameBegin 2\r\n"), std::string::npos);
    EXPECT_EQ(out.find("FrameBegin 3\r\n"), std::string::npos);
    EXPECT_EQ(messages, (std::vector<std::string>{"Frame 1", "Frame 2"}));
}

// The marker lines themselves: the rigid part's ConcatTransform before its
// marker, the names per member, the deformed part's points.
TEST_F(Figures, MarkerLayout) {
    ASSERT_TRUE(execute(kLinkedCast + std::string("frames 1 1\n")));
    const std::string out = frames();
    const std::string expected = crlf(
        "    Attribute \"identifier\" \"name\" \"upper_2\"\n"
        "        ConcatTransform [ # BSD transform\n"
        "                        -0.000000 -1.000000 0.000000 0.000000 \n"
        "                        1.000000 -0.000000 0.000000 0.000000 \n"
        "                        0.000000 0.000000 1.000000 0.000000 \n"
        "                        -1.000000 0.000000 0.000000 1.000000 \n"
        "        ]\n"
        "    #{\"upper_2\"\n"
        "    Polygon \"P\" [ 0 1 0  1 1 0  1 2 0 ]\n");
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    EXPECT_NE(out.find(crlf("    Attribute \"identifier\" \"name\" \"lower_2\"\n"
                            "    #<\"lower_2\"\n"
                            "    Polygon \"P\" [   \n"
                            "        2.000000 -1.000000 0.000000\n"
                            "    ] \"N\" [   \n"
                            "        0.000000 0.000000 1.000000\n"
                            "    ]\n"
                            "    #>\n")),
              std::string::npos)
        << out;
}

// Homogeneous points of a deformed part keep their weight: (x y z w) times
// lower's frame-1 matrix, four values a line; numbers beyond 4e9 are written
// in full, as %f writes them.
TEST_F(Figures, DeformedHomogeneousPoints) {
    dir.write("model.rib", crlf("WorldBegin\n"
                                "AttributeBegin\n"
                                "Attribute \"identifier\" \"name\" \"lower_1\"\n"
                                "#<\"lower_1\"\n"
                                "Polygon \"Pw\" [ 1 3 0 1  2 6 0 2  0 0 5000000000 1 ]\n"
                                "#>\n"
                                "AttributeEnd\n"
                                "WorldEnd\n"));
    ASSERT_TRUE(execute(kLinkedCast + std::string("frames 1 1\n")));
    const std::string out = frames();
    EXPECT_NE(out.find(crlf("        2.000000 -1.000000 0.000000 1.000000\n"
                            "        4.000000 -2.000000 0.000000 2.000000\n"
                            "        -1.000000 0.000000 5000000000.000000 1.000000\n"
                            "    ]\n"
                            "    #>\n")),
              std::string::npos)
        << out;
}

// Figure 1 mapped to cast 0: its object body_1 becomes body_0, the camera.
// The set's camera transforms before WorldBegin give way to the motion
// camera's lines.
TEST_F(Figures, MotionDrivesTheCamera) {
    dir.write("cam.cmd", crlf("( Count mod 2 0 )\n"
                              "( Start of Figure )\n"
                              "FindObject body 1\n"
                              "RelAtt: 10.000000 20.000000 30.000000 ,\n"
                              "FindObject body 1\n"
                              "RelScale: 50.000000 ,\n"
                              "FindObject body 1\n"
                              "RelPos: 1.000000 2.000000 3.000000 ,\n"
                              "( 0 )\n"));
    ASSERT_TRUE(execute("cast \"set.rib\" \"RIB\"\ncmdfile \"cam.cmd\" \"NOMAP\"\nfig2cast 1 [ 0 ]\n"));
    EXPECT_EQ(frames(), crlf("Projection \"perspective\" \"fov\" [ 40 ]\n"
                             "FrameBegin 1\n"
                             "    Display \"anim0001.BMP\" \"file\" \"rgba\"\n"
                             "    Scale 1 1 -1\n"
                             "    Rotate 180 0 0 1\n"
                             "    Rotate -90 1 0 0\n"
                             "    Translate 0 0 3.912\n"
                             "    Scale 2.000000 2.000000 2.000000\n"
                             "    Rotate 10.000000 0 0 1\n"
                             "    Rotate -20.000000 1 0 0\n"
                             "    Rotate -30.000000 0 1 0\n"
                             "    Translate -1.000000 2.000000 -3.000000\n"
                             "    Scale 12 12 -12\n"
                             "    Shutter 1.000000 1.000000\n"
                             "    WorldBegin\n"
                             "    LightSource \"ambientlight\" 1 \"intensity\" [ 0.400000 ] \n"
                             "    WorldEnd\n"
                             "FrameEnd\n"));
}

// An animation file gives each part's matrix per frame: the part's matrix
// is inverse(rest) . the frame's matrix, and the motion files are ignored.
TEST_F(Figures, AnimationFileGivesThePose) {
    dir.write("pose.rib", crlf("FrameBegin 1\n"
                               "AttributeBegin\n"
                               "Attribute \"identifier\" \"name\" \"_World\"\n"
                               "AttributeBegin\n"
                               "Attribute \"identifier\" \"name\" \"upper_1\"\n"
                               "Translate 5 0 0\n"
                               "AttributeEnd\n"
                               "AttributeEnd\n"
                               "FrameEnd\n"
                               "FrameBegin 2\n"
                               "AttributeBegin\n"
                               "Attribute \"identifier\" \"name\" \"_World\"\n"
                               "AttributeBegin\n"
                               "Attribute \"identifier\" \"name\" \"upper_1\"\n"
                               "Translate 0 7 0\n"
                               "AttributeEnd\n"
                               "AttributeEnd\n"
                               "FrameEnd\n"));
    ASSERT_TRUE(execute("cast \"set.rib\" \"RIB\"\n"
                        "     \"model.rib\" \"RIB\" [ \"link\" \"skel.ri3\" \"_World\" \"anim\" \"pose.rib\" ]\n"
                        "frames 1 2\n"));
    const std::string out = frames();
    // upper: T(0,-1,0) . T(5,0,0), then T(0,-1,0) . T(0,7,0).
    expectNear(numbersAfter(out, "# BSD transform", 0, 16), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, -1, 0, 1});
    expectNear(numbersAfter(out, "# BSD transform", 1, 16), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 6, 0, 1});
    // lower has no block in the file: the identity after inverse(rest) =
    // T(0,-3,0) moves its point (1, 3, 0) to (1, 0, 0); reported once.
    expectNear(numbersAfter(out, "#<\"lower_2\"\r\n    Polygon \"P\" [ ", 0, 3), {1, 0, 0});
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "No matrix for \"lower_2\" in animation file pose.rib"),
              1);
}

// Figures that would loop or divide by zero, motions that name limbs the
// figure lacks or end before the range: messages, never a hang.
TEST_F(Figures, HostileFiguresAndMotions) {
    struct Case {
        const char* skeleton;
        const char* motion;
        const char* ctlTail;
        bool ok;
        const char* message;  // among the messages
    };
    const std::string deep = [] {
        std::string s = "WorldBegin\nAttributeBegin\nAttribute \"identifier\" \"name\" \"_World\"\n";
        for (int i = 0; i < 60; ++i) s += "AttributeBegin\nAttribute \"identifier\" \"name\" \"upper_1\"\n";
        return s + "WorldEnd\n";
    }();
    const Case cases[] = {
        // upper_1 nested in itself: its own parent.
        {"WorldBegin\nAttributeBegin\nAttribute \"identifier\" \"name\" \"_World\"\n"
         "AttributeBegin\nAttribute \"identifier\" \"name\" \"lower_1\"\n"
         "AttributeBegin\nAttribute \"identifier\" \"name\" \"lower_1\"\nAttributeEnd\n"
         "AttributeEnd\nAttributeEnd\nWorldEnd\n",
         kMotion, "", true, "Part \"lower_1\" is nested in itself: its parents are not followed"},
        {"WorldBegin\nAttributeBegin\nAttribute \"identifier\" \"name\" \"_World\"\n"
         "AttributeBegin\nAttribute \"identifier\" \"name\" \"upper_1\"\nScale 0 0 0\n"
         "AttributeEnd\nAttributeEnd\nWorldEnd\n",
         kMotion, "", true, "Rest matrix of \"upper_1\" cannot be inverted: the part keeps it"},
        {deep.c_str(), kMotion, "", true, "Transform stack overflow"},
        {kSkeleton, "( Count mod 2 0 )\nFindObject nobody 1\nRelAtt: 1 2 3 ,\n( 0 )\n", "frames 1 3\n",
         true, "Frame 3"},
        {kSkeleton, "( Count mod 2 0 )\n( 0 )\n", "frames 1 40\n", true, "Frame 40"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        dir.write("skel.ri3", crlf(c.skeleton));
        dir.write("walk.cmd", crlf(c.motion));
        messages.clear();
        EXPECT_EQ(execute(kLinkedCast + std::string(c.ctlTail)), c.ok);
        EXPECT_NE(std::find(messages.begin(), messages.end(), c.message), messages.end())
            << ::testing::PrintToString(messages);
    }
}


// A MAP record built by hand: the name in 40 bytes, the id most significant
// byte first.
std::string mapRecord(const std::string& name, std::uint32_t id) {
    std::string r = name;
    r.resize(40, '\0');
    for (int shift = 24; shift >= 0; shift -= 8) r += static_cast<char>((id >> shift) & 0xFF);
    return r;
}

// A member with a MAP file: its objects take the names of the motion map's
// objects with the same ids; a MAP file cut short matches nothing.
TEST_F(Figures, MapFilesRenameObjectsToTheMotionMap) {
    dir.write("motion.map", std::string(82, '\0') + mapRecord("pelvis", 0x00000001) +
                                mapRecord("chest", 0x00130002));
    dir.write("model.map", std::string(82, '\0') + mapRecord("torso", 0x00130002) +
                               mapRecord("hips", 0x00000001) + mapRecord("tail", 0x00220003));
    dir.write("mapped.rib", crlf("WorldBegin\n"
                                 "AttributeBegin\nAttribute \"identifier\" \"name\" \"hips\"\nAttributeEnd\n"
                                 "AttributeBegin\nAttribute \"identifier\" \"name\" \"torso\"\nAttributeEnd\n"
                                 "AttributeBegin\nAttribute \"identifier\" \"name\" \"tail\"\nAttributeEnd\n"
                                 "WorldEnd\n"));
    const std::string ctl = "cast \"set.rib\" \"RIB\"\n"
                            "     \"mapped.rib\" \"RIB\" [ \"MAP\" \"model.map\" ]\n"
                            "cmdfile \"walk.cmd\" \"motion.map\"\n"
                            "frames 1 1\n";
    ASSERT_TRUE(execute(ctl)) << ::testing::PrintToString(messages);
    std::string out = frames();
    EXPECT_NE(out.find("\"name\" \"pelvis\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"name\" \"chest\""), std::string::npos);
    EXPECT_NE(out.find("\"name\" \"tail\""), std::string::npos);

    dir.write("motion.map", std::string(82, '\0') + mapRecord("pelvis", 0x00000001).substr(0, 43));
    ASSERT_TRUE(execute(ctl));
    out = frames();
    EXPECT_NE(out.find("\"name\" \"hips\""), std::string::npos) << out;

    std::remove(dir.file("motion.map").c_str());
    messages.clear();
    EXPECT_FALSE(execute(ctl));
    EXPECT_EQ(messages.back(), "Cannot open motion.map");
}


// The modeller's files directed: a skeleton and a tweened motion written by
// the writers both programs share. Each part must land where the modeller
// poses its limb: part matrix = inverse(rest world matrix) . posed world
// matrix, at a key frame and between two.
TEST_F(Figures, TheModellersFilesPoseThePartsAsTheModellerDoes) {
    Skeleton skeleton;
    skeleton.camera = scaleMatrix(1, 1, -1);  // right-handed: the world stays as modelled
    const int upper = skeleton.addLimb("upper_1", -1, LimbDirection::YPlus);
    const int lower = skeleton.addLimb("lower_1", upper, LimbDirection::YPlus);
    skeleton.limbs[static_cast<std::size_t>(upper)].pose[ArtVector::kTranslateY] = 1;
    skeleton.limbs[static_cast<std::size_t>(lower)].pose[ArtVector::kTranslateY] = 2;
    const Skeleton rest = skeleton;
    MotionKeys keys(skeleton.limbs.size());
    ArtVector a = rest.limbs[0].pose;
    ArtVector b = a;
    b[ArtVector::kRotateZ] = 40;
    b[ArtVector::kRotateX] = 20;
    b[ArtVector::kTranslateX] = 0.5f;
    keys[static_cast<std::size_t>(upper)] = {{1, a}, {5, b}};
    ArtVector c = rest.limbs[1].pose;
    ArtVector d = c;
    d[ArtVector::kRotateY] = -60;
    d[ArtVector::kScaleX] = d[ArtVector::kScaleY] = d[ArtVector::kScaleZ] = 1.5f;
    keys[static_cast<std::size_t>(lower)] = {{1, c}, {5, d}};
    KeyFrameTable table;
    table.count = 2;
    table.frames[0] = 4;
    table.frames[1] = 4;
    auto write = [this](const std::string& name, auto&& body) {
        StreamFile file;
        file.setName(dir.file(name));
        file.setDirection(StreamFile::Direction::Write);
        ASSERT_TRUE(file.open());
        RibWriter writer;
        writer.setOutput(&file);
        ASSERT_TRUE(body(writer));
        ASSERT_TRUE(file.close());
    };
    write("skel.ri3", [&](RibWriter& w) { return writeSkeletonFile(w, rest); });
    write("walk.cmd", [&](RibWriter& w) { return writeMotionFile(w, rest, table, keys, true); });
    ASSERT_TRUE(execute(kLinkedCast)) << ::testing::PrintToString(messages);
    const std::string out = frames();
    for (int frame : {3, 5}) {
        SCOPED_TRACE(frame);
        Skeleton posed = rest;
        poseSkeleton(posed, keys, frame);
        // upper's matrix: the rigid part's ConcatTransform of this frame.
        const Mat4 expected = matMul(matInverse(rest.worldMatrix(upper)), posed.worldMatrix(upper));
        const std::vector<float> got = numbersAfter(out, "# BSD transform", frame - 1, 16);
        expectNear(got, std::vector<float>(expected.begin(), expected.end()));
        // lower's point (1, 3, 0), moved as the limb moves.
        const Mat4 m = matMul(matInverse(rest.worldMatrix(lower)), posed.worldMatrix(lower));
        const std::vector<float> point = numbersAfter(out, "#<\"lower_2\"\r\n    Polygon \"P\" [ ", frame - 1, 3);
        expectNear(point, {m[0] + 3 * m[4] + m[12], m[1] + 3 * m[5] + m[13], m[2] + 3 * m[6] + m[14]});
    }
}

}  // namespace
}  // namespace vorn
