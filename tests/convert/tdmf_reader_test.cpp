// 3DMF to RIB: the public Quesa models (text and binary), geometry worked
// out by hand from a few of them, and hand-built binary records that are
// truncated, oversized, nested too deep or refer to themselves.
#include "convert/tdmf_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/batch_context.h"
#include "core/command_file.h"
#include "core/rib_to_rib.h"
#include "support/rib_run.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::crlf;
using testing::readFile;
using testing::WorkingDirectory;

const std::string kFixtures = std::string(VORN_EXTERNAL_FIXTURES) + "/3dmf/";

// The scene head with the camera distance as it stands over its 20 blanks.
std::string head(const std::string& distance) {
    return "version 3.03\nProjection \"perspective\" \"fov\" [ 30 ]\nScale 1 1 -1\nTranslate 0 0 " + distance +
           std::string(20 - distance.size(), ' ') +
           "\nWorldBegin\n"
           "    LightSource \"ambientlight\" 1 \"intensity\" [ 0.3 ]\n"
           "    LightSource \"distantlight\" 2 \"intensity\" [ 0.7 ] \"from\" [ 10 10 10 ] \"to\" [ 0 0 0 ]\n";
}

// Binary records: type, big-endian size, contents.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string real(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return be32(bits);
}
std::string record(const std::string& type, const std::string& data) { return type + be32(data.size()) + data; }
std::string record(const std::string& type, std::uint32_t size, const std::string& data) {
    return type + be32(size) + data;
}
// "3DMF", header size 16, version 1.6, flags 0, table of contents at 0.
std::string binaryHeader() { return "3DMF" + be32(16) + be32(0x00010006) + be32(0) + be32(0) + be32(0); }
std::string triangle() {
    std::string d;
    for (float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f}) d += real(v);
    return record("trng", d);
}

class TdmfInput : public testing::RibRun {
  protected:
    // Converts `bytes` written as in.3dmf; the RIB (with "\n" line ends) or
    // "" when none was written.
    std::string convert(const std::string& bytes, bool expected = true) {
        const std::string name = dir.write("in.3dmf", bytes);
        messages.clear();
        EXPECT_EQ(tdmfToRib(ctx, name), expected);
        if (!std::filesystem::exists(dir.file("in.rib"))) return "";
        std::string plain;
        for (char c : readFile(dir.file("in.rib"))) {
            if (c != '\r') plain += c;
        }
        return plain;
    }
    std::string fixture(const std::string& file) {
        WorkingDirectory here(dir.path());
        std::filesystem::copy_file(kFixtures + file, dir.file(file),
                                   std::filesystem::copy_options::overwrite_existing);
        messages.clear();
        EXPECT_TRUE(tdmfToRib(ctx, file)) << file;
        return readFile(dir.file(tdmfOutputName(file)));
    }
};

// Box.3dmf: orientation (0 4 0), major axis (0 0 2), minor axis (6 0 0) at
// (-3 -2 -1): the corners x = -3 or 3, y = -2 or 2, z = -1 or 1, six
// quadrilaterals; the largest extent 3 puts the camera at -18.
TEST_F(TdmfInput, BoxOfAPublicModel) {
    EXPECT_EQ(fixture("Box.3dmf"), crlf(head("-18.000000") +
                                        "    PointsPolygons [\n"
                                        "        4 4 4 4 4 4 \n"
                                        "    ] [\n"
                                        "        0 2 3 1 \n        4 5 7 6 \n        0 1 5 4 \n"
                                        "        2 6 7 3 \n        0 4 6 2 \n        1 3 7 5 \n"
                                        "    ] \"P\" [\n"
                                        "        -3.000000 -2.000000 -1.000000\n"
                                        "        3.000000 -2.000000 -1.000000\n"
                                        "        -3.000000 -2.000000 1.000000\n"
                                        "        3.000000 -2.000000 1.000000\n"
                                        "        -3.000000 2.000000 -1.000000\n"
                                        "        3.000000 2.000000 -1.000000\n"
                                        "        -3.000000 2.000000 1.000000\n"
                                        "        3.000000 2.000000 1.000000\n"
                                        "    ]\n"
                                        "WorldEnd\n"));
    EXPECT_TRUE(messages.empty());
}

// Triangle.3dmf: a display group (BeginGroup ... EndGroup) holding a
// container with the triangle; the
// colours of its vertex attribute sets are not the triangle's colour.
// Polygon.3dmf: five points reaching x = 2 and y = 2 (camera -12) and the
// container's attribute set with DiffuseColor 1 1 1.
TEST_F(TdmfInput, TriangleAndPolygonOfPublicModels) {
    EXPECT_EQ(fixture("Triangle.3dmf"), crlf(head("-9.000000") +
                                             "    AttributeBegin\n"
                                             "        Attribute \"identifier\" \"name\" \"o1\"\n"
                                             "        AttributeBegin\n"
                                             "            PointsPolygons [\n"
                                             "                3 \n"
                                             "            ] [\n"
                                             "                0 1 2 \n"
                                             "            ] \"P\" [\n"
                                             "                1.500000 -1.500000 0.000000\n"
                                             "                0.000000 1.500000 0.000000\n"
                                             "                -1.500000 -1.500000 0.000000\n"
                                             "            ]\n"
                                             "        AttributeEnd\n"
                                             "    AttributeEnd\n"
                                             "WorldEnd\n"));
    const std::string polygon = fixture("Polygon.3dmf");
    EXPECT_EQ(polygon, crlf(head("-12.000000") +
                            "    AttributeBegin\n"
                            "        Color 1.000000 1.000000 1.000000\n"
                            "        PointsPolygons [\n"
                            "            5 \n"
                            "        ] [\n"
                            "            0 1 2 3 4 \n"
                            "        ] \"P\" [\n"
                            "            0.000000 0.000000 0.000000\n"
                            "            1.000000 0.000000 0.000000\n"
                            "            2.000000 1.000000 0.000000\n"
                            "            1.000000 2.000000 0.000000\n"
                            "            0.000000 1.000000 0.000000\n"
                            "        ]\n"
                            "    AttributeEnd\n"
                            "WorldEnd\n"));
    // The camera number starts at byte 81, over the blanks.
    EXPECT_EQ(polygon.substr(81, 10), "-12.000000");
}

// bin_Triangle.3dmf: a Matrix (a turn about y: 0xBE4770A5 = -0.194766,
// 0xBF7B1913 = -0.980851), then a container with the triangle and its
// vertex attribute list. The turned points reach y = 1.5 (camera -9).
TEST_F(TdmfInput, BinaryTriangleOfAPublicModel) {
    EXPECT_EQ(fixture("bin_Triangle.3dmf"), crlf(head("-9.000000") +
                                                 "    ConcatTransform [\n"
                                                 "        -0.194766 0.000000 -0.980851 0.000000\n"
                                                 "        0.000000 1.000000 0.000000 0.000000\n"
                                                 "        0.980851 0.000000 -0.194766 0.000000\n"
                                                 "        0.000000 0.000000 0.000000 1.000000\n"
                                                 "    ]\n"
                                                 "    AttributeBegin\n"
                                                 "        PointsPolygons [\n"
                                                 "            3 \n"
                                                 "        ] [\n"
                                                 "            0 1 2 \n"
                                                 "        ] \"P\" [\n"
                                                 "            -1.500000 -1.500000 0.000000\n"
                                                 "            0.000000 1.500000 0.000000\n"
                                                 "            1.500000 -1.500000 0.000000\n"
                                                 "        ]\n"
                                                 "    AttributeEnd\n"
                                                 "WorldEnd\n"));
}

// A model of only a quadric is framed by the quadric: Cone.3dmf spans
// x -3..3 (minor radius 3), y -2..2 (origin -2, orientation 4), z -1..1;
// Disk.3dmf x -3..3, y -2..2. Both give the camera -18.
TEST_F(TdmfInput, QuadricsAreFramed) {
    const std::string cone = fixture("Cone.3dmf");
    EXPECT_EQ(cone.substr(0, crlf(head("-18.000000")).size()), crlf(head("-18.000000")));
    EXPECT_NE(cone.find(crlf("            0.000000 0.000000 1.000000 0.000000\n"
                             "            3.000000 0.000000 0.000000 0.000000\n"
                             "            0.000000 4.000000 0.000000 0.000000\n"
                             "            0.000000 -2.000000 0.000000 1.000000\n"
                             "        ]\n"
                             "        Cone 1 1 360\n")),
              std::string::npos)
        << cone;
    const std::string disk = fixture("Disk.3dmf");
    EXPECT_EQ(disk.substr(0, crlf(head("-18.000000")).size()), crlf(head("-18.000000")));
    EXPECT_NE(disk.find("Disk 0 1 360"), std::string::npos);
}

// Every public model converts and its RIB reads back through the
// normaliser without a message, or is refused with a message that names
// what is not drawn.
TEST_F(TdmfInput, PublicModels) {
    struct Case {
        const char* file;
        bool converts;
        std::vector<std::string> messages;
    };
    const std::string torus = "3DMF objects not drawn: Torus";
    const std::string reference = "3DMF objects not drawn: Reference";
    const Case cases[] = {
        {"Box.3dmf", true, {}},
        {"Cone.3dmf", true, {}},
        {"Cone_CapAttributesA.3dmf", true, {}},
        {"Cylinder.3dmf", true, {}},
        {"Disk.3dmf", true, {}},
        {"Ellipsoid.3dmf", true, {}},
        {"GeneralPolygon.3dmf", true, {}},
        {"GeneralPolygon_ComplexAa.3dmf", true, {}},
        {"Mesh.3dmf", true, {"Holes are not supported", "3DMF objects not drawn: Mesh faces with holes"}},
        {"Mesh_ComplexAa.3dmf",
         false,
         {"Holes are not supported", "Mesh_ComplexAa.3dmf: nothing to draw (not drawn: Mesh faces with holes)"}},
        {"Mesh_Concave.3dmf", true, {}},
        {"NURBPatch.3dmf", true, {}},
        {"PixMap.3dmf", false, {"PixMap.3dmf: nothing to draw (not drawn: PixmapMarker)"}},
        {"Pod_Racer.3dmf", true, {}},
        {"Polygon.3dmf", true, {}},
        {"Quesa_Logo_as_text.3dmf", true, {torus}},
        {"TriMesh-simple.3dmf", true, {}},
        {"Triangle.3dmf", true, {}},
        {"WriteSwitchStyle.3dmf", true, {}},
        {"bin_Line.3dmf", false, {"bin_Line.3dmf: nothing to draw (not drawn: Line)"}},
        {"bin_Point.3dmf", false, {"bin_Point.3dmf: nothing to draw (not drawn: Point)"}},
        {"bin_PolyLine.3dmf", false, {"bin_PolyLine.3dmf: nothing to draw (not drawn: PolyLine)"}},
        {"bin_Quesa_Logo.3dmf", true, {torus}},
        {"bin_Triangle.3dmf", true, {}},
        {"flipping-transform-shadow-test.3dmf", true, {reference}},
        {"map.3dm", true, {}},
        {"nurb.3DMF", false, {"nurb.3DMF: nothing to draw (not drawn: NURBCurve, Marker, Reference, PolyLine)"}},
        {"quesa.3dmf", true, {torus}},
        {"references.3dmf", true, {reference}},
        {"target.3dm", true, {}},
    };
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kFixtures)) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, std::size(cases));
    WorkingDirectory here(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::filesystem::copy_file(kFixtures + c.file, dir.file(c.file),
                                   std::filesystem::copy_options::overwrite_existing);
        globalReset(ctx);
        messages.clear();
        EXPECT_EQ(tdmfToRib(ctx, c.file), c.converts);
        EXPECT_EQ(messages, c.messages);
        if (!c.converts) continue;
        const std::string rib = readFile(dir.file(tdmfOutputName(c.file)));
        EXPECT_EQ(rib.substr(rib.size() - 10), "WorldEnd\r\n");
        // The camera stands back from something.
        EXPECT_EQ(rib.find("Translate 0 0 0.000000"), std::string::npos);
        globalReset(ctx);
        ctx.names.currentRibName = tdmfOutputName(c.file);
        messages.clear();
        EXPECT_TRUE(convertRibToRib(ctx));
        for (const std::string& m : messages) EXPECT_EQ(m, "Original world was left-hand");
    }
}

// Pod_Racer.3dmf: six TriMeshes, each in a container with its
// DiffuseColor; the first has 264 triangles over 170 points (0x108 and
// 0xAA in its record's counts).
TEST_F(TdmfInput, TriMeshesOfABinaryModel) {
    std::string rib;
    for (char c : fixture("Pod_Racer.3dmf")) {
        if (c != '\r') rib += c;
    }
    auto count = [](const std::string& text, const std::string& s) {
        int n = 0;
        for (std::size_t p = 0; (p = text.find(s, p)) != std::string::npos; ++p) ++n;
        return n;
    };
    EXPECT_EQ(count(rib, "PointsPolygons ["), 6);
    EXPECT_EQ(count(rib, "Color "), 6);
    const std::size_t first = rib.find("PointsPolygons [");
    const std::size_t indices = rib.find("] [", first);
    const std::size_t points = rib.find("] \"P\" [", indices);
    const std::size_t end = rib.find("]\n", points + 8);
    const std::string counts = rib.substr(first, indices - first);
    EXPECT_EQ(count(counts, "3 "), 264);
    EXPECT_EQ(count(counts, "4 "), 0);
    EXPECT_EQ(count(rib.substr(points, end - points), "\n") - 1, 170);
}

// Two nested containers with DiffuseColor: the inner geometry is blue, the
// outer red; a triangle after them keeps the colour from before.
TEST_F(TdmfInput, ContainerColoursNest) {
    const std::string rib = convert(
        "3DMetafile ( 1 6 Normal toc> )\n"
        "Container ( Triangle ( 0 0 0 1 0 0 0 1 0 )\n"
        "  Container ( Triangle ( 0 0 0 2 0 0 0 2 0 ) Container ( AttributeSet ( ) DiffuseColor ( 0 0 1 ) ) )\n"
        "  Container ( AttributeSet ( ) DiffuseColor ( 1 0 0 ) ) )\n"
        "Triangle ( 0 0 0 4 0 0 0 4 0 )\n");
    const std::size_t red = rib.find("    AttributeBegin\n        Color 1.000000 0.000000 0.000000\n");
    const std::size_t blue = rib.find("        AttributeBegin\n            Color 0.000000 0.000000 1.000000\n");
    const std::size_t last = rib.find("4.000000 0.000000 0.000000");
    EXPECT_NE(red, std::string::npos) << rib;
    EXPECT_LT(red, blue);
    EXPECT_LT(blue, rib.find("2.000000 0.000000 0.000000"));
    // The last triangle is outside every block.
    EXPECT_LT(rib.rfind("    AttributeEnd\n"), last);
    EXPECT_EQ(rib.find("Color", rib.rfind("AttributeEnd")), std::string::npos);
    EXPECT_EQ(rib.substr(0, head("-24.000000").size()), head("-24.000000"));
}

// A coordinate of 1e30 gives a camera number longer than the blanks: it is
// written with an exponent and the next line is untouched.
TEST_F(TdmfInput, CameraNumberStaysInItsBlanks) {
    const std::string rib = convert("3DMetafile ( 1 6 Normal toc> )\nTriangle ( 0 0 0 1e30 0 0 0 1 0 )\n");
    EXPECT_EQ(rib.substr(0, head("-6.000000e+30").size()), head("-6.000000e+30"));
}

// Files that draw nothing, refused with what they hold.
TEST_F(TdmfInput, NothingToDrawIsRefused) {
    convert("3DMetafile ( 1 6 Normal toc> )\nBeginGroup ( DisplayGroup ( ) ) EndGroup ( )\n", false);
    EXPECT_EQ(messages, (std::vector<std::string>{ctx.names.inputName + ": nothing to draw (no geometry)"}));
    convert("3DMetafile ( 1 6 Normal toc> )\nTorus ( 0 0 1 1 0 0 0 1 0 0 0 0 1 )\n", false);
    EXPECT_EQ(messages, (std::vector<std::string>{ctx.names.inputName + ": nothing to draw (not drawn: Torus)"}));
    convert("Hello ( )", false);
    EXPECT_EQ(messages, std::vector<std::string>{"Not a 3DMF file"});
}

// Hostile binary files: each gets a message and a failed job, and the RIB
// written so far still ends its blocks.
TEST_F(TdmfInput, BrokenBinaryRecords) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;
    };
    std::string deep;
    for (int i = 0; i < 200; ++i) deep += "cntr" + be32(8 * (200 - i - 1) + 44);
    deep += triangle();
    const std::string tmshHuge = record("tmsh", be32(0x7FFFFFFF) + be32(0) + be32(0) + be32(0) + be32(3) + be32(0) +
                                                    std::string(8, '\0'));
    const Case cases[] = {
        {"a container whose size points past the end", binaryHeader() + record("cntr", 100, triangle()),
         "3DMF record 'cntr' of 100 bytes at offset 24 runs past the end of its file"},
        {"a child larger than its container",
         binaryHeader() + record("cntr", 8, record("kdif", 12, "")) + std::string(40, 'x'),
         "3DMF record 'kdif' of 12 bytes at offset 32 runs past the end of its container"},
        {"a header size past the end", "3DMF" + be32(0xFFFFFFF0) + std::string(16, '\0'),
         "Broken 3DMF header of 4294967280 bytes"},
        {"a record cut in its type", binaryHeader() + triangle() + "cn", "Truncated 3DMF record at offset 68"},
        {"a zero type", binaryHeader() + triangle() + std::string(8, '\0'), "Extra data (or my bug?) at offset 68"},
        {"a TriMesh whose count exceeds its record", binaryHeader() + triangle() + tmshHuge,
         "Broken 3DMF TriMesh: 2147483647 triangles and 0 edges are more than it holds"},
        {"a Polygon of four thousand million points",
         binaryHeader() + triangle() + record("plyg", be32(0xFFFFFFFF) + real(1)), "Broken 3DMF Polygon"},
        {"containers nested 200 deep", binaryHeader() + deep, "3DMF nesting deeper than 90 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string rib = convert(c.bytes, false);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages[0], c.message);
        if (!rib.empty()) {
            EXPECT_EQ(rib.substr(rib.size() - 9), "WorldEnd\n");
            int open = 0;
            for (std::size_t p = 0; (p = rib.find("AttributeBegin", p)) != std::string::npos; ++p) ++open;
            for (std::size_t p = 0; (p = rib.find("AttributeEnd", p)) != std::string::npos; ++p) --open;
            EXPECT_EQ(open, 0);
        }
    }
}

// References are not followed, so a reference to itself, a table of
// contents that points at itself and a container of size 0 end at once.
TEST_F(TdmfInput, SelfReferencesEnd) {
    const std::string toc = record("toc ", be32(0) + be32(24) + be32(2) + be32(-1) + be32(1) + be32(16) + be32(1) +
                                               be32(1) + be32(0) + be32(24) + "toc ");
    convert(binaryHeader() + record("cntr", 0, "") + record("rfrn", be32(1)) + toc, false);
    EXPECT_EQ(messages, (std::vector<std::string>{ctx.names.inputName + ": nothing to draw (not drawn: Reference)"}));
    // Beside a drawable triangle the reference is named and the job succeeds.
    convert(binaryHeader() + triangle() + record("rfrn", be32(1)) + toc);
    EXPECT_EQ(messages, std::vector<std::string>{"3DMF objects not drawn: Reference"});
}

TEST_F(TdmfInput, OutputNames) {
    EXPECT_EQ(tdmfOutputName("a.3dmf"), "a.rib");
    EXPECT_EQ(tdmfOutputName("a.3DMF"), "a.rib");
    EXPECT_EQ(tdmfOutputName("dir/b.T3D"), "dir/b.rib");
    EXPECT_EQ(tdmfOutputName("c.b3d"), "c.rib");
    EXPECT_EQ(tdmfOutputName("d.3dm"), "d.rib");
    EXPECT_EQ(tdmfOutputName("e.3mf"), "e.rib");
    EXPECT_EQ(tdmfOutputName("f.txt"), "f.txt.rib");
}

}  // namespace
}  // namespace vorn
