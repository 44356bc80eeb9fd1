/*
 * Checks how MessageLog keeps messages. The on-screen view breaks text into 40-character lines and
 * shows the last 11, while the echo stream and the listener each get every message unbroken.
 * Control bytes are escaped the same way in all three outputs.
 */
#include "platform/message_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vorn {
namespace {

TEST(MessageLog, LongMessagesWrapAtFortyCharacters) {
    MessageLog log;
    std::string message(95, 'm');
    log.append(message);
    log.append("next");
    // 95 characters give 40 + 40 + 15, then "next" takes the fourth line; displayLines still
    // returns 11 entries, the unused ones empty.
    auto lines = log.displayLines();
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], std::string(40, 'm'));
    EXPECT_EQ(lines[1], std::string(40, 'm'));
    EXPECT_EQ(lines[2], std::string(15, 'm'));
    EXPECT_EQ(lines[3], "next");
    EXPECT_EQ(lines[4], "");
}

TEST(MessageLog, TheTwelfthLinePushesTheFirstOutOfView) {
    MessageLog log;
    for (int i = 1; i <= 11; ++i) log.printf("line %d", i);
    auto full = log.displayLines();
    EXPECT_EQ(full.front(), "line 1");
    EXPECT_EQ(full.back(), "line 11");
    log.printf("line %d", 12);
    auto lines = log.displayLines();
    EXPECT_EQ(lines.front(), "line 2");
    EXPECT_EQ(lines.back(), "line 12");
    // After 30 lines the view starts at 30 - 11 + 1 = 20.
    for (int i = 13; i <= 30; ++i) log.printf("line %d", i);
    EXPECT_EQ(log.displayLines().front(), "line 20");
    EXPECT_EQ(log.displayLines().back(), "line 30");
}

TEST(MessageLog, EchoPrintsEachMessageWholeOnOneLine) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    MessageLog log;
    log.setEcho(stream);
    std::string seen;
    log.setListener([&](std::string_view m) { seen += std::string(m) + ";"; });
    log.append(std::string(45, 'a'));
    // A message's own trailing newline is not doubled in the echo and is dropped before the
    // listener sees it.
    log.append("Conversion complete\n");
    std::rewind(stream);
    char buffer[200] = {};
    std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, stream);
    std::fclose(stream);
    EXPECT_EQ(std::string(buffer, n), std::string(45, 'a') + "\nConversion complete\n");
    EXPECT_EQ(seen, std::string(45, 'a') + ";Conversion complete;");
}

TEST(MessageLog, ControlBytesAreShownEscaped) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    MessageLog log;
    log.setEcho(stream);
    std::string seen;
    log.setListener([&](std::string_view m) { seen = m; });
    log.printf("Unexpected %s where a statement should begin", "\x1b[2J\x07" "a\nb\x7f\xe9");
    // ESC, BEL, LF and DEL become uppercase \xHH text; the byte 0xE9 is kept as it is.
    const std::string expected = "Unexpected \\x1B[2J\\x07a\\x0Ab\\x7F\xe9 where a statement should begin";
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(log.displayLines()[0], expected.substr(0, 40));
    std::rewind(stream);
    char buffer[200] = {};
    std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, stream);
    std::fclose(stream);
    EXPECT_EQ(std::string(buffer, n), expected + "\n");
}

}  // namespace
}  // namespace vorn
