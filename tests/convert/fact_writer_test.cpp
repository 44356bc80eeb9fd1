// RIB to FACT: the bytes of the file, built here from the layout of the
// format (big-endian IFF chunks) independently of the writer.
#include "convert/fact_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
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

using testing::readFile;
using testing::runConverterSteps;
using testing::WorkingDirectory;

// Reads big-endian fields of a file.
struct Reader {
    const std::string& bytes;
    std::size_t at = 0;
    std::string id() {
        std::string s = bytes.substr(at, 4);
        at += 4;
        return s;
    }
    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at++]);
        return v;
    }
    std::uint32_t u(int width) {
        std::uint32_t v = 0;
        for (int i = 0; i < width; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at++]);
        return v;
    }
    float f32() {
        const std::uint32_t bits = u32();
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    void skip(std::size_t n) { at += n; }
};

class FactOutput : public testing::RibRun {
  protected:
    std::string convert(const std::string& rib) {
        ctx.names.currentRibName = dir.write("scene.rib", rib);
        EXPECT_TRUE(ribToFact(ctx));
        return readFile(dir.file("scene.fct"));
    }
};

// One triangle: a group of 3 vertices and 1 face with one-byte indices
// 1, 2, 3, 3 and its colour; the header carries the totals and bounds.
TEST_F(FactOutput, OneTriangle) {
    const std::string bytes = convert(
        "WorldBegin\nAttributeBegin\nAttribute \"identifier\" \"name\" \"tri\"\n"
        "Color [1 0.5 0]\nPolygon \"P\" [0 0 0 2 0 0 0 3 0]\nAttributeEnd\nWorldEnd\n");
    // 84-byte header + group: FORM header 12 + GHDR form 878 + CORD 8 + 36
    // + ELEM 8 + 10.
    const std::uint32_t group = 12 * 3 + (4 * 1 + 6) * 1 + 898;
    ASSERT_EQ(bytes.size(), 84u + 8u + group);
    Reader r{bytes};
    EXPECT_EQ(r.id(), "FORM");
    EXPECT_EQ(r.u32(), 76u + 8u + group);
    EXPECT_EQ(r.id(), "3DFL");
    EXPECT_EQ(r.id(), "FORM");
    EXPECT_EQ(r.u32(), 64u);
    EXPECT_EQ(r.id(), "FHDR");
    EXPECT_EQ(r.id(), "FINF");
    EXPECT_EQ(r.u32(), 52u);
    r.skip(8);
    EXPECT_EQ(r.u32(), 1u);  // groups
    // The world is left-handed by default: the handedness correction turns
    // z, which is 0 here, so the bounds are the points'.
    const float bounds[6] = {0, 0, 0, 2, 3, 0};
    for (float b : bounds) EXPECT_FLOAT_EQ(r.f32(), b);
    r.skip(16);
    EXPECT_EQ(r.id(), "FORM");
    EXPECT_EQ(r.u32(), group);
    EXPECT_EQ(r.id(), "GRUP");
    EXPECT_EQ(r.id(), "FORM");
    EXPECT_EQ(r.u32(), 870u);
    EXPECT_EQ(r.id(), "GHDR");
    EXPECT_EQ(r.id(), "GINF");
    EXPECT_EQ(r.u32(), 858u);
    EXPECT_EQ(r.u32(), 3u);
    EXPECT_EQ(r.u32(), 1u);
    EXPECT_EQ(r.u32(), 0u);
    for (float b : bounds) EXPECT_FLOAT_EQ(r.f32(), b);
    EXPECT_EQ(r.u32(), 2u);  // flags: no normals, no texture vertices
    EXPECT_EQ(bytes.substr(r.at, 4), std::string("\x03tri", 4));
    r.skip(32);
    EXPECT_EQ(r.u32(), 0xAF522790u);
    r.skip(2);
    // Four identity matrices of 12-byte extended numbers: 1.0 is 3FFF 8000...
    const std::string one("\x3F\xFF\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12);
    const std::string zero(12, '\0');
    for (int m = 0; m < 4; ++m) {
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(bytes.substr(r.at, 12), i % 5 == 0 ? one : zero) << m << " " << i;
            r.skip(12);
        }
    }
    r.skip(12);
    EXPECT_EQ(r.id(), "CORD");
    EXPECT_EQ(r.u32(), 36u);
    const float points[9] = {0, 0, 0, 2, 0, 0, 0, 3, 0};
    for (float p : points) EXPECT_FLOAT_EQ(r.f32(), p);
    EXPECT_EQ(r.id(), "ELEM");
    EXPECT_EQ(r.u32(), 10u);
    EXPECT_EQ(bytes.substr(r.at), std::string("\0\0\xFF\xFF\x7F\x00\x01\x02\x03\x03", 10));
}

// 300 points need two-byte indices and 14-byte face records; a long object
// name is cut to 31 characters.
TEST_F(FactOutput, WideIndicesAndLongNames) {
    std::string points;
    std::string counts;
    std::string indices;
    for (int i = 0; i < 100; ++i) {
        for (int c = 0; c < 3; ++c) {
            points += std::to_string(i) + " " + std::to_string(c) + " 0 ";
            indices += std::to_string(3 * i + c) + " ";
        }
        counts += "3 ";
    }
    const std::string name(40, 'x');
    const std::string bytes = convert("WorldBegin\nAttribute \"identifier\" \"name\" \"" + name +
                                      "\"\nPointsPolygons [" + counts + "] [" + indices +
                                      "] \"P\" [" + points + "]\nWorldEnd\n");
    Reader r{bytes};
    r.skip(84 + 12 + 12 + 8);
    EXPECT_EQ(r.u32(), 300u);
    EXPECT_EQ(r.u32(), 100u);
    r.skip(4 + 24 + 4);
    EXPECT_EQ(static_cast<unsigned char>(bytes[r.at]), 31u);
    EXPECT_EQ(bytes.substr(r.at + 1, 31), std::string(31, 'x'));
    const std::size_t elem = bytes.find("ELEM");
    ASSERT_NE(elem, std::string::npos);
    Reader e{bytes, elem + 4};
    EXPECT_EQ(e.u32(), 14u * 100u);
    e.skip(6 + 14 * 99);  // the last face
    EXPECT_EQ(e.u(2), 298u);
    EXPECT_EQ(e.u(2), 299u);
    EXPECT_EQ(e.u(2), 300u);
    EXPECT_EQ(e.u(2), 300u);
}

// A bicubic patch gives a grid of four steps per span (5 x 5 vertices, 16
// quadrilaterals) with vertex normals and texture vertices; the flat patch's
// normals are perpendicular to its plane.
TEST_F(FactOutput, PatchGrid) {
    std::string points;
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) points += std::to_string(i) + " " + std::to_string(j) + " 0 ";
    }
    const std::string bytes = convert("Basis \"bezier\" 3 \"bezier\" 3\nWorldBegin\n"
                                      "Patch \"bicubic\" \"P\" [" + points + "]\nWorldEnd\n");
    Reader r{bytes};
    r.skip(84 + 12 + 12 + 8);
    EXPECT_EQ(r.u32(), 25u);
    EXPECT_EQ(r.u32(), 16u);
    r.skip(4 + 24);
    EXPECT_EQ(r.u32(), 2u | 0x400000u | 0x800000u);
    const std::size_t nvrt = bytes.find("NVRT");
    ASSERT_NE(nvrt, std::string::npos);
    Reader n{bytes, nvrt + 4};
    ASSERT_EQ(n.u32(), 300u);
    for (int v = 0; v < 25; ++v) {
        EXPECT_FLOAT_EQ(n.f32(), 0);
        EXPECT_FLOAT_EQ(n.f32(), 0);
        EXPECT_FLOAT_EQ(std::fabs(n.f32()), 1);
    }
    Reader c{bytes, bytes.find("CORD") + 4};
    ASSERT_EQ(c.u32(), 300u);
    c.skip(12 * 6);  // vertex (1, 1) of the grid: u = v = 0.25, point (0.75, 0.75, 0)
    EXPECT_FLOAT_EQ(c.f32(), 0.75f);
    EXPECT_FLOAT_EQ(c.f32(), 0.75f);
    EXPECT_NE(bytes.find("TVRT"), std::string::npos);
}

TEST_F(FactOutput, NamesAndTheChain) {
    EXPECT_EQ(factOutputName("scene.ri4"), "scene.fct");
    WorkingDirectory here(dir.path());
    dir.write("plan.rib", "WorldBegin\nSphere 1 -1 1 360\nWorldEnd\n");
    dir.write("job.ctl", "ribfile \"plan.rib\"\noutformat \".fact\"\n");
    addConverters(ctx.converters);
    globalReset(ctx);
    ASSERT_TRUE(readCommandFile(ctx, "job.ctl") && runConverterSteps(ctx));
    const std::string bytes = readFile(dir.file("plan.fct"));
    ASSERT_GT(bytes.size(), 84u);
    Reader r{bytes, 40};
    EXPECT_EQ(r.u32(), 1u);  // the sphere as one group
}

}  // namespace
}  // namespace vorn
