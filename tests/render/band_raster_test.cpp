// Frames filled in horizontal bands on several threads: every picture, every
// message and the job's result must be those of the one-thread fill.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/command_file.h"
#include "render/renderer.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::readFile;
using testing::TempDir;

// The outcome of one render. pictures is a std::map, so two results compare in name order whatever
// order the directory listing gave.
struct Result {
    bool ok = false;
    std::vector<std::string> messages;
    std::map<std::string, std::string> pictures;  // every ".bmp" written, by name
};

// Renders `rib` (or, when empty, a copy of the example `example`) in a fresh
// directory with the checker texture beside it, filling frames in `bands`
// bands.
Result render(const std::string& rib, const std::string& example, bool bits32, int bands) {
    // A new directory per call, so the pictures listed below are only this render's.
    TempDir dir;
    const std::filesystem::path examples = std::filesystem::path(VORN_SOURCE_DIR) / "examples";
    // The scenes name the texture as a bare checker.bmp, so it must sit beside scene.rib.
    std::filesystem::copy_file(examples / "checker.bmp", dir.file("checker.bmp"));
    std::string scene = rib.empty() ? readFile((examples / example).string()) : rib;
    BatchContext ctx;
    // EXPECT, not ASSERT: GoogleTest's ASSERT macros only work in functions returning void, and
    // this one returns a Result.
    EXPECT_TRUE(ctx.startUp(nullptr));
    globalReset(ctx);
    Result run;
    // Each run has its own directory, so its path is cut from every message. Otherwise messages
    // naming scene.rib or a picture would differ between the reference and banded runs. The loop
    // searches again after each erase, so every occurrence goes.
    ctx.log.setListener([&](std::string_view m) {
        std::string text(m);
        for (std::size_t at; (at = text.find(dir.path())) != std::string::npos;)
            text.erase(at, dir.path().size());
        run.messages.push_back(text);
    });
    // Always the same file name, so messages naming it match once the directory is cut.
    ctx.names.currentRibName = dir.write("scene.rib", scene);
    // Only `bands` differs between the reference run and the banded runs of one case.
    run.ok = renderRibFile(ctx, bits32, false, nullptr, nullptr, bands);
    // Collects each picture the render wrote. The extension is lower-cased so .BMP counts too, and
    // the copied texture is skipped by its exact name.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        std::string name = entry.path().filename().string();
        std::string extension = entry.path().extension().string();
        // std::tolower needs a value representable as unsigned char; a negative char would be
        // undefined.
        for (char& c : extension)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name != "checker.bmp" && extension == ".bmp") {
            run.pictures[name] = readFile(entry.path().string());
        }
    }
    return run;
}

// The distinct pixel values of a 24-bit or 32-bit BMP file's pixel data.
std::size_t distinctPixels(const std::string& bmp) {
    // Each pixel's bytes go into a set as a string. The walk stops at 1000 values, since the
    // caller only needs more than 3.
    std::set<std::string> values;
    // The low byte of the bit count at offset 28: 24 bits give 3 bytes per pixel, 32 give 4.
    const std::size_t bytes = static_cast<unsigned char>(bmp[28]) / 8;
    // The low 16 bits of the little-endian offset field at byte 10: bytes 0x36 and 0x00 give 54.
    const std::size_t offset = static_cast<unsigned char>(bmp[10]) |
                               static_cast<std::size_t>(static_cast<unsigned char>(bmp[11])) << 8;
    for (std::size_t at = offset; at + bytes <= bmp.size() && values.size() < 1000; at += bytes) {
        values.insert(bmp.substr(at, bytes));
    }
    return values.size();
}

// A 96 by 72 frame seen through a 40-degree perspective, with the world moved 5 units along z.
const std::string kCamera =
    "Format 96 72 1\nProjection \"perspective\" \"fov\" [40]\nTranslate 0 0 5\n";
const std::string kLights =
    "LightSource \"ambientlight\" 1 \"intensity\" [0.3]\n"
    "LightSource \"distantlight\" 2 \"from\" [1 2 -3] \"to\" [0 0 0]\n";
// A square from -1 to 1 in x and y at z 0, with texture coordinates 0 to 1 at its corners.
const std::string kSquare =
    "Polygon \"P\" [-1 -1 0 1 -1 0 1 1 0 -1 1 0] \"st\" [0 0 1 0 1 1 0 1]\n";

std::string world(const std::string& body) {
    return kCamera + "WorldBegin\n" + kLights + body + "WorldEnd\n";
}

// AttributeBegin and AttributeEnd keep `where` and the surface from reaching later objects.
// `where` comes first, so it moves both the square and the sphere.
std::string textured(const std::string& surface, const std::string& where) {
    return "AttributeBegin\n" + where + surface + kSquare +
           "Sphere 0.6 -0.6 0.6 360\nAttributeEnd\n";
}

// `rib` when non-empty, else the file `example` from the examples directory.
struct Case {
    const char* name;
    std::string rib;
    const char* example;
    bool bits32;
};

// More triangles than the renderer records before filling them (2^16
// vertices), overlapping in depth across the record's ends.
std::string manyTriangles() {
    std::string s = "Surface \"plastic\"\n";
    // A fixed seed: every build gives the same scene text, so all renders of this case draw the
    // same triangles.
    unsigned seed = 12345;
    auto next = [&seed] {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence is defined and the same on every
        // platform. The result maps (seed >> 8) % 2000 onto -1.000 .. 0.999.
        seed = seed * 1103515245u + 12345u;
        return static_cast<float>((seed >> 8) % 2000) / 1000.0f - 1.0f;
    };
    // 24000 triangles of three vertices give 72000 vertices, above 65536.
    for (int i = 0; i < 24000; ++i) {
        const float x = next() * 2.5f, y = next() * 2, z = next();
        char line[200];
        // The colour follows position: (x + 2.5) / 5 and (y + 2) / 4 lie in 0 .. 1, so x = 0 gives
        // 0.50. The other vertices shift z by random amounts of either sign, so neighbouring
        // triangles cross in depth.
        std::snprintf(
            line, sizeof line,
            "Color [%.2f %.2f 0.5]\nPolygon \"P\" [%.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f]\n",
            (x + 2.5f) / 5, (y + 2) / 4, x, y, z, x + 0.4f, y + next() * 0.3f, z + next(),
            x + next() * 0.3f, y + 0.4f, z - next());
        s += line;
    }
    return s;
}

std::vector<Case> cases() {
    return {
        {"opaque polygons, equal depths, clipped by the view",
         world("Surface \"constant\"\nColor [1 0 0]\n" + kSquare + "Color [0 1 0]\n" + kSquare +
               "Surface \"matte\"\nColor [0 0 1]\nRotate 40 1 1 0\nScale 2.5 0.4 1\n" + kSquare +
               "Surface \"plastic\"\nColor [1 1 0]\nTranslate 0.3 0.2 -0.5\nRotate 70 0 1 0\nScale "
               "3 3 1\n" +
               kSquare +
               "PointsPolygons [3 4] [0 1 2 1 3 4 2] \"P\" [-4 -3 1  4 -2 -1  0 3 2  3 3 0  -1 -1 "
               "-2]\n"),
         "", false},
        {"quadrics",
         world(
             "Surface \"plastic\" \"Ks\" [0.7]\nColor [0.9 0.4 0.2]\nSphere 1 -1 1 360\n"
             "Translate -1.5 0.8 0\nRotate 60 1 0 0\nCylinder 0.4 -0.5 0.5 300\nCone 0.8 0.5 360\n"
             "Translate 2.8 0 0\nTorus 0.6 0.2 0 360 360\nDisk 0.1 0.9 270\nParaboloid 0.5 0 1 "
             "360\n"
             "Hyperboloid 0.2 0 -0.5 0.5 0.3 0.5 360\n"),
         "", false},
        {"patches",
         world("Surface \"plastic\"\nColor [0.3 0.8 0.5]\n"
               "Patch \"bilinear\" \"P\" [-2 1 0 0 1.5 1 -2 -1 1 0 -1.5 -1]\n"
               "Patch \"bicubic\" \"P\" [0 -1 0  0.5 -1 1  1 -1 -1  1.5 -1 0  0 -0.5 1  0.5 -0.5 2 "
               " 1 -0.5 0  "
               "1.5 -0.5 1  0 0 0  0.5 0 -1  1 0 1  1.5 0 0  0 0.5 1  0.5 0.5 0  1 0.5 -1  1.5 0.5 "
               "0]\n"
               "Basis \"bezier\" 3 \"bezier\" 3\n"
               "PatchMesh \"bicubic\" 4 \"nonperiodic\" 4 \"nonperiodic\" \"P\" [-1 1 0  -0.5 1.5 "
               "1  0 1 -1  0.5 1.2 0  "
               "-1 1.5 1  -0.5 2 2  0 1.5 0  0.5 1.7 1  -1 2 0  -0.5 2.5 -1  0 2 1  0.5 2.2 0  -1 "
               "2.5 1  -0.5 3 0  "
               "0 2.5 -1  0.5 2.7 0]\n"
               "NuPatch 2 2 [0 0 1 1] 0 1 2 2 [0 0 1 1] 0 1 \"Pw\" [-2 -2 0 1  -1 -2 1 1  -2 -1 -1 "
               "1  -1 -1 0 1]\n"),
         "", false},
        {"textures: every mapping, clamped and black wrap, a picture loaded mid-frame",
         "MakeTexture \"checker.bmp\" \"clamp.tx\" \"clamp\" \"black\"\n" +
             world(textured("Surface \"texmap\" \"texname\" \"checker.bmp\" \"maptype\" [0]\n",
                            "Translate -1.5 1 0\n") +
                   textured("Surface \"texmap\" \"texname\" \"checker.bmp\" \"maptype\" [1]\n",
                            "Translate 1.5 1 0\n") +
                   textured(
                       "Surface \"paintedplastic\" \"texname\" \"checker.bmp\" \"maptype\" [2]\n",
                       "Translate -1.5 -1 0\nRotate 30 1 1 0\n") +
                   textured("Surface \"texmap\" \"texname\" \"clamp.tx\" \"maptype\" [3]\n",
                            "Translate 1.5 -1 0\nScale 1.5 1.5 1\n") +
                   "TextureCoordinates -0.5 -0.5 1.5 -0.5 -0.5 1.5 1.5 1.5\n" +
                   textured("Surface \"texmap\" \"texname\" \"clamp.tx\" \"maptype\" [3]\n",
                            "Translate 0 0 -1\n") +
                   textured("Surface \"texmap\" \"texname\" \"checker.bmp\" \"maptype\" [0]\n",
                            "Translate 0 0.5 -2\n")),
         "", false},
        {"fog",
         world(
             "Atmosphere \"fog\" \"background\" [0.2 0.3 0.9] \"distance\" [4]\n"
             "Surface \"plastic\"\nColor [1 0.5 0]\nRotate 60 0 1 0\nScale 4 1 1\n" +
             kSquare + "Surface \"constant\"\nTranslate 0 1 2\nSphere 1 -1 1 360\n" +
             textured("Surface \"texmap\" \"texname\" \"checker.bmp\"\n", "Translate 0 -1.5 0\n")),
         "", false},
        {"fur and painted fur",
         world("AttributeBegin\nSurface \"V8PlasticFur\" \"FurDensity\" [12 12] \"FurLength\" "
               "[0.3]\nColor [0.8 0.6 0.2]\n"
               "Translate -1 0 0\n" +
               kSquare +
               "AttributeEnd\n"
               "AttributeBegin\nSurface \"V8PaintedPlasticFur\" \"texname\" \"checker.bmp\" "
               "\"FurDensity\" [10 10]\n"
               "Translate 1.2 0 0.5\nRotate 50 1 0 0\nSphere 0.8 -0.8 0.8 360\nAttributeEnd\n"),
         "", false},
        {"general polygons: even-odd fill across bands, overlapping and hidden",
         world("Surface \"constant\"\nColor [0 0 1]\nTranslate 0 0 1\nScale 3 3 1\n" + kSquare +
               "Surface \"plastic\"\nColor [1 0.2 0.2]\nTranslate 0 0 -0.5\n"
               "GeneralPolygon [5] \"P\" [0 1.2 0  0.705 -0.97 0  -1.141 0.371 0  1.141 0.371 0  "
               "-0.705 -0.97 0]\n"
               "Translate 0.2 0.1 -0.2\nRotate 20 0 0 1\n"
               "PointsGeneralPolygons [2 1] [4 4 5] [0 1 2 3 4 5 6 7  8 9 11 10 12] \"P\" [-1 -1 0 "
               " 1 -1 0  1 1 0  "
               "-1 1 0  -0.5 -0.5 0  0.5 -0.5 0  0.5 0.5 0  -0.5 0.5 0  -0.9 0 0.3  0 0.9 -0.3  "
               "0.9 0 0  0 -0.9 0  "
               "0.2 0.2 0]\n"),
         "", false},
        {"32-bit coverage over a background picture",
         "#$ \"checker.bmp\"\n" +
             world("Surface \"plastic\"\nColor [0.5 1 0.5]\nSphere 1 -1 1 360\n"
                   "GeneralPolygon [5] \"P\" [0 2.2 0  1.7 -1.9 0  -2.1 0.4 0  2.1 0.4 0  -1.7 "
                   "-1.9 0]\n"),
         "", true},
        {"32-bit coverage without a background",
         world("Surface \"constant\"\nRotate 30 0 0 1\n" + kSquare +
               "Surface \"V8PlasticFur\" \"FurDensity\" [6 6]\n"
               "Translate 1 1 1\nSphere 1 -1 1 360\n"),
         "", true},
        {"an undefined shading number between drawn polygons, two blocks",
         world("Surface \"plastic\"\n" + kSquare +
               "Surface \"texmap\" \"texname\" \"checker.bmp\" \"maptype\" [7]\n"
               "Translate 0.5 0.5 -1\n" +
               kSquare + "Surface \"constant\"\nTranslate 0.3 -1 -0.5\nSphere 0.7 -0.7 0.7 360\n") +
             "Format 50 90 1\n" + world("Surface \"plastic\"\nRotate 45 0 0 1\n" + kSquare),
         "", false},
        {"more triangles than one record holds", world(manyTriangles()), "", false},
        {"examples/turntable.rib", "", "turntable.rib", false},
    };
}

// The one-band render of each scene is the reference. Renders with 2, 3 and 7 bands must match its
// success flag, its messages and every picture byte. 7 does not divide the 72 rows of the shared
// camera.
TEST(BandedFrame, BandsGiveTheBytesAndMessagesOfOneThread) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Result one = render(c.rib, c.example, c.bits32, 1);
        // ASSERT, since begin() of an empty map cannot be read below.
        ASSERT_FALSE(one.pictures.empty());
        // The scenes draw something: a picture of one colour would compare
        // equal however wrongly bands were filled.
        EXPECT_GT(distinctPixels(one.pictures.begin()->second), 3u);
        for (int bands : {2, 3, 7}) {
            SCOPED_TRACE(bands);
            Result banded = render(c.rib, c.example, c.bits32, bands);
            EXPECT_EQ(banded.ok, one.ok);
            // Messages are compared as ordered lists, so banded runs must report them in the
            // one-thread order.
            EXPECT_EQ(banded.messages, one.messages);
            // ASSERT keeps the byte loop to equal picture counts. A name the banded run lacks then
            // reads as an empty string through operator[] and fails the size check.
            ASSERT_EQ(banded.pictures.size(), one.pictures.size());
            for (const auto& [name, bytes] : one.pictures) {
                SCOPED_TRACE(name);
                // Compared as a whole, not by EXPECT_EQ on strings: a
                // failure prints the first differing offset only.
                const std::string& other = banded.pictures[name];
                // Equal sizes keep other[at] in range in the scan.
                ASSERT_EQ(other.size(), bytes.size());
                std::size_t at = 0;
                while (at < bytes.size() && bytes[at] == other[at]) ++at;
                EXPECT_EQ(at, bytes.size()) << "first difference at byte " << at;
            }
        }
    }
}

}  // namespace
}  // namespace vorn
