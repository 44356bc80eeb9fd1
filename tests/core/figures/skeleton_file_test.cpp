/*
 * Tests the skeleton file writer and reader against a hand-written expected text. A small
 * body-and-arm skeleton is written through a RibWriter to a temporary file and compared byte for
 * byte after its newlines become CRLF. That text is then read back and written again to check the
 * round trip. `written` and `readBack` each make their own TempDir and StreamFile, so every write
 * or read starts from a fresh file. Further tests cover lights, siblings, the depth limit, names
 * that would not read back, other transform orders, malformed input and marker directions.
 */
#include "core/figures/skeleton_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/rib/rib_writer.h"
#include "platform/stream_file.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::TempDir;

// Inserts '\r' before each '\n', so "a\nb" becomes "a\r\nb". The expected texts are written with
// bare newlines, while the writer's output they are compared with has CRLF. A '\r' already in the
// text is copied unchanged.
std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// What writeSkeletonFile puts into a file; `ok` receives its result.
std::string written(const Skeleton& skeleton, bool& ok) {
    // The directory exists only for this call, so the file is read back below, before `dir` is
    // destroyed at return.
    TempDir dir;
    StreamFile file;
    file.setName(dir.file("out.ri3"));
    file.setDirection(StreamFile::Direction::Write);
    EXPECT_TRUE(file.open());
    RibWriter writer;
    // The writer keeps a pointer to `file`, which lives until the end of this function and so
    // outlives every write.
    writer.setOutput(&file);
    ok = writeSkeletonFile(writer, skeleton);
    // Closed before the file is read back by its name.
    file.close();
    // When writeSkeletonFile refuses, the tests expect "" here: nothing at all reached the file.
    return testing::readFile(dir.file("out.ri3"));
}

bool readBack(std::string_view bytes, Skeleton& skeleton, std::string& error) {
    TempDir dir;
    StreamFile file;
    // The bytes go into the file unchanged, so tests can feed CRLF text, bare LF text or binary
    // junk.
    file.setName(dir.write("in.ri3", bytes));
    EXPECT_TRUE(file.open());
    // On failure, `error` receives the message that HostileFilesGiveErrorsAndLeaveTheSkeleton
    // compares exactly.
    return readSkeletonFile(file, skeleton, error);
}

// body at the top, arm below it pointing along +x, with a colour and a
// flattened marker.
Skeleton bodyAndArm() {
    Skeleton s;
    // The 16 camera values appear row by row in the ConcatTransform of kBodyAndArm: the -1 flips z
    // and the last row translates z by 10.
    s.camera = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 10, 1};
    // Parent -1 makes a top-level limb. The returned index is what later limbs pass as their
    // parent.
    const int body = s.addLimb("body", -1, LimbDirection::ZPlus);
    Limb& b = s.limbs[static_cast<std::size_t>(body)];
    // Appears in the expected text as "Translate 0 1.5 0" and "Rotate 90 0 1 0" of the body block.
    b.pose[ArtVector::kTranslateY] = 1.5f;
    b.pose[ArtVector::kRotateY] = 90;
    const int arm = s.addLimb("arm", body, LimbDirection::XPlus);
    Limb& a = s.limbs[static_cast<std::size_t>(arm)];
    a.pose[ArtVector::kTranslateX] = 0.5f;
    a.pose[ArtVector::kRotateX] = -45;
    // A uniform scale of 2 becomes "Scale 2 2 2" of the arm, before its marker block.
    a.pose[ArtVector::kScaleX] = a.pose[ArtVector::kScaleY] = a.pose[ArtVector::kScaleZ] = 2;
    // Only the marker is flattened: "Scale 1 1 0.5" inside the arm's TransformBegin block,
    // separate from the limb pose.
    a.markerPose[ArtVector::kScaleZ] = 0.5f;
    // By the (c + 1) / 256 rule: 1.0 is channel 255 and gives 256 / 256 = 1. 0.5 is channel 127
    // and gives 128 / 256 = 0.5. 0 is channel 0 and gives 1 / 256 = 0.003906. The body, with no
    // colour set, is written as 0.003906 in all three channels.
    a.color = std::array<float, 3>{1.0f, 0.5f, 0.0f};
    return s;
}

// Written by hand from the format: the two default lights, four blanks per
// level (WorldBegin, blocks and brackets), the colour as (c + 1) / 256 of
// the 8-bit channel, "X+" turning (x, y, z) into (z, y, -x).
const char* const kBodyAndArm = R"(version 3.03
ConcatTransform [
    1.000000 0.000000 0.000000 0.000000 
    0.000000 1.000000 0.000000 0.000000 
    0.000000 0.000000 -1.000000 0.000000 
    0.000000 0.000000 10.000000 1.000000 
]
WorldBegin
    LightSource "ambientlight" 1 "intensity" [ 0.3 ]
    LightSource "distantlight" 2 "intensity" [ 0.7 ] "from" [ 10 10 10 ] "to" [ 0 0 0 ]
    AttributeBegin
        Attribute "identifier" "name" "_World"
        AttributeBegin
            Attribute "identifier" "name" "body"
            Translate 0.000000 1.500000 0.000000
            Rotate 90.000000 0 1 0
            Rotate 0.000000 1 0 0
            Rotate 0.000000 0 0 1
            Scale 1.000000 1.000000 1.000000
            TransformBegin
                Translate 0.000000 0.000000 0.000000
                Rotate 0.000000 0 1 0
                Rotate 0.000000 1 0 0
                Rotate 0.000000 0 0 1
                Scale 1.000000 1.000000 1.000000
                Color [ 0.003906 0.003906 0.003906 ]
                PointsPolygons [
                    3 3 3 3
                ] [
                    0 2 1
                    0 1 3
                    1 2 3
                    0 3 2
                ] "P" [
                    0.000000 0.300000 0.000000
                    -0.100000 0.000000 0.000000
                    0.100000 0.000000 0.000000
                    0.000000 0.000000 1.000000
                ]
            TransformEnd
            AttributeBegin
                Attribute "identifier" "name" "arm"
                Translate 0.500000 0.000000 0.000000
                Rotate 0.000000 0 1 0
                Rotate -45.000000 1 0 0
                Rotate 0.000000 0 0 1
                Scale 2.000000 2.000000 2.000000
                TransformBegin
                    Translate 0.000000 0.000000 0.000000
                    Rotate 0.000000 0 1 0
                    Rotate 0.000000 1 0 0
                    Rotate 0.000000 0 0 1
                    Scale 1.000000 1.000000 0.500000
                    Color [ 1.000000 0.500000 0.003906 ]
                    PointsPolygons [
                        3 3 3 3
                    ] [
                        0 2 1
                        0 1 3
                        1 2 3
                        0 3 2
                    ] "P" [
                        0.000000 0.300000 -0.000000
                        0.000000 0.000000 0.100000
                        0.000000 0.000000 -0.100000
                        1.000000 0.000000 -0.000000
                    ]
                TransformEnd
            AttributeEnd
        AttributeEnd
    AttributeEnd
WorldEnd
)";

TEST(SkeletonFile, WritesTheFormatByteForByte) {
    bool ok = false;
    // kBodyAndArm is written with '\n' only, so it is converted to CRLF before the comparison.
    EXPECT_EQ(written(bodyAndArm(), ok), crlf(kBodyAndArm));
    EXPECT_TRUE(ok);
}

TEST(SkeletonFile, ReadsTheLimbsBackAndWritesTheSameFile) {
    Skeleton s;
    std::string error;
    ASSERT_TRUE(readBack(crlf(kBodyAndArm), s, error)) << error;
    const Skeleton expected = bodyAndArm();
    // Exact equality holds because every camera and pose value used here has an exact six-decimal
    // form.
    EXPECT_EQ(s.camera, expected.camera);
    ASSERT_EQ(s.limbs.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(s.limbs[i].name, expected.limbs[i].name);
        EXPECT_EQ(s.limbs[i].parent, expected.limbs[i].parent);
        EXPECT_EQ(s.limbs[i].pose, expected.limbs[i].pose) << i;
        EXPECT_EQ(s.limbs[i].markerPose, expected.limbs[i].markerPose) << i;
        // The arm's marker in the file is the template turned for X+, and it must read back as
        // that same turned pyramid.
        EXPECT_EQ(s.limbs[i].marker, expected.limbs[i].marker) << i;
    }
    // As written: the default colour and the 8-bit one.
    EXPECT_EQ(s.limbs[0].color, (std::array<float, 3>{0.003906f, 0.003906f, 0.003906f}));
    EXPECT_EQ(s.limbs[1].color, (std::array<float, 3>{1.0f, 0.5f, 0.003906f}));
    // The default lights come back as lights of their own and are written
    // as they were.
    ASSERT_EQ(s.lights.size(), 2u);
    // Light tokens keep their surrounding quotes, so they can be written back verbatim.
    EXPECT_EQ(s.lights[0].tokens.front(), "\"ambientlight\"");
    bool ok = false;
    // Even with the colours changed by the 8-bit rounding, writing the read skeleton reproduces
    // the file exactly.
    EXPECT_EQ(written(s, ok), crlf(kBodyAndArm));
    EXPECT_TRUE(ok);
}

TEST(SkeletonFile, LightsSiblingsAndTheDeepestChainRoundTrip) {
    Skeleton s;
    SkeletonLight light;
    // Tokens are written verbatim, separated by spaces, and then followed by "from" and "to" with
    // six decimals, as the search below expects.
    light.tokens = {"\"spotlight\"", "3", "\"intensity\"", "[", "2", "]"};
    light.from = Vec3{1, 2, 3};
    light.to = Vec3{0, 0, -1};
    s.lights.push_back(light);
    int parent = -1;
    // Builds a chain exactly kMaxLimbDepth deep, each limb the child of the previous one. RotateZ
    // = depth lets the last limb be identified after reading.
    for (int depth = 1; depth <= kMaxLimbDepth; ++depth) {
        parent = s.addLimb("chain" + std::to_string(depth), parent, LimbDirection::YMinus);
        s.limbs.back().pose[ArtVector::kRotateZ] = static_cast<float>(depth);
    }
    // Siblings added after the chain: "left" and "right" both hang from chain1 (index 0), and
    // "second top" is another root.
    s.addLimb("left", 0, LimbDirection::XMinus);
    s.addLimb("right", 0, LimbDirection::ZMinus);
    s.addLimb("second top", -1, LimbDirection::YPlus);

    bool ok = false;
    const std::string first = written(s, ok);
    ASSERT_TRUE(ok);
    // The light line must sit one level (four spaces) inside WorldBegin and end with CRLF.
    EXPECT_NE(
        first.find(
            "    LightSource \"spotlight\" 3 \"intensity\" [ 2 ] \"from\" [ 1.000000 2.000000 "
            "3.000000 ] \"to\" [ 0.000000 0.000000 -1.000000 ]\r\n"),
        std::string::npos);
    Skeleton back;
    std::string error;
    ASSERT_TRUE(readBack(first, back, error)) << error;
    ASSERT_EQ(back.limbs.size(), s.limbs.size());
    // Depth first: chain1, its whole chain, then left and right (children of
    // chain1 after chain2), then the second top-level limb.
    EXPECT_EQ(back.limbs[1].name, "chain2");
    // The chain fills indices 0 to kMaxLimbDepth - 1, so in depth-first order the next limb is
    // chain1's second child.
    EXPECT_EQ(back.limbs[kMaxLimbDepth].name, "left");
    EXPECT_EQ(back.limbs[kMaxLimbDepth].parent, 0);
    // "second top" comes after left and right, as the only other root.
    EXPECT_EQ(back.limbs[kMaxLimbDepth + 2].parent, -1);
    EXPECT_EQ(back.limbs[kMaxLimbDepth - 1].pose[ArtVector::kRotateZ],
              static_cast<float>(kMaxLimbDepth));
    // A second round trip produces the same bytes as the first.
    EXPECT_EQ(written(back, ok), first);

    // One more level would not read back: refused, nothing written.
    s.addLimb("too deep", kMaxLimbDepth - 1, LimbDirection::ZPlus);
    // The whole skeleton is refused before any byte is written, not cut off at the deep limb.
    EXPECT_EQ(written(s, ok), "");
    EXPECT_FALSE(ok);
}

TEST(SkeletonFile, RefusesNamesThatWouldNotReadBack) {
    // A quote and a newline would break the quoted name string, and "arm" would duplicate the
    // second limb's name.
    for (const char* name : {"say \"hi\"", "two\nlines", "arm"}) {
        Skeleton s = bodyAndArm();
        s.limbs[0].name = name;  // "arm" is the other limb's name
        // `ok` starts true, so the false checked below can only come from the call.
        bool ok = true;
        EXPECT_EQ(written(s, ok), "") << name;
        EXPECT_FALSE(ok) << name;
    }
}

// Transforms that are not the five pose lines in order still give the pose.
TEST(SkeletonFile, OtherTransformOrdersAreDecomposed) {
    // A minimal file: no version and no camera, bare LF lines, and Scale placed between Translate
    // and Rotate instead of the written pose order.
    const std::string file =
        "WorldBegin\nAttributeBegin\nAttribute \"identifier\" \"name\" \"x\"\n"
        "Translate 1 2 3\nScale 2 2 2\nRotate 45 0 0 1\nAttributeEnd\nWorldEnd\n";
    Skeleton s;
    std::string error;
    ASSERT_TRUE(readBack(file, s, error)) << error;
    ASSERT_EQ(s.limbs.size(), 1u);
    const ArtVector& a = s.limbs[0].pose;
    // Because the scale is uniform it commutes with the rotation, so scale 2, z angle 45 and
    // translation (1, 2, 3) are recovered whatever the order.
    EXPECT_NEAR(a[ArtVector::kScaleX], 2.0f, 1e-5f);
    EXPECT_NEAR(a[ArtVector::kScaleZ], 2.0f, 1e-5f);
    EXPECT_NEAR(a[ArtVector::kRotateZ], 45.0f, 1e-3f);
    EXPECT_NEAR(a[ArtVector::kRotateX], 0.0f, 1e-3f);
    EXPECT_NEAR(a[ArtVector::kTranslateY], 2.0f, 1e-5f);
    EXPECT_EQ(s.limbs[0].marker, kMarkerTemplate);  // no marker block: the default one
}

TEST(SkeletonFile, HostileFilesGiveErrorsAndLeaveTheSkeleton) {
    const std::string limb = "AttributeBegin\nAttribute \"identifier\" \"name\" \"a\"\n";
    std::string deep = "WorldBegin\n";
    // Sixty open blocks, deeper than the limit of 50 named in the expected message.
    for (int i = 0; i < 60; ++i) deep += "AttributeBegin\n";
    struct Case {
        std::string file;
        std::string error;
    };
    // Each message is compared exactly. The junk case builds its string with an explicit length of
    // 7, so the leading NUL byte is kept rather than ending the literal.
    const std::vector<Case> cases = {
        {deep, "Blocks nested deeper than 50"},
        {"WorldBegin\nAttributeEnd\n", "AttributeEnd without a block to end"},
        {"WorldBegin\nAttributeBegin\nTransformEnd\n", "TransformEnd ends an AttributeBegin block"},
        {"WorldBegin\n" + limb + "AttributeEnd\n" + limb + "AttributeEnd\n",
         "Limb name \"a\" is used twice"},
        {"WorldBegin\n" + limb +
             "TransformBegin\nPointsPolygons [ 3 ] [ 0 1 2 ] \"P\" [ 0 0 0 1 1 1 2 2 2 ]\n",
         "The marker of limb \"a\" has 9 coordinates, not 12"},
        {"WorldBegin\n" + limb + "Rotate 1 0\nAttributeEnd\n", "Rotate needs 4 numbers"},
        {"WorldBegin\n" + limb, "The skeleton file ends inside 1 open blocks"},
        {"", "No WorldBegin in the skeleton file"},
        {std::string("\0\xff\x1a[[[\"", 7) + std::string(3000, 'x'),
         "No WorldBegin in the skeleton file"},
    };
    for (const Case& c : cases) {
        Skeleton s;
        // A limb placed before each read shows that a failed read leaves the skeleton untouched,
        // not half filled.
        s.addLimb("kept", -1, LimbDirection::ZPlus);
        std::string error;
        EXPECT_FALSE(readBack(c.file, s, error)) << c.error;
        EXPECT_EQ(error, c.error);
        ASSERT_EQ(s.limbs.size(), 1u);
        EXPECT_EQ(s.limbs[0].name, "kept");
    }
}

TEST(SkeletonFile, MarkerDirectionsTurnThePyramid) {
    // Where the tip (0, 0, 1) of the template ends up.
    const std::vector<std::pair<LimbDirection, Vec3>> tips = {
        {LimbDirection::XPlus, {1, 0, 0}}, {LimbDirection::XMinus, {-1, 0, 0}},
        {LimbDirection::YPlus, {0, 1, 0}}, {LimbDirection::YMinus, {0, -1, 0}},
        {LimbDirection::ZPlus, {0, 0, 1}}, {LimbDirection::ZMinus, {0, 0, -1}},
    };
    for (const auto& [direction, tip] : tips) {
        // Vertex [3] is the template's tip. In kBodyAndArm it is the fourth "P" point: (0, 0, 1)
        // for the body, (1, 0, -0) for the arm's X+.
        EXPECT_EQ(markerVertices(direction)[3], tip) << static_cast<int>(direction);
    }
    // The y-directions turn the template's +y ridge onto z.
    EXPECT_EQ(markerVertices(LimbDirection::YPlus)[0], (Vec3{0, 0, -0.3f}));
    EXPECT_EQ(markerVertices(LimbDirection::YMinus)[0], (Vec3{0, 0, 0.3f}));
}

}  // namespace
}  // namespace vorn
