/*
 * Tests reading and writing map files: an 82-byte header followed by 44-byte records, each a
 * 40-byte name and a 4-byte id with its most significant byte first. The upper 16 bits of an id,
 * taken as signed, give a body part, and bodyPartParent maps a body part to its parent.
 */
#include "core/figures/map_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/stream_file.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

// A record built byte by byte: the name padded with NULs to 40 bytes (or
// filling them), the id most significant byte first.
std::string record(const std::string& name, unsigned char b0, unsigned char b1, unsigned char b2,
                   unsigned char b3) {
    // Names longer than 40 bytes are cut to 40; shorter ones are padded with NULs.
    std::string r = name.substr(0, 40);
    r.resize(40, '\0');
    r += static_cast<char>(b0);
    r += static_cast<char>(b1);
    r += static_cast<char>(b2);
    r += static_cast<char>(b3);
    return r;
}

// Opens the file in the default direction and fails the test if opening or reading fails.
std::vector<MapRecord> readAll(const std::string& path) {
    StreamFile file;
    file.setName(path);
    EXPECT_TRUE(file.open());
    std::vector<MapRecord> records;
    EXPECT_TRUE(readMapFile(file, records));
    return records;
}

TEST(MapFile, RecordsAfterTheHeaderWithBigEndianIds) {
    testing::TempDir dir;
    const std::string full(40, 'n');  // fills its 40 bytes: no terminator
    std::string bytes(82, 'h');       // the header is not read
    bytes += record("pelvis", 0x00, 0x00, 0x00, 0x01);
    // The id 0x000B1234 has 0x000B, that is 11, as its upper half, and that is its body part.
    bytes += record("l_forearm", 0x00, 0x0B, 0x12, 0x34);
    bytes += record(full, 0xFF, 0xFF, 0x00, 0x02);
    bytes += std::string(43, 'x');  // a record cut short is not one
    const std::vector<MapRecord> records = readAll(dir.write("a.map", bytes));
    // 82 header bytes and three whole 44-byte records give three records.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].name, "pelvis");
    EXPECT_EQ(records[0].id, 1u);
    EXPECT_EQ(records[0].bodyPart(), 0);
    EXPECT_EQ(records[1].name, "l_forearm");
    EXPECT_EQ(records[1].id, 0x000B1234u);
    EXPECT_EQ(records[1].bodyPart(), 11);
    EXPECT_EQ(records[2].name, full);
    EXPECT_EQ(records[2].bodyPart(), -1);  // the upper half is signed
}

TEST(MapFile, ShortFilesHaveNoRecords) {
    testing::TempDir dir;
    EXPECT_TRUE(readAll(dir.write("empty.map", "")).empty());
    // 81 bytes are one short of the header; 82 + 43 holds a header but no full record.
    EXPECT_TRUE(readAll(dir.write("header.map", std::string(81, '\0'))).empty());
    EXPECT_TRUE(readAll(dir.write("one.map", std::string(82 + 43, '\0'))).empty());
}

TEST(MapFile, WrittenBytesAreTheLayoutAndReadBack) {
    testing::TempDir dir;
    // The 45-byte name is cut to 40 on write, and 0x80000000 checks that the top bit of the id
    // survives the round trip.
    const std::vector<MapRecord> records{{"head", 0x00010002u}, {std::string(45, 'q'), 0x80000000u}};
    const std::string path = dir.file("w.map");
    {
        StreamFile file;
        file.setName(path);
        file.setDirection(StreamFile::Direction::Write);
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(writeMapFile(file, records));
        // The file is closed inside its own block before its bytes are read back.
        ASSERT_TRUE(file.close());
    }
    // The writer fills the header with 82 NULs.
    const std::string expected = std::string(82, '\0') + record("head", 0, 1, 0, 2) +
                                 record(std::string(40, 'q'), 0x80, 0, 0, 0);
    EXPECT_EQ(testing::readFile(path), expected);
    const std::vector<MapRecord> back = readAll(path);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].name, "head");
    EXPECT_EQ(back[1].name, std::string(40, 'q'));
    EXPECT_EQ(back[1].id, 0x80000000u);
}

TEST(MapFile, BodyPartParentsFollowTheHierarchy) {
    // Body part 0 has no parent, nor do numbers outside the table such as 43 and -1; each other
    // case pins one entry of the parent table.
    EXPECT_EQ(bodyPartParent(0), -1);
    EXPECT_EQ(bodyPartParent(1), 2);
    EXPECT_EQ(bodyPartParent(2), 19);
    EXPECT_EQ(bodyPartParent(8), 0);
    EXPECT_EQ(bodyPartParent(13), 12);
    EXPECT_EQ(bodyPartParent(18), 17);
    EXPECT_EQ(bodyPartParent(36), 0);
    EXPECT_EQ(bodyPartParent(38), 37);
    EXPECT_EQ(bodyPartParent(39), 0);
    EXPECT_EQ(bodyPartParent(42), 41);
    EXPECT_EQ(bodyPartParent(43), -1);
    EXPECT_EQ(bodyPartParent(-1), -1);
}

}  // namespace
}  // namespace vorn
