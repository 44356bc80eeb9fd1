// The shadow passes run from a command file: the lights pass (.ri5) and one
// depth pass per shadow-casting light.
#include "direct/shadow_passes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/batch_context.h"
#include "core/command_file.h"
#include "direct/director_commands.h"
#include "support/director_steps.h"
#include "support/rib_run.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::readFile;
using testing::runDirectorSteps;
using testing::WorkingDirectory;

class ShadowPasses : public testing::RibRun {
  protected:
    void SetUp() override {
        RibRun::SetUp();
        addDirectorCommands(ctx.commands);
    }
    bool execute(const std::string& scene, const std::string& commands = "") {
        WorkingDirectory here(dir.path());
        dir.write("scene.rib", scene);
        dir.write("job.ctl", "shadow \"scene.rib\"\n" + commands);
        globalReset(ctx);
        return readCommandFile(ctx, "job.ctl") && runDirectorSteps(ctx);
    }
    std::string file(const std::string& name) {
        std::string text;
        for (char c : readFile(dir.file(name))) {
            if (c != '\r') text += c;
        }
        return text;
    }
    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (std::size_t p = 0; (p = text.find(what, p)) != std::string::npos; ++p) ++n;
        return n;
    }
};

std::string frames(int n, const std::string& world) {
    std::string rib;
    for (int f = 1; f <= n; ++f) {
        rib += "FrameBegin " + std::to_string(f) + "\nTranslate 0 0 8\nWorldBegin\n" + world +
               "WorldEnd\nFrameEnd\n";
    }
    return rib;
}

// Two distant lights in a world of three frames: shadowdistant lights naming
// shadow_1.001 and shadow_2.001 in frame 1, and one depth file per light
// whose frames render shadow_N.001 to shadow_N.003.
TEST_F(ShadowPasses, TwoLightsThreeFrames) {
    const std::string world =
        "LightSource \"distantlight\" 1 \"from\" [0 0 5] \"to\" [0 0 0]\n"
        "LightSource \"distantlight\" 2 \"intensity\" 0.5 \"from\" [1 2 3] \"to\" [0 0 0]\n"
        "Sphere 1 -1 1 360\n";
    ASSERT_TRUE(execute("Format 640 480 1\n" + frames(3, world))) << messages.back();
    const std::string lights = file("scene.ri5");
    EXPECT_EQ(count(lights, "LightSource \"shadowdistant\""), 6);
    EXPECT_NE(lights.find("        LightSource \"shadowdistant\" 1 \"from\" [ 0.000000 0.000000 "
                          "5.000000 ] \"to\" [ 0.000000 0.000000 0.000000 ] \"shadowname\" "
                          "\"shadow_1.001\"\n"),
              std::string::npos)
        << lights;
    EXPECT_NE(lights.find("LightSource \"shadowdistant\" 2 \"intensity\" [ 0.500000 ]"),
              std::string::npos);
    EXPECT_NE(lights.find("\"shadowname\" \"shadow_2.003\""), std::string::npos);
    EXPECT_NE(lights.find("Declare \"shadowname\" \"uniform string\"\n"), std::string::npos);

    for (int light = 1; light <= 2; ++light) {
        const std::string depth = file("shadow_" + std::to_string(light) + ".rib");
        for (int f = 1; f <= 3; ++f) {
            const std::string display = "FrameBegin " + std::to_string(f) +
                                        "\n    Display \"shadow_" + std::to_string(light) +
                                        ".00" + std::to_string(f) + "\" \"shadow\" \"z\"\n";
            EXPECT_NE(depth.find(display), std::string::npos) << depth;
        }
        EXPECT_EQ(count(depth, "LightSource"), 0);
        EXPECT_EQ(count(depth, "Translate 0.000000 0.000000 8.000000"), 0);  // the scene's camera
        EXPECT_NE(depth.find("Format 1024 1024 1.000000\n"), std::string::npos);
        EXPECT_EQ(count(depth, "ScreenWindow -8.000000 8.000000 -8.000000 8.000000"), 3);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("shadow_3.rib")));
    // The light straight down the z axis, and the oblique one: d = (-1, -2,
    // -3), turned by -atan2(sqrt(5), -3) = -143.3008 degrees about (2, -1, 0).
    const std::string first = file("shadow_1.rib");
    EXPECT_NE(first.find("    Rotate 180 0 1 0\n    Translate 0 0 -5.000000\n"), std::string::npos)
        << first;
    const std::string second = file("shadow_2.rib");
    const std::size_t rotate = second.find("    Rotate -143.30");
    ASSERT_NE(rotate, std::string::npos) << second;
    EXPECT_NE(second.find(" 2.000000 -1.000000 0.000000\n    Translate -1.000000 -2.000000 -3.000000\n",
                          rotate),
              std::string::npos);
}

// Objects named by delshadow are in the lights pass but not in the depth
// pass; screenwindow sets the light's window; a scene without Format gets a
// 512 x 512 map; a light declared before the world gets no camera.
TEST_F(ShadowPasses, ExcludedObjectsWindowAndDefaults) {
    ASSERT_TRUE(execute("LightSource \"distantlight\" 1 \"from\" [0 0 5] \"to\" [0 0 0]\n"
                        "WorldBegin\n"
                        "AttributeBegin\nAttribute \"identifier\" \"name\" \"ghost\"\n"
                        "Color [1 0 0]\nSphere 1 -1 1 360\nAttributeEnd\n"
                        "AttributeBegin\nAttribute \"identifier\" \"name\" \"ball\"\n"
                        "Cone 1 1 360\nAttributeEnd\n"
                        "WorldEnd\n",
                        "delshadow \"ghost\"\nscreenwindow 2.5\n"));
    const std::string lights = file("scene.ri5");
    EXPECT_NE(lights.find("\"ghost\""), std::string::npos);
    EXPECT_NE(lights.find("\"shadowname\" \"shadow_1\"\n"), std::string::npos) << lights;
    const std::string depth = file("shadow_1.rib");
    EXPECT_EQ(depth.find("ghost"), std::string::npos) << depth;
    EXPECT_EQ(depth.find("Sphere"), std::string::npos);
    EXPECT_NE(depth.find("Cone"), std::string::npos);
    EXPECT_EQ(count(depth, "AttributeBegin"), count(depth, "AttributeEnd"));
    EXPECT_NE(depth.find("Display \"shadow_1\" \"shadow\" \"z\"\n"), std::string::npos) << depth;
    EXPECT_NE(depth.find("Format 512 512 1.0\n"), std::string::npos);
    EXPECT_NE(depth.find("ScreenWindow -2.500000 2.500000 -2.500000 2.500000\n"), std::string::npos);
    EXPECT_EQ(depth.find("Rotate"), std::string::npos);  // the light was outside the world
}

// Polygons pass through both passes whatever the conversion settings; an
// excluded object named at the world's own level ends with the world; a
// "shadowname" without a value leaves the next statement alone; a
// half-width with a sign is read.
TEST_F(ShadowPasses, PolygonsWorldLevelObjectsAndStrayParameters) {
    WorkingDirectory here(dir.path());
    dir.write("scene.rib",
              "FrameBegin 1\nWorldBegin\n"
              "LightSource \"distantlight\" 1 \"from\" [0 0 5] \"to\" [0 0 0] \"shadowname\"\n"
              "Sphere 1 -1 1 360\n"
              "Polygon \"P\" [0 0 0 1 0 0 1 1 0 0 1 0]\n"
              "Attribute \"identifier\" \"name\" \"floor\"\n"
              "Polygon \"P\" [0 0 0 2 0 0 2 2 0]\n"
              "WorldEnd\nFrameEnd\n");
    dir.write("job.ctl", "shadow \"scene.rib\"\ndelshadow \"floor\"\nscreenwindow +4\n");
    globalReset(ctx);
    ASSERT_TRUE(readCommandFile(ctx, "job.ctl"));
    // Mesh rewrites left on by an earlier step must not swallow polygons.
    ctx.flags.face2poly = true;
    ctx.flags.subdividenpoly = true;
    ASSERT_TRUE(runShadowPasses(ctx)) << messages.back();
    const std::string lights = file("scene.ri5");
    EXPECT_NE(lights.find("Sphere 1.000000"), std::string::npos) << lights;
    EXPECT_EQ(count(lights, "Polygon \"P\""), 2) << lights;
    const std::string depth = file("shadow_1.rib");
    EXPECT_NE(depth.find("Sphere 1.000000"), std::string::npos) << depth;
    EXPECT_EQ(count(depth, "Polygon \"P\""), 1) << depth;  // the floor is left out
    EXPECT_NE(depth.find("WorldEnd\nFrameEnd\n"), std::string::npos) << depth;
    EXPECT_NE(depth.find("ScreenWindow -4.000000 4.000000"), std::string::npos);
}

// Every depth pass writes the scene again: only the first 16 shadow-casting
// lights of a frame get a pass, the others stay plain lights, so a scene of
// many lights writes 17 files of about its size, not one per light.
TEST_F(ShadowPasses, AtMostSixteenDepthPasses) {
    std::string world;
    for (int i = 0; i < 300; ++i) {
        world += "LightSource \"distantlight\" " + std::to_string(i + 1) +
                 " \"from\" [0 0 5] \"to\" [0 0 0]\n";
    }
    const std::string scene = frames(2, world + "Polygon \"P\" [0 0 0 1 0 0 1 1 0]\n");
    ASSERT_TRUE(execute(scene));
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "Only the first 16 shadow-casting lights of a frame get shadow maps"),
              1);
    const std::string lights = file("scene.ri5");
    EXPECT_EQ(count(lights, "LightSource \"shadowdistant\""), 2 * 16);
    EXPECT_EQ(count(lights, "LightSource \"distantlight\""), 2 * 284);
    EXPECT_NE(lights.find("\"shadowname\" \"shadow_16.002\""), std::string::npos);
    EXPECT_EQ(lights.find("shadow_17"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir.file("shadow_16.rib")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("shadow_17.rib")));
    std::uintmax_t written = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().filename() != "scene.rib") written += entry.file_size();
    }
    EXPECT_LT(written, 20 * scene.size());
}

TEST_F(ShadowPasses, MissingScene) {
    WorkingDirectory here(dir.path());
    dir.write("job.ctl", "shadow \"absent.rib\"\n");
    globalReset(ctx);
    EXPECT_FALSE(readCommandFile(ctx, "job.ctl") && runDirectorSteps(ctx));
    EXPECT_EQ(messages, std::vector<std::string>{"Cannot open absent.rib"});

    // A scene named like one of its depth files is not overwritten.
    messages.clear();
    const std::string scene = "WorldBegin\nLightSource \"distantlight\" 1\nWorldEnd\n";
    dir.write("shadow_1.rib", scene);
    dir.write("job.ctl", "shadow \"shadow_1.rib\"\n");
    globalReset(ctx);
    EXPECT_FALSE(readCommandFile(ctx, "job.ctl") && runDirectorSteps(ctx));
    EXPECT_EQ(messages.back(), "Cannot open shadow_1.rib");
    EXPECT_EQ(readFile(dir.file("shadow_1.rib")), scene);
}

}  // namespace
}  // namespace vorn
