// RIB to POV-Ray. POV-Ray itself (where installed) renders the scene, which
// shows that the camera, the placement and the textures come out as the RIB
// scene has them.
#include "convert/pov_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "convert/converters.h"
#include "core/batch_context.h"
#include "core/command_file.h"
#include "support/converter_steps.h"
#include "support/rib_run.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::crlf;
using testing::readFile;
using testing::runConverterSteps;
using testing::WorkingDirectory;

class PovOutput : public testing::RibRun {
  protected:
    bool convert(const std::string& rib) {
        ctx.names.currentRibName = dir.write("scene.rib", rib);
        return ribToPov(ctx);
    }
    static std::string plain(const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c != '\r') out += c;
        }
        return out;
    }

    static bool havePovRay() { return std::system("command -v povray >/dev/null 2>&1") == 0; }

    // A picture POV-Ray rendered, as read from its PPM file.
    struct Picture {
        int width = 0;
        int height = 0;
        std::string rgb;
        std::array<int, 3> at(int x, int y) const {
            const std::size_t i = 3 * (static_cast<std::size_t>(y) * width + x);
            return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
                    static_cast<unsigned char>(rgb[i + 2])};
        }
    };

    // Renders scene.pov of the temporary directory with POV-Ray; false, with
    // POV-Ray's messages in `log`, when it refuses the scene.
    bool renderWithPovRay(int width, int height, Picture& picture, std::string& log) {
        WorkingDirectory here(dir.path());
        std::filesystem::remove(dir.file("scene.ppm"));
        const std::string command = "povray +Iscene.pov +Oscene.ppm +FP +W" +
                                    std::to_string(width) + " +H" + std::to_string(height) +
                                    " -D -V >povray.log 2>&1";
        const bool ok = std::system(command.c_str()) == 0;
        log = readFile(dir.file("povray.log"));
        if (!ok) return false;
        // P6, width, height, 255, each after blanks and "#" comment lines.
        const std::string ppm = readFile(dir.file("scene.ppm"));
        std::size_t at = 0;
        auto token = [&] {
            for (;;) {
                while (at < ppm.size() && std::isspace(static_cast<unsigned char>(ppm[at]))) ++at;
                if (at < ppm.size() && ppm[at] == '#') {
                    at = ppm.find('\n', at);
                    continue;
                }
                const std::size_t start = at;
                while (at < ppm.size() && !std::isspace(static_cast<unsigned char>(ppm[at]))) ++at;
                return ppm.substr(start, at - start);
            }
        };
        if (token() != "P6") return false;
        picture.width = std::stoi(token());
        picture.height = std::stoi(token());
        if (token() != "255") return false;
        picture.rgb = ppm.substr(at + 1);
        return picture.rgb.size() == 3 * static_cast<std::size_t>(width) * height &&
               picture.width == width && picture.height == height;
    }
};

// A scene of one sphere in front of the default camera, lit by an ambient
// and a distant light.
constexpr const char* kScene =
    "Format 64 48 1\n"
    "WorldBegin\n"
    "LightSource \"ambientlight\" 1 \"intensity\" [0.5]\n"
    "LightSource \"distantlight\" 2 \"intensity\" [0.8] \"lightcolor\" [1 1 0.5] \"from\" [0 0 -4]\n"
    "AttributeBegin\n"
    "  Attribute \"identifier\" \"name\" \"arm-1$\"\n"
    "  Color [1 0 0]\n"
    "  Translate 0 0 5\n"
    "  Sphere 1 -1 1 360\n"
    "AttributeEnd\n"
    "Color [0 0 1]\n"
    "Polygon \"P\" [-9 -1 -9  9 -1 -9  9 -1 9  -9 -1 9]\n"
    "WorldEnd\n";

TEST_F(PovOutput, SceneAndIncludeFile) {
    ASSERT_TRUE(convert(kScene));
    const std::string scene = plain(readFile(dir.file("scene.pov")));
    EXPECT_EQ(scene.substr(0, scene.find("sphere {")),
              "// POV-Ray 2.0\n"
              "#include \"colors.inc\"\n"
              "#include \"shapes.inc\"\n"
              "#include \"scene.inc\"\n"
              "camera {\n"
              "    location <0.000000, 0.000000, 0.000000>\n"
              "    direction <0.000000, 0.000000, 1.732000>\n"
              "    look_at <0.000000, 0.000000, 1.000000>\n"
              "}\n"
              "light_source { <0.000000, 0.000000, 0.000000> color rgb <0.500000, 0.500000, 0.500000> }\n"
              "light_source { <0.000000, 0.000000, -4.000000> color rgb <0.800000, 0.800000, 0.400000> }\n");
    EXPECT_NE(scene.find("sphere {\n    <0, 0, 0>, 1.000000\n    texture { TX0000_arm_1S }\n"
                         "    scale <1.000000, 1.000000, 1.000000>\n"),
              std::string::npos);
    EXPECT_NE(scene.find("    translate <0.000000, 0.000000, 5.000000>\n}\n"), std::string::npos);
    EXPECT_NE(scene.find("triangle {\n"
                         "    <-9.000000, -1.000000, -9.000000>,\n"
                         "    <9.000000, -1.000000, -9.000000>,\n"
                         "    <9.000000, -1.000000, 9.000000>\n"
                         "    texture { TX0001_World }\n}\n"),
              std::string::npos)
        << scene;
    const std::string blue = "    pigment { color rgb <0.000000, 0.000000, 1.000000> }\n}\n";
    EXPECT_EQ(plain(readFile(dir.file("scene.inc"))),
              "#declare TX0000_arm_1S = texture {\n"
              "    pigment { color rgb <1.000000, 0.000000, 0.000000> }\n"
              "}\n"
              "#declare TX0001_World = texture {\n" + blue +
              "#declare TX0002_World = texture {\n" + blue);
}

// Two frames: the textures are declared while the first World is open; the
// second scene, renamed by its Display line, includes the same file.
TEST_F(PovOutput, FramesShareTheIncludeFile) {
    const std::string frame = "WorldBegin\nColor [0 1 0]\nSphere 1 -1 1 360\nWorldEnd\n";
    ASSERT_TRUE(convert("FrameBegin 1\nDisplay \"one.tif\" \"file\" \"rgb\"\n" + frame +
                        "FrameEnd\nFrameBegin 2\nDisplay \"two\" \"file\" \"rgb\"\n" + frame +
                        "FrameEnd\n"));
    const std::string include = plain(readFile(dir.file("one.inc")));
    EXPECT_EQ(include, "#declare TX0000_World = texture {\n"
                       "    pigment { color rgb <0.000000, 1.000000, 0.000000> }\n}\n");
    EXPECT_NE(readFile(dir.file("one.pov")).find("#include \"one.inc\""), std::string::npos);
    EXPECT_NE(readFile(dir.file("two.pov")).find("#include \"one.inc\""), std::string::npos);
    EXPECT_NE(readFile(dir.file("two.pov")).find("texture { TX0000_World }"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.file("two.inc")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("scene.pov")));
}

// A later frame with other objects than the first: the textures the include
// file lacks are declared in that frame's scene, the others come from the
// include file, and POV-Ray reads the scene.
TEST_F(PovOutput, LaterFramesDeclareWhatTheIncludeFileLacks) {
    auto object = [](const char* name, const char* colour) {
        return std::string("AttributeBegin\nAttribute \"identifier\" \"name\" \"") + name +
               "\"\nColor [" + colour + "]\nTranslate 0 0 5\nSphere 1 -1 1 360\nAttributeEnd\n";
    };
    ASSERT_TRUE(convert("FrameBegin 1\nWorldBegin\n" + object("ball", "1 0 0") +
                        "WorldEnd\nFrameEnd\nFrameBegin 2\nDisplay \"two\" \"file\" \"rgb\"\n"
                        "WorldBegin\n" + object("ball", "1 0 0") + object("box", "0 1 0") +
                        "WorldEnd\nFrameEnd\n"));
    EXPECT_EQ(plain(readFile(dir.file("scene.inc"))),
              "#declare TX0000_ball = texture {\n"
              "    pigment { color rgb <1.000000, 0.000000, 0.000000> }\n}\n");
    const std::string two = plain(readFile(dir.file("two.pov")));
    EXPECT_NE(two.find("#declare TX0001_box = texture {\n"
                       "    pigment { color rgb <0.000000, 1.000000, 0.000000> }\n}\n"),
              std::string::npos)
        << two;
    EXPECT_EQ(two.find("#declare TX0000_ball"), std::string::npos) << two;

    if (!havePovRay()) GTEST_SKIP() << "povray not installed";
    std::filesystem::copy_file(dir.file("two.pov"), dir.file("scene.pov"),
                               std::filesystem::copy_options::overwrite_existing);
    Picture picture;
    std::string log;
    EXPECT_TRUE(renderWithPovRay(32, 24, picture, log)) << log;
}

// POV-Ray renders the scene: the sphere straight ahead fills the centre in
// its red, the floor below is blue.
TEST_F(PovOutput, PovRayRendersTheScene) {
    if (std::system("command -v povray >/dev/null 2>&1 && command -v convert >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "povray or ImageMagick not installed";
    }
    ASSERT_TRUE(convert(kScene));
    WorkingDirectory here(dir.path());
    ASSERT_EQ(std::system("povray +Iscene.pov +Oscene.png +W64 +H48 -D -V +FN +A0.0 "
                          ">povray.log 2>&1"),
              0)
        << readFile(dir.file("povray.log"));
    auto pixel = [&](int x, int y) {
        const std::string command = "convert scene.png -format '%[pixel:p{" + std::to_string(x) +
                                    "," + std::to_string(y) + "}]' info: > pixel.txt";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return readFile(dir.file("pixel.txt"));
    };
    const std::string centre = pixel(32, 24);
    EXPECT_EQ(centre.rfind("srgb(", 0), 0u) << centre;
    int r = 0, g = 0, b = 0;
    ASSERT_EQ(std::sscanf(centre.c_str(), "srgb(%d,%d,%d)", &r, &g, &b), 3) << centre;
    EXPECT_GT(r, 100) << centre;
    EXPECT_LT(g, 40) << centre;
    EXPECT_LT(b, 40) << centre;
    const std::string floor = pixel(32, 46);
    ASSERT_EQ(std::sscanf(floor.c_str(), "srgb(%d,%d,%d)", &r, &g, &b), 3) << floor;
    EXPECT_GT(b, r) << floor;
    EXPECT_GT(b, 60) << floor;
}

// The texture counter runs on past 9999 (two triangles per cell of a 100 x 100
// bilinear mesh), so every texture name stays unique.
TEST_F(PovOutput, ManyTextures) {
    std::string points;
    for (int j = 0; j < 101; ++j) {
        for (int i = 0; i < 101; ++i) points += std::to_string(i) + " " + std::to_string(j) + " 0 ";
    }
    ASSERT_TRUE(convert("WorldBegin\nPatchMesh \"bilinear\" 101 \"nonperiodic\" 101 "
                        "\"nonperiodic\" \"P\" [" + points + "]\nWorldEnd\n"));
    const std::string include = readFile(dir.file("scene.inc"));
    EXPECT_NE(include.find("#declare TX19999_World ="), std::string::npos);
    std::size_t declarations = 0;
    for (std::size_t p = 0; (p = include.find("#declare TX0000_World", p)) != std::string::npos; ++p) {
        ++declarations;
    }
    EXPECT_EQ(declarations, 1u);
}

// Object names hold characters POV-Ray identifiers cannot: each becomes "_"
// ("$" "S"), and identifiers stop at 40 characters. Names that come out
// alike keep apart by the counter. POV-Ray reads the scene.
TEST_F(PovOutput, ObjectNamesBecomeIdentifiersPovRayReads) {
    const std::string sixty(60, 'x');
    const std::vector<std::pair<std::string, std::string>> names = {
        {"|pSphere1|pSphereShape1", "TX0000__pSphere1_pSphereShape1"},
        {"a b.c/d", "TX0001_a_b_c_d"},
        {"Kugel-\xC3\xBC", "TX0002_Kugel___"},
        {"1st$", "TX0003_1stS"},
        {"a|b", "TX0004_a_b"},
        {"a_b", "TX0005_a_b"},
        {sixty, "TX0006_" + std::string(33, 'x')},
        {sixty + "y", "TX0007_" + std::string(33, 'x')},
        {"(){}<>,;=+*", "TX0008____________"},
    };
    std::string rib = "Format 64 48 1\nWorldBegin\nLightSource \"ambientlight\" 1\n";
    for (std::size_t i = 0; i < names.size(); ++i) {
        rib += "AttributeBegin\nAttribute \"identifier\" \"name\" \"" + names[i].first +
               "\"\nTranslate " + std::to_string(static_cast<int>(i) - 4) +
               " 0 10\nSphere 0.4 -0.4 0.4 360\nAttributeEnd\n";
    }
    ASSERT_TRUE(convert(rib + "WorldEnd\n"));
    const std::string include = plain(readFile(dir.file("scene.inc")));
    const std::string scene = plain(readFile(dir.file("scene.pov")));
    const std::regex declaration("#declare ([^ ]*) = texture");
    std::vector<std::string> declared;
    for (std::sregex_iterator it(include.begin(), include.end(), declaration), end; it != end;
         ++it) {
        declared.push_back((*it)[1]);
    }
    std::vector<std::string> expected;
    for (const auto& [name, identifier] : names) expected.push_back(identifier);
    EXPECT_EQ(declared, expected);
    const std::regex identifier("[A-Za-z][A-Za-z0-9_]{0,39}");
    std::set<std::string> distinct;
    for (const std::string& id : declared) {
        EXPECT_TRUE(std::regex_match(id, identifier)) << id;
        EXPECT_NE(scene.find("texture { " + id + " }"), std::string::npos) << id;
        distinct.insert(id);
    }
    EXPECT_EQ(distinct.size(), declared.size());

    if (!havePovRay()) GTEST_SKIP() << "povray not installed";
    Picture picture;
    std::string log;
    EXPECT_TRUE(renderWithPovRay(64, 48, picture, log)) << log;
}

// Cone, Cylinder and Sphere carry their RIB sizes: height and radius, the
// z range, a partial sphere clipped at its z range (z negated, the scene's
// frame). A cone of height 0 and a cylinder of no length, which POV-Ray
// refuses, are left out, as are disks; their textures keep the numbering.
TEST_F(PovOutput, QuadricSizesAreWritten) {
    ASSERT_TRUE(convert("WorldBegin\n"
                        "Cone 3 2 360\n"
                        "Cylinder 0.5 0 2 360\n"
                        "Sphere 21 -21 21 360\n"
                        "Sphere 21 -30 30 360\n"
                        "Sphere -2 1.5 -1 360\n"
                        "Sphere 2 0 5 360\n"
                        "Cone 0 1 360\n"
                        "Cylinder 1 2 2 360\n"
                        "Disk 0 1 360\n"
                        "Sphere 1 -1 1 360\n"
                        "WorldEnd\n"));
    const std::string scene = plain(readFile(dir.file("scene.pov")));
    std::vector<std::string> shapes;
    for (std::size_t p = 0; (p = scene.find(" {\n    <0, 0, ", p)) != std::string::npos; ++p) {
        const std::size_t start = scene.rfind('\n', p) + 1;
        const std::size_t end = scene.find('\n', scene.find("    texture", p));
        shapes.push_back(scene.substr(start, end - start));
    }
    EXPECT_EQ(shapes, (std::vector<std::string>{
                          "cone {\n    <0, 0, -3.000000>, 0\n    <0, 0, 0>, 2.000000\n    open\n"
                          "    texture { TX0000_World }",
                          "cylinder {\n    <0, 0, 0.000000>,\n    <0, 0, -2.000000>,\n"
                          "    0.500000\n    open\n    texture { TX0001_World }",
                          "sphere {\n    <0, 0, 0>, 21.000000\n    texture { TX0002_World }",
                          "sphere {\n    <0, 0, 0>, 21.000000\n    texture { TX0003_World }",
                          "sphere {\n    <0, 0, 0>, 2.000000\n    clipped_by {\n"
                          "        plane { z, 1.000000 }\n        plane { -z, 1.500000 }\n    }\n"
                          "    texture { TX0004_World }",
                          "sphere {\n    <0, 0, 0>, 2.000000\n    clipped_by {\n"
                          "        plane { z, 0.000000 }\n    }\n    texture { TX0005_World }",
                          "sphere {\n    <0, 0, 0>, 1.000000\n    texture { TX0008_World }",
                      }))
        << scene;
}

// POV-Ray renders each shape at its RIB size (64 x 48 pixels, the default
// camera, POV-Ray's 1.732 by 1.333 by 1: a point (x, y, z) lands at column
// 32 + 83.1 x / z, row 24 - 83.1 y / z). Unit shapes would leave every
// "filled" pixel below empty.
TEST_F(PovOutput, PovRayRendersTheRibSizes) {
    if (!havePovRay()) GTEST_SKIP() << "povray not installed";
    struct Case {
        const char* what;
        const char* rib;
        std::vector<std::array<int, 2>> filled;
        std::vector<std::array<int, 2>> empty;
    };
    const Case cases[] = {
        // Seen from 30 away a sphere of radius 21 fills the picture.
        {"sphere of radius 21", "Translate 0 0 30\nSphere 21 -21 21 360\n",
         {{0, 0}, {63, 0}, {0, 47}, {63, 47}, {32, 24}}, {}},
        // Radius 5 at 30: its outline at x/z = 5 / 29.6, 14 pixels from the
        // centre.
        {"sphere of radius 5", "Translate 0 0 30\nSphere 5 -5 5 360\n",
         {{32, 24}, {41, 24}, {32, 17}}, {{48, 24}, {32, 7}, {0, 0}}},
        // The half z >= 0, turned by Rotate 90 about x to y <= 0: the lower
        // half of the picture.
        {"hemisphere", "Translate 0 0 30\nRotate 90 1 0 0\nSphere 21 0 21 360\n",
         {{0, 47}, {63, 47}, {32, 30}}, {{0, 0}, {63, 0}, {32, 18}}},
        // A tube of radius 3 from x = 0 to 40 at z = 20 (z turned to x by
        // Rotate 90 about y): right of the centre only, rows 12 to 36.
        {"cylinder", "Translate 0 0 20\nRotate 90 0 1 0\nCylinder 3 0 40 360\n",
         {{60, 24}, {48, 14}, {48, 34}}, {{3, 24}, {48, 6}, {48, 42}}},
        // Height 12, radius 6, standing on y = -6 at z = 20 (z turned to y by
        // Rotate -90 about x): its apex just above the picture.
        {"cone", "Translate 0 -6 20\nRotate -90 1 0 0\nCone 12 6 360\n",
         {{32, 3}, {22, 40}, {42, 40}}, {{8, 8}, {56, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(convert(std::string("WorldBegin\nLightSource \"ambientlight\" 1\n"
                                        "Color [1 0 0]\n") +
                            c.rib + "WorldEnd\n"));
        Picture picture;
        std::string log;
        ASSERT_TRUE(renderWithPovRay(64, 48, picture, log)) << log;
        for (const auto& [x, y] : c.filled) {
            const auto rgb = picture.at(x, y);
            EXPECT_TRUE(rgb[0] > 40 && rgb[1] < 10 && rgb[2] < 10)
                << x << "," << y << ": " << rgb[0] << " " << rgb[1] << " " << rgb[2];
        }
        for (const auto& [x, y] : c.empty) {
            const auto rgb = picture.at(x, y);
            EXPECT_LT(rgb[0] + rgb[1] + rgb[2], 10) << x << "," << y << ": " << rgb[0];
        }
    }
}

// Numbers that overflow to infinity, or become not-a-number, would be
// written as "inf" or "nan", which POV-Ray cannot read: such objects and
// lights are left out, colours saturate, the camera falls back to the
// default one.
TEST_F(PovOutput, OverflowingNumbersStayOutOfTheScene) {
    const char* const patch = "Patch \"bicubic\" \"P\" [0 0 0 1 0 0 2 0 0 3 0 0 0 1 0 1 1 0 2 1 0 "
                              "3 1 0 0 2 0 1 2 0 2 2 0 3 2 0 0 3 0 1 3 0 2 3 0 3 3 0]\n";
    const std::string huge = "Scale 1e30 1e30 1e30\nScale 1e30 1e30 1e30\n";
    const std::string scenes[] = {
        "Translate 0 0 1e39\nWorldBegin\nSphere 1 -1 1 360\nWorldEnd\n",
        "WorldBegin\nLightSource \"distantlight\" 1 \"intensity\" 1e39\nWorldEnd\n",
        "WorldBegin\nLightSource \"distantlight\" 1 \"from\" [1e39 0 0]\nWorldEnd\n",
        "WorldBegin\nColor [1e39 -1e39 0]\nSphere 1 -1 1 360\nWorldEnd\n",
        "WorldBegin\nTranslate 0 0 1e39\nSphere 1 -1 1 360\nWorldEnd\n",
        "WorldBegin\n" + huge + "Polygon \"P\" [0 0 1 1 0 1 1 1 1]\nWorldEnd\n",
        "WorldBegin\n" + huge + patch + "WorldEnd\n",
    };
    for (const std::string& rib : scenes) {
        SCOPED_TRACE(rib);
        ASSERT_TRUE(convert(rib));
        const std::string text = readFile(dir.file("scene.pov")) + readFile(dir.file("scene.inc"));
        EXPECT_EQ(text.find("inf"), std::string::npos) << text;
        EXPECT_EQ(text.find("nan"), std::string::npos) << text;
        if (!havePovRay()) continue;
        Picture picture;
        std::string log;
        EXPECT_TRUE(renderWithPovRay(16, 12, picture, log)) << log;
    }
}

TEST_F(PovOutput, NamesFailuresAndTheChain) {
    EXPECT_EQ(povOutputName("a/scene.ri1"), "a/scene.pov");
    EXPECT_EQ(povOutputName("scene"), "scene.pov");
    ctx.names.currentRibName = dir.file("absent.rib");
    EXPECT_FALSE(ribToPov(ctx));
    EXPECT_EQ(messages, std::vector<std::string>{"Cannot open " + dir.file("absent.rib")});

    WorkingDirectory here(dir.path());
    dir.write("plan.rib", "WorldBegin\nSphere 1 -1 1 360\nWorldEnd\n");
    dir.write("job.ctl", "ribfile \"plan.rib\"\noutformat \".pov\"\n");
    addConverters(ctx.converters);
    globalReset(ctx);
    ASSERT_TRUE(readCommandFile(ctx, "job.ctl") && runConverterSteps(ctx));
    EXPECT_NE(readFile(dir.file("plan.pov")).find("sphere {"), std::string::npos);
}

}  // namespace
}  // namespace vorn
