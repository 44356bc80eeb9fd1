// RIB to StyleGuide: whole files written by hand from the StyleGuide layout,
// a template's records kept and its geometry replaced, the axis and angle
// of rotations built by hand, the limits of nesting and components, and a
// file placed the modeller's way.
#include "convert/styleguide_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "convert/styleguide_template.h"
#include "support/rib_run.h"

namespace vorn {
namespace {

using testing::readFile;

// Test fixture built on RibRun. `convert` writes the RIB into the temporary directory and runs the
// StyleGuide writer on it. `written` reads an output file back. `from` cuts the output at a record
// so a whole tail can be compared exactly.
class StyleGuideOutput : public testing::RibRun {
  protected:
    // Stores scene.rib in the fixture's directory and points the context's current RIB name at it.
    // It returns only the writer's success flag, so tests that expect a file check it before
    // reading.
    bool convert(const std::string& rib) {
        ctx.names.currentRibName = dir.write("scene.rib", rib);
        return ribToStyleGuide(ctx);
    }
    // Reads scene.sg unless another name is given and drops every '\r'. The expected strings can
    // then use '\n' alone, whichever line ends the file was written with.
    std::string written(const std::string& name = "scene.sg") {
        std::string out;
        for (char c : readFile(dir.file(name))) {
            if (c != '\r') out += c;
        }
        return out;
    }
    // The text from the line starting with `from` on.
    static std::string from(const std::string& text, const std::string& start) {
        // The search adds a leading newline, so a match can only start a line. A record on the
        // very first line is never found this way, and an absent record gives an empty string that
        // fails any comparison.
        const std::size_t at = text.find("\n" + start);
        return at == std::string::npos ? std::string() : text.substr(at + 1);
    }
};

// Fixed text the writer emits after the world assembly's shape and before the resolution record:
// the sketch window, its view shape, the ground and its empty shape, copied exactly as written.
constexpr const char* kCameraAndTrailer =
    "sketchWindow sketchWindow-1 {\n"
    "\tdefaultView = {\n"
    "\t\tshape like viewShape viewShape-2\n"
    "\t\torientation = [ 1.000000 0.000000 0.000000 0.000000 ]\n"
    "\t\ttranslation = [ 0.000000 0.000000 0.000000 ]\n"
    "\t}\n"
    "\trectangle = [ 43 57 475 613 ]\n"
    "}\n"
    "viewShape viewShape-2 {\n"
    "\taspectRatio = 0.750000\n"
    "\tfieldOfView = 30.000000\n"
    "\tfocalDistance = 1.000000\n"
    "\ticonSize = 1\n"
    "}\n"
    "ground [ 1 groundPlane-1 ] {\n"
    "\tshape like groundShape [ 1 groundPlane-1-Shape ]\n"
    "\tscale = [ 11.811023622 11.811023622 1 ]\n"
    "}\n"
    "groundShape [ 1 groundPlane-1-Shape ] {\n"
    "}\n";

// A left-hand-flip camera, an ambient light of intensity 0.4, and one block that is translated to
// (1, 2, 3), named arm, and holds a single triangle.
TEST_F(StyleGuideOutput, SmallSceneAsWrittenByHand) {
    // ASSERT rather than EXPECT, so the file is never read after a failed conversion.
    ASSERT_TRUE(convert("Scale 1 1 -1\nWorldBegin\n"
                        "LightSource \"ambientlight\" 1 \"intensity\" 0.4\n"
                        "AttributeBegin\nTranslate 1 2 3\nAttribute \"identifier\" \"name\" \"arm\"\n"
                        "Polygon \"P\" [0 0 0 1 0 0 1 1 0]\nAttributeEnd\nWorldEnd\n"));
    const std::string sg = written();
    // The header records are compared exactly up to the model record; the design takes its name
    // from the output file, scene.sg.
    EXPECT_EQ(sg.substr(0, sg.find("model model-1 {")),
              "styleguide {\n\trootType = design\n\tversion = 2.0\n\tdate = \"May 20 1995 00:00:00\"\n"
              "\tlanguageType = USA\n}\n\n"
              "design [ 1 scene.sg ] {\n\tmodel like model model-1\n\tpreferences like preferences preferences-1\n"
              "\twindows are {\n\t\tsketchWindow sketchWindow-1\n\t}\n}\n");
    // The fixed inventory, preferences, backdrop and qualities, Gray once.
    EXPECT_NE(sg.find("\t\tresolutions are {\n\t\t\tresolution [ 1 \" 320x240\" ]\n\t\t}\n\t}\n"
                      "\tgroundPlane like ground [ 1 groundPlane-1 ]\n}\npreferences preferences-1 {\n"
                      "\tcurrentMaterial like material [ 1 Gray ]\n\tactiveColor = [ 255 0 0 255 ]\n"),
              std::string::npos);
    // Only fragments of the fixed middle are located here; the tail from the Gray material on is
    // compared whole below.
    EXPECT_NE(sg.find("\tdefaultRenderSmoothness = 5\n}\ncolorBackdrop [ 1 \"Black Backdrop\" ] {\n"),
              std::string::npos);
    EXPECT_NE(sg.find("quality [ 1 \"Ray Trace, Shadows\" ] {\n\tmaxReflectionsPerRay = 2\n"
                      "\tmaxRefractionsPerRay = 6\n\tedgeSmoothness = 3\n\tshadingMethod = 3\n"
                      "\thasShadows? = 1\n\trayTracing? = 1\n}\nmaterial [ 1 Gray ] {\n"),
              std::string::npos);
    // `find` equals `rfind` when the Gray record occurs at most once. Since the check above has
    // already found it, it occurs exactly once.
    EXPECT_EQ(sg.find("material [ 1 Gray ] {"), sg.rfind("material [ 1 Gray ] {"));

    // The polygon becomes the surface _arm-1, whose shape lists the triangle's vertices and a
    // single face. The arm assembly carries the Translate 1 2 3 given before the name and lists
    // the surface as its component. The world lists the ground and arm, and the ambient intensity
    // 0.4 appears in the ambient light colour.
    const std::string expected =
        "material [ 1 Gray ] {\n\tilluminationModel = 0\n\tdiffuseness = 0.9\n\tcosinePower = 16\n"
        "\teccentricity = 0.21\n\trefractThickness = 0\n\tcolor = {\n\t\tvalue = [ 0 0 0.850003814755 ]\n"
        "\t}\n\tspecularFraction = 0.25\n}\n"
        "polygonalSurface [ 1 _arm-1 ] {\n"
        "\tshape like polygonalSurfaceShape [ 1 _arm-1-Shape ]\n"
        "\tscale = [ 1 1 1 ]\n\torientation = [ 0 0 1 0 ]\n\ttranslation = [ 0 0 0 ]\n"
        "\tmaterialProperties = {\n\t}\n"
        "}\n"
        "polygonalSurfaceShape [ 1 _arm-1-Shape ] {\n"
        "\tnumberOfFaces = 1\n\tnumberOfVertices = 3\n"
        "\tface = {\n\t\tvertices are {\n\t\t\t0\n\t\t\t1\n\t\t\t2\n\t\t}\n\t}\n"
        "\tvertices are {\n"
        "\t\t0\n\t\t[ 0.000000 0.000000 0.000000 1 ]\n"
        "\t\t1\n\t\t[ 1.000000 0.000000 0.000000 1 ]\n"
        "\t\t2\n\t\t[ 1.000000 1.000000 0.000000 1 ]\n"
        "\t}\n\tsmoothRender? = 1\n}\n"
        "assembly [ 1 arm ] {\n"
        "\tshape like assemblyShape [ 1 arm-Shape ]\n"
        "\tscale = [ 1.000000 1.000000 1.000000 ]\n"
        "\torientation = [ 1.000000 0.000000 0.000000 0.000000 ]\n"
        "\ttranslation = [ 1.000000 2.000000 3.000000 ]\n"
        "\tmaterialProperties = {\n\t}\n"
        "}\n"
        "assemblyShape [ 1 arm-Shape ] {\n\tcomponents are {\n\t\tpolygonalSurface [ 1 _arm-1 ]\n\t}\n}\n"
        "worldAssembly [ 1 World ] {\n"
        "\tshape like worldAssemblyShape [ 1 World-Shape ]\n"
        "\tscale = [ 1 1 1 ]\n\torientation = [ 1 0 0 0 ]\n\ttranslation = [ 0 0 0 ]\n"
        "\tmaterialProperties = {\n\t\tmaterial like material [ 1 Gray ]\n\t\tmaterialInherited? = 0\n\t}\n"
        "}\n"
        "worldAssemblyShape [ 1 World-Shape ] {\n\tcomponents are {\n\t\tground [ 1 groundPlane-1 ]\n"
        "\t\tassembly [ 1 arm ]\n\t}\n}\n" +
        std::string(kCameraAndTrailer) +
        "resolution [ 1 \" 320x240\" ] {\n\twidth = 320\n\theight = 240\n}\n"
        "renderSettings renderSettings-1 {\n\tuseSunlight? = 0\n\tsunlightColor = {\n\t\tvalue = [ 0 0 1 ]\n\t}\n"
        "\tuseAmbientLight? = 1\n\tambientLightColor = {\n\t\tvalue = [ 0.000000 0.000000 0.400000 ]\n\t}\n"
        "\tambientDirection = [ 0 0 0 ]\n"
        "\tquality like quality [ 1 \"Ray Trace, Shadows\" ]\n"
        "\tresolution like resolution [ 1 \" 320x240\" ]\n}\n";
    // `from` starts at the Gray material, so everything after it must match character for
    // character, trailer and render settings included.
    EXPECT_EQ(from(sg, "material [ 1 Gray ] {"), expected);
}

// A template written the StyleGuide way: its inventory (with Gray added),
// preferences and material are kept, its geometry and render settings are
// not, and the object _arm gives the RIB object arm its material.
TEST_F(StyleGuideOutput, TemplateKeepsInventoryPreferencesAndMaterials) {
    // The template's model record up to its materials list, which holds only Red. The test appends
    // Gray to this text to build what the output should keep.
    const std::string model =
        "model model-1 {\n\tworld like worldAssembly [ 1 World ]\n\tinventory = {\n\t\tmaterials are {\n"
        "\t\t\tmaterial [ 1 Red ]\n";
    const std::string modelEnd = "\t\t}\n\t}\n";
    const std::string preferences = "preferences preferences-1 {\n\tcurrentUnit = 2\n}\n";
    const std::string red = "material [ 1 Red ] {\n\tcolor = {\n\t\tvalue = [ 0 1 1 ]\n\t}\n}\n";
    const std::string resolution = "resolution [ 1 \"640x480\" ] {\n\twidth = 640\n\theight = 480\n}\n";
    // The header uses CRLF endings and names the design old.sg; neither is expected back. The 9 9
    // 9 vertex and the sunlight setting are there to show that geometry and render settings are
    // not carried over.
    dir.write("old.sg",
              "styleguide {\r\n\trootType = design\r\n}\r\n\r\n"
              "design [ 1 old.sg ] {\n\tmodel like model model-1\n}\n" +
                  model + modelEnd + "\tgroundPlane like ground [ 1 groundPlane-7 ]\n}\n" + preferences + red +
                  "assembly [ 1 _arm ] {\n\tshape like assemblyShape [ 1 _arm-Shape ]\n"
                  "\tmaterialProperties = {\n\t\tmaterialPositioning = {\n\t\t\tmapping = 3\n\t\t}\n"
                  "\t\tmaterial like material [ 1 Red ]\n\t\tmaterialInherited? = 0\n\t}\n}\n"
                  "polygonalSurfaceShape [ 1 __arm-1-Shape ] {\n\tnumberOfFaces = 1\n"
                  "\tvertices are {\n\t\t0\n\t\t[ 9 9 9 1 ]\n\t}\n}\n"
                  "renderSettings renderSettings-1 {\n\tuseSunlight? = 1\n\tquality like quality [ 1 Phong ]\n"
                  "\tresolution like resolution [ 1 \"640x480\" ]\n}\n" +
                  resolution);
    // The template is named before conversion; `convert` leaves the settings untouched, so the
    // name stays set for the run.
    styleGuideSettings(ctx).templateName = dir.file("old.sg");
    ASSERT_TRUE(convert("Scale 1 1 -1\nWorldBegin\nAttributeBegin\nAttribute \"identifier\" \"name\" \"arm\"\n"
                        "Polygon \"P\" [0 0 0 1 0 0 1 1 0]\nAttributeEnd\nWorldEnd\n"));
    const std::string sg = written();
    // The expected kept run, in order: the model with Gray added to its list, the ground reference
    // rewritten as groundPlane-1 without brackets, the template's preferences, Red and resolution,
    // and then the writer's own Gray record.
    const std::string kept = model + "\t\t\tmaterial [ 1 Gray ]\n" + modelEnd +
                             "\tgroundPlane like ground groundPlane-1\n}\n" + preferences + red + resolution +
                             "material [ 1 Gray ] {\n";
    EXPECT_NE(sg.find("\t}\n}\n" + kept), std::string::npos) << sg;
    // The template's polygon shape, with vertex [ 9 9 9 1 ], is not written.
    EXPECT_EQ(sg.find("[ 9 9 9 1 ]"), std::string::npos);
    // The template's render settings body is dropped, as the sunlight flag shows.
    EXPECT_EQ(sg.find("useSunlight? = 1"), std::string::npos);
    // With a template resolution present, the default " 320x240" record is not written.
    EXPECT_EQ(sg.find("\" 320x240\""), std::string::npos);
    // activeColor only appears in the default preferences, so its absence shows that the
    // template's preferences replaced them.
    EXPECT_EQ(sg.find("activeColor"), std::string::npos);
    // The material block of the template's _arm assembly: mapping 3 and material Red, not
    // inherited.
    const std::string material =
        "\tmaterialProperties = {\n\t\tmaterialPositioning = {\n\t\t\tmapping = 3\n\t\t}\n"
        "\t\tmaterial like material [ 1 Red ]\n\t\tmaterialInherited? = 0\n\t}\n}\n";
    // The RIB assembly arm, whose translation is written with six decimals, takes _arm's material
    // block right before its assembly shape.
    EXPECT_NE(sg.find("\ttranslation = [ 0.000000 0.000000 0.000000 ]\n" + material + "assemblyShape"),
              std::string::npos);
    // The surface _arm-1, whose translation is written as integers, receives the same block,
    // followed by its own shape record.
    EXPECT_NE(sg.find("\ttranslation = [ 0 0 0 ]\n" + material + "polygonalSurfaceShape [ 1 _arm-1-Shape ]"),
              std::string::npos);
    // The new render settings still refer to the template's Phong quality and 640x480 resolution.
    EXPECT_NE(sg.find("\tquality like quality [ 1 Phong ]\n\tresolution like resolution [ 1 \"640x480\" ]\n}\n"),
              std::string::npos);
}

// A template that already lists and defines Gray, with diffuseness 0.5, and then two failing
// templates: one cut off inside a record and one that does not exist.
TEST_F(StyleGuideOutput, TemplateListingGraySuppressesTheGrayRecordAndBrokenTemplatesFail) {
    dir.write("gray.sg", "model model-1 {\n\tinventory = {\n\t\tmaterials are {\n\t\t\tmaterial [ 1 Gray ]\n"
                         "\t\t}\n\t}\n}\nmaterial [ 1 Gray ] {\n\tdiffuseness = 0.5\n}\n");
    styleGuideSettings(ctx).templateName = dir.file("gray.sg");
    ASSERT_TRUE(convert("WorldBegin\nWorldEnd\n"));
    const std::string sg = written();
    EXPECT_EQ(sg.find("material [ 1 Gray ] {"), sg.rfind("material [ 1 Gray ] {"));
    EXPECT_NE(sg.find("material [ 1 Gray ] {\n\tdiffuseness = 0.5\n}\n"), std::string::npos);
    // Gray is also not added a second time to the inventory list.
    EXPECT_EQ(sg.find("\t\t\tmaterial [ 1 Gray ]\n\t\t\tmaterial [ 1 Gray ]"), std::string::npos);

    // A template cut inside a record, and one that is missing.
    dir.write("cut.sg", "model model-1 {\n\tinventory = {\n\t\tmaterials are {\n\t\t\tmaterial [ 1 Red ]\n");
    styleGuideSettings(ctx).templateName = dir.file("cut.sg");
    // Clearing the messages makes `back()` the message from this run.
    messages.clear();
    EXPECT_FALSE(convert("WorldBegin\nWorldEnd\n"));
    ASSERT_FALSE(messages.empty());
    // The message names the template path.
    EXPECT_EQ(messages.back(), "StyleGuide template ends inside a record: " + dir.file("cut.sg"));
    // A template that cannot be opened fails the conversion and reports its path.
    styleGuideSettings(ctx).templateName = dir.file("absent.sg");
    EXPECT_FALSE(convert("WorldBegin\nWorldEnd\n"));
    EXPECT_EQ(messages.back(), "Cannot open " + dir.file("absent.sg"));
}

// The RenderMan rotation (points as row vectors) by `degrees` about the unit
// axis u, from the Rodrigues formula.
std::array<double, 9> handRotation(const std::array<double, 3>& u, double degrees) {
    // Degrees to radians.
    const double a = degrees * 3.14159265358979323846 / 180;
    // k = 1 - cos(a) is the weight of the u·uᵀ term in the Rodrigues formula.
    const double c = std::cos(a), s = std::sin(a), k = 1 - c;
    // Column-vector form, then transposed.
    const double col[9] = {c + k * u[0] * u[0],        k * u[0] * u[1] - s * u[2], k * u[0] * u[2] + s * u[1],
                           k * u[1] * u[0] + s * u[2], c + k * u[1] * u[1],        k * u[1] * u[2] - s * u[0],
                           k * u[2] * u[0] - s * u[1], k * u[2] * u[1] + s * u[0], c + k * u[2] * u[2]};
    std::array<double, 9> r{};
    // r[3i+j] = col[3j+i]: the transpose, so a row vector times r rotates the same way that col
    // rotates a column vector.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) r[static_cast<std::size_t>(3 * i + j)] = col[3 * j + i];
    }
    return r;
}

// Five unit axes, two of them off the coordinate axes ((1,2,3)/√14 and (-2,2,1)/3, both of length
// 1), and angles down near 0 and up near 180, where the sine is small and recovering the axis is
// hardest.
TEST(StyleGuideRotation, AxisAndAngleNearZeroAndHalfTurn) {
    const std::vector<std::array<double, 3>> axes = {
        {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1 / std::sqrt(14.0), 2 / std::sqrt(14.0), 3 / std::sqrt(14.0)},
        {-2 / 3.0, 2 / 3.0, 1 / 3.0}};
    const double angles[] = {0.0001, 0.01, 1, 45, 90, 135, 179, 179.99, 179.9999, 180};
    for (const auto& u : axes) {
        for (double angle : angles) {
            // Each recovered angle must match within 1e-6 degrees, and each axis component within
            // 1e-6.
            const AxisAngle got = rotationAxisAngle(handRotation(u, angle));
            EXPECT_NEAR(got.angle, angle, 1e-6) << u[0] << " " << u[1] << " " << u[2] << " at " << angle;
            // A half turn is the same about either direction of its axis.
            const double sign = angle == 180 && got.x * u[0] + got.y * u[1] + got.z * u[2] < 0 ? -1 : 1;
            EXPECT_NEAR(got.x, sign * u[0], 1e-6) << angle;
            EXPECT_NEAR(got.y, sign * u[1], 1e-6) << angle;
            EXPECT_NEAR(got.z, sign * u[2], 1e-6) << angle;
        }
        // No rotation, and one too small to write: the x axis and 0.
        for (double angle : {0.0, 1e-7}) {
            // For 0 and 1e-7 degrees, the test expects the angle written as exactly 0 with the x
            // axis, whatever u is.
            const AxisAngle got = rotationAxisAngle(handRotation(u, angle));
            EXPECT_EQ(got.angle, 0);
            EXPECT_EQ(got.x, 1);
        }
        // Our RIB rotation matrix is the same rotation.
        const Mat4 m = rotationMatrix(33, static_cast<float>(u[0]), static_cast<float>(u[1]), static_cast<float>(u[2]));
        // The upper-left 3×3 of the row-major Mat4 is taken, skipping indices 3, 7 and 11.
        const AxisAngle fromRib = rotationAxisAngle({m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]});
        // The tolerance is looser than in the hand-built cases because the matrix is float.
        EXPECT_NEAR(fromRib.angle, 33, 1e-4);
        // A dot product of 1 with the unit axis means the same direction, not the opposite one.
        EXPECT_NEAR(fromRib.x * u[0] + fromRib.y * u[1] + fromRib.z * u[2], 1, 1e-6);
    }
}

// Builds M = S·R in the upper 3×3, with row i of R scaled by s[i], and puts the translation in
// elements 12–14. Decomposition must return each part unchanged, the mirror included.
TEST(StyleGuideRotation, PlacementSplitsScaleRotationAndTranslation) {
    const std::array<double, 3> u = {0, 0, 1};
    const std::array<double, 9> r = handRotation(u, 90);
    // Scale 2 1 -3 (a mirror), then the rotation, then the translation (4, 5, 6).
    const double s[3] = {2, 1, -3};
    Mat4 m = identityMatrix();
    for (int i = 0; i < 3; ++i) {
        // Row i scaled by s[i] means the scale acts before the rotation for row-vector points.
        for (int j = 0; j < 3; ++j) m[static_cast<std::size_t>(4 * i + j)] = static_cast<float>(s[i] * r[static_cast<std::size_t>(3 * i + j)]);
    }
    // Elements 12, 13 and 14 hold the translation in this row-major, row-vector layout.
    m[12] = 4;
    m[13] = 5;
    m[14] = 6;
    const StyleGuidePlacement p = decomposeStyleGuidePlacement(m);
    EXPECT_NEAR(p.scale[0], 2, 1e-6);
    EXPECT_NEAR(p.scale[1], 1, 1e-6);
    // The mirror stays in the scale as -3 on z, not in the orientation.
    EXPECT_NEAR(p.scale[2], -3, 1e-6);
    EXPECT_NEAR(p.orientation.angle, 90, 1e-5);
    EXPECT_NEAR(p.orientation.z, 1, 1e-6);
    // (4, 5, 6) times the inverse of the quarter turn about z.
    EXPECT_NEAR(p.translation[0], 5, 1e-5);
    EXPECT_NEAR(p.translation[1], -4, 1e-5);
    EXPECT_NEAR(p.translation[2], 6, 1e-5);
}

// Builds `levels` nested blocks named n0, n1 and so on, with one unit sphere in the innermost
// block, then closes every block.
std::string nested(int levels) {
    std::string rib = "WorldBegin\n";
    for (int i = 0; i < levels; ++i) rib += "AttributeBegin\nAttribute \"identifier\" \"name\" \"n" + std::to_string(i) + "\"\n";
    rib += "Sphere 1 -1 1 360\n";
    for (int i = 0; i < levels; ++i) rib += "AttributeEnd\n";
    return rib + "WorldEnd\n";
}

// Builds `count` unit spheres placed directly in the world, all components of one assembly.
std::string spheres(int count) {
    std::string rib = "WorldBegin\n";
    for (int i = 0; i < count; ++i) rib += "Sphere 1 -1 1 360\n";
    return rib + "WorldEnd\n";
}

TEST_F(StyleGuideOutput, NestingAndComponentsBeyondTheTablesAreRefused) {
    struct Case {
        std::string rib;
        const char* refusal;  // null: written
    };
    // 48 nested levels and 100 spheres are written; the 101st sphere is refused with the given
    // message.
    const std::vector<Case> cases = {
        {nested(48), nullptr},
        {spheres(100), nullptr},
        {spheres(101), "More than 100 StyleGuide components in open assemblies"},
    };
    for (const Case& c : cases) {
        messages.clear();
        const bool ok = convert(c.rib);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(ok);
            const std::string sg = written();
            // The render settings come near the end of the file, so finding them shows the whole
            // file was written.
            EXPECT_NE(sg.find("renderSettings renderSettings-1 {"), std::string::npos);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(std::find(messages.begin(), messages.end(), c.refusal), messages.end()) << c.refusal;
        }
    }
    // 48 levels: the innermost assembly holds the sphere, every level its child.
    ASSERT_TRUE(convert(nested(48)));
    const std::string sg = written();
    // The innermost level n47 holds the sphere's surface _n47-1.
    EXPECT_NE(sg.find("assemblyShape [ 1 n47-Shape ] {\n\tcomponents are {\n\t\tpolygonalSurface [ 1 _n47-1 ]\n"),
              std::string::npos);
    // 51 levels do not reach the writer: the statement loop's stacks (50
    // matrices, the world's among them) refuse the blocks beyond them.
    messages.clear();
    // The result is not checked; only the overflow message matters here.
    convert(nested(51));
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Transform stack overflow"), messages.end());
    // `sg` still holds the 48-level output read before this run; in it, n0 contains only its child
    // assembly n1.
    EXPECT_NE(sg.find("assemblyShape [ 1 n0-Shape ] {\n\tcomponents are {\n\t\tassembly [ 1 n1 ]\n\t}\n"),
              std::string::npos);
}

// Transformations after the Attribute line, as the modeller writes them,
// place the object's surfaces within the assembly; the assembly stays where
// it was named, so nothing is moved twice.
TEST_F(StyleGuideOutput, ModellerStyleTransformsArePlacedOnce) {
    // arm is translated after its name; hand is translated before its name and scaled after it.
    // This separates what goes into the assemblies from what goes into the surfaces.
    ASSERT_TRUE(convert("Scale 1 1 -1\nWorldBegin\n"
                        "AttributeBegin\nAttribute \"identifier\" \"name\" \"arm\"\nTranslate 5 0 0\n"
                        "Polygon \"P\" [0 0 0 1 0 0 1 1 0]\n"
                        "AttributeBegin\nTranslate 0 1 0\nAttribute \"identifier\" \"name\" \"hand\"\n"
                        "Scale 2 2 2\nPolygon \"P\" [0 0 0 1 0 0 1 1 0]\nAttributeEnd\n"
                        "AttributeEnd\nWorldEnd\n"));
    const std::string sg = written();
    // arm's surface carries the translation; arm itself does not.
    EXPECT_NE(sg.find("\t\t0\n\t\t[ 5.000000 0.000000 0.000000 1 ]\n\t\t1\n\t\t[ 6.000000 0.000000 0.000000 1 ]\n"),
              std::string::npos);
    EXPECT_NE(sg.find("assembly [ 1 arm ] {\n\tshape like assemblyShape [ 1 arm-Shape ]\n"
                      "\tscale = [ 1.000000 1.000000 1.000000 ]\n"
                      "\torientation = [ 1.000000 0.000000 0.000000 0.000000 ]\n"
                      "\ttranslation = [ 0.000000 0.000000 0.000000 ]\n"),
              std::string::npos);
    // hand sits at (5, 1, 0) in arm; its scale after the name is in its surface.
    EXPECT_NE(sg.find("assembly [ 1 hand ] {\n\tshape like assemblyShape [ 1 hand-Shape ]\n"
                      "\tscale = [ 1.000000 1.000000 1.000000 ]\n"
                      "\torientation = [ 1.000000 0.000000 0.000000 0.000000 ]\n"
                      "\ttranslation = [ 5.000000 1.000000 0.000000 ]\n"),
              std::string::npos);
    // hand's surface holds only the Scale 2 2 2: (1,0,0) becomes (2,0,0) and (1,1,0) becomes
    // (2,2,0), with no (5, 1, 0) offset, which lives in the assembly.
    EXPECT_NE(sg.find("polygonalSurfaceShape [ 1 _hand-1-Shape ] {\n\tnumberOfFaces = 1\n\tnumberOfVertices = 3\n"
                      "\tface = {\n\t\tvertices are {\n\t\t\t0\n\t\t\t1\n\t\t\t2\n\t\t}\n\t}\n\tvertices are {\n"
                      "\t\t0\n\t\t[ 0.000000 0.000000 0.000000 1 ]\n\t\t1\n\t\t[ 2.000000 0.000000 0.000000 1 ]\n"
                      "\t\t2\n\t\t[ 2.000000 2.000000 0.000000 1 ]\n"),
              std::string::npos);
}

// Frames 1 to 3, each with a sphere, and a range of 2..2. Only frame 2 is written, to a file whose
// extension is the three-digit frame number.
TEST_F(StyleGuideOutput, FramesGetFilesOfTheirOwnWithinTheRange) {
    styleGuideSettings(ctx).firstFrame = 2;
    styleGuideSettings(ctx).lastFrame = 2;
    std::string rib;
    for (int f = 1; f <= 3; ++f) rib += "FrameBegin " + std::to_string(f) + "\nWorldBegin\nSphere 1 -1 1 360\nWorldEnd\nFrameEnd\n";
    ASSERT_TRUE(convert(rib));
    EXPECT_TRUE(std::filesystem::exists(dir.file("scene.002")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("scene.001")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("scene.003")));
    // The design record in a frame's file is named after that file, scene.002.
    EXPECT_NE(written("scene.002").find("design [ 1 scene.002 ] {"), std::string::npos);
    // Frame 1 is reported and skipped; the loop ends after frame 2.
    EXPECT_EQ(messages, (std::vector<std::string>{"Frame 1", "Frame 2", "Original world was left-hand"}));
}

// Two distant lights from the origin, one aiming at +y with lightcolor [0 0 1] and one aiming at
// -y with no colour given.
TEST_F(StyleGuideOutput, DistantLightsPointingAlongY) {
    ASSERT_TRUE(convert("Scale 1 1 -1\nWorldBegin\n"
                        "LightSource \"distantlight\" 1 \"from\" [0 0 0] \"to\" [0 1 0] \"lightcolor\" [0 0 1]\n"
                        "LightSource \"distantlight\" 2 \"from\" [0 0 0] \"to\" [0 -1 0]\nWorldEnd\n"));
    const std::string sg = written();
    // Up: the half turn about z, which is one about StyleGuide's y; down: none.
    EXPECT_NE(sg.find("distantLight [ 1 _World-1 ] {\n\tshape like distantLightShape [ 1 _World-1-Shape ]\n"
                      "\tscale = [ 1.000000 1.000000 1.000000 ]\n"
                      "\torientation = [ 0.000000 1.000000 0.000000 180.000000 ]\n"),
              std::string::npos);
    // The first light's shape record carries the colour value and intensity 1.000000 exactly as
    // shown.
    EXPECT_NE(sg.find("distantLightShape [ 1 _World-1-Shape ] {\n\tcolor = {\n"
                      "\t\tvalue = [ 0.666667 1.000000 1.000000 ]\n\t}\n\tintensity = 1.000000\n}\n"),
              std::string::npos);
    // The light pointing down gets the identity orientation, the x axis with angle 0.
    EXPECT_NE(sg.find("distantLight [ 1 _World-2 ] {\n\tshape like distantLightShape [ 1 _World-2-Shape ]\n"
                      "\tscale = [ 1.000000 1.000000 1.000000 ]\n"
                      "\torientation = [ 1.000000 0.000000 0.000000 0.000000 ]\n"),
              std::string::npos);
    // Both lights are world components, in the order of their handles, named _World-1 and
    // _World-2.
    EXPECT_NE(sg.find("\t\tdistantLight [ 1 _World-1 ]\n\t\tdistantLight [ 1 _World-2 ]\n"), std::string::npos);
}

}  // namespace
}  // namespace vorn
