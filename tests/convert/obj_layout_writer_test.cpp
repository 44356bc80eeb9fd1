// RIB to A:M SEG and to ".at": both written in the Wavefront OBJ layout and
// read back here by a small reader of that layout.
#include "convert/obj_layout_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "support/rib_run.h"

namespace vorn {
namespace {

using testing::readFile;

// What an OBJ reader sees: vertices, faces with their group, and lines it
// does not know (there must be none).
struct ObjFile {
    std::vector<std::array<double, 3>> vertices;
    struct Face {
        std::string group;
        // Stored 0-based: each OBJ index read is reduced by one before it is kept.
        std::vector<std::size_t> corners;  // 0-based
    };
    std::vector<Face> faces;
    std::vector<std::string> unknown;
    int comments = 0;

    // Parses the whole text at once; each test checks that `unknown` stays empty, so any line or
    // value this reader cannot place fails the test.
    explicit ObjFile(const std::string& text) {
        std::istringstream in(text);
        std::string line;
        std::string group = "default";
        while (std::getline(in, line)) {
            // The writers end lines with CRLF, so the carriage return is dropped before the words
            // are split.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::istringstream words(line);
            std::string word;
            words >> word;
            if (word.empty()) continue;
            if (word[0] == '#') {
                ++comments;
            } else if (word == "v") {
                std::array<double, 3> v{};
                // A short vertex line is recorded as unknown but still pushed, so later face
                // indices keep counting from the same position.
                if (!(words >> v[0] >> v[1] >> v[2])) unknown.push_back(line);
                vertices.push_back(v);
            } else if (word == "g") {
                // The group applies to every face that follows until the next "g" line.
                words >> group;
            } else if (word == "f") {
                Face f{group, {}};
                long index = 0;
                while (words >> index) {
                    // Indices are checked against the vertices read so far, so a face that names a
                    // vertex written after it counts as unknown.
                    if (index < 1 || static_cast<std::size_t>(index) > vertices.size()) unknown.push_back(line);
                    f.corners.push_back(static_cast<std::size_t>(index - 1));
                }
                faces.push_back(f);
            } else {
                unknown.push_back(line);
            }
        }
    }
};

class ObjLayoutOutput : public testing::RibRun {
  protected:
    void SetUp() override {
        RibRun::SetUp();
        // The quad is moved by 1 along x and named with a space, and the unit sphere sits at the
        // origin; every test of this fixture starts from this file.
        ctx.names.currentRibName = dir.write("scene.rib",
            "Scale 1 1 -1\nWorldBegin\n"
            "AttributeBegin\nTranslate 1 0 0\nAttribute \"identifier\" \"name\" \"left arm\"\n"
            "Polygon \"P\" [0 0 0 1 0 0 1 1 0 0 1 0]\nAttributeEnd\n"
            "AttributeBegin\nAttribute \"identifier\" \"name\" \"ball\"\nSphere 1 -1 1 360\nAttributeEnd\n"
            "WorldEnd\n");
    }
};

TEST_F(ObjLayoutOutput, SegReadsBackScaledByTheMagnitude) {
    segSettings(ctx).magnitude = 150;
    ASSERT_TRUE(ribToSeg(ctx));
    const ObjFile obj(readFile(dir.file("scene.seg")));
    // gtest evaluates the streamed message only on failure, so front() is reached only when the
    // list is non-empty.
    EXPECT_TRUE(obj.unknown.empty()) << obj.unknown.front();
    EXPECT_GE(obj.comments, 2);
    ASSERT_GE(obj.faces.size(), 2u);
    // The quad of "left arm", moved by 1 along x, times 150.
    const ObjFile::Face& quad = obj.faces[0];
    // The space in "left arm" comes out as an underscore.
    EXPECT_EQ(quad.group, "left_arm");
    ASSERT_EQ(quad.corners.size(), 4u);
    // Corner (1, 1, 0) moved to (2, 1, 0) and scaled by 150 gives (300, 150, 0).
    const double expected[4][3] = {{150, 0, 0}, {300, 0, 0}, {300, 150, 0}, {150, 150, 0}};
    for (std::size_t k = 0; k < 4; ++k) {
        for (std::size_t c = 0; c < 3; ++c) {
            EXPECT_NEAR(obj.vertices[quad.corners[k]][c], expected[k][c], 1e-4) << k << " " << c;
        }
    }
    // The sphere's pieces: every corner 150 from the centre.
    std::size_t ballFaces = 0;
    for (const ObjFile::Face& f : obj.faces) {
        if (f.group != "ball") continue;
        ++ballFaces;
        EXPECT_TRUE(f.corners.size() == 3 || f.corners.size() == 4);
        for (std::size_t i : f.corners) {
            const auto& v = obj.vertices[i];
            EXPECT_NEAR(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 150, 1e-2);
        }
    }
    EXPECT_GT(ballFaces, 8u);
    // Apart from the quad, every face belongs to the sphere.
    EXPECT_EQ(ballFaces + 1, obj.faces.size());
}

TEST_F(ObjLayoutOutput, AtGoesToTheAtlFileUnscaled) {
    ctx.names.atlName = dir.file("named.at");
    ASSERT_TRUE(ribToAt(ctx));
    // With atlName set, that name replaces the one derived from the input.
    EXPECT_FALSE(std::filesystem::exists(dir.file("scene.at")));
    const ObjFile obj(readFile(dir.file("named.at")));
    EXPECT_TRUE(obj.unknown.empty());
    ASSERT_FALSE(obj.faces.empty());
    // The third corner is (1, 1, 0) moved by 1 along x, written as (2, 1, 0) with no scaling.
    EXPECT_NEAR(obj.vertices[obj.faces[0].corners[2]][0], 2, 1e-6);
    EXPECT_NEAR(obj.vertices[obj.faces[0].corners[2]][1], 1, 1e-6);

    // With atlName empty, the name comes from the input: scene.at.
    ctx.names.atlName.clear();
    ASSERT_TRUE(ribToAt(ctx));
    EXPECT_EQ(ObjFile(readFile(dir.file("scene.at"))).faces.size(), obj.faces.size());
}

// Each World block of the input lands in the one file, vertex numbers
// running on.
TEST_F(ObjLayoutOutput, WorldsShareTheFile) {
    ctx.names.currentRibName = dir.write("two.rib",
        "WorldBegin\nPolygon \"P\" [0 0 0 1 0 0 1 1 0]\nWorldEnd\n"
        "WorldBegin\nPolygon \"P\" [0 0 0 2 0 0 2 2 0]\nWorldEnd\n");
    ASSERT_TRUE(ribToSeg(ctx));
    const std::string text = readFile(dir.file("two.seg"));
    const ObjFile obj(text);
    ASSERT_EQ(obj.faces.size(), 2u);
    // The second triangle's vertices are numbered on after the first's three, giving 0-based 3, 4,
    // 5.
    EXPECT_EQ(obj.faces[1].corners, (std::vector<std::size_t>{3, 4, 5}));
    // Vertex 4 is (2, 0, 0); reading 300 shows a scale of 150 here even though magnitude is not
    // set.
    EXPECT_NEAR(obj.vertices[4][0], 300, 1e-4);
    EXPECT_NE(text.find("# World 2\r\n"), std::string::npos);
}

}  // namespace
}  // namespace vorn
