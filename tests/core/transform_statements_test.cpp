/*
 * Runs transform statements through the interpreter and checks the written text and the current
 * transformation matrix (CTM) in ctx.transforms. Each run starts from the identity CTM, which the
 * separate checks in the composition test rely on. The tests cover six-decimal writing,
 * composition by pre-multiplication, the xform2concat rewrite, switches that stop writing or
 * applying transforms, bad parameters, the 50-level stack limit, frames that keep their
 * transformation and the handedness correction at WorldBegin.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/geometry/matrix.h"
#include "support/rib_run.h"

namespace vorn {
namespace {

using testing::crlf;
using TransformStatements = testing::RibRun;

// Point (x, y, z) through the CTM the way the row-vector convention maps it.
Vec3 mapped(const BatchContext& ctx, float x, float y, float z) {
    // With row vectors the point is multiplied on the left of the matrix, so the translation sits
    // in the last row, elements 12 to 14.
    return transformPoint({x, y, z}, ctx.transforms.currentMatrix);
}

TEST_F(TransformStatements, WriteTheirParametersWithSixDecimals) {
    // "-0" keeps its sign as -0.000000, and "1e1" is written as 10.000000.
    EXPECT_EQ(run("Rotate 90 0 0 1\nScale 2 .5 -1\nTranslate 1e1 -0 3\n"),
              crlf("Rotate 90.000000 0.000000 0.000000 1.000000\n"
                   "Scale 2.000000 0.500000 -1.000000\n"
                   "Translate 10.000000 -0.000000 3.000000\n"));
    EXPECT_EQ(run("ConcatTransform [1 0 0 0 0 1 0 0 0 0 1 0 5 6 7 1]\n"),
              crlf("ConcatTransform [\n"
                   "    1.000000 0.000000 0.000000 0.000000 \n"
                   "    0.000000 1.000000 0.000000 0.000000 \n"
                   "    0.000000 0.000000 1.000000 0.000000 \n"
                   "    5.000000 6.000000 7.000000 1.000000 \n"
                   "]\n"));
    EXPECT_EQ(run("TransformBegin\nIdentity\nCoordinateSystem \"cam\"\nTransformEnd\n"),
              crlf("TransformBegin\n    Identity\n    CoordinateSystem \"cam\"\nTransformEnd\n"));
    EXPECT_TRUE(messages.empty());
}

TEST_F(TransformStatements, ComposeByPreMultiplication) {
    run("Rotate 90 0 0 1\n");
    Vec3 p = mapped(ctx, 1, 0, 0);
    // Rotating 90 degrees about z maps (1,0,0) to (0,1,0); the tolerance covers the float cosine
    // of 90 degrees, which is not exactly 0.
    EXPECT_NEAR(p[0], 0, 1e-6);
    EXPECT_NEAR(p[1], 1, 1e-6);

    // The translation is scaled by the earlier Scale, as in RenderMan.
    run("Scale 2 2 2\nTranslate 1 0 0\n");
    // Translate acts on the point first, then Scale: the origin goes to (1,0,0), then to (2,0,0).
    EXPECT_EQ(mapped(ctx, 0, 0, 0), (Vec3{2, 0, 0}));

    run("Translate 1 0 0\nScale 2 2 2\n");
    // In the reverse order (1,0,0) is first scaled to (2,0,0), then moved to (3,0,0).
    EXPECT_EQ(mapped(ctx, 1, 0, 0), (Vec3{3, 0, 0}));

    run("TransformBegin\nTranslate 5 0 0\nTransformEnd\n");
    // TransformEnd restores the CTM saved by TransformBegin, so the translation is gone.
    EXPECT_EQ(mapped(ctx, 0, 0, 0), (Vec3{0, 0, 0}));

    run("Transform [2 0 0 0 0 2 0 0 0 0 2 0 1 1 1 1]\nConcatTransform [1 0 0 0 0 1 0 0 0 0 1 0 1 0 0 1]\n");
    // Transform replaces the CTM with scale 2 and move (1,1,1); the ConcatTransform's move (1,0,0)
    // acts first, so the origin goes to (1,0,0), (2,0,0), then (3,1,1).
    EXPECT_EQ(mapped(ctx, 0, 0, 0), (Vec3{3, 1, 1}));
}

TEST_F(TransformStatements, Xform2ConcatRewritesAbsoluteTransforms) {
    ctx.flags.xform2concat = true;
    // A Transform equal to the CTM becomes the identity ConcatTransform.
    std::string out = run("Translate 1 2 3\nTransform [1 0 0 0 0 1 0 0 0 0 1 0 1 2 3 1]\n");
    EXPECT_EQ(out, crlf("Translate 1.000000 2.000000 3.000000\n"
                        "ConcatTransform [\n"
                        "    1.000000 0.000000 0.000000 0.000000 \n"
                        "    0.000000 1.000000 0.000000 0.000000 \n"
                        "    0.000000 0.000000 1.000000 0.000000 \n"
                        "    0.000000 0.000000 0.000000 1.000000 \n"
                        "]\n"));
    // Identity after Scale 2 becomes a ConcatTransform of half scale, the matrix that brings the
    // CTM back to the identity.
    out = run("Scale 2 2 2\nIdentity\n");
    EXPECT_EQ(out, crlf("Scale 2.000000 2.000000 2.000000\n"
                        "ConcatTransform [\n"
                        "    0.500000 0.000000 0.000000 0.000000 \n"
                        "    0.000000 0.500000 0.000000 0.000000 \n"
                        "    0.000000 0.000000 0.500000 0.000000 \n"
                        "    0.000000 0.000000 0.000000 1.000000 \n"
                        "]\n"));
    EXPECT_EQ(ctx.transforms.currentMatrix, identityMatrix());
}

TEST_F(TransformStatements, SwitchesForEmittingAndApplying) {
    ctx.transforms.emitTransforms = false;
    ctx.echo = true;
    // The driver reset turns emitting back on, so switch it off per run.
    ctx.input.setName(dir.write("in.rib", "Translate 1 0 0\nTransformBegin\nTransformEnd\n"));
    ASSERT_TRUE(ctx.input.open());
    ctx.output.setName(dir.file("out.rib"));
    ctx.output.setDirection(StreamFile::Direction::Write);
    ASSERT_TRUE(ctx.output.open());
    resetLexer(ctx);
    resetTransforms(ctx);
    ctx.transforms.emitTransforms = false;
    resetAttributeBlocks(ctx);
    interpret(ctx, OutputMode::RibToRib);
    ctx.output.close();
    ctx.input.close();
    // Translate is not written, though the block statements are.
    EXPECT_EQ(testing::readFile(dir.file("out.rib")), crlf("TransformBegin\nTransformEnd\n"));
    // It is still applied: the CTM moves the origin to (1,0,0).
    EXPECT_EQ(mapped(ctx, 0, 0, 0), (Vec3{1, 0, 0}));

    // Not applied: passed through as read, the CTM untouched.
    ctx.applyTransforms = false;
    std::string rib = "Translate 1 0 0\nIdentity\nConcatTransform [1 0 0 0 0 1 0 0 0 0 1 0 5 6 7 1]\n";
    ctx.input.setName(dir.write("in.rib", rib));
    ASSERT_TRUE(ctx.input.open());
    ASSERT_TRUE(ctx.output.open());
    resetLexer(ctx);
    resetTransforms(ctx);
    interpret(ctx, OutputMode::RibToRib);
    ctx.output.close();
    ctx.input.close();
    // Numbers keep their source form without six decimals, while the matrix is still laid out four
    // a row.
    EXPECT_EQ(testing::readFile(dir.file("out.rib")),
              crlf("Translate 1 0 0\nIdentity\nConcatTransform [\n    1 0 0 0\n    0 1 0 0\n"
                   "    0 0 1 0\n    5 6 7 1\n]\n"));
    EXPECT_EQ(ctx.transforms.currentMatrix, identityMatrix());
}

TEST_F(TransformStatements, MissingBrokenAndShortParameters) {
    struct Case {
        const char* rib;
        const char* output;
        std::vector<std::string> messages;
    };
    // "ConcatTransform 1 2" lacks the bracket, so its numbers are then reported as a stray
    // statement start; 4 and 17 values both give a broken matrix; "-x" scans as 0 and "1x" as 1
    // without a message.
    const std::vector<Case> cases = {
        {"ConcatTransform 1 2\n", "", {"ConcatTransform has no matrix!", "Unexpected 1 where a statement should begin"}},
        {"Transform [1 0 0 0]\nSides 1\n", "Sides 1\n", {"Transform has broken matrix!"}},
        {"ConcatTransform [1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 9]\nSides 1\n", "Sides 1\n",
         {"ConcatTransform has broken matrix!"}},
        {"Rotate 90 0\nSides 1\n", "Sides 1\n", {"Rotate has too few parameters"}},
        {"Scale -x 2 2\n", "Scale 0.000000 2.000000 2.000000\n", {}},
        {"Scale 1x 2 2\n", "Scale 1.000000 2.000000 2.000000\n", {}},
        {"TransformEnd\nSides 1\n", "Sides 1\n", {"Transform stack underflow"}},
    };
    for (const Case& c : cases) {
        messages.clear();
        std::string out = run(c.rib);
        EXPECT_EQ(messages, c.messages) << c.rib;
        EXPECT_EQ(out.substr(0, crlf(c.output).size()), crlf(c.output)) << c.rib;
        // Element 12 is the x translation; no case may leave one behind.
        EXPECT_EQ(ctx.transforms.currentMatrix[12], 0) << c.rib;
    }
}

TEST_F(TransformStatements, DeepNestingIsRefusedBeyondFiftyLevels) {
    std::string rib;
    // Sixty levels against a limit of fifty: the ten extra TransformBegin lines are refused, and
    // their ten TransformEnd lines find the stack empty.
    for (int i = 0; i < 60; ++i) rib += "TransformBegin\n";
    rib += "Translate 1 0 0\n";
    for (int i = 0; i < 60; ++i) rib += "TransformEnd\n";
    std::string out = run(rib);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Transform stack overflow"), 10);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Transform stack underflow"), 10);
    // The written blocks stay balanced: fifty opened, fifty closed.
    std::size_t begins = 0, ends = 0;
    for (std::size_t p = 0; (p = out.find("TransformBegin", p)) != std::string::npos; ++p) ++begins;
    for (std::size_t p = 0; (p = out.find("TransformEnd", p)) != std::string::npos; ++p) ++ends;
    EXPECT_EQ(begins, 50u);
    EXPECT_EQ(ends, 50u);
}

TEST_F(TransformStatements, NestedFramesBeyondTheStackAreDroppedWithTheirEnds) {
    // Two thousand nested frames: those the transform stack cannot hold are
    // refused and so are their ends; the written frames balance and the
    // indentation, and with it the output, stays small.
    std::string rib;
    for (int i = 0; i < 2000; ++i) rib += "FrameBegin 1\n";
    rib += "Sphere 1 -1 1 360\n";
    for (int i = 0; i < 2000; ++i) rib += "FrameEnd\n";
    std::string out = run(rib);
    std::size_t begins = 0, ends = 0;
    for (std::size_t p = 0; (p = out.find("FrameBegin", p)) != std::string::npos; ++p) ++begins;
    for (std::size_t p = 0; (p = out.find("FrameEnd", p)) != std::string::npos; ++p) ++ends;
    EXPECT_EQ(begins, 50u);
    EXPECT_EQ(ends, 50u);
    EXPECT_LT(out.size(), 2 * rib.size());
    // Ten characters: "FrameEnd" and its CR LF, with no leading blank.
    EXPECT_EQ(out.substr(out.size() - 10), crlf("FrameEnd\n"));  // at the left margin again
    EXPECT_EQ(ctx.indentLevel, 0);
    // Depth and indentation both return to zero, so no refused frame left its level behind.
    EXPECT_EQ(ctx.transforms.depth, 0);
}

TEST_F(TransformStatements, EveryFrameStartsFromTheSameTransformation) {
    // Each frame places its own camera; without frames keeping their
    // transformations, the second camera would add to the first and its world
    // would come out mirrored.
    std::string frame = "FrameBegin 1\nTranslate 0 0 5\nWorldBegin\nWorldEnd\nFrameEnd\n";
    std::string out = run(frame + frame);
    // Both worlds are corrected alike (reported once), so both frames read
    // the same.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Original world was left-hand"), 1);
    ASSERT_EQ(out.size() % 2, 0u);
    // The halves must match byte for byte, which holds only if the second frame starts from the
    // same camera as the first.
    EXPECT_EQ(out.substr(0, out.size() / 2), out.substr(out.size() / 2));
    EXPECT_EQ(ctx.transforms.currentMatrix, identityMatrix());
    EXPECT_EQ(ctx.transforms.depth, 0);
}

TEST_F(TransformStatements, WorldBeginSplitsCameraAndWorld) {
    // The identity camera is left-handed: the correction is written around
    // the WorldBegin line and reported.
    EXPECT_EQ(run("WorldBegin\nWorldEnd\n"),
              crlf("Scale 1 1 -1\nWorldBegin\n    Scale 1 1 -1\nWorldEnd\n"));
    EXPECT_EQ(messages, std::vector<std::string>{"Original world was left-hand"});
    // The camera matrix holds the transformation in effect at WorldBegin, here the corrected
    // scale(1,1,-1).
    EXPECT_EQ(ctx.transforms.cameraMatrix, scaleMatrix(1, 1, -1));

    // A right-handed camera is kept as it is.
    messages.clear();
    run("Scale 1 1 -1\nTranslate 0 0 5\nWorldBegin\n");
    EXPECT_TRUE(messages.empty());
    // WorldBegin resets the CTM to the identity for the world.
    EXPECT_EQ(ctx.transforms.currentMatrix, identityMatrix());
    // Translate acts first, then the z flip: the origin goes to (0,0,5), then (0,0,-5).
    EXPECT_EQ(transformPoint({0, 0, 0}, ctx.transforms.cameraMatrix), (Vec3{0, 0, -5}));
    // WorldBegin also makes the well-known world name the current attribute name.
    EXPECT_EQ(ctx.currentAttributeName, ctx.heap->wellKnown().world);

    // Inches to feet.
    ctx.flags.inches2feet = true;
    // Scale 12 goes on the camera and its inverse, 1/12 = 0.083333 to six decimals, on the world.
    EXPECT_EQ(run("Scale 1 1 -1\nWorldBegin\n"),
              crlf("Scale 1.000000 1.000000 -1.000000\nScale 12 12 12\nWorldBegin\n"
                   "    Scale 0.083333 0.083333 0.083333\n"));
    EXPECT_FLOAT_EQ(ctx.transforms.cameraMatrix[0], 12);
    EXPECT_FLOAT_EQ(ctx.transforms.currentMatrix[0], 1.0f / 12.0f);
}

}  // namespace
}  // namespace vorn
