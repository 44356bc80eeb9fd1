// RIB to 3DMF. The text form is compared with text written by hand from the
// QuickDraw 3D metafile definition; the binary form is checked by a walker
// of its own that knows the definition's object sizes, so it does not trust
// the writer's size fields or its table of contents.
#include "convert/tdmf_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "convert/converters.h"
#include "convert/tdmf_reader.h"
#include "core/batch_context.h"
#include "core/command_file.h"
#include "support/converter_steps.h"
#include "support/rib_run.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::crlf;
using testing::readFile;

// A camera with a negative determinant keeps the world's CTM the identity,
// so the points below are the file's.
constexpr const char* kRightHandedCamera = "Scale 1 1 -1\n";

// A picture of two pixels: red, then dark blue.
bool twoPixels(const std::string&, TdmfPicture& p, MessageLog&) {
    p.width = 2;
    p.height = 1;
    p.rgb = {255, 0, 0, 0, 0, 128};
    return true;
}

class TdmfOutput : public testing::RibRun {
  protected:
    bool convert(const std::string& rib, bool binary) {
        ctx.names.currentRibName = dir.write("scene.rib", rib);
        TdmfSettings& s = tdmfSettings(ctx);
        s.binary = binary;
        s.readPicture = twoPixels;
        return ribTo3dmf(ctx);
    }
    std::string text() { return readFile(dir.file("scene.t3D")); }
    std::string binary() { return readFile(dir.file("scene.b3D")); }
};

// ---- an independent walker of the binary form --------------------------

std::uint32_t be32(const std::string& b, std::size_t at) {
    if (at + 4 > b.size()) return 0xFFFFFFFFu;
    return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}

float beFloat(const std::string& b, std::size_t at) {
    const std::uint32_t bits = be32(b, at);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// The size of a leaf object's data as the 3DMF definition lays it out,
// from the counts inside it; -1 for a type this writer should not write.
long long leafSize(const std::string& type, const std::string& b, std::size_t data) {
    static const std::map<std::string, long long> fixed = {
        {"dspg", 0}, {"endg", 0}, {"attr", 0}, {"txsu", 0}, {"kdif", 12}, {"nrml", 12},
        {"sruv", 8}, {"shdr", 8}, {"sduv", 36}, {"rfrn", 4},  {"vasl", 12}, {"cone", 48},
        {"cyln", 48}, {"elpd", 48}, {"disk", 36}};
    if (auto f = fixed.find(type); f != fixed.end()) return f->second;
    if (type == "plyg") return 4 + 12LL * be32(b, data);
    if (type == "trig") return 8 + 12LL * be32(b, data) * be32(b, data + 4);
    if (type == "txpm") return 28 + 4LL * be32(b, data) * be32(b, data + 4);
    if (type == "toc ") return 28 + 16LL * be32(b, data + 24);
    if (type == "nrbp") {
        const long long uo = be32(b, data), vo = be32(b, data + 4), rows = be32(b, data + 8),
                        cols = be32(b, data + 12);
        return 16 + 16 * rows * cols + 4 * (cols + uo) + 4 * (rows + vo);
    }
    std::size_t p = data;
    if (type == "mesh") {
        p += 4 + 12 * std::size_t(be32(b, p));
        const std::size_t entries = std::size_t(be32(b, p)) + be32(b, p + 4);
        p += 8;
        for (std::size_t i = 0; i < entries && p < b.size(); ++i) {
            const auto count = static_cast<std::int32_t>(be32(b, p));
            p += 4 + 4 * std::size_t(count < 0 ? -count : count);
        }
        return static_cast<long long>(p - data);
    }
    if (type == "gpgn" || type == "crnr") {
        const std::size_t n = be32(b, p);
        p += 4;
        for (std::size_t i = 0; i < n && p < b.size(); ++i) {
            p += type == "gpgn" ? 4 + 12 * std::size_t(be32(b, p)) : 8 + 4 * std::size_t(be32(b, p + 4));
        }
        return static_cast<long long>(p - data);
    }
    return -1;
}

struct Walked {
    std::vector<std::string> types;              // every object, in file order
    std::map<std::size_t, std::string> objectAt;  // file position -> type
    std::string error;
};

// Containers ("cntr", and "bgng" around its "dspg") hold objects filling
// their size exactly; every other object's size must be its layout's.
void walk(const std::string& b, std::size_t begin, std::size_t end, Walked& w) {
    std::size_t p = begin;
    while (p < end && w.error.empty()) {
        if (p + 8 > end) {
            w.error = "object header past its container at " + std::to_string(p);
            return;
        }
        const std::string type = b.substr(p, 4);
        const std::size_t data = p + 8;
        const std::size_t next = data + be32(b, p + 4);
        if (next > end) {
            w.error = type + " at " + std::to_string(p) + " runs past its container";
            return;
        }
        w.types.push_back(type);
        w.objectAt[p] = type;
        if (type == "cntr" || type == "bgng") {
            walk(b, data, next, w);
        } else if (leafSize(type, b, data) != static_cast<long long>(next - data)) {
            w.error = type + " at " + std::to_string(p) + " has size " + std::to_string(next - data) +
                      ", its layout " + std::to_string(leafSize(type, b, data));
        }
        p = next;
    }
}

// Checks the header, walks every object and follows the table of contents:
// the header's offset points at "toc ", each entry at an object of its type.
Walked walkFile(const std::string& b, std::vector<std::uint32_t>* references = nullptr) {
    Walked w;
    if (b.size() < 24 || b.compare(0, 4, "3DMF") != 0 || be32(b, 4) != 16 || be32(b, 8) != 0x00010000u ||
        be32(b, 12) != 0) {
        w.error = "bad header";
        return w;
    }
    walk(b, 24, b.size(), w);
    if (!w.error.empty()) return w;
    const std::uint64_t toc = (std::uint64_t(be32(b, 16)) << 32) | be32(b, 20);
    if (w.objectAt[toc] != "toc ") {
        w.error = "the header's offset does not point at the table of contents";
        return w;
    }
    const std::size_t d = toc + 8;
    const std::uint32_t n = be32(b, d + 24);
    if (be32(b, d) != 0 || be32(b, d + 4) != 0 || be32(b, d + 8) != n + 1 || be32(b, d + 12) != 0xFFFFFFFFu ||
        be32(b, d + 16) != 1 || be32(b, d + 20) != 16) {
        w.error = "bad table of contents fields";
        return w;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::size_t e = d + 28 + 16 * i;
        const std::uint64_t at = (std::uint64_t(be32(b, e + 4)) << 32) | be32(b, e + 8);
        if (w.objectAt[at] != b.substr(e + 12, 4)) w.error = "table entry " + std::to_string(i) + " points at no object of its type";
        if (references != nullptr) references->push_back(be32(b, e));
    }
    return w;
}

// ---- text ------------------------------------------------------------------

// A cone, a polygon moved by the CTM and a mesh with normals, written by
// hand from the definition: one Container per statement, the geometry, then
// the mesh's corners (each with its face and an attribute set), then the
// attribute set with the colour; an empty table of contents.
TEST_F(TdmfOutput, TextLineByLine) {
    ASSERT_TRUE(convert(std::string(kRightHandedCamera) +
                            "WorldBegin\n"
                            "Color [1 0 0]\n"
                            "Cone 2 0.5 360\n"
                            "Translate 0 0 1\n"
                            "Color [0 0 1]\n"
                            "Polygon \"P\" [0 0 0 1 0 0 0 1 0]\n"
                            "PointsPolygons [3 3] [0 1 2 0 2 3] \"P\" [0 0 0 1 0 0 1 1 0 0 1 0]\n"
                            "  \"N\" [0 0 1 0 0 1 0 0 1 0 0 1]\n"
                            "WorldEnd\n",
                        false));
    std::string corners;
    for (int k = 0; k < 6; ++k) {
        corners +=
            "            Container (\n"
            "                AttributeSet ( )\n"
            "                Normal ( 0.000000 0.000000 1.000000 )\n"
            "            )\n";
    }
    const std::string expected =
        "3DMetafile ( 1 0 Normal tableofcontents0> )\n"
        "BeginGroup ( DisplayGroup ( ) )\n"
        "    Container (\n"
        "        Cone ( 0.000000 0.000000 2.000000 0.500000 0.000000 0.000000 0.000000 0.500000 "
        "0.000000 0.000000 0.000000 0.000000 )\n"
        "        Container (\n"
        "            AttributeSet ( )\n"
        "            DiffuseColor ( 1.000000 0.000000 0.000000 )\n"
        "        )\n"
        "    )\n"
        "    Container (\n"
        "        Polygon ( 3 \n"
        "            0.000000 0.000000 1.000000\n"
        "            1.000000 0.000000 1.000000\n"
        "            0.000000 1.000000 1.000000\n"
        "        )\n"
        "        Container (\n"
        "            AttributeSet ( )\n"
        "            DiffuseColor ( 0.000000 0.000000 1.000000 )\n"
        "        )\n"
        "    )\n"
        "    Container (\n"
        "        Mesh ( 4\n"
        "            0.000000 0.000000 1.000000\n"
        "            1.000000 0.000000 1.000000\n"
        "            1.000000 1.000000 1.000000\n"
        "            0.000000 1.000000 1.000000\n"
        "            2 0\n"
        "            3 0 1 2\n"
        "            3 0 2 3\n"
        "        )\n"
        "        Container (\n"
        "            MeshCorners ( 6\n"
        "                0 1 0\n"
        "                1 1 0\n"
        "                2 1 0\n"
        "                0 1 1\n"
        "                2 1 1\n"
        "                3 1 1\n"
        "            )\n" +
        corners +
        "        )\n"
        "        Container (\n"
        "            AttributeSet ( )\n"
        "            DiffuseColor ( 0.000000 0.000000 1.000000 )\n"
        "        )\n"
        "    )\n"
        "EndGroup ( )\n"
        "tableofcontents0:\n"
        "TableOfContents (\n"
        "tableofcontents1>\n"
        "1 -1 1 16\n"
        "0\n"
        ")\n";
    EXPECT_EQ(text(), crlf(expected));
}

// Every object kind the writer has, in both forms: the binary objects are
// those the text names, in the same order, and each is as large as its
// layout.
TEST_F(TdmfOutput, BinaryObjectsMatchTheTextAndTheirLayouts) {
    const std::string scene = std::string(kRightHandedCamera) +
                              "WorldBegin\n"
                              "Cone 2 1 360\nCylinder 1 -1 1 360\nSphere 1 -1 1 360\nDisk 0.5 1 360\n"
                              "Polygon \"P\" [0 0 0 1 0 0 0 1 0]\n"
                              "GeneralPolygon [4] \"P\" [0 0 0 1 0 0 1 1 0 0 1 0]\n"
                              "PointsPolygons [3 4] [0 1 2 0 1 2 3] \"P\" [0 0 0 1 0 0 1 1 0 0 1 0]\n"
                              "NuPatch 3 3 [0 0 0 1 1 1] 0 1 2 2 [0 0 1 1] 0 1\n"
                              "  \"P\" [0 0 0 1 0 1 2 0 0 0 1 0 1 1 1 2 1 0]\n"
                              "Patch \"bilinear\" \"P\" [0 0 0 1 0 0 0 1 0 1 1 0]\n"
                              "WorldEnd\n";
    ASSERT_TRUE(convert(scene, true));
    const std::string b = binary();
    Walked w = walkFile(b);
    ASSERT_EQ(w.error, "");
    ASSERT_TRUE(convert(scene, false));
    const std::string t = text();
    static const std::map<std::string, std::string> kTypes = {
        {"Container", "cntr"}, {"Cone", "cone"},         {"Cylinder", "cyln"},       {"Ellipsoid", "elpd"},
        {"Disk", "disk"},      {"Polygon", "plyg"},      {"GeneralPolygon", "gpgn"}, {"Mesh", "mesh"},
        {"NURBPatch", "nrbp"}, {"AttributeSet", "attr"}, {"DiffuseColor", "kdif"}};
    std::vector<std::string> named;
    std::size_t at = 0;
    while ((at = t.find(" (", at)) != std::string::npos) {
        std::size_t start = t.rfind(' ', at - 1);
        start = start == std::string::npos ? 0 : start + 1;
        const std::string word = t.substr(start, at - start);
        if (auto f = kTypes.find(word); f != kTypes.end()) named.push_back(f->second);
        ++at;
    }
    std::vector<std::string> written(w.types.begin() + 2, w.types.end() - 2);  // bgng, dspg ... endg, toc
    EXPECT_EQ(w.types.front(), "bgng");
    EXPECT_EQ(w.types[w.types.size() - 2], "endg");
    EXPECT_EQ(written, named);
    EXPECT_EQ(std::count(written.begin(), written.end(), "nrbp"), 2);  // NuPatch and the bilinear Patch
}

// Without textures the table of contents is empty with reference seed 1 and
// the header points at it; the running offsets are file positions.
TEST_F(TdmfOutput, BinaryWithoutTextures) {
    ASSERT_TRUE(convert(std::string(kRightHandedCamera) + "WorldBegin\nColor [0.5 0.25 1]\nSphere 2 -2 2 360\nWorldEnd\n",
                        true));
    const std::string b = binary();
    std::vector<std::uint32_t> refs;
    const Walked w = walkFile(b, &refs);
    ASSERT_EQ(w.error, "");
    EXPECT_TRUE(refs.empty());
    EXPECT_EQ(b.substr(24, 16), std::string("bgng\0\0\0\x08" "dspg\0\0\0\0", 16));
    // cntr (92) = elpd (8 + 48) + attribute set (36), then endg, then toc.
    EXPECT_EQ(b.substr(40, 8), std::string("cntr\0\0\0\x5c", 8));
    EXPECT_EQ(beFloat(b, 48 + 8 + 8), 2.0f);  // orientation z = radius
    const std::size_t kdif = 48 + 56 + 8 + 8;
    EXPECT_EQ(b.substr(kdif, 4), "kdif");
    EXPECT_EQ(beFloat(b, kdif + 8), 0.5f);
    EXPECT_EQ(beFloat(b, kdif + 12), 0.25f);
    EXPECT_EQ(b.size(), 40 + 100 + 8 + 36u);
}

// ---- textures ----------------------------------------------------------------

constexpr const char* kTwoTexturedObjects =
    "WorldBegin\n"
    "AttributeBegin\n"
    "  Surface \"texmap\" \"texname\" \"pic.bmp\"\n"
    "  Polygon \"P\" [0 0 0 2 0 0 0 2 0]\n"
    "AttributeEnd\n"
    "AttributeBegin\n"
    "  Surface \"texmap\" \"texname\" \"pic.bmp\"\n"
    "  Sphere 1 -1 1 360\n"
    "AttributeEnd\n"
    "Sphere 1 -1 1 360\n"
    "WorldEnd\n";

// One picture used twice: its pixmap is written with the first object and
// referred to by the second; the untextured third has a plain attribute set.
TEST_F(TdmfOutput, PixmapWrittenOnceThenReferenced) {
    tdmfSettings(ctx).convertTextureMaps = true;
    ASSERT_TRUE(convert(std::string(kRightHandedCamera) + kTwoTexturedObjects, false));
    const std::string t = text();
    const std::string textured =
        "        Container (\n"
        "            AttributeSet ( )\n"
        "            DiffuseColor ( 1.000000 1.000000 1.000000 )\n"
        "            Container (\n"
        "                TextureShader ( )\n"
        "                Shader ( 0 0 )\n"
        "                ShaderUVTransform ( 1.000000 0.000000 0.000000 0.000000 1.000000 0.000000 "
        "0.000000 0.000000 1.000000 )\n";
    EXPECT_NE(t.find(crlf(textured +
                          "                Label1:\n"
                          "                PixmapTexture ( 2 1 8 32 0 0 0\n"
                          "                    0x00FF000000000080\n"
                          "                )\n"
                          "            )\n"
                          "        )\n")),
              std::string::npos);
    EXPECT_NE(t.find(crlf(textured + "                Reference ( 1 )\n            )\n        )\n")),
              std::string::npos);
    EXPECT_EQ(t.find("PixmapTexture ("), t.rfind("PixmapTexture ("));
    // The polygon's corners get planar UVs from the frame the picture was
    // loaded in.
    EXPECT_NE(t.find(crlf("        Container (\n"
                          "            VertexAttributeSetList ( 3 exclude 0 )\n"
                          "            Container (\n"
                          "                AttributeSet ( )\n"
                          "                SurfaceUV ( 0.000000 0.000000 )\n"
                          "            )\n"
                          "            Container (\n"
                          "                AttributeSet ( )\n"
                          "                SurfaceUV ( 2.000000 0.000000 )\n")),
              std::string::npos);
    EXPECT_NE(t.find(crlf("TableOfContents (\ntableofcontents1>\n2 -1 1 16\n1\n1 Label1> PixmapTexture\n)\n")),
              std::string::npos);
    // The options of a job return to their defaults, the form stays.
    EXPECT_FALSE(tdmfSettings(ctx).convertTextureMaps);
}

TEST_F(TdmfOutput, BinaryPixmapAndReference) {
    tdmfSettings(ctx).convertTextureMaps = true;
    ASSERT_TRUE(convert(std::string(kRightHandedCamera) + kTwoTexturedObjects, true));
    const std::string b = binary();
    std::vector<std::uint32_t> refs;
    const Walked w = walkFile(b, &refs);
    ASSERT_EQ(w.error, "");
    EXPECT_EQ(refs, std::vector<std::uint32_t>{1});
    EXPECT_EQ(std::count(w.types.begin(), w.types.end(), "txpm"), 1);
    EXPECT_EQ(std::count(w.types.begin(), w.types.end(), "rfrn"), 1);
    // Attribute sets: with the pixmap 148 + 4 * 2 * 1 bytes, with the
    // reference 124, plain 36 (the size fields count 8 less).
    std::vector<std::uint32_t> sets;
    for (const auto& [at, type] : w.objectAt) {
        if (type == "attr") sets.push_back(be32(b, at - 4) + 8);
    }
    // attr objects: in the vertex list (3), then per geometry.
    ASSERT_GE(sets.size(), 3u);
    EXPECT_EQ(std::vector<std::uint32_t>(sets.end() - 3, sets.end()), (std::vector<std::uint32_t>{156, 124, 36}));
    for (const auto& [at, type] : w.objectAt) {
        if (type == "rfrn") {
            EXPECT_EQ(be32(b, at + 8), 1u);
        }
        if (type == "txpm") {
            EXPECT_EQ(be32(b, at + 8 + 16), 0u);  // pixel type RGB32
            EXPECT_EQ(b.substr(at + 8 + 28, 8), std::string("\0\xFF\0\0\0\0\0\x80", 8));
        }
    }
}

// ---- read back by our 3DMF input ---------------------------------------------

// What a RIB scene draws, one line per object: PointsPolygons with their
// face and point counts, quadrics, each with the colour in force.
std::vector<std::string> drawnObjects(const std::string& rib) {
    std::istringstream in(rib);
    std::vector<std::string> objects;
    std::string colour = "1 1 1";
    std::string word;
    auto bracketCount = [&]() {
        int n = 0;
        std::string t;
        in >> t;  // "["
        while (in >> t && t != "]") ++n;
        return n;
    };
    while (in >> word) {
        if (word == "Color") {
            float c[3];
            in >> c[0] >> c[1] >> c[2];
            std::ostringstream text;
            text << c[0] << ' ' << c[1] << ' ' << c[2];
            colour = text.str();
        } else if (word == "PointsPolygons") {
            const int faces = bracketCount();
            bracketCount();
            std::string p;
            in >> p;
            const int values = bracketCount();
            objects.push_back("faces " + std::to_string(faces) + " points " + std::to_string(values / 3) +
                              " colour " + colour);
        } else if (word == "Sphere" || word == "Cone" || word == "Cylinder" || word == "Disk") {
            objects.push_back(word + " colour " + colour);
        }
    }
    return objects;
}

// Our output, text and binary, read back by our 3DMF input: the same
// objects with the same counts of points and faces and the same colours.
TEST_F(TdmfOutput, ReadBackByOur3dmfInput) {
    const std::string scene = std::string(kRightHandedCamera) +
                              "WorldBegin\n"
                              "Color [1 0 0]\n"
                              "Polygon \"P\" [0 0 0 1 0 0 0 1 0]\n"
                              "Color [0 0.5 1]\n"
                              "PointsPolygons [3 4] [0 1 2 0 1 2 3] \"P\" [0 0 0 2 0 0 2 2 0 0 2 1]\n"
                              "Sphere 1 -1 1 360\n"
                              "Cone 1 1 360\n"
                              "WorldEnd\n";
    const std::vector<std::string> expected = {"faces 1 points 3 colour 1 0 0",
                                               "faces 2 points 4 colour 0 0.5 1", "Sphere colour 0 0.5 1",
                                               "Cone colour 0 0.5 1"};
    for (const bool binaryForm : {false, true}) {
        SCOPED_TRACE(binaryForm ? "binary" : "text");
        ASSERT_TRUE(convert(scene, binaryForm));
        ASSERT_TRUE(tdmfToRib(ctx, dir.file(binaryForm ? "scene.b3D" : "scene.t3D")));
        EXPECT_EQ(drawnObjects(readFile(dir.file("scene.rib"))), expected);
    }
}

// ---- TriGrids and names --------------------------------------------------

// "Roughest" with "Convert patches to TriGrids": a cone is a TriGrid of 5
// columns and 2 rows, each point with a set of 52 bytes (normal and UV).
TEST_F(TdmfOutput, RoughestConeBecomesAFiveByTwoTriGrid) {
    TdmfSettings& s = tdmfSettings(ctx);
    s.patchesToTriGrids = true;
    ctx.tessellationLevel = 2;
    ASSERT_TRUE(convert(std::string(kRightHandedCamera) + "WorldBegin\nCone 2 1 360\nWorldEnd\n", true));
    const std::string b = binary();
    const Walked w = walkFile(b);
    ASSERT_EQ(w.error, "");
    int grids = 0;
    for (const auto& [at, type] : w.objectAt) {
        if (type == "trig") {
            ++grids;
            EXPECT_EQ(be32(b, at + 8), 2u);
            EXPECT_EQ(be32(b, at + 12), 5u);
        }
        if (type == "vasl") {
            EXPECT_EQ(be32(b, at + 8), 10u);
        }
    }
    EXPECT_EQ(grids, 1);
    EXPECT_EQ(std::count(w.types.begin(), w.types.end(), "nrml"), 10);
    EXPECT_EQ(std::count(w.types.begin(), w.types.end(), "sruv"), 10);
    EXPECT_EQ(ctx.tessellationLevel, 0);
    EXPECT_FALSE(s.patchesToTriGrids);
}

TEST(TdmfOutputName, ExtensionsReplacedOrAppended) {
    struct Case {
        const char* input;
        bool binary;
        const char* output;
    };
    for (const Case& c : {Case{"a.rib", false, "a.t3D"}, Case{"dir/a.RI4", true, "dir/a.b3D"},
                          Case{"a.ri1", true, "a.b3D"}, Case{"a.dat", false, "a.dat.t3D"}}) {
        EXPECT_EQ(ribTo3dmfOutputName(c.input, c.binary), c.output) << c.input;
    }
}

// outformat ".3dmf" runs the writer in the chain (text by default).
TEST_F(TdmfOutput, OutformatRunsTheWriter) {
    addConverters(ctx.converters);
    ctx.names.currentRibName = dir.write("chain.rib", "WorldBegin\nSphere 1 -1 1 360\nWorldEnd\n");
    ctx.formats.select(*ctx.converters.byOutformat(".3dmf"));
    ASSERT_TRUE(testing::runConverterSteps(ctx));
    EXPECT_EQ(readFile(dir.file("chain.t3D")).substr(0, 12), "3DMetafile (");
}

}  // namespace
}  // namespace vorn
