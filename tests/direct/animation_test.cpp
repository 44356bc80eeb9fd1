// Animated transforms, attributes, the animated camera and expressions: the
// commands that record them, the key-frame arithmetic (worked by hand in the
// cases below) and what the director writes with them.
#include "direct/director_commands.h"
#include "direct/animation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/batch_context.h"
#include "direct/cast_table.h"
#include "core/command_file.h"
#include "direct/frame_loop.h"
#include "support/director_steps.h"
#include "support/rib_run.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::crlf;
using testing::readFile;
using testing::runDirectorSteps;
using testing::WorkingDirectory;

class Animation : public testing::RibRun {
  protected:
    void SetUp() override {
        RibRun::SetUp();
        addDirectorCommands(ctx.commands);
    }
    bool readOnly(const std::string& text) {
        WorkingDirectory here(dir.path());
        dir.write("anim.ctl", text);
        globalReset(ctx);
        return readCommandFile(ctx, "anim.ctl");
    }
    bool execute(const std::string& text) { return readOnly(text) && runChainHere(); }
    bool runChainHere() {
        WorkingDirectory here(dir.path());
        return runDirectorSteps(ctx);
    }
    Atom atom(std::string_view name) { return ctx.heap->find(name); }
    // What `write` writes, as text with "\n" line ends.
    template <typename Write>
    std::string written(Write write) {
        StreamFile out(&ctx.log);
        out.setDirection(StreamFile::Direction::Write);
        out.setName(dir.file("lines.txt"));
        EXPECT_TRUE(out.open());
        ctx.writer.setOutput(&out);
        write();
        out.close();
        ctx.writer.setOutput(&ctx.output);
        std::string text = readFile(dir.file("lines.txt"));
        std::string plain;
        for (char c : text) {
            if (c != '\r') plain += c;
        }
        return plain;
    }
};

// Keys at frames 1 (x = 0) and 11 (x = 10), and a single key.
TEST_F(Animation, KeyFramesInterpolateLinearly) {
    ASSERT_TRUE(readOnly("animxform \"ball\" \"xL\" [ 1 0 0 0  11 10 20 -5 ]\n"
                         "animxform \"ball\" \"Sx\" [ 4 2 2 2 ]\n"));
    EXPECT_TRUE(messages.empty());
    struct Case {
        int frame;
        float x, y, z;
    };
    const Case cases[] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {6, 5, 10, -2.5f}, {11, 10, 20, -5},
                          {20, 10, 20, -5}};
    for (const Case& c : cases) {
        const AnimatedTransform t =
            evaluateTransform(*ctx.heap, c.frame, atom("\"ball\""), TransformChannel::After);
        ASSERT_TRUE(t.translation.present);
        EXPECT_FALSE(t.rotation.present || t.scale.present);
        EXPECT_FLOAT_EQ(t.translation.now[0], c.x) << c.frame;
        EXPECT_FLOAT_EQ(t.translation.now[1], c.y) << c.frame;
        EXPECT_FLOAT_EQ(t.translation.now[2], c.z) << c.frame;
        const AnimatedTransform before =
            evaluateTransform(*ctx.heap, c.frame, atom("\"ball\""), TransformChannel::Before);
        ASSERT_TRUE(before.scale.present);
        EXPECT_FLOAT_EQ(before.scale.now[0], 2) << c.frame;
    }
    // The matrix of the channel: scale, then rotation, then translation.
    ASSERT_TRUE(readOnly("animxform \"arm\" \"xS\" [ 1 2 2 2 ]\n"
                         "animxform \"arm\" \"xR\" [ 1 90 0 0 1 ]\n"
                         "animxform \"arm\" \"xL\" [ 1 5 0 0 ]\n"));
    const Mat4 m = transformMatrix(*ctx.heap, 1, atom("\"arm\""), TransformChannel::After);
    // The point (1, 0, 0): scaled to (2, 0, 0), turned 90 degrees about z to
    // (0, 2, 0), moved to (5, 2, 0).
    const float p[3] = {m[0] + m[12], m[1] + m[13], m[2] + m[14]};
    EXPECT_NEAR(p[0], 5, 1e-5);
    EXPECT_NEAR(p[1], 2, 1e-5);
    EXPECT_NEAR(p[2], 0, 1e-5);
}

// Motion blur: frame 6 of the "xL" keys above is written as a motion block
// over frames 6 and 7 with the translations at those frames, and the
// frame's shutter opens over the same interval. The animated camera is
// written inverted, without blur.
TEST_F(Animation, MotionBlurAndTheCamera) {
    dir.write("set.rib", "WorldBegin\nAttributeBegin\nAttribute \"identifier\" \"name\" \"ball\"\n"
                         "Sphere 1 -1 1 360\nAttributeEnd\nWorldEnd\n");
    ASSERT_TRUE(execute("cast \"set.rib\" \"RIB\"\nframes 6 6\n"
                        "animxform \"ball\" \"xL\" [ 1 0 0 0 11 10 0 0 ] \"motionblur\"\n"
                        "animxform \"cam\" \"xL\" [ 1 1 2 3 ]\n"
                        "animxform \"cam\" \"xR\" [ 1 30 0 1 0 ]\n"
                        "animxform \"cam\" \"xS\" [ 1 2 4 0.5 ]\n"
                        "animcamera \"cam\"\n"))
        << messages.front();
    EXPECT_EQ(readFile(dir.file("anim.ri4")),
              crlf("FrameBegin 6\n"
                   "    Display \"anim0006.BMP\" \"file\" \"rgba\"\n"
                   "    Shutter 6.000000 7.000000\n"
                   "    Scale 0.500000 0.250000 2.000000\n"
                   "    Rotate -30.000000 0.000000 1.000000 0.000000\n"
                   "    Translate -1.000000 -2.000000 -3.000000\n"
                   "    WorldBegin\n"
                   "    AttributeBegin\n"
                   "    Attribute \"identifier\" \"name\" \"ball\"\n"
                   "    MotionBegin [ 6.000000 7.000000 ]\n"
                   "        Translate 5.000000 0.000000 0.000000\n"
                   "        Translate 6.000000 0.000000 0.000000\n"
                   "    MotionEnd\n"
                   "    Sphere 1 -1 1 360\n"
                   "    AttributeEnd\n"
                   "    WorldEnd\n"
                   "FrameEnd\n"));
}

// Colours and scalars: -1 keeps the incoming component; without key frames
// nothing changes.
TEST_F(Animation, ColoursAndScalars) {
    ASSERT_TRUE(readOnly("animattr \"lamp\" \"diffusecolor\" [ 1 -1 0.5 -1 ]\n"
                         "animattr \"fog\" \"diffusecolor\" [ 1 0 -1 1  11 1 -1 0 ]\n"
                         "animattr \"lamp\" \"intensity\" [ 1 0  11 10 ] \"motionblur\"\n"
                         "animattr \"lamp\" \"glow\" [ 1 2 ]\n"));
    EXPECT_TRUE(messages.empty());
    AtomHeap& heap = *ctx.heap;
    float rgb[3] = {0.2f, 0.3f, 0.4f};
    animateColor(heap, 7, atom("\"lamp\""), AnimatedAttribute::DiffuseColor, rgb);
    EXPECT_FLOAT_EQ(rgb[0], 0.2f);
    EXPECT_FLOAT_EQ(rgb[1], 0.5f);
    EXPECT_FLOAT_EQ(rgb[2], 0.4f);
    float fog[3] = {0.2f, 0.3f, 0.4f};
    animateColor(heap, 6, atom("\"fog\""), AnimatedAttribute::DiffuseColor, fog);
    EXPECT_FLOAT_EQ(fog[0], 0.5f);
    EXPECT_FLOAT_EQ(fog[1], 0.3f);  // -1 at both ends: the incoming value throughout
    EXPECT_FLOAT_EQ(fog[2], 0.5f);
    float intensity = 99;
    animateScalar(heap, 6, atom("\"lamp\""), AnimatedAttribute::Intensity, intensity);
    EXPECT_FLOAT_EQ(intensity, 5);  // the current frame's value, blurred or not
    float glow = 7;
    animateScalar(heap, 6, atom("\"lamp\""), AnimatedAttribute::Glow, glow);
    EXPECT_FLOAT_EQ(glow, 2);
    float untouched = 7;
    animateScalar(heap, 6, atom("\"lamp\""), AnimatedAttribute::Transparency, untouched);
    EXPECT_FLOAT_EQ(untouched, 7);
    EXPECT_TRUE(castOf(ctx).motionBlur);
}

// Expressions: useexpression picks one variant per frame from the frame base
// on, the last one after the list; animexpression is a step function of its
// key frames.
TEST_F(Animation, ExpressionVariants) {
    ASSERT_TRUE(readOnly("expression \"face\" 1 [ \"Color [1 0 0]\" \"Color [0 1 0]\" "
                         "\"Color [0 0 1]\" ]\n"
                         "useexpression \"a\" \"face\" [ 1 2 3 ]\n"
                         "useexpression \"empty\" \"face\" [ ]\n"
                         "animexpression \"b\" \"face\" [ 1 2 10 3 ]\n"));
    EXPECT_TRUE(messages.empty());
    const LineStart at{"    ", "  "};
    const Atom face = atom("\"face\"");
    const char* colour[] = {"", "Color [1 0 0]", "Color [0 1 0]", "Color [0 0 1]"};
    struct Case {
        int frame, used, animated;
    };
    const Case cases[] = {{1, 1, 2}, {2, 2, 2}, {3, 3, 2}, {9, 3, 2}, {10, 3, 3}, {40, 3, 3}};
    for (const Case& c : cases) {
        castOf(ctx).frames.currentFrame = c.frame;
        EXPECT_EQ(written([&] { writeUsedExpression(ctx, atom("\"a\""), face, at); }),
                  std::string("      ") + colour[c.used] + "\n")
            << c.frame;
        EXPECT_EQ(written([&] {
                      EXPECT_TRUE(writeAnimatedExpression(ctx, c.frame, atom("\"b\""), face, at));
                  }),
                  std::string("      ") + colour[c.animated] + "\n")
            << c.frame;
        EXPECT_EQ(written([&] { writeUsedExpression(ctx, atom("\"empty\""), face, at); }), "");
    }
    EXPECT_FALSE(writeAnimatedExpression(ctx, 1, atom("\"a\""), face, at));
    // Variants of two lines; a variant past the list's end writes what is left.
    ASSERT_TRUE(readOnly("expression \"two\" 2 [ \"A\" \"B\" \"C\" ]\n"));
    EXPECT_EQ(written([&] { writeExpressionVariant(ctx, atom("\"two\""), 2, {"", ""}); }), "C\n");
    EXPECT_EQ(written([&] { writeExpressionVariant(ctx, atom("\"two\""), 0, {"", ""}); }),
              "A\nB\n");
}

// An object with expressions in a directed frame: useexpression replaces its
// colour, animexpression its surface.
TEST_F(Animation, ExpressionsInAnObjectBlock) {
    dir.write("set.rib",
              "WorldBegin\n"
              "AttributeBegin\n"
              "  Attribute \"identifier\" \"name\" \"a\"\n"
              "  Color [1 1 1]\n"
              "  Surface \"matte\"\n"
              "  Sphere 1 -1 1 360\n"
              "AttributeEnd\n"
              "WorldEnd\n");
    ASSERT_TRUE(execute("cast \"set.rib\" \"RIB\"\nframes 2 2\n"
                        "expression \"look\" 1 [ \"Color [1 0 0]\" \"Surface \\\"plastic\\\"\" ]\n"
                        "useexpression \"a\" \"look\" [ 1 ]\n"
                        "animexpression \"a\" \"look\" [ 1 2 ]\n"));
    EXPECT_EQ(readFile(dir.file("anim.ri4")),
              crlf("FrameBegin 2\n"
                   "    Display \"anim0002.BMP\" \"file\" \"rgba\"\n"
                   "    Shutter 2.000000 2.000000\n"
                   "    WorldBegin\n"
                   "    AttributeBegin\n"
                   "      Attribute \"identifier\" \"name\" \"a\"\n"
                   "          Surface \"plastic\"\n"
                   "      Color [1 0 0]\n"
                   "      Sphere 1 -1 1 360\n"
                   "    AttributeEnd\n"
                   "    WorldEnd\n"
                   "FrameEnd\n"));
}

// An animexpression that has no variant for the frame leaves the surface as
// it is, even when a useexpression replaces the colour.
TEST_F(Animation, SurfaceKeptWithoutAVariant) {
    dir.write("set.rib",
              "WorldBegin\nAttributeBegin\nAttribute \"identifier\" \"name\" \"a\"\n"
              "Color [1 1 1]\nSurface \"matte\"\nAttributeEnd\nWorldEnd\n");
    ASSERT_TRUE(execute("cast \"set.rib\" \"RIB\"\nframes 1 1\n"
                        "expression \"look\" 1 [ \"Color [1 0 0]\" ]\n"
                        "useexpression \"a\" \"look\" [ 1 ]\n"
                        "animexpression \"a\" \"look\" [ ]\n"));
    const std::string out = readFile(dir.file("anim.ri4"));
    EXPECT_NE(out.find("Surface \"matte\""), std::string::npos) << out;
    EXPECT_EQ(out.find("Color [1 1 1]"), std::string::npos);
    EXPECT_NE(out.find("Color [1 0 0]"), std::string::npos);
}

// The commands' messages; a key frame cut short is dropped, the rest kept.
TEST_F(Animation, CommandErrors) {
    struct Case {
        const char* text;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"animxform \"a\" \"xQ\" [ 1 2 3 4 ]\n", {"\"xQ\" is not supported by animxform"}},
        {"animattr \"a\" \"shine\" [ 1 2 ]\n", {"\"shine\" is not supported by animattr"}},
        {"animxform \"a\" \"xL\" 1 2 3 4\n", {"[ expected in animxform, but found 1"}},
        {"animattr \"a\" \"glow\" 1 2\n", {"[ expected in animattr, but found 1"}},
        {"animattr \"a\" \"diffusecolor\" 1 2\n", {"[ expected in animxform, but found 1"}},
        {"animxform \"a\" \"xL\" [ 1 2 3 4 5 6 ]\n", {"number expected in animxform, but found ]"}},
        {"animattr \"a\" \"glow\" [ 1 2 3 ]\n", {"number expected in animattr, but found ]"}},
        {"expression \"e\" 1 \"x\"\n", {"[ expected in expression, but found \"x\""}},
        {"useexpression \"a\" \"e\" 1\n", {"[ expected in useexpression, but found 1"}},
        {"animexpression \"a\" \"e\" [ 1 2 3 ]\n",
         {"number expected in animexpression, but found ]"}},
    };
    for (const Case& c : cases) {
        messages.clear();
        EXPECT_TRUE(readOnly(std::string(c.text) + "frames 3 4\n"));
        EXPECT_EQ(messages, c.messages) << c.text;
        EXPECT_EQ(castOf(ctx).frames.firstFrame, 3) << c.text;  // the next command is read
    }
    ASSERT_TRUE(readOnly("animxform \"a\" \"xL\" [ 1 2 3 4 5 6 ]\n"));
    const AnimatedTransform t = evaluateTransform(*ctx.heap, 9, atom("\"a\""), TransformChannel::After);
    ASSERT_TRUE(t.translation.present);
    EXPECT_FLOAT_EQ(t.translation.now[0], 2);  // only the complete key frame
}

}  // namespace
}  // namespace vorn
