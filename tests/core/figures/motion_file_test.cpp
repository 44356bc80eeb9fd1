/*
 * Tests writing a skeleton's key frames as a text motion file through RibWriter, and reading such
 * a file back into a key frame table and per-limb keys. Each written frame is a block of lines: a
 * frame label, a count mod 2 line, optionally a figure with RelAtt, RelScale and RelPos lines for
 * named limbs, and a closing count line. Reading matches names against the skeleton's limbs, so
 * the reading skeleton must carry the same names, and it rebuilds the intervals from the frame
 * labels.
 */
#include "core/figures/motion_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/figures/motion_fixture.h"
#include "core/rib/rib_writer.h"
#include "platform/stream_file.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::keysAt1_5_11;
using testing::Motion;
using testing::TempDir;

// Writes m to a temporary file, untweened with figures for key frames only or tweened with one for
// every frame, and returns the bytes.
std::string written(const Motion& m, bool tweened) {
    TempDir dir;
    StreamFile file;
    file.setName(dir.file("out.cmd"));
    file.setDirection(StreamFile::Direction::Write);
    EXPECT_TRUE(file.open());
    RibWriter writer;
    writer.setOutput(&file);
    EXPECT_TRUE(writeMotionFile(writer, m.skeleton, m.table, m.keys, tweened));
    file.close();
    return testing::readFile(dir.file("out.cmd"));
}

// Reads `bytes` into m's table and keys for m's skeleton.
bool readInto(std::string_view bytes, Motion& m, std::string& error) {
    TempDir dir;
    StreamFile file;
    file.setName(dir.write("in.cmd", bytes));
    EXPECT_TRUE(file.open());
    return readMotionFile(file, m.skeleton, m.table, m.keys, error);
}

// Each search resumes one past the last match, so overlapping matches count too.
std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::vector<std::int64_t> keyFrames(const LimbKeys& keys) {
    std::vector<std::int64_t> frames;
    for (const LimbKey& k : keys) frames.push_back(k.frame);
    return frames;
}

// A motion file written by hand from the format: one key frame, the figure
// with the parent's attitude before the child and its scale and position
// after it; z angle and y position negated (a negated 0 prints as -0).
TEST(MotionFile, OneKeyFrameByteForByte) {
    Motion m;
    m.skeleton.addLimb("hip", -1, LimbDirection::ZPlus);
    m.skeleton.addLimb("leg", 0, LimbDirection::YMinus);
    ArtVector& hip = m.skeleton.limbs[0].pose;
    hip[ArtVector::kRotateX] = 10;
    hip[ArtVector::kRotateY] = -5;
    hip[ArtVector::kRotateZ] = 30;
    hip[ArtVector::kTranslateX] = 1;
    hip[ArtVector::kTranslateY] = 2;
    hip[ArtVector::kTranslateZ] = 3;
    hip[ArtVector::kScaleZ] = 1.5f;
    // Recording at frame 1 makes the file's only key frame.
    setKeyFrame(m.skeleton, m.keys, 1);
    const std::string expected =
        "InitPICS\r\n"
        "( Frame 0 )\r\n"
        "( Count mod 2 0 )\r\n"
        "( Start of Figure )\r\n"
        "FindObject hip\r\n"
        "RelAtt: -30.000000 10.000000 -5.000000 ,\r\n"
        "FindObject leg\r\n"
        "RelAtt: -0.000000 0.000000 0.000000 ,\r\n"
        "FindObject leg\r\n"
        "RelScale: 100.000000 ,\r\n"
        "FindObject leg\r\n"
        "RelPos: 0.000000 -0.000000 0.000000 ,\r\n"
        "FindObject hip\r\n"
        "RelScale: 150.000000 ,\r\n"
        "FindObject hip\r\n"
        "RelPos: 1.000000 -2.000000 3.000000 ,\r\n"
        "( End of Figure )\r\n"
        "DrawWorld\r\n"
        "WritePics\r\n"
        "( 0 )\r\n"
        "( That's all folks!!! )\r\n";
    // The key frame at 1 is labelled Frame 0; RelAtt gives -z, x, y, so the hip's 30, 10, -5 print
    // as -30 10 -5, and RelScale is the z scale times 100, so 1.5 gives 150.
    EXPECT_EQ(written(m, false), expected);

    // Read back: one key frame of four frames; the scale from z into all three.
    Motion back;
    // The names match the written skeleton, since lines reach limbs by name.
    back.skeleton.addLimb("hip", -1, LimbDirection::ZPlus);
    back.skeleton.addLimb("leg", 0, LimbDirection::YMinus);
    std::string error;
    ASSERT_TRUE(readInto(expected, back, error)) << error;
    EXPECT_EQ(back.table.count, 1);
    EXPECT_EQ(back.table.frames[0], 4);
    EXPECT_EQ(keyFrames(back.keys[0]), (std::vector<std::int64_t>{1}));
    ArtVector expectedHip = hip;
    // Only the z scale is in the file, so reading copies it into x and y.
    expectedHip[ArtVector::kScaleX] = expectedHip[ArtVector::kScaleY] = 1.5f;
    EXPECT_EQ(back.keys[0][0].pose, expectedHip);
    // Reading also poses the skeleton at frame 1.
    EXPECT_EQ(back.skeleton.limbs[0].pose, expectedHip);  // posed at frame 1
}

TEST(MotionFile, KeyFramesAt1_5_11WriteElevenFramesAndReadBack) {
    const Motion m = keysAt1_5_11();
    for (bool tweened : {false, true}) {
        const std::string file = written(m, tweened);
        // The counts fit frames 1 to 4 labelled 0, frames 5 to 10 labelled 1 and frame 11 labelled
        // 0, that is 5 and 6, in both modes.
        EXPECT_EQ(occurrences(file, "( Frame 0 )\r\n"), 5u);
        EXPECT_EQ(occurrences(file, "( Frame 1 )\r\n"), 6u);
        // Untweened, only the three key frames get a figure and a WritePics; tweened, all 11
        // frames do.
        EXPECT_EQ(occurrences(file, "( Start of Figure )"), tweened ? 11u : 3u);
        EXPECT_EQ(occurrences(file, "WritePics"), tweened ? 11u : 3u);
        // t alternates from frame to frame and closes each frame.
        for (int frame = 0; frame < 11; ++frame) {
            const std::string t = std::to_string(frame % 2);
            const std::size_t at = [&] {
                std::size_t p = 0;
                // Finds the count mod line of this frame; the file opens with InitPICS, so no
                // match can sit at position 0, where starting at p + 1 would miss it.
                for (int k = 0; k <= frame; ++k) p = file.find("( Count mod 2 ", p + 1);
                return p;
            }();
            ASSERT_NE(at, std::string::npos);
            // 19 is the length of "( Count mod 2 t )\r\n", and the matching "( t )" line must
            // follow it.
            EXPECT_EQ(file.compare(at, 19, "( Count mod 2 " + t + " )\r\n"), 0) << frame;
            EXPECT_NE(file.find("( " + t + " )\r\n", at + 19), std::string::npos);
        }
        // 25 is the length of the closing line, so it must end the file.
        EXPECT_EQ(file.rfind("( That's all folks!!! )\r\n"), file.size() - 25);

        // The fixture skeleton stays but its keys and table are cleared, so all that is checked
        // below comes from the file.
        Motion back = keysAt1_5_11();
        back.keys.clear();
        back.table = KeyFrameTable{};
        std::string error;
        ASSERT_TRUE(readInto(file, back, error)) << error;
        EXPECT_EQ(back.table.count, 3);
        EXPECT_EQ(back.table.keyFrameNumbers(), (std::vector<std::int64_t>{1, 5, 11}));
        EXPECT_EQ(back.table.frames[2], 6);
        // After reading, the first key frame is current.
        EXPECT_EQ(back.table.currentKey, 1);
        EXPECT_EQ(back.table.currentFrame, 1);
        ASSERT_EQ(back.keys.size(), 2u);
        for (std::size_t limb = 0; limb < 2; ++limb) {
            ASSERT_EQ(keyFrames(back.keys[limb]), (std::vector<std::int64_t>{1, 5, 11})) << tweened;
            for (std::size_t k = 0; k < 3; ++k) {
                EXPECT_EQ(back.keys[limb][k].pose, m.keys[limb][k].pose) << limb << " " << k;
            }
        }
    }
    // The tweened file poses the frames in between: frame 3 lies halfway
    // from hip z 0 to 40.
    const std::string tweened = written(m, true);
    // The third figure belongs to frame 3, halfway from the hip's 0 at frame 1 to 40 at frame 5;
    // its 20 is written negated as -20.
    const std::size_t third = [&] {
        std::size_t p = 0;
        for (int k = 0; k < 3; ++k) p = tweened.find("( Start of Figure )", p + 1);
        return p;
    }();
    const std::string head = "( Start of Figure )\r\nFindObject hip\r\nRelAtt: -20.000000 0.000000";
    EXPECT_EQ(tweened.compare(third, head.size(), head), 0) << tweened.substr(third, head.size());
}

TEST(MotionFile, RelScaleCarriesTheZScaleOnly) {
    Motion m;
    m.skeleton.addLimb("hip", -1, LimbDirection::ZPlus);
    ArtVector& hip = m.skeleton.limbs[0].pose;
    hip[ArtVector::kScaleX] = 2;
    hip[ArtVector::kScaleY] = 3;
    hip[ArtVector::kScaleZ] = 0.5f;
    setKeyFrame(m.skeleton, m.keys, 1);
    const std::string file = written(m, false);
    // 0.5 times 100 is 50; the x and y scales of 2 and 3 are not written.
    EXPECT_NE(file.find("RelScale: 50.000000 ,\r\n"), std::string::npos);
    Motion back;
    back.skeleton.addLimb("hip", -1, LimbDirection::ZPlus);
    std::string error;
    ASSERT_TRUE(readInto(file, back, error)) << error;
    const ArtVector& a = back.keys[0][0].pose;
    // All three scales come back as the z scale, 0.5.
    EXPECT_EQ(a[ArtVector::kScaleX], 0.5f);
    EXPECT_EQ(a[ArtVector::kScaleY], 0.5f);
    EXPECT_EQ(a[ArtVector::kScaleZ], 0.5f);
}

TEST(MotionFile, UnknownNamesAndLongLinesArePassedOver) {
    const std::string longName(2000, 'n');
    // These lines end in LF only. The RelAtt after ghost matches no limb and is dropped, and the
    // hip's -10 comes back as z 10.
    const std::string file =
        "InitPICS\n( Frame 0 )\n( Start of Figure )\nFindObject ghost\nRelAtt: 1 2 3 ,\n"
        "FindObject hip\nRelAtt: -10 0 0 ,\nFindObject " +
        longName + "\nRelPos: 9 9 9 ,\n" + std::string(3000, 'j') +
        "\n( End of Figure )\n( That's all folks!!! )\n";
    Motion m;
    m.skeleton.addLimb("hip", -1, LimbDirection::ZPlus);
    m.skeleton.addLimb("leg", 0, LimbDirection::ZPlus);
    std::string error;
    ASSERT_TRUE(readInto(file, m, error)) << error;
    EXPECT_EQ(m.table.count, 1);
    ArtVector hip;
    hip[ArtVector::kRotateZ] = 10;
    EXPECT_EQ(m.keys[0].at(0).pose, hip);  // the position went to the unknown name
    // The leg is named nowhere, yet it gets a key with the default pose.
    EXPECT_EQ(m.keys[1].at(0).pose, ArtVector{});
}

TEST(MotionFile, AtMost512KeyFramesAreRead) {
    // Each frame line with a new number ends a key frame; the end of the file
    // adds the last one.
    const auto frames = [](int lines) {
        std::string file = "InitPICS\n";
        for (int i = 0; i < lines; ++i) file += "( Frame " + std::to_string(i) + " )\n";
        return file + "( That's all folks!!! )\n";
    };
    Motion m;
    m.skeleton.addLimb("hip", -1, LimbDirection::ZPlus);
    std::string error;
    // With kMaxKeyFrames frame lines every label is new, so each ends a key frame one frame long,
    // the last one included.
    ASSERT_TRUE(readInto(frames(kMaxKeyFrames), m, error)) << error;
    EXPECT_EQ(m.table.count, kMaxKeyFrames);
    EXPECT_EQ(m.keys[0].size(), static_cast<std::size_t>(kMaxKeyFrames));
    EXPECT_EQ(m.table.frames[kMaxKeyFrames - 1], 1);

    // One frame line more fails with an error, and the table and keys keep what the previous read
    // left.
    EXPECT_FALSE(readInto(frames(kMaxKeyFrames + 1), m, error));
    EXPECT_EQ(error, "The motion file has more than 512 key frames");
    EXPECT_EQ(m.table.count, kMaxKeyFrames);  // unchanged
    EXPECT_EQ(m.keys[0].size(), static_cast<std::size_t>(kMaxKeyFrames));

    // A file without key frames gives the table of a new motion.
    ASSERT_TRUE(readInto("InitPICS\n( That's all folks!!! )\n", m, error));
    EXPECT_EQ(m.table.count, 1);
    EXPECT_EQ(m.table.frames[0], 4);
    EXPECT_TRUE(m.keys[0].empty());
}

}  // namespace
}  // namespace vorn
