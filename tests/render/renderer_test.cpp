#include "render/renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/command_file.h"
#include "core/rib_to_rib.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::readFile;
using testing::TempDir;

// A BMP file read back by a parser of its own: width, height, bytes per
// pixel, and pixels with row 0 at the top.
struct Bmp {
    int width = 0;
    int height = 0;
    int bytes = 0;
    std::vector<std::uint8_t> rows;  // top row first, `bytes` per pixel (B, G, R[, A])

    std::array<int, 4> at(int x, int y) const {
        const std::uint8_t* p = &rows[static_cast<std::size_t>((y * width + x) * bytes)];
        return {p[2], p[1], p[0], bytes == 4 ? p[3] : -1};  // red, green, blue, coverage
    }
};

std::uint32_t le32(const std::string& s, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

Bmp readBmp(const std::string& path) {
    std::string s = readFile(path);
    Bmp b;
    if (s.size() < 54 || s.compare(0, 2, "BM") != 0) return b;
    b.width = static_cast<int>(le32(s, 18));
    b.height = static_cast<int>(le32(s, 22));
    b.bytes = static_cast<unsigned char>(s[28]) / 8;
    std::size_t stride = (static_cast<std::size_t>(b.width * b.bytes) + 3) / 4 * 4;
    std::size_t offset = le32(s, 10);
    if (s.size() < offset + stride * static_cast<std::size_t>(b.height)) return Bmp{};
    for (int y = 0; y < b.height; ++y) {
        std::size_t row = offset + stride * static_cast<std::size_t>(b.height - 1 - y);
        b.rows.insert(b.rows.end(), s.begin() + static_cast<std::ptrdiff_t>(row),
                      s.begin() + static_cast<std::ptrdiff_t>(row) + b.width * b.bytes);
    }
    return b;
}

class Render : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ctx.startUp(nullptr));
        ctx.log.setListener([this](std::string_view m) { messages.emplace_back(m); });
    }
    bool render(const std::string& rib, bool bits32 = false) {
        globalReset(ctx);
        ctx.names.currentRibName = dir.write("scene.rib", rib);
        return renderRibFile(ctx, bits32);
    }
    Bmp picture() { return readBmp(dir.file("scene.bmp")); }

    TempDir dir;
    BatchContext ctx;
    std::vector<std::string> messages;
};

// A 2 x 2 square at distance 5, facing the camera, in a 64 x 48 picture.
const char* kCamera = "Format 64 48 1\nProjection \"perspective\" \"fov\" [30]\nTranslate 0 0 5\n";
const char* kSquare = "Polygon \"P\" [-1 -1 0 1 -1 0 1 1 0 -1 1 0]\n";

TEST_F(Render, ConstantSquareCoversWhatTheCameraSees) {
    ASSERT_TRUE(render(std::string(kCamera) + "WorldBegin\nSurface \"constant\"\nColor [1 0 0]\n" + kSquare +
                       "WorldEnd\n"));
    Bmp b = picture();
    ASSERT_EQ(b.width, 64);
    ASSERT_EQ(b.height, 48);
    EXPECT_EQ(b.at(32, 24), (std::array<int, 4>{255, 0, 0, -1}));
    EXPECT_EQ(b.at(0, 0), (std::array<int, 4>{0, 0, 0, -1}));
    // The square spans 0.4 of the view's width W1 = H1 * 4/3 and 0.4 of its
    // height H1 = 2 tan(15 degrees): about 41.8 % of the 3072 pixels, worked
    // by hand; the edge pixels are half covered.
    int red = 0;
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) red += b.at(x, y)[0] == 255;
    }
    EXPECT_NEAR(red, 1284, 75);
    EXPECT_EQ(messages, (std::vector<std::string>{"Original world was left-hand"}));
}

TEST_F(Render, CoverageByteIn32BitPictures) {
    ASSERT_TRUE(render(std::string(kCamera) + "WorldBegin\nSurface \"constant\"\n" + kSquare + "WorldEnd\n", true));
    Bmp b = picture();
    ASSERT_EQ(b.bytes, 4);
    EXPECT_EQ(b.at(32, 24), (std::array<int, 4>{255, 255, 255, 255}));
    EXPECT_EQ(b.at(1, 1)[3], 0);
}

TEST_F(Render, DepthTestKeepsTheNearestAndTheFirstOfEquals) {
    std::string scene = std::string(kCamera) +
                        "WorldBegin\nSurface \"constant\"\n"
                        "Color [1 0 0]\n" + kSquare +
                        "Color [0 1 0]\n" + kSquare +  // same depth: the first stays
                        "Color [0 0 1]\nTranslate 0 0 1\n" + kSquare +  // behind
                        "WorldEnd\n";
    ASSERT_TRUE(render(scene));
    EXPECT_EQ(picture().at(32, 24), (std::array<int, 4>{255, 0, 0, -1}));
    ASSERT_TRUE(render(std::string(kCamera) + "WorldBegin\nSurface \"constant\"\nColor [1 0 0]\n" + kSquare +
                       "Color [0 0 1]\nTranslate 0 0 -1\n" + kSquare + "WorldEnd\n"));
    EXPECT_EQ(picture().at(32, 24), (std::array<int, 4>{0, 0, 255, -1}));
}

TEST_F(Render, PlasticLitByAmbientAndDistantLights) {
    // Facing the light and the eye: diffuse 1, specular switched off.
    std::string surface = "Surface \"plastic\" \"Ks\" [0] \"Kd\" [1]\nColor [0.5 0.25 1]\n";
    std::string distant = "LightSource \"distantlight\" 1 \"from\" [0 0 -1] \"to\" [0 0 0]\n";
    std::string ambient = "LightSource \"ambientlight\" 2 \"intensity\" [0.2]\n";
    struct Case {
        std::string lights;
        std::array<int, 4> centre;
    };
    const std::vector<Case> cases = {
        {distant, {127, 63, 255, -1}},             // 1 x Cs x 255, truncated
        {ambient, {25, 12, 51, -1}},               // 0.2 x Cs x 255
        {ambient + distant, {127, 63, 255, -1}},   // 1.2 x Cs: blue 306 scaled back to 255
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(render(std::string(kCamera) + "WorldBegin\n" + c.lights + surface + kSquare + "WorldEnd\n"));
        EXPECT_EQ(picture().at(32, 24), c.centre) << c.lights;
    }
}

TEST_F(Render, LightsThatAreNotDrawnAreReportedOncePerKind) {
    const std::string lights = "LightSource \"pointlight\" 1 \"from\" [0 0 -2]\n"
                               "LightSource \"spotlight\" 2\nLightSource \"pointlight\" 3\n";
    const std::string world = "WorldBegin\n" + lights + "Surface \"plastic\"\n" + kSquare + "WorldEnd\n";
    messages.clear();
    ASSERT_TRUE(render(std::string(kCamera) + world + world));
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "LightSource \"pointlight\" is not drawn: only ambientlight and distantlight are"),
              1);
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "LightSource \"spotlight\" is not drawn: only ambientlight and distantlight are"),
              1);
    EXPECT_EQ(picture().at(32, 24), (std::array<int, 4>{0, 0, 0, -1}));  // unlit
}

TEST_F(Render, EvenOddFillOfAStar) {
    // A five-pointed star drawn as one outline: its centre pentagon is
    // crossed twice by the outline, so it stays empty.
    std::string star = "GeneralPolygon [5] \"P\" [0 1.2 0  0.705 -0.97 0  -1.141 0.371 0  1.141 0.371 0  -0.705 -0.97 0]\n";
    ASSERT_TRUE(render(std::string(kCamera) + "WorldBegin\nSurface \"constant\"\n" + star + "WorldEnd\n"));
    Bmp b = picture();
    EXPECT_EQ(b.at(32, 24)[0], 0);
    EXPECT_EQ(b.at(32, 14)[0], 255);  // in the upper point
}

TEST_F(Render, SameSceneSameBytes) {
    std::string scene = std::string(kCamera) +
                        "WorldBegin\nLightSource \"distantlight\" 1 \"from\" [1 2 -3]\n"
                        "Surface \"V8PlasticFur\"\nColor [0.8 0.6 0.2]\n" + kSquare +
                        "Surface \"plastic\"\nSphere 0.5 -0.5 0.5 360\nWorldEnd\n";
    ASSERT_TRUE(render(scene));
    std::string first = readFile(dir.file("scene.bmp"));
    ASSERT_TRUE(render(scene));
    EXPECT_EQ(readFile(dir.file("scene.bmp")), first);
}

TEST_F(Render, PicturesPerWorldAndNames) {
    // No World block: no picture.
    ASSERT_TRUE(render("Sphere 1 -1 1 360\n"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("scene.bmp")));
    // Display names each picture; ".tif" becomes ".bmp".
    ASSERT_TRUE(render(std::string(kCamera) + "Display \"one.tif\" \"file\" \"rgb\"\nWorldBegin\nWorldEnd\n"
                       "Display \"two.bmp\" \"file\" \"rgb\"\nFormat 640 480 1\nWorldBegin\nWorldEnd\n"));
    EXPECT_EQ(readBmp(dir.file("one.bmp")).width, 64);
    EXPECT_EQ(readBmp(dir.file("two.bmp")).height, 480);
    EXPECT_EQ(renderOutputName("a/b.RI4"), "a/b.bmp");
    EXPECT_EQ(renderOutputName("a/b.txt"), "a/b.txt.bmp");

    messages.clear();
    EXPECT_TRUE(render("Format 5000 10 1\n"));
    EXPECT_EQ(messages, std::vector<std::string>{"Format 5000 10 too large"});
    globalReset(ctx);
    ctx.names.currentRibName = dir.file("missing.rib");
    EXPECT_FALSE(renderRibFile(ctx, false));
}

TEST_F(Render, TexturesAndBackgroundPictures) {
    // The example checker: 8 x 8 squares of palette colours 1 and 2.
    std::filesystem::copy_file(std::filesystem::path(VORN_SOURCE_DIR) / "examples/checker.bmp",
                               dir.file("checker.bmp"));
    // s and t as given: the square's corners carry (0,0) ... (1,1) by default.
    std::string scene = std::string(kCamera) +
                        "WorldBegin\nLightSource \"ambientlight\" 1\n"
                        "Surface \"texmap\" \"Ka\" [1] \"texname\" \"checker.bmp\"\n"
                        "Patch \"bilinear\" \"P\" [-1 1 0 1 1 0 -1 -1 0 1 -1 0]\nWorldEnd\n";
    ASSERT_TRUE(render(scene)) << (messages.empty() ? "" : messages.back());
    Bmp b = picture();
    std::array<int, 4> warm{235, 200, 120, -1};
    std::array<int, 4> cool{70, 110, 170, -1};
    // Two neighbouring checker squares, well inside the picture.
    std::array<int, 4> a = b.at(32, 24);
    std::array<int, 4> c = b.at(32 + 5, 24);
    EXPECT_TRUE((a == warm && c == cool) || (a == cool && c == warm)) << a[0] << " " << c[0];

    // A missing texture picture fails the job.
    messages.clear();
    EXPECT_FALSE(render(std::string(kCamera) + "WorldBegin\nSurface \"texmap\" \"texname\" \"none.bmp\"\n" +
                        kSquare + "WorldEnd\n"));

    // A background picture behind everything: full coverage everywhere.
    ASSERT_TRUE(render(std::string("#$ \"") + dir.file("checker.bmp") + "\"\n" + kCamera +
                       "WorldBegin\nWorldEnd\n", true));
    Bmp back = picture();
    EXPECT_EQ(back.at(0, 0)[3], 255);
    EXPECT_EQ(back.at(63, 47)[3], 255);
    EXPECT_EQ(back.at(0, 0), (std::array<int, 4>{235, 200, 120, 255}));
}

// Worlds one after another in one file: each is placed as it would be
// alone, and the normalised file renders like its input in every world.
TEST_F(Render, EveryWorldOfAFileIsPlacedAsIfAlone) {
    auto world = [](int n, const char* before) {
        return std::string(before) + "Display \"w" + std::to_string(n) + ".bmp\" \"file\" \"rgb\"\n" +
               "WorldBegin\nSurface \"constant\"\nColor [0 1 0]\n"
               "Polygon \"P\" [-1 -1 2 1 -1 2 1 1 2 -1 1 2]\nWorldEnd\n";
    };
    const std::string header = "Format 64 48 1\nProjection \"perspective\" \"fov\" [90]\n";
    // Identity camera: three identical worlds give three identical pictures
    // with the square in the middle.
    const std::string same = header + world(1, "") + world(2, "") + world(3, "");
    ASSERT_TRUE(render(same));
    const std::string first = readFile(dir.file("w1.bmp"));
    EXPECT_EQ(readBmp(dir.file("w1.bmp")).at(32, 24), (std::array<int, 4>{0, 255, 0, -1}));
    EXPECT_EQ(readFile(dir.file("w2.bmp")), first);
    EXPECT_EQ(readFile(dir.file("w3.bmp")), first);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Original world was left-hand"), 1);

    // Camera statements between the worlds, and inches to feet: the
    // normalised file, and the normalised normalised file, give the same
    // pictures as the input.
    const std::vector<std::string> scenes = {
        same,
        header + world(1, "Translate 0.5 0 0\n") + world(2, "Translate 0 0 1\n") +
            world(3, "Rotate 20 0 1 0\nScale 1 1 -1\n"),
        header + "FrameBegin 1\n" + world(1, "Translate 0 0 1\n") + "FrameEnd\n" + world(2, "Rotate 10 0 0 1\n"),
    };
    for (const std::string& scene : scenes) {
        SCOPED_TRACE(scene);
        for (int n = 1; n <= 3; ++n) std::filesystem::remove(dir.file("w" + std::to_string(n) + ".bmp"));
        ASSERT_TRUE(render(scene));
        std::vector<std::string> expected;
        for (int n = 1; n <= 3; ++n) {
            std::string name = dir.file("w" + std::to_string(n) + ".bmp");
            expected.push_back(std::filesystem::exists(name) ? readFile(name) : "");
            std::filesystem::remove(name);
        }
        ctx.names.currentRibName = dir.file("scene.rib");
        ASSERT_TRUE(convertRibToRib(ctx));
        std::string normalised = ctx.names.currentRibName;
        for (int pass = 0; pass < 2; ++pass) {
            for (int n = 1; n <= 3; ++n) std::filesystem::remove(dir.file("w" + std::to_string(n) + ".bmp"));
            globalReset(ctx);
            ctx.names.currentRibName = normalised;
            ASSERT_TRUE(renderRibFile(ctx, false));
            for (int n = 1; n <= 3; ++n) {
                std::string name = dir.file("w" + std::to_string(n) + ".bmp");
                EXPECT_TRUE((std::filesystem::exists(name) ? readFile(name) : "") == expected[static_cast<std::size_t>(n - 1)])
                    << "world " << n << " of pass " << pass;
            }
            ctx.names.currentRibName = normalised;
            ASSERT_TRUE(convertRibToRib(ctx));
            normalised = ctx.names.currentRibName;
        }
    }
}

// A long animation in one file: no stack fills up, and its last picture is
// what the same frame gives alone.
TEST_F(Render, ThousandFramesInOneFile) {
    auto frame = [](int n) {
        return "FrameBegin " + std::to_string(n) + "\nDisplay \"f" + std::to_string(n) +
               ".bmp\" \"file\" \"rgb\"\nWorldBegin\nAttributeBegin\nSurface \"constant\"\n"
               "Attribute \"identifier\" \"name\" \"sq\"\nPolygon \"P\" [-1 -1 2 1 -1 2 1 1 2 -1 1 2]\n"
               "AttributeEnd\nWorldEnd\nFrameEnd\n";
    };
    std::string rib = "Format 8 6 1\n";
    for (int n = 1; n <= 1000; ++n) rib += frame(n);
    messages.clear();
    ASSERT_TRUE(render(rib));
    for (const std::string& m : messages) EXPECT_EQ(m.find("stack"), std::string::npos) << m;
    const std::string last = readFile(dir.file("f1000.bmp"));
    ASSERT_TRUE(render("Format 8 6 1\n" + frame(1000)));
    EXPECT_EQ(readFile(dir.file("f1000.bmp")), last);
}

// A parameter the renderer does not use is skipped as one name and one value
// (bracketed or bare, with or without an inline type), so the parameters
// after it keep their values.
TEST_F(Render, UnusedParametersAreSkippedWhole) {
    std::filesystem::copy_file(std::filesystem::path(VORN_SOURCE_DIR) / "examples/checker.bmp",
                               dir.file("checker.bmp"));
    const std::string light = "LightSource \"ambientlight\" 1 \"intensity\" [1]\n";
    const std::string patch = "Patch \"bilinear\" \"P\" [-1 1 0 1 1 0 -1 -1 0 1 -1 0]\n";
    struct Case {
        std::string withUnused;  // the statements with a parameter nothing uses
        std::string reference;   // the same without it
        std::string lost;        // what losing the parameter after it gives
    };
    const std::vector<Case> cases = {
        {light + "Surface \"paintedplastic\" \"float Ks\" [0.5] \"texturename\" \"checker.bmp\"\n",
         light + "Surface \"paintedplastic\" \"Ks\" [0.5] \"texturename\" \"checker.bmp\"\n",
         light + "Surface \"paintedplastic\"\n"},
        {light + "Surface \"paintedplastic\" \"string note\" [\"hello\"] \"texturename\" \"checker.bmp\"\n",
         light + "Surface \"paintedplastic\" \"texturename\" \"checker.bmp\"\n",
         light + "Surface \"paintedplastic\"\n"},
        {light + "Surface \"paintedplastic\" \"roughness\" 0.1 \"texturename\" [\"checker.bmp\"]\n",
         light + "Surface \"paintedplastic\" \"texturename\" \"checker.bmp\"\n",
         light + "Surface \"paintedplastic\"\n"},
        {"LightSource \"distantlight\" 1 \"string shadowname\" [\"raytrace\"] \"intensity\" [0.1]\n"
         "Surface \"plastic\"\n",
         "LightSource \"distantlight\" 1 \"intensity\" [0.1]\nSurface \"plastic\"\n",
         "LightSource \"distantlight\" 1\nSurface \"plastic\"\n"},
        {light + "Surface \"plastic\" \"uniform float Kd\" [0.2] \"Ka\" 0.1\n",
         light + "Surface \"plastic\" \"Kd\" [0.2] \"Ka\" [0.1]\n",
         light + "Surface \"plastic\" \"Kd\" [0.2]\n"},
        {light + "Atmosphere \"fog\" \"string kind\" \"thick\" \"float distance\" [0.05] \"background\" [1 0 0]\n"
         "Surface \"plastic\"\nTranslate 0 0 3\n",
         light + "Atmosphere \"fog\" \"distance\" [0.05] \"background\" [1 0 0]\nSurface \"plastic\"\nTranslate 0 0 3\n",
         light + "Atmosphere \"fog\" \"distance\" [0.05]\nSurface \"plastic\"\nTranslate 0 0 3\n"},
    };
    auto picture = [&](const std::string& statements) {
        EXPECT_TRUE(render(std::string(kCamera) + "WorldBegin\n" + statements + patch + "WorldEnd\n"));
        return readFile(dir.file("scene.bmp"));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.withUnused);
        messages.clear();
        const std::string reference = picture(c.reference);
        EXPECT_EQ(picture(c.withUnused), reference);
        EXPECT_NE(picture(c.lost), reference);
    }
}

TEST_F(Render, HostileGeometryDrawsWhatItCanWithoutFaults) {
    // Not-a-number and overflowing transformations, degenerate views: every
    // polygon that cannot be projected to finite coordinates is dropped.
    const std::vector<std::string> preludes = {
        "Scale nan 1 1\n", "Scale 1e30 1e30 1e30\n", "Translate 0 0 -4.99999\n",
        "ConcatTransform [0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0]\n", "Rotate inf 1 1 1\n",
        "Translate 1e20 0 0\n", "Surface \"V8PlasticFur\" \"FurDensity\" [1e30 1e30]\n",
        "Format 1e30 nan 1\n", "Attribute \"identifier\"\n",
    };
    for (const std::string& prelude : preludes) {
        std::string scene = std::string(kCamera) + "WorldBegin\nSurface \"plastic\"\n" + prelude + kSquare +
                            "Sphere 1 -1 1 360\nGeneralPolygon [4] \"P\" [0 0 0 1 0 0 1 1 0 0 1 0]\nWorldEnd\n";
        EXPECT_TRUE(render(scene)) << prelude;
        EXPECT_EQ(picture().width, 64) << prelude;
    }
    // Geometry before any World block has nowhere to be drawn.
    EXPECT_TRUE(render(std::string(kCamera) + "GeneralPolygon [4] \"P\" [0 0 0 1 0 0 1 1 0 0 1 0]\n" + kSquare));
    for (const char* view : {"Projection \"perspective\" \"fov\" [179.99]\n", "Projection \"perspective\" \"fov\" [0]\n",
                             "Format 1 1 1\n"}) {
        EXPECT_TRUE(render(std::string(view) + "Translate 0 0 5\nWorldBegin\n" + kSquare + "WorldEnd\n")) << view;
    }
}

TEST(QuadricTessellation, PieceCountsFollowTheLevel) {
    struct Case {
        QuadricKind kind;
        int segments;
        int pieces;
        int corners;
    };
    const std::vector<Case> cases = {
        {QuadricKind::Cone, 10, 20, 3},     {QuadricKind::Disk, 10, 20, 3},
        {QuadricKind::Cylinder, 10, 20, 4}, {QuadricKind::Sphere, 10, 200, 4},
        {QuadricKind::Cone, 2, 4, 3},
    };
    for (const Case& c : cases) {
        Quadric q{c.kind, {1, -1, 1, 360}, c.segments};
        if (c.kind == QuadricKind::Cone || c.kind == QuadricKind::Disk) q.parameters = {1, 1, 360, 0};
        int pieces = 0;
        bool corners = true;
        float farthest = 0;
        tessellateQuadric(q, identityMatrix(), [&](const RenderVertex* v, int count) {
            ++pieces;
            corners = corners && count == c.corners;
            for (int k = 0; k < count; ++k) farthest = std::max(farthest, std::hypot(v[k].x, v[k].y));
        });
        EXPECT_EQ(pieces, c.pieces) << static_cast<int>(c.kind);
        EXPECT_TRUE(corners);
        EXPECT_NEAR(farthest, 1.0f, 1e-5f);  // radius 1 is honoured
    }
}

}  // namespace
}  // namespace vorn
