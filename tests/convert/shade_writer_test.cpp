// RIB to Shade: the records of the file, built here from the format's layout
// (16-bit class, 16-bit identifier, 32-bit size, big-endian data).
#include "convert/shade_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/batch_context.h"
#include "support/rib_run.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::readFile;

const std::string kSignature("\x76\x54\x32\x10\x32\x10\x32\x10\x76\x54\x32\x10", 12);

// Expected records.
struct Records {
    std::string bytes;
    void u32(std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) bytes += static_cast<char>((v >> s) & 0xFF);
    }
    void head(std::uint32_t cls, std::uint32_t id, std::uint32_t size) {
        u32(cls << 16 | id);
        u32(size);
    }
    void begin(std::uint32_t id) { head(1, id, 0); }
    void end(std::uint32_t id) { head(2, id, 0); }
    void integer(std::uint32_t id, std::uint32_t v) { head(3, id, 4), u32(v); }
    void value(std::uint32_t id, std::uint32_t v) { head(5, id, 4), u32(v); }
    void real(std::uint32_t id, float f) {
        std::uint32_t b;
        std::memcpy(&b, &f, 4);
        head(4, id, 4);
        u32(b);
    }
    void matrix(const std::vector<float>& m) {
        head(8, 1, 64);
        for (float f : m) {
            std::uint32_t b;
            std::memcpy(&b, &f, 4);
            u32(b);
        }
    }
    void common(std::uint32_t kind) {
        begin(0x40);
        integer(1, 0);
        integer(2, 0);
        value(0, kind);
        end(0x40);
    }
};

class ShadeOutput : public testing::RibRun {
  protected:
    std::string convert(const std::string& rib) {
        ctx.names.currentRibName = dir.write("scene.rib", rib);
        EXPECT_TRUE(ribToShade(ctx));
        return readFile(dir.file("scene.shd"));
    }
};

// A camera with a negative determinant keeps the world's CTM the identity.
constexpr const char* kCamera = "Scale 1 1 -1\n";

TEST_F(ShadeOutput, EmptyWorldIsTheSignature) {
    EXPECT_EQ(convert("WorldBegin\nWorldEnd\n"), kSignature);
}

// A sphere of radius 2 and a cylinder: primitive objects placed by a matrix,
// written in the current part.
TEST_F(ShadeOutput, Primitives) {
    Records r;
    r.begin(0x0D);
    r.common(0);
    r.matrix({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1});
    r.value(0, 0);
    r.end(0x0D);
    r.begin(0x0E);
    r.common(0);
    r.matrix({0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0, 0, -1, 1});
    r.real(1, 0.0f);
    r.real(2, 6.2831855f);
    r.value(0, 0);
    r.begin(1);
    r.begin(2);
    r.head(7, 1, 12);
    r.u32(0), r.u32(0), r.u32(0x40400000);  // (0, 0, 3)
    r.end(2);
    r.end(1);
    r.end(0x0E);
    EXPECT_EQ(convert(std::string(kCamera) +
                      "WorldBegin\nSphere 2 -2 2 360\nCylinder 0.5 -1 2 360\nWorldEnd\n"),
              kSignature + r.bytes);
}

// A Polygon of four points inside an AttributeBegin block: the block's part
// and, inside it, the mesh's own part with points, edges and faces.
TEST_F(ShadeOutput, PolygonInABlock) {
    Records r;
    const std::vector<float> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    auto part = [&]() {
        r.begin(7);
        r.common(0);
        r.value(0, 2);
        r.integer(1, 0);
        r.matrix(identity);
    };
    part();
    part();
    r.begin(0x3A);
    r.common(0);
    r.integer(1, 4);
    r.integer(2, 0);
    r.integer(3, 0);
    r.begin(0x3B);
    const float points[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (const auto& p : points) {
        r.head(7, 1, 12);
        for (float f : p) {
            std::uint32_t b;
            std::memcpy(&b, &f, 4);
            r.u32(b);
        }
    }
    r.end(0x3B);
    r.begin(0x3C);
    // Each edge once, as (lower, higher), in the order the face meets them.
    const std::uint32_t edges[4][2] = {{0, 1}, {1, 2}, {2, 3}, {0, 3}};
    for (const auto& e : edges) {
        r.integer(1, e[0]);
        r.integer(1, e[1]);
    }
    r.end(0x3C);
    r.begin(0x44);
    r.integer(0, 4);
    for (std::uint32_t v = 0; v < 4; ++v) r.integer(0, v);
    r.end(0x44);
    r.value(0, 0);
    r.real(1, 90.0f);
    r.end(0x3A);
    r.end(7);
    r.end(7);
    EXPECT_EQ(convert(std::string(kCamera) +
                      "WorldBegin\nAttributeBegin\nPolygon \"P\" [0 0 0 1 0 0 1 1 0 0 1 0]\n"
                      "AttributeEnd\nWorldEnd\n"),
              kSignature + r.bytes);
}

// A block still open when the world ends is closed with it.
TEST_F(ShadeOutput, OpenPartsClosedAtTheEnd) {
    const std::string bytes =
        convert(std::string(kCamera) + "WorldBegin\nAttributeBegin\nTransformBegin\nWorldEnd\n");
    Records r;
    const std::vector<float> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int part = 0; part < 2; ++part) {
        r.begin(7);
        r.common(0);
        r.value(0, 2);
        r.integer(1, 0);
        r.matrix(identity);
    }
    r.end(7);
    r.end(7);
    EXPECT_EQ(bytes, kSignature + r.bytes);
}

TEST_F(ShadeOutput, NamesAndFailures) {
    EXPECT_EQ(shadeOutputName("scene.ri1"), "scene.shd");
    EXPECT_EQ(shadeOutputName("scene.txt"), "scene.txt.shd");
    ctx.names.currentRibName = dir.file("absent.rib");
    EXPECT_FALSE(ribToShade(ctx));
    EXPECT_EQ(messages, std::vector<std::string>{"Cannot open " + dir.file("absent.rib")});
}

}  // namespace
}  // namespace vorn
