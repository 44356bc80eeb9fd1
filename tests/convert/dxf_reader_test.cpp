// DXF to RIB: small hand-written files for each rule, and the public DXF
// samples (written by AutoCAD, LightWave, ezdxf, GDAL's and assimp's tests),
// whose RIB must read back through the normaliser without a message.
#include "convert/dxf_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "convert/converters.h"
#include "core/batch_context.h"
#include "core/command_file.h"
#include "core/rib_to_rib.h"
#include "support/converter_steps.h"
#include "support/rib_run.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::crlf;
using testing::readFile;
using testing::runConverterSteps;
using testing::WorkingDirectory;

const std::string kFixtures = std::string(VORN_EXTERNAL_FIXTURES) + "/dxf/";

class DxfInput : public testing::RibRun {
  protected:
    // Converts DXF text (pairs given as "code value" lines for legibility)
    // and returns the RIB with "\n" line ends.
    std::string convert(const std::vector<std::pair<int, std::string>>& pairs) {
        std::string dxf;
        for (const auto& [code, value] : pairs) dxf += std::to_string(code) + "\n" + value + "\n";
        const std::string name = dir.write("in.dxf", dxf);
        EXPECT_TRUE(dxfToRib(ctx, name));
        std::string rib = readFile(dir.file("in.rib"));
        std::string plain;
        for (char c : rib) {
            if (c != '\r') plain += c;
        }
        return plain;
    }

    static constexpr const char* kHead =
        "Translate 0 0 10\nRotate 30 0 1 0\nScale 1 1 -1\nWorldBegin\n"
        "    ConcatTransform [\n        1 0 0 0\n        0 0 -1 0\n        0 1 0 0\n"
        "        0 0 0 1\n    ]\n";
};

// A 3DFACE whose fourth corner repeats the third is a triangle; the other
// one a quadrilateral (GDAL's sample).
TEST_F(DxfInput, FacesOfAPublicSample) {
    WorkingDirectory here(dir.path());
    std::filesystem::copy_file(kFixtures + "gdal_3dface.dxf", dir.file("faces.dxf"));
    ASSERT_TRUE(dxfToRib(ctx, "faces.dxf"));
    EXPECT_EQ(readFile(dir.file("faces.rib")),
              crlf(std::string(kHead) +
                   "    AttributeBegin\n"
                   "        Attribute \"identifier\" \"name\" \"0\"\n"
                   "        Polygon \"P\" [ 10.000000 20.000000 30.000000 11.000000 21.000000 "
                   "31.000000 12.000000 22.000000 32.000000 ]\n"
                   "        Polygon \"P\" [ 10.000000 20.000000 30.000000 11.000000 21.000000 "
                   "31.000000 12.000000 22.000000 32.000000 13.000000 23.000000 33.000000 ]\n"
                   "    AttributeEnd\n"
                   "WorldEnd\n"));
    EXPECT_EQ(ctx.names.currentRibName, "faces.rib");
    EXPECT_TRUE(messages.empty());
}

// Layers: names cleaned, one block per run of entities on a layer, a colour
// block from the LAYER table; other pairs kept as comments.
TEST_F(DxfInput, LayersColoursAndComments) {
    const std::string rib = convert({
        {999, "made by hand"},
        {0, "SECTION"}, {2, "TABLES"},
        {0, "TABLE"}, {2, "LAYER"},
        {0, "LAYER"}, {2, "WALL 1/A"}, {62, "3"},
        {0, "ENDTAB"},
        {0, "ENDSEC"},
        {0, "SECTION"}, {2, "ENTITIES"},
        {0, "SOLID"}, {8, "WALL 1/A"}, {10, "0"}, {20, "0"}, {30, "0"}, {11, "1"}, {21, "0"},
        {31, "0"}, {12, "1"}, {22, "1"}, {32, "0"},
        {0, "LINE"}, {8, "WALL 1/A"}, {10, "1"}, {20, "2"}, {30, "3"},
        {0, "3DFACE"}, {8, "floor"}, {62, "5"}, {10, "0"}, {20, "0"}, {30, "0"}, {11, "1"},
        {21, "0"}, {31, "0"}, {12, "1"}, {22, "1"}, {32, "0"},
        {0, "3DFACE"}, {8, "WALL 1/A"}, {5, "2F"}, {10, "0"}, {20, "0"}, {30, "0"}, {11, "1"},
        {21, "0"}, {31, "0"}, {12, "1"}, {22, "1"}, {32, "0"},
        {0, "ENDSEC"},
        {0, "EOF"},
        {0, "after the end"},
    });
    const std::string polygon =
        "Polygon \"P\" [ 0.000000 0.000000 0.000000 1.000000 0.000000 0.000000 1.000000 "
        "1.000000 0.000000 ]\n";
    EXPECT_EQ(rib,
              "#made by hand\n"
              "#TABLES  TABLES\n"
              "#OTHER   TABLE\n"
              "#NAME0   LAYER\n"
              "#OTHER   LAYER\n"
              "#OTHER   ENDTAB\n" +
                  std::string(kHead) +
                  "    AttributeBegin\n"
                  "        Attribute \"identifier\" \"name\" \"WALL_1_A\"\n"
                  "        AttributeBegin\n"
                  "            Attribute \"identifier\" \"shadinggroup\" \"WALL_1_Ashade\"\n"
                  "            Color 0.000000 1.000000 0.000000\n"
                  "            " + polygon +
                  "            #OTHER   LINE\n"
                  "            #P       1.000000 2.000000 3.000000\n"
                  "        AttributeEnd\n"
                  "    AttributeEnd\n"
                  "    AttributeBegin\n"
                  "        Attribute \"identifier\" \"name\" \"floor\"\n"
                  "        AttributeBegin\n"
                  "            Attribute \"identifier\" \"shadinggroup\" \"floorshade\"\n"
                  "            Color 0.000000 0.000000 1.000000\n"
                  "            " + polygon +
                  "        AttributeEnd\n"
                  "    AttributeEnd\n"
                  "    AttributeBegin\n"
                  "        Attribute \"identifier\" \"name\" \"WALL_1_A\"\n"
                  "        AttributeBegin\n"
                  "            Attribute \"identifier\" \"shadinggroup\" \"WALL_1_Ashade\"\n"
                  "            Color 0.000000 1.000000 0.000000\n"
                  "            #HANDLE  2F\n"
                  "            " + polygon +
                  "        AttributeEnd\n"
                  "    AttributeEnd\n"
                  "WorldEnd\n");
}

// A polyface mesh: faces with three or four corners (a negative number marks
// an invisible edge); a polygon mesh becomes a bilinear PatchMesh.
TEST_F(DxfInput, PolylineMeshes) {
    std::vector<std::pair<int, std::string>> pairs = {
        {0, "SECTION"}, {2, "ENTITIES"},
        {0, "POLYLINE"}, {8, "m"}, {66, "1"}, {70, "64"}, {71, "4"}, {72, "2"},
    };
    const char* corners[4][2] = {{"0", "0"}, {"1", "0"}, {"1", "1"}, {"0", "1"}};
    for (auto& c : corners) {
        pairs.insert(pairs.end(), {{0, "VERTEX"}, {10, c[0]}, {20, c[1]}, {30, "0"}, {70, "192"}});
    }
    pairs.insert(pairs.end(), {{0, "VERTEX"}, {70, "128"}, {71, "1"}, {72, "2"}, {73, "3"},
                               {0, "VERTEX"}, {70, "128"}, {71, "1"}, {72, "-3"}, {73, "4"},
                               {74, "2"},
                               {0, "VERTEX"}, {70, "128"}, {71, "1"}, {72, "9"}, {73, "2"},
                               {0, "SEQEND"}});
    pairs.insert(pairs.end(), {{0, "POLYLINE"}, {8, "m"}, {70, "16"}, {71, "2"}, {72, "2"}});
    for (auto& c : corners) {
        pairs.insert(pairs.end(), {{0, "VERTEX"}, {10, c[0]}, {20, c[1]}, {30, "1"}, {70, "64"}});
    }
    pairs.insert(pairs.end(), {{0, "SEQEND"}, {0, "ENDSEC"}, {0, "EOF"}});
    const std::string rib = convert(pairs);
    EXPECT_NE(rib.find("        PointsPolygons [\n"
                       "        3 4 \n"
                       "        ] [\n"
                       "        0 1 2\n"
                       "        0 2 3 1\n"
                       "        ] \"P\" [\n"
                       "        0.000000 0.000000 0.000000\n"),
              std::string::npos)
        << rib;
    EXPECT_NE(rib.find("        PatchMesh \"bilinear\" 2 \"nonperiodic\" 2 \"nonperiodic\" \"P\" [\n"
                       "            0.000000 0.000000 1.000000\n"),
              std::string::npos)
        << rib;
    EXPECT_EQ(messages, std::vector<std::string>{"Polyface mesh: 1 broken faces dropped"});
}

// Every public text DXF converts, and its RIB reads back without a message;
// entity counts are those of the files. The binary one is refused.
TEST_F(DxfInput, PublicSamples) {
    struct Case {
        const char* file;
        int polygons;
        int pointsPolygons;
    };
    const Case cases[] = {
        {"PinkEggFromLW.dxf", 288, 0},   {"ezdxf_3dface.dxf", 44, 0},
        {"issue_2229.dxf", 0, 4},        {"3d.dxf", 0, 1},
        {"lineTest.dxf", 2, 0},          {"Minimal_DXF_AC1006.dxf", 2, 0},
        {"Minimal_DXF_AC1009.dxf", 0, 0}, {"AC1003_LINE_Example.dxf", 0, 0},
        {"solid-less-than-4-vertices.dxf", 5, 0}, {"solid.dxf", 1, 0},
        {"POLI-ALL210_12.DXF", 1, 0},    {"small_r13.dxf", 0, 0},
        {"cc_dxflib.dxf", 0, 0},         {"points.dxf", 0, 0},
        {"ocs2wcs1.dxf", -1, 0},         {"uncommon.dxf", -1, 1},
        {"byblock-bylayer-new.dxf", 0, 0}, {"frozen-off.dxf", 0, 0},
        {"R12_with_trash_beyond_EOF.dxf", 0, 0},
        {"clusterfuzz-dxf_fuzzer-5400376672124928.dxf", -1, -1},
    };
    WorkingDirectory here(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::filesystem::copy_file(kFixtures + c.file, dir.file(c.file),
                                   std::filesystem::copy_options::overwrite_existing);
        messages.clear();
        ASSERT_TRUE(dxfToRib(ctx, c.file));
        EXPECT_TRUE(messages.empty());
        const std::string rib = readFile(dir.file(dxfOutputName(c.file)));
        auto count = [&rib](const std::string& statement) {
            int n = 0;
            for (std::size_t p = 0; (p = rib.find(statement, p)) != std::string::npos; ++p) ++n;
            return n;
        };
        if (c.polygons >= 0) {
            EXPECT_EQ(count("Polygon \"P\""), c.polygons);
        }
        if (c.pointsPolygons >= 0) {
            EXPECT_EQ(count("PointsPolygons ["), c.pointsPolygons);
        }
        if (c.polygons == 0 && c.pointsPolygons == 0 && rib.find("WorldBegin") == std::string::npos) {
            // Nothing but comments.
            std::size_t start = 0;
            while (start < rib.size()) {
                std::size_t end = rib.find('\n', start);
                if (end == std::string::npos) end = rib.size();
                EXPECT_EQ(rib.substr(start, 1), "#");
                start = end + 1;
            }
        }
        // The RIB reads back through the normaliser without a message.
        globalReset(ctx);
        ctx.names.currentRibName = dxfOutputName(c.file);
        messages.clear();
        EXPECT_TRUE(convertRibToRib(ctx));
        for (const std::string& m : messages) EXPECT_EQ(m, "Original world was left-hand");
    }
    messages.clear();
    std::filesystem::copy_file(kFixtures + "bin_dxf_r12.dxf", dir.file("bin.dxf"));
    EXPECT_FALSE(dxfToRib(ctx, "bin.dxf"));
    EXPECT_EQ(messages,
              std::vector<std::string>{"bin.dxf is a binary DXF file; only text DXF is read"});
    EXPECT_FALSE(std::filesystem::exists(dir.file("bin.rib")));
}

TEST_F(DxfInput, NamesAndTheChain) {
    EXPECT_EQ(dxfOutputName("a/Plan.DXF"), "a/Plan.rib");
    EXPECT_EQ(dxfOutputName("Plan (DXF\xAA)"), "Plan.rib");
    EXPECT_EQ(dxfOutputName("plan.txt"), "plan.txt.ri1");

    // A command file's dxffile names the file the converter reads.
    WorkingDirectory here(dir.path());
    dir.write("job.ctl", "dxffile \"absent.dxf\"\n");
    addConverters(ctx.converters);
    globalReset(ctx);
    messages.clear();
    EXPECT_FALSE(readCommandFile(ctx, "job.ctl") && runConverterSteps(ctx));
    EXPECT_EQ(messages, std::vector<std::string>{"Cannot open absent.dxf"});
}

// Blocks stay balanced whatever the colours (0 included, and numbers at the
// ends of the integer range); long section names are kept whole.
TEST_F(DxfInput, ColourBlocksAndLabels) {
    const std::string rib = convert({
        {0, "SECTION"}, {2, "TABLES"},
        {0, "TABLE"}, {2, "LAYER"},
        {0, "LAYER"}, {2, "A"}, {62, "0"},
        {0, "LAYER"}, {2, "B"}, {62, "-2147483648"},
        {0, "ENDTAB"}, {0, "ENDSEC"},
        {0, "SECTION"}, {2, "A_VERY_LONG_SECTION_NAME"}, {0, "ENDSEC"},
        {0, "SECTION"}, {2, "ENTITIES"},
        {0, "3DFACE"}, {8, "A"}, {10, "0"}, {11, "1"}, {12, "2"},
        {0, "3DFACE"}, {8, "B"}, {62, "0"}, {10, "0"}, {11, "1"}, {12, "2"},
        {0, "3DFACE"}, {8, "A"}, {62, "2147483647"}, {10, "0"}, {11, "1"}, {12, "2"},
        {0, "ENDSEC"}, {0, "EOF"},
    });
    auto count = [&rib](const std::string& what) {
        int n = 0;
        for (std::size_t p = 0; (p = rib.find(what, p)) != std::string::npos; ++p) ++n;
        return n;
    };
    EXPECT_EQ(count("AttributeBegin"), count("AttributeEnd")) << rib;
    // Layer A with its colour-0 block, B with its colour block, closed by the
    // entity's colour 0, A again, its colour block replaced by colour
    // 2147483647's.
    EXPECT_EQ(count("AttributeBegin"), 7) << rib;
    char label[128];
    std::snprintf(label, sizeof label, "#%-8s%s\n", "A_VERY_LONG_SECTION_NAME",
                  "A_VERY_LONG_SECTION_NAME");
    EXPECT_NE(rib.find(label), std::string::npos) << rib;
    EXPECT_NE(rib.find("\nWorldEnd\n"), std::string::npos);  // back at the left margin
}

// An ENTITIES section that another section or the end of the file follows
// without ENDSEC is closed there, with one message: its blocks stay
// balanced, and a file that repeats the section head (each repeat used to
// open one more level, 158 KB of input made 88 MB) converts to a RIB of
// about the input's size that reads back through the normaliser.
TEST_F(DxfInput, EntitiesSectionWithoutEndsec) {
    const std::string face =
        "            Polygon \"P\" [ 1.000000 0.000000 0.000000 2.000000 0.000000 0.000000 "
        "3.000000 0.000000 0.000000 ]\n";
    EXPECT_EQ(convert({{0, "SECTION"}, {2, "ENTITIES"},
                       {0, "3DFACE"}, {8, "A"}, {62, "1"}, {10, "1"}, {11, "2"}, {12, "3"},
                       {0, "SECTION"}, {2, "OBJECTS"}, {0, "ENDSEC"}, {0, "EOF"}}),
              std::string(kHead) +
                  "    AttributeBegin\n"
                  "        Attribute \"identifier\" \"name\" \"A\"\n"
                  "        AttributeBegin\n"
                  "            Attribute \"identifier\" \"shadinggroup\" \"Ashade\"\n"
                  "            Color 1.000000 0.000000 0.000000\n" +
                  face +
                  "        AttributeEnd\n"
                  "    AttributeEnd\n"
                  "WorldEnd\n"
                  "#OBJECTS OBJECTS\n"
                  "#ENTITY  ENDSEC\n");
    EXPECT_EQ(messages, std::vector<std::string>{"ENTITIES section without ENDSEC closed"});

    // 3000 section heads, each with a face on one of three layers; no ENDSEC,
    // no EOF.
    std::string dxf;
    for (int i = 0; i < 3000; ++i) {
        dxf += "0\nSECTION\n2\nENTITIES\n0\n3DFACE\n8\nL" + std::to_string(i % 3) +
               "\n62\n" + std::to_string(1 + i % 2) + "\n10\n1\n11\n2\n12\n3\n";
    }
    messages.clear();
    WorkingDirectory here(dir.path());
    dir.write("repeat.dxf", dxf);
    ASSERT_TRUE(dxfToRib(ctx, "repeat.dxf"));
    EXPECT_EQ(messages, std::vector<std::string>{"ENTITIES section without ENDSEC closed"});
    const std::string rib = readFile(dir.file("repeat.rib"));
    // Each 55-byte repeat writes a world of 515 bytes.
    EXPECT_LT(rib.size(), 10 * dxf.size());
    auto count = [&rib](const std::string& what) {
        int n = 0;
        for (std::size_t p = 0; (p = rib.find(what, p)) != std::string::npos; ++p) ++n;
        return n;
    };
    EXPECT_EQ(count("WorldBegin"), 3000);
    EXPECT_EQ(count("WorldEnd"), 3000);
    EXPECT_EQ(count("AttributeBegin"), 6000);
    EXPECT_EQ(count("AttributeEnd"), 6000);
    EXPECT_EQ(count("\n                "), 0);  // never more than three levels deep
    globalReset(ctx);
    ctx.names.currentRibName = "repeat.rib";
    messages.clear();
    EXPECT_TRUE(convertRibToRib(ctx));
    for (const std::string& m : messages) EXPECT_EQ(m, "Original world was left-hand");
}

// A SOLID's corners are drawn in the order 10, 11, 13, 12 (GDAL's sample of
// exactly that): the polygon written must not cross itself, so its two
// diagonals meet. A polygon mesh's vertices run fastest along N (group 72).
TEST_F(DxfInput, SolidCornerOrderAndMeshDirection) {
    WorkingDirectory here(dir.path());
    std::filesystem::copy_file(kFixtures + "solid-vertex-ordering.dxf", dir.file("solid.dxf"));
    ASSERT_TRUE(dxfToRib(ctx, "solid.dxf"));
    const std::string rib = readFile(dir.file("solid.rib"));
    int polygons = 0;
    for (std::size_t p = 0; (p = rib.find("Polygon \"P\" [", p)) != std::string::npos; ++p) {
        double v[12];
        ASSERT_EQ(std::sscanf(rib.c_str() + p + 14, "%lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf",
                              &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9],
                              &v[10], &v[11]),
                  12);
        // No edge crosses the edge opposite it.
        auto side = [&](int a, int b, int c) {
            return (v[3 * b] - v[3 * a]) * (v[3 * c + 1] - v[3 * a + 1]) -
                   (v[3 * b + 1] - v[3 * a + 1]) * (v[3 * c] - v[3 * a]);
        };
        auto cross = [&](int a, int b, int c, int d) {
            return side(a, b, c) * side(a, b, d) < 0 && side(c, d, a) * side(c, d, b) < 0;
        };
        EXPECT_FALSE(cross(0, 1, 2, 3)) << rib;
        EXPECT_FALSE(cross(1, 2, 3, 0)) << rib;
        ++polygons;
    }
    EXPECT_EQ(polygons, 2);

    std::vector<std::pair<int, std::string>> pairs = {
        {0, "SECTION"}, {2, "ENTITIES"}, {0, "POLYLINE"}, {70, "16"}, {71, "2"}, {72, "3"}};
    for (int m = 0; m < 2; ++m) {
        for (int n = 0; n < 3; ++n) {
            pairs.insert(pairs.end(), {{0, "VERTEX"}, {10, std::to_string(n)},
                                       {20, std::to_string(m)}, {30, "0"}, {70, "64"}});
        }
    }
    pairs.insert(pairs.end(), {{0, "SEQEND"}, {0, "ENDSEC"}, {0, "EOF"}});
    const std::string mesh = convert(pairs);
    EXPECT_NE(mesh.find("PatchMesh \"bilinear\" 3 \"nonperiodic\" 2 \"nonperiodic\""),
              std::string::npos)
        << mesh;
}

}  // namespace
}  // namespace vorn
