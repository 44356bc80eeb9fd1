/*
 * Tests the block-reading stream file through its status codes. Files in a temporary directory are
 * opened, read in blocks, peeked and consumed, seeked, written, and refused for overlong names or
 * non-regular files. After most calls the test checks status(), since end of data and open
 * failures are told apart only there. A message log passed to the constructor collects the
 * messages that some failures produce.
 */
#include "platform/stream_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/message_log.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::readFile;
using testing::TempDir;

TEST(StreamFile, StatusCodes) {
    TempDir dir;
    StreamFile file;
    EXPECT_FALSE(file.close());
    EXPECT_EQ(file.status(), StreamFile::kNotOpen);

    file.setName(dir.file("missing.rib"));
    EXPECT_FALSE(file.open());
    EXPECT_EQ(file.status(), StreamFile::kOpenFailed);

    file.setName(dir.path());  // a directory is not a readable file
    EXPECT_FALSE(file.open());
    EXPECT_EQ(file.status(), StreamFile::kOpenFailed);

    file.setName(dir.write("a.rib", std::string(700, 'x')));
    ASSERT_TRUE(file.open());
    EXPECT_EQ(file.status(), StreamFile::kSuccess);
    char block[StreamFile::kBlockSize];
    // The expected counts imply 512-byte blocks: 700 bytes read as 512 and then 188. The short
    // block already reports kEndOfData, and a further read returns 0 and keeps it.
    EXPECT_EQ(file.readBlock(block), 512u);
    EXPECT_EQ(file.status(), StreamFile::kSuccess);
    EXPECT_EQ(file.readBlock(block), 188u);
    EXPECT_EQ(file.status(), StreamFile::kEndOfData);
    EXPECT_EQ(file.readBlock(block), 0u);
    EXPECT_EQ(file.status(), StreamFile::kEndOfData);
    EXPECT_TRUE(file.close());
}

TEST(StreamFile, SeekAndTell) {
    TempDir dir;
    StreamFile file;
    file.setName(dir.write("a.rib", "0123456789"));
    ASSERT_TRUE(file.open());
    char block[StreamFile::kBlockSize];
    // consume(0) moves nothing, so peek still starts at the first byte.
    file.consume(0);
    EXPECT_EQ(file.peek().substr(0, 3), "012");
    file.consume(3);
    EXPECT_EQ(file.tell(), 3);
    // Four bytes back from the end of a 10-byte file is position 6.
    ASSERT_TRUE(file.seek(-4, StreamFile::Origin::End));
    EXPECT_EQ(file.tell(), 6);
    EXPECT_EQ(file.readBlock(block), 4u);
    EXPECT_EQ(std::string(block, 4), "6789");
    ASSERT_TRUE(file.seek(2, StreamFile::Origin::Start));
    // After the seek, peek holds everything from position 2 to the end.
    EXPECT_EQ(file.peek(), "23456789");
}

TEST(StreamFile, ReadWriteTemporaryFile) {
    TempDir dir;
    StreamFile file;
    file.setName(dir.file("~VORN8B1.TMP"));
    // In ReadWrite mode, open creates the missing file, and the same object writes and then reads.
    file.setDirection(StreamFile::Direction::ReadWrite);
    ASSERT_TRUE(file.open());
    std::string big(100000, 'b');
    ASSERT_TRUE(file.write("head "));
    ASSERT_TRUE(file.write(big));
    // 5 bytes of "head " plus 100000 of 'b'.
    EXPECT_EQ(file.tell(), 100005);
    // Reading what was written needs this seek back to the start.
    ASSERT_TRUE(file.seek(0, StreamFile::Origin::Start));
    EXPECT_EQ(file.peek().substr(0, 6), "head b");
    ASSERT_TRUE(file.close());
    EXPECT_EQ(readFile(dir.file("~VORN8B1.TMP")).size(), 100005u);
}

TEST(StreamFile, RefusesOverlongNames) {
    MessageLog log;
    std::vector<std::string> messages;
    log.setListener([&](std::string_view m) { messages.emplace_back(m); });
    StreamFile file(&log);
    // A name of exactly kMaxNameLength characters is accepted; one more is refused and logs a
    // single message.
    EXPECT_TRUE(file.setName(std::string(StreamFile::kMaxNameLength, 'n')));
    EXPECT_FALSE(file.setName(std::string(StreamFile::kMaxNameLength + 1, 'n')));
    ASSERT_EQ(messages.size(), 1u);
    // rfind with position 0 matches only at the start, so this checks that the message begins with
    // the name.
    EXPECT_EQ(messages[0].rfind("File name too long: nnn", 0), 0u);
}

TEST(StreamFile, AFailingReadIsReportedAndEndsTheInput) {
    // Reading this process's memory image at offset 0 fails with an I/O error.
    MessageLog log;
    std::vector<std::string> messages;
    log.setListener([&](std::string_view m) { messages.emplace_back(m); });
    StreamFile file(&log);
    file.setName("/proc/self/mem");
    if (!file.open()) GTEST_SKIP() << "no /proc here";
    // The first peek tries to read, fails and returns nothing. The second does not report again,
    // so exactly one message is logged.
    EXPECT_TRUE(file.peek().empty());
    EXPECT_TRUE(file.readFailed());
    EXPECT_TRUE(file.peek().empty());  // reported once
    EXPECT_EQ(messages, std::vector<std::string>{"Cannot read /proc/self/mem"});
}

TEST(StreamFile, CreatingAFileInAMissingFolderFails) {
    TempDir dir;
    StreamFile file;
    file.setName(dir.file("no/such/folder/out.ri1"));
    file.setDirection(StreamFile::Direction::Write);
    EXPECT_FALSE(file.open());
    EXPECT_EQ(file.status(), StreamFile::kOpenFailed);
    EXPECT_FALSE(file.write("x"));
    EXPECT_EQ(file.status(), StreamFile::kNotOpen);
}

TEST(StreamFile, RegularOnlyRefusesPipesAndDevicesWithoutWaiting) {
    TempDir dir;
    StreamFile file;
    file.setName(dir.write("a.bmp", std::string(700, 'x')));
    file.setRegularOnly(true);
    ASSERT_TRUE(file.open());
    // regularSize is the size of a regular file, and -1 for anything else.
    EXPECT_EQ(file.regularSize(), 700);
    // The regular-only check does not consume data: all 700 bytes are still read.
    EXPECT_EQ(file.peek().size(), 700u);  // reads as usual after the check
    EXPECT_TRUE(file.close());

    const std::string pipe = dir.file("pipe.bmp");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Without a writer a blocking open would never return.
    for (const std::string& name : {pipe, std::string("/dev/null"), dir.path()}) {
        SCOPED_TRACE(name);
        file.setName(name);
        EXPECT_FALSE(file.open());
        EXPECT_EQ(file.status(), StreamFile::kOpenFailed);
        EXPECT_EQ(file.regularSize(), -1);
    }

    // Without the setting a device opens, with no regular size; writing
    // ignores the setting.
    StreamFile plain;
    plain.setName("/dev/null");
    ASSERT_TRUE(plain.open());
    EXPECT_EQ(plain.regularSize(), -1);
    EXPECT_TRUE(plain.close());
    StreamFile out;
    out.setRegularOnly(true);
    out.setDirection(StreamFile::Direction::Write);
    out.setName("/dev/null");
    // The same device is accepted for writing even with regular-only set.
    EXPECT_TRUE(out.open());
    EXPECT_TRUE(out.close());
}

}  // namespace
}  // namespace vorn
