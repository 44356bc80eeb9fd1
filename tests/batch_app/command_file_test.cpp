/*
 * Tests reading a command file and then running the batch program's chain on it. Each test writes
 * its inputs into the RibRun temporary directory and runs both phases through execute. It then
 * checks the files written, the messages collected and the flags and names left in ctx. The read
 * phase reports rejected lines as messages and keeps going. Only an unreadable command file, or a
 * failure in the chain, makes execute return false.
 */
#include "core/command_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/batch_context.h"
#include "batch_app/batch_program.h"
#include "direct/cast_table.h"
#include "support/rib_run.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::crlf;
using testing::readFile;
using testing::WorkingDirectory;

// The dir, ctx and messages members used throughout come from RibRun. SetUp adds the batch
// program's setup on top of the base's.
class CommandFile : public testing::RibRun {
protected:
    void SetUp() override {
        RibRun::SetUp();
        // Runs after the base SetUp, on the ctx the base has prepared, once per test.
        setUpBatchProgram(ctx);
    }

    // Runs a command file the way the batch program does; true when both
    // phases succeed.
    bool execute(const std::string& text) {
        // Changes into the test directory for the rest of the call, so job.ctl and the relative
        // names inside it resolve there.
        WorkingDirectory here(dir.path());
        dir.write("job.ctl", text);
        // Called before every read, so a second execute in the same test, as in
        // MeshOutputsSkipTheConversion, starts from reset state.
        globalReset(ctx);
        // The && skips runChain when reading fails, so a missing command file never starts the
        // chain.
        return readCommandFile(ctx, "job.ctl") && runChain(ctx);
    }
};

// Prettyprint writes the .ri1 beside the source: runs of spaces collapse, the trailing comment is
// dropped and lines end in CRLF. currentRibName then names that output, and face2poly stays off
// because the file never sets it.
TEST_F(CommandFile, PrettyprintConvertsTheNamedFile) {
    dir.write("scene.rib", "Sides   2 # two sided\n");
    EXPECT_TRUE(execute("ribfile \"scene.rib\"\nprettyprint 1\n"));
    EXPECT_EQ(readFile(dir.file("scene.ri1")), crlf("Sides 2\n"));
    EXPECT_EQ(ctx.names.currentRibName, "scene.ri1");
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(ctx.flags.face2poly);
}

TEST_F(CommandFile, DirectivesCommandsAndTheirMessages) {
    WorkingDirectory here(dir.path());
    dir.write("job.ctl",
        "# settings\n"
        "FACE2POLY 1\n"                  // folded: a directive
        "Smoothrender[1]\n"              // glued to a bracket: keeps its case
        "informat \".atl\"\n"
        "informat \".obj\"\n"
        "outformat \".gif\"\n"
        "frobnicate 1 2 \"x\"\n"
        "sdmesh2poly 3\n"
        "bones\n"
        "background \"sky.bmp\"\n"
        "cmdfile \"a.cmd\" \"NOMAP\" \"b.cmd\" \"particles\" \"c.cmd\" \"walk.map\" \"d.cmd\" 7\n");
    // Only the read phase runs here, so no output files are involved.
    EXPECT_TRUE(readCommandFile(ctx, "job.ctl"));
    // Reading continues past every rejected line, and the messages come in file order. informat
    // accepts .atl but not .obj, outformat rejects .gif, and unknown names are quoted as written.
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "Unknown command Smoothrender",
                            "Unknown informat \".obj\"", "Unknown outformat \".gif\"",
                            "Unknown command frobnicate", "MAP file expected in cmdfile, but found 7"}));
    EXPECT_TRUE(ctx.flags.face2poly);
    // Smoothrender[1] was rejected, so the flag keeps its reset value.
    EXPECT_FALSE(ctx.flags.smoothrender);
    EXPECT_EQ(ctx.flags.sdmesh2poly, 3);
    EXPECT_TRUE(ctx.chain.atlInput);
    EXPECT_EQ(ctx.names.backgroundName, "sky.bmp");
    const std::vector<MotionEntry>& motions = castOf(ctx).motions.entries;
    // cmdfile takes file and mark pairs. The last pair's 7 is not a map name, so it yields a
    // message and no entry, leaving three.
    ASSERT_EQ(motions.size(), 3u);
    EXPECT_EQ(motions[0].mark, MotionEntry::Mark::NoMap);
    EXPECT_EQ(motions[1].mark, MotionEntry::Mark::Particles);
    // A mark other than NOMAP or particles is taken as a map file name: c.cmd gets Mark::Map with
    // walk.map.
    EXPECT_EQ(motions[2].file, "c.cmd");
    EXPECT_EQ(motions[2].mark, MotionEntry::Mark::Map);
    EXPECT_EQ(motions[2].mapFile, "walk.map");
}

TEST_F(CommandFile, EmptyFileCompletesAndMissingFileFails) {
    EXPECT_TRUE(execute(""));
    EXPECT_TRUE(messages.empty());
    WorkingDirectory here(dir.path());
    // A missing file fails in the read phase, and the message names the file as given.
    EXPECT_FALSE(readCommandFile(ctx, "absent.ctl"));
    EXPECT_EQ(messages, std::vector<std::string>{"Cannot open absent.ctl"});
}

TEST_F(CommandFile, MeshOutputsSkipTheConversion) {
    dir.write("scene.rib", "Scale 1 1 -1\nWorldBegin\nSides 2\nSphere 1 -1 1 360\nWorldEnd\n");
    EXPECT_TRUE(execute("ribfile \"scene.rib\"\nface2poly 1\noutformat \".3dmf\"\n"));
    // With face2poly and a mesh outformat such as .3dmf, only the mesh file is written, here
    // scene.t3D, and no .ri1 appears.
    EXPECT_FALSE(std::filesystem::exists(dir.file("scene.ri1")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("scene.t3D")));
    EXPECT_TRUE(messages.empty());

    // StyleGuide, A:M SEG and ".at" (to the file atlfile names) are
    // written by the chain's output step, without the conversion step.
    messages.clear();
    EXPECT_TRUE(execute("ribfile \"scene.rib\"\nface2poly 1\noutformat \".sg\"\noutformat \".seg\"\n"
                        "outformat \".at\"\natlfile \"shapes.at\"\n"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("scene.ri1")));
    EXPECT_NE(readFile(dir.file("scene.sg")).find("worldAssembly [ 1 World ] {"), std::string::npos);
    EXPECT_NE(readFile(dir.file("scene.seg")).find("\r\nf 1 2 3"), std::string::npos);
    EXPECT_NE(readFile(dir.file("shapes.at")).find("\r\nf 1 2 3"), std::string::npos);
    // The streamed text is evaluated only when the check fails, so front() is reached only when
    // messages is non-empty.
    EXPECT_TRUE(messages.empty()) << messages.front();
}

// outformat ".mtb": the metaball output runs as a step of its own, on the
// RIB the conversion step left (here the ".ri1" that prettyprint writes).
TEST_F(CommandFile, MetaballOutputIsAStepOfItsOwn) {
    dir.write("scene.rib", "Cone 1 1 360\nCone 2 1 360\n");
    ASSERT_TRUE(execute("ribfile \"scene.rib\"\nprettyprint 1\noutformat \".mtb\"\n"));
    const std::string mtb = readFile(dir.file("scene.mtb"));
    // An 8-byte header followed by 586 four-byte records: 8 + 2344 = 2352 bytes.
    ASSERT_EQ(mtb.size(), 8u + 4 * 586);
    // The header's last two bytes, 0x09 and 0x28, read big-endian give 9 * 256 + 40.
    EXPECT_EQ(mtb.substr(0, 8), std::string("\0\0\0\0\0\0\x09\x28", 8));  // 2344
}

TEST_F(CommandFile, DxfInputIsTheFirstStep) {
    // The DXF file is converted first; the RIB then goes through the later
    // steps.
    std::filesystem::copy_file(VORN_EXTERNAL_FIXTURES "/dxf/gdal_3dface.dxf", dir.file("plan.dxf"));
    ASSERT_TRUE(execute("dxffile \"plan.dxf\"\nprettyprint 1\n"));
    EXPECT_TRUE(std::filesystem::exists(dir.file("plan.ri1")));
    // The name left is the prettyprinted .ri1, so the RIB the DXF step produced went through the
    // later steps.
    EXPECT_EQ(ctx.names.currentRibName, "plan.ri1");
}

TEST_F(CommandFile, JoinsANumberedSeries) {
    for (int k = 1; k <= 3; ++k) {
        // Each inner frame is numbered k + 10, so in the output it can be told apart from the
        // outer frame numbered k.
        dir.write("walk.00" + std::to_string(k),
                  "version 3.03\nFrameBegin " + std::to_string(k + 10) + "\nFrameEnd\n");
    }
    // ribfiles joins walk.001 to walk.003 into walk.ri1. Each source becomes the indented body of
    // a new frame numbered by its position in the series. That frame carries a Display line naming
    // a four-digit picture.
    EXPECT_TRUE(execute("ribfiles \"walk\" 1 3\n"));
    std::string out = readFile(dir.file("walk.ri1"));
    EXPECT_EQ(out, crlf("version 3.03\n"
                        "FrameBegin 1\n"
                        "    Display \"walk.0001\" \"pict\" \"rgba\"\n"
                        "    FrameBegin 11\n"
                        "    FrameEnd\n"
                        "FrameEnd\n"
                        "FrameBegin 2\n"
                        "    Display \"walk.0002\" \"pict\" \"rgba\"\n"
                        "    FrameBegin 12\n"
                        "    FrameEnd\n"
                        "FrameEnd\n"
                        "FrameBegin 3\n"
                        "    Display \"walk.0003\" \"pict\" \"rgba\"\n"
                        "    FrameBegin 13\n"
                        "    FrameEnd\n"
                        "FrameEnd\n"));

    messages.clear();
    // With the middle file gone, walk.001 is still read, which gives Frame 11. The next open then
    // fails and execute returns false.
    std::filesystem::remove(dir.file("walk.002"));
    EXPECT_FALSE(execute("ribfiles \"walk\" 1 3\n"));
    EXPECT_EQ(messages, (std::vector<std::string>{"Frame 11", "Cannot open walk.002"}));
}

TEST_F(CommandFile, SwvDialectPutsCameraLightsIntoTheWorld) {
    dir.write("model.swv.rib",
              "LightSource \"distantlight\" 1 \"from\" [0 0 -1]\n"
              "Attribute \"identifier\" \"name\" \"camera\"\n"
              "Translate 0 0 5\n"
              "WorldBegin\n"
              "AttributeBegin\n"
              "Attribute \"identifier\" \"name\" \"box\"\n"
              "Translate 1 0 0\n"
              "Sides 1\n"
              "AttributeEnd\n");
    // informat .swv.rib changes the conversion in three ways. The light ahead of WorldBegin moves
    // inside the world under a TransformBegin holding the camera transform. The objects are
    // wrapped in a _World attribute. Sides 1 becomes Sides 2.
    EXPECT_TRUE(execute("ribfile \"model.swv.rib\"\ninformat \".swv.rib\"\n"));
    EXPECT_EQ(readFile(dir.file("model.swv.ri1")),
              crlf("Translate 0.000000 0.000000 5.000000\n"
                   "Scale 1 1 -1\n"
                   "WorldBegin\n"
                   "    Scale 1 1 -1\n"
                   "    TransformBegin\n"
                   "        ConcatTransform [\n"
                   "            1.000000 0.000000 0.000000 0.000000 \n"
                   "            0.000000 1.000000 0.000000 0.000000 \n"
                   "            0.000000 0.000000 -1.000000 0.000000 \n"
                   "            0.000000 0.000000 5.000000 1.000000 \n"
                   "        ]\n"
                   "        LightSource \"distantlight\" 1 \"from\" [ 0 0 -1 ]\n"
                   "    TransformEnd\n"
                   "    AttributeBegin\n"
                   "        Attribute \"identifier\" \"name\" \"_World\"\n"
                   "        Attribute \"identifier\" \"name\" \"box\"\n"
                   "        Translate 1 0 0\n"
                   "        Sides 2\n"
                   "    AttributeEnd\n"));
    // The flag is set only for one conversion, so a later RIB in the same job is not treated as
    // the dialect.
    EXPECT_FALSE(ctx.flags.swvInput);  // cleared after the conversion
}

TEST_F(CommandFile, ShadingTextCommands) {
    dir.write("scene.rib", "AttributeBegin\nAttribute \"identifier\" \"name\" \"lamp\"\nAttributeEnd\n");
    // defshd gives a name to a list of RIB lines. useshd inserts those lines into the attribute
    // block whose identifier name matches, right after its Attribute line.
    EXPECT_TRUE(execute("ribfile \"scene.rib\"\nprettyprint 1\n"
                        "defshd \"glow\" [ \"Surface \\\"constant\\\"\" \"Color [1 1 0]\" ]\n"
                        "useshd \"lamp\" \"glow\"\n"));
    EXPECT_EQ(readFile(dir.file("scene.ri1")),
              crlf("AttributeBegin\n"
                   "    Attribute \"identifier\" \"name\" \"lamp\"\n"
                   "    Surface \"constant\"\n"
                   "    Color [1 1 0]\n"
                   "AttributeEnd\n"));
}

}  // namespace
}  // namespace vorn
