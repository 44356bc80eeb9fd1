/*
 * Tests how RIB attribute statements are rewritten and what they leave in the shared context, then
 * the shading copy job. Each test runs RIB text through the fixture's `run` and checks three
 * things: the written text, the `messages` it reports, and the context's camera, shading, name and
 * CTM. Some tests install a small `ModeConsumer` in one output mode's slot and run in that mode,
 * so it can record block events or picture loads. `messages` is cleared before each run whose
 * messages are checked, so the check covers that run alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/attributes.h"
#include "core/shading_copy.h"
#include "support/rib_run.h"

namespace vorn {
namespace {

using testing::crlf;
using AttributeStatements = testing::RibRun;

// Every written line is compared after `crlf`, so output lines end in CRLF. Positional numbers
// come back with six decimals, and a bare Color gains brackets with a trailing blank. Values in
// parameter lists keep their own spelling: "[.5]" is written as "[ .5 ]".
TEST_F(AttributeStatements, WriteTheirCanonicalForms) {
    struct Case {
        const char* rib;
        const char* written;
    };
    const std::vector<Case> cases = {
        {"Color 1 0.5 0\n", "Color [1.000000 0.500000 0.000000 ]\n"},
        {"Color [1 0.5 0]\n", "Color [1.000000 0.500000 0.000000 ]\n"},
        {"Clipping 0.1 100\n", "Clipping 0.100000 100.000000\n"},
        {"ScreenWindow [-1 1 -0.75 0.75]\n", "ScreenWindow -1.000000 1.000000 -0.750000 0.750000\n"},
        {"Projection \"perspective\" \"fov\" [40]\n", "Projection \"perspective\" \"fov\" [ 40 ]\n"},
        {"Sides 2\nOpacity [1 1 1]\n", "Sides 2\nOpacity [ 1 1 1 ]\n"},
        {"Surface \"plastic\" \"Ks\" [.5]\n", "Surface \"plastic\" \"Ks\" [ .5 ]\n"},
        {"MakeTexture \"a.tif\" \"a.tx\" \"periodic\" \"clamp\" \"gaussian\" 2 2\n",
         "MakeTexture \"a.tif\" \"a.tx\" \"periodic\" \"clamp\" \"gaussian\" 2 2\n"},
        {"Attribute \"displacementbound\" \"sphere\" [2]\n",
         "Attribute \"displacementbound\" \"sphere\" [ 2 ]\n"},
        // Identifiers: blanks become "_", World becomes _World, brackets go.
        {"Attribute \"identifier\" \"name\" [\"my cube\"]\n",
         "Attribute \"identifier\" \"name\" \"my_cube\"\n"},
        {"Attribute \"identifier\" \"shadinggroup\" \"World\"\n",
         "Attribute \"identifier\" \"shadinggroup\" \"_World\"\n"},
    };
    for (const Case& c : cases) {
        // Cleared per case so that the emptiness check below blames only this statement.
        messages.clear();
        EXPECT_EQ(run(c.rib), crlf(c.written)) << c.rib;
        EXPECT_TRUE(messages.empty()) << c.rib;
    }
}

TEST_F(AttributeStatements, KeepCameraAndShadingValues) {
    run("Projection \"perspective\" \"fov\" 45\nClipping 0.1 250\nScreenWindow -2 2 -1 1\nColor .2 .4 .6\n");
    EXPECT_FLOAT_EQ(ctx.camera.fieldOfView, 45);
    EXPECT_FLOAT_EQ(ctx.camera.farClipping, 250);
    // 0.5 is the screen window's height, 2 (from -1 to 1), over its width, 4 (from -2 to 2).
    EXPECT_FLOAT_EQ(ctx.camera.frameAspect, 0.5f);
    EXPECT_FLOAT_EQ(ctx.shading.color[2], 0.6f);
}

TEST_F(AttributeStatements, BlocksRestoreNameCtmAndShading) {
    // The first run leaves two blocks open, so the inner block's name and colour are the ones in
    // force. The stored name keeps its quotes, and its blank has become "_".
    run("AttributeBegin\n"
        "Attribute \"identifier\" \"name\" \"outer\"\n"
        "Color 1 0 0\n"
        "AttributeBegin\n"
        "Attribute \"identifier\" \"name\" \"inner object\"\n"
        "Translate 1 0 0\n"
        "Color 0 1 0\n");
    EXPECT_EQ(ctx.heap->name(ctx.currentAttributeName), "\"inner_object\"");
    EXPECT_EQ(ctx.shading.color, (std::array<float, 3>{0, 1, 0}));

    // Closing the inner block brings back the outer name and red, and drops the Translate, so the
    // CTM is the identity again. The last written lines show the indentation: four blanks per open
    // block.
    std::string out = run(
        "AttributeBegin\nAttribute \"identifier\" \"name\" \"outer\"\nColor 1 0 0\n"
        "AttributeBegin\nAttribute \"identifier\" \"name\" \"inner\"\nTranslate 1 0 0\nColor 0 1 0\n"
        "AttributeEnd\n");
    EXPECT_EQ(ctx.heap->name(ctx.currentAttributeName), "\"outer\"");
    EXPECT_EQ(ctx.shading.color, (std::array<float, 3>{1, 0, 0}));
    EXPECT_EQ(ctx.transforms.currentMatrix, identityMatrix());
    EXPECT_TRUE(out.ends_with(
        crlf("        Color [0.000000 1.000000 0.000000 ]\n    AttributeEnd\n")));
}

// The recorder overrides only three hooks and sits in the Dxf slot, so only a run in Dxf mode
// reaches it.
TEST_F(AttributeStatements, BlockStackHandsEndedObjectsToTheMode) {
    struct Recorder : ModeConsumer {
        std::vector<std::string> events;
        // Reports the kind of block that ended, by its atom's name.
        void blockEnd(BatchContext& c, Atom kind) override {
            events.push_back("end " + std::string(c.heap->name(kind)));
        }
        void objectNamed(BatchContext& c) override {
            events.push_back("named " + std::string(c.heap->name(c.currentAttributeName)));
        }
        bool worldBegin(BatchContext&) override {
            events.emplace_back("world");
            return true;
        }
    } recorder;
    ctx.consumers[static_cast<std::size_t>(OutputMode::Dxf)] = &recorder;
    run("WorldBegin\nAttributeBegin\nAttribute \"identifier\" \"name\" \"a\"\n"
        "AttributeBegin\nAttribute \"identifier\" \"shadinggroup\" \"s\"\nAttributeEnd\n"
        "AttributeEnd\nAttribute \"identifier\" \"name\" \"b\"\nWorldEnd\n",
        OutputMode::Dxf);
    // Identifiers arrive as "named" events, including the shading group. Block ends come innermost
    // first, ending with the world's own block. A name given after the world arrives as a plain
    // "named" event.
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"world", "named \"a\"", "named \"s\"", "end \"shadinggroup\"",
                                        "end \"name\"", "end \"World\"", "named \"b\""}));
    EXPECT_EQ(messages, std::vector<std::string>{"Original world was left-hand"});

    messages.clear();
    // An identifier with no block open produces exactly this one message.
    run("Attribute \"identifier\" \"name\" \"x\"\n", OutputMode::Dxf);
    EXPECT_EQ(messages, std::vector<std::string>{"--attidp which is already 0"});
}

TEST_F(AttributeStatements, BadNestingIsRefusedWithMessages) {
    // 60 AttributeBegins, 61 AttributeEnds and two WorldEnds.
    std::string rib = "WorldBegin\n";
    for (int i = 0; i < 60; ++i) rib += "AttributeBegin\n";
    for (int i = 0; i < 61; ++i) rib += "AttributeEnd\n";
    rib += "WorldEnd\nWorldEnd\n";
    messages.clear();
    std::string out = run(rib);
    // The world's push leaves room for 49 blocks on the transform stack.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Transform stack overflow"), 11);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Attribute stack underflow"), 12);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Transform stack underflow"), 1);
    std::size_t begins = 0, ends = 0;
    for (std::size_t p = 0; (p = out.find("AttributeBegin", p)) != std::string::npos; ++p) ++begins;
    for (std::size_t p = 0; (p = out.find("AttributeEnd", p)) != std::string::npos; ++p) ++ends;
    // Only the blocks that were accepted are written, so begins and ends pair up.
    EXPECT_EQ(begins, 49u);
    EXPECT_EQ(ends, 49u);
    // The camera correction written before WorldBegin is undone after the
    // world, before the next statement.
    EXPECT_EQ(out.substr(out.size() - 24), crlf("WorldEnd\nScale 1 1 -1\n"));

    messages.clear();
    // "Color 1" is refused with a message and changes nothing. The four-value Color keeps its
    // first three values, which become the colour.
    run("Color 1\nColor [1 0 0 0.5] Sides 1\n");
    EXPECT_EQ(messages, std::vector<std::string>{"Color has too few parameters"});
    EXPECT_EQ(ctx.shading.color, (std::array<float, 3>{1, 0, 0}));
}

TEST_F(AttributeStatements, UseshdInsertsTheDefinedLines) {
    // Two definitions for the same name add two lines, kept in order.
    defineShadingLine(ctx, "\"chrome\"", "\"Surface \\\"shiny\\\"\"");
    defineShadingLine(ctx, "\"chrome\"", "Color [0.8 0.8 0.8]");
    useShading(ctx, "\"bumper\"", "\"chrome\"");
    // "wheel" is mapped to a name with no defined lines, so nothing is inserted for it.
    useShading(ctx, "\"wheel\"", "\"none\"");
    std::string out = run("AttributeBegin\nAttribute \"identifier\" \"name\" \"bumper\"\nAttributeEnd\n"
                          "AttributeBegin\nAttribute \"identifier\" \"name\" \"wheel\"\nAttributeEnd\n");
    // The lines go in right after the name statement, as defined and not rewritten. The first one
    // loses its outer quotes but keeps its backslashes.
    EXPECT_EQ(out, crlf("AttributeBegin\n"
                        "    Attribute \"identifier\" \"name\" \"bumper\"\n"
                        "    Surface \\\"shiny\\\"\n"
                        "    Color [0.8 0.8 0.8]\n"
                        "AttributeEnd\n"
                        "AttributeBegin\n"
                        "    Attribute \"identifier\" \"name\" \"wheel\"\n"
                        "AttributeEnd\n"));
}

TEST_F(AttributeStatements, SwvDialectStartsTheWorldAtTheFirstBlock) {
    // With this dialect flag the output drops the camera's name line. The first block gains a
    // "_World" name ahead of its own, and its "Sides 1" is written as "Sides 2".
    ctx.flags.swvInput = true;
    std::string out = run(
        "Attribute \"identifier\" \"name\" \"camera\"\n"
        "Scale 1 1 -1\n"
        "WorldBegin\n"
        "AttributeBegin\n"
        "Attribute \"identifier\" \"name\" \"box\"\n"
        "Sides 1\n"
        "AttributeEnd\n");
    EXPECT_EQ(out, crlf("Scale 1.000000 1.000000 -1.000000\n"
                        "WorldBegin\n"
                        "    AttributeBegin\n"
                        "        Attribute \"identifier\" \"name\" \"_World\"\n"
                        "        Attribute \"identifier\" \"name\" \"box\"\n"
                        "        Sides 2\n"
                        "    AttributeEnd\n"));
}

TEST_F(AttributeStatements, SurfaceForTheRenderer) {
    struct Pictures : ModeConsumer {
        // Asking for surfaces is what makes the Surface statement call `loadSurfacePicture` below.
        ConsumerPolicy policy(const BatchContext&) const override {
            ConsumerPolicy p;
            p.readsSurfaces = true;
            return p;
        }
        std::vector<std::string> loaded;
        std::vector<Mat4> ctms;
        // Records the file asked for and the CTM in force while it loads.
        bool loadSurfacePicture(BatchContext& c, const std::string& file) override {
            loaded.push_back(file);
            ctms.push_back(c.transforms.currentMatrix);
            return true;
        }
    } pictures;
    ctx.consumers[static_cast<std::size_t>(OutputMode::Render)] = &pictures;
    ctx.names.outputDir = "maps/";

    struct Case {
        const char* rib;
        int model;
        float ks, kd, ka;
        const char* picture;  // "" for none
    };
    // Texture names given as texname or texturename have their extension replaced by ".bmp". For
    // "set|Brick.PCT" only the part after the bar is kept. A ColorName keeps its own extension.
    // Every picture is prefixed with the output directory, and a texmap with no name loads
    // nothing.
    const std::vector<Case> cases = {
        {"Surface \"constant\"\n", kModelConstant, 0, 0.8f, 0.2f, ""},
        {"Surface \"plastic\" \"Ks\" [.25] \"roughness\" .1\n", kModelPlastic, 0.25f, 0.5f, 1, ""},
        {"Surface \"unknown\" \"Kd\" 0.3\n", kModelMatte, 0, 0.3f, 0.2f, ""},
        {"Surface \"texmap\"\n", kModelMatte, 0, 1, 1, ""},
        {"Surface \"texmap\" \"texname\" \"wood.tx\"\n", 13, 0, 1, 1, "maps/wood.bmp"},
        {"Surface \"paintedplastic\" \"maptype\" 0 \"texturename\" [\"set|Brick.PCT\"]\n", 10, 0.5f, 0.5f,
         1, "maps/Brick.bmp"},
        {"Surface \"texmap\" \"Projection\" 4 \"ColorName\" \"a.tif\"\n", 11, 0, 1, 1, "maps/a.tif"},
        {"Surface \"V8PaintedPlasticFur\" \"FurDensity\" 10 \"texname\" \"fur.tex\"\n",
         kModelPaintedPlasticFur, 0.5f, 0.5f, 1, "maps/fur.bmp"},
    };
    for (const Case& c : cases) {
        pictures.loaded.clear();
        run(c.rib, OutputMode::Render);
        EXPECT_EQ(ctx.shading.model, c.model) << c.rib;
        EXPECT_FLOAT_EQ(ctx.shading.ks, c.ks) << c.rib;
        EXPECT_FLOAT_EQ(ctx.shading.kd, c.kd) << c.rib;
        EXPECT_FLOAT_EQ(ctx.shading.ka, c.ka) << c.rib;
        std::vector<std::string> expected;
        if (*c.picture != '\0') expected.emplace_back(c.picture);
        EXPECT_EQ(pictures.loaded, expected) << c.rib;
    }
    // Both fur density values come from the single FurDensity 10. The length is 0.5 although the
    // statement gives none.
    EXPECT_FLOAT_EQ(ctx.shading.furDensity[0], 10);
    EXPECT_FLOAT_EQ(ctx.shading.furDensity[1], 10);
    EXPECT_FLOAT_EQ(ctx.shading.furLength, 0.5f);

    // A MakeTexture entry names the picture and its wraps; pict_map places
    // the picture on the unit square while it loads.
    pictures.loaded.clear();
    pictures.ctms.clear();
    // The MakeTexture entry turns "sky.tx" into the picture "sky.bmp". Its "clamp" and "black"
    // wraps are stored as 1 and 2.
    run("MakeTexture \"sky.bmp\" \"sky.tx\" \"clamp\" \"black\" \"box\" 1 1\n"
        "Surface \"pict_map\" \"texname\" \"sky.tx\"\n",
        OutputMode::Render);
    EXPECT_EQ(pictures.loaded, std::vector<std::string>{"maps/sky.bmp"});
    // While the picture loads, the point (0.5, 0.5, 0) maps to the origin. Afterwards the CTM is
    // back to the identity.
    EXPECT_EQ(transformPoint({0.5f, 0.5f, 0}, pictures.ctms.at(0)), (Vec3{0, 0, 0}));
    EXPECT_EQ(ctx.shading.wrapS, 1);
    EXPECT_EQ(ctx.shading.wrapT, 2);
    EXPECT_EQ(ctx.transforms.currentMatrix, identityMatrix());
}

TEST_F(AttributeStatements, SurfacePictureThatCannotBeLoadedStopsTheJob) {
    // This consumer asks for surfaces but does not override the picture loader, so the load fails.
    struct Surfaces : ModeConsumer {
        ConsumerPolicy policy(const BatchContext&) const override {
            ConsumerPolicy p;
            p.readsSurfaces = true;
            return p;
        }
    } surfaces;
    // Installs the consumer in the Render slot for the rest of this test.
    ConsumerInstallation installed(ctx, OutputMode::Render, surfaces);
    run("Surface \"texmap\" \"texname\" \"wood.tx\"\nSphere 1\n", OutputMode::Render);
    // A failed load sets the stop flag and reports one message, which names the picture as
    // "wood.bmp" with no directory.
    EXPECT_TRUE(ctx.stopRequested);
    EXPECT_EQ(messages, std::vector<std::string>{
                            "Cannot load wood.bmp: texture pictures are not available in this build"});
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// The shading copy keeps its collected text in "~VORN8B1.TMP" in the working
// directory.
using testing::WorkingDirectory;

using ShadingCopy = testing::RibRun;

TEST_F(ShadingCopy, ReplacesAnObjectsShadingWithTheSourceBlock) {
    // The source and scene files are written to the temporary directory. They are opened there by
    // their bare names.
    WorkingDirectory here(dir.path());
    dir.write("source.rib",
              "Declare \"Kr\" \"uniform float\"\n"
              "AttributeBegin\n"
              "Attribute \"identifier\" \"name\" \"chrome\"\n"
              "Color 0.8 0.8 0.8\n"
              "Surface \"shiny\" \"Kr\" 1\n"
              "TransformBegin\n"
              "Translate 0 1 0\n"
              "Sphere 0.1 -0.1 0.1 360\n"
              "TransformEnd\n"
              "AttributeEnd\n"
              "Option \"after\" 1\n");
    dir.write("scene.rib",
              "version 3.03\n"
              "Translate 0 0 5\n"
              "AttributeBegin\n"
              "Attribute \"identifier\" \"name\" \"bumper\"\n"
              "Color 1 0 0\n"
              "Surface \"matte\"\n"
              "Sphere 1 -1 1 360\n"
              "AttributeEnd\n"
              "Color 0 0 1\n");
    // The "bumper" block takes the shading of the source block named "chrome".
    copyShading(ctx, "\"bumper\"", "\"chrome\"");
    ctx.names.textureName = "source.rib";
    ctx.names.currentRibName = "scene.rib";
    ASSERT_TRUE(runShadingCopy(ctx));
    // The result goes to a ".ri3" file, which becomes the current RIB for any later step.
    EXPECT_EQ(ctx.names.currentRibName, "scene.ri3");
    // The source's Declare follows the version line. The bumper's Color and Surface are replaced
    // by the chrome block's statements, while the bumper's own Sphere stays last. The Option after
    // the source block is not copied. The copied TransformBegin first applies a z translation of
    // -5, undoing the scene's "Translate 0 0 5" in force at the bumper.
    EXPECT_EQ(testing::readFile(dir.file("scene.ri3")),
              crlf("version 3.03\n"
                   "Declare \"Kr\" \"uniform float\"\n"
                   "Translate 0.000000 0.000000 5.000000\n"
                   "AttributeBegin\n"
                   "    Attribute \"identifier\" \"name\" \"bumper\"\n"
                   "    Color [0.800000 0.800000 0.800000 ]\n"
                   "    Surface \"shiny\" \"Kr\" 1\n"
                   "    TransformBegin\n"
                   "        ConcatTransform [\n"
                   "            1.000000 0.000000 0.000000 0.000000 \n"
                   "            0.000000 1.000000 0.000000 0.000000 \n"
                   "            0.000000 0.000000 1.000000 0.000000 \n"
                   "            0.000000 0.000000 -5.000000 1.000000 \n"
                   "        ]\n"
                   "        Translate 0.000000 1.000000 0.000000\n"
                   "        Sphere 0.100000 -0.100000 0.100000 360.000000\n"
                   "    TransformEnd\n"
                   "    Sphere 1.000000 -1.000000 1.000000 360.000000\n"
                   "AttributeEnd\n"
                   "Color [0.000000 0.000000 1.000000 ]\n"));
    EXPECT_TRUE(messages.empty());
    // ".RI1" is replaced regardless of case, while ".ri4" is kept and ".ri3" is appended.
    EXPECT_EQ(shadingCopyOutputName("a.RI1"), "a.ri3");
    EXPECT_EQ(shadingCopyOutputName("a.ri4"), "a.ri4.ri3");
}

TEST_F(ShadingCopy, MissingSourceFails) {
    WorkingDirectory here(dir.path());
    ctx.names.textureName = "nowhere.rib";
    ctx.names.currentRibName = "scene.rib";
    // A source that cannot be opened fails with one message and leaves the current RIB name
    // unchanged.
    EXPECT_FALSE(runShadingCopy(ctx));
    EXPECT_EQ(messages, std::vector<std::string>{"Cannot open nowhere.rib"});
    EXPECT_EQ(ctx.names.currentRibName, "scene.rib");
}

}  // namespace
}  // namespace vorn
