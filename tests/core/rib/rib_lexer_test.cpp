/*
 * Writes bytes to a temporary file, lexes them with RibLexer and compares the tokens, joined by
 * "|", with the expected text. Most tests go through tokensOf, which opens the file, attaches it
 * with setInput and calls nextToken until it returns an empty token. The cases cover the batch
 * dialect's folding, comments, strings and line ends, words and strings at the edge of the
 * 511-byte line buffer, huge or random input, the background and marker callbacks, push-back, line
 * mode and the modeller dialect.
 */
#include "core/rib/rib_lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/stream_file.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::TempDir;

// Tokenizes `bytes` and renders the tokens joined by "|".
std::string tokensOf(std::string_view bytes, LexerDialect dialect = LexerDialect::Batch,
                     RibLexer* configured = nullptr) {
    TempDir dir;
    StreamFile file;
    file.setName(dir.write("in.rib", bytes));
    EXPECT_TRUE(file.open());
    RibLexer own(dialect);
    // A caller-built lexer lets a test set callbacks or folding before lexing; when one is given,
    // `dialect` only shapes the unused local lexer.
    RibLexer& lexer = configured != nullptr ? *configured : own;
    lexer.setInput(&file);
    std::string out;
    for (Token t = lexer.nextToken(); t; t = lexer.nextToken()) {
        // The separator goes before every token but the first, so an empty file gives "".
        if (!out.empty()) out += '|';
        out.append(t.text());
    }
    return out;
}

struct LexCase {
    const char* name;
    std::string input;
    std::string tokens;
};

TEST(RibLexer, TokenizesTheBatchDialect) {
    // In the backslash-ended path the escaped quote loses its backslash and the string then runs
    // to the line end; the NUL case gives its length, 22, so the string keeps that byte and what
    // follows it.
    const std::vector<LexCase> cases = {
        {"bracket glued to keyword keeps its case", "Color[1 0 0]\n", "Color|[|1|0|0|]"},
        {"words are folded to lower case", "SPHERE 1 -1 1 360\n", "sphere|1|-1|1|360"},
        {"comment after a statement is dropped", "Sphere 1 -1 1 360 # a ball\nCone 1 1 360\n",
         "sphere|1|-1|1|360|cone|1|1|360"},
        {"comment line and marker comments", "# header\n#{ \"limb\"\n#}\nWorldBegin\n", "worldbegin"},
        {"hash glued to a number is part of the word", "Scale 1#x 2\n", "scale|1#x|2"},
        {"comment after a bracket", "Color [ # red\n1 0 0 ]\n", "color|[|1|0|0|]"},
        {"strings keep quotes and case", "Surface \"Plastic\" \"Ks\" [.5]\n",
         "surface|\"Plastic\"|\"Ks\"|[|.5|]"},
        {"escaped quotes lose their backslash", "Attribute \"a\\\"b\\\"c\" 1\n",
         "attribute|\"a\"b\"c\"|1"},
        {"windows path keeps its backslashes", "ReadArchive \"C:\\scenes\\a.rib\"\n",
         "readarchive|\"C:\\scenes\\a.rib\""},
        {"path ending in a backslash runs to the line end", "Display \"C:\\out\\\" 1 2\nSphere\n",
         "display|\"C:\\out\" 1 2|sphere"},
        {"string ended by a bracket", "Polygon \"P\"[0 0 0]\n", "polygon|\"P\"|[|0|0|0|]"},
        {"unterminated string at end of file", "Surface \"plastic", "surface|\"plastic"},
        {"parentheses are tokens", "3DMetafile ( 1 6 )\n", "3dmetafile|(|1|6|)"},
        {"CR-only lines", "Sphere 1\rCone 2\r", "sphere|1|cone|2"},
        {"CR LF lines", "Sphere 1\r\nCone 2\r\n", "sphere|1|cone|2"},
        {"byte 26 ends a line", std::string("Sphere 1\x1a") + "Cone 2\n", "sphere|1|cone|2"},
        {"a NUL byte ends the line's text", std::string("Sphere 1\0 junk\nCone 2\n", 22),
         "sphere|1|cone|2"},
        {"no final line end", "WorldEnd", "worldend"},
        {"empty file", "", ""},
    };
    for (const LexCase& c : cases) EXPECT_EQ(tokensOf(c.input), c.tokens) << c.name;
}

TEST(RibLexer, CrOnlyCrLfAndLfFilesGiveTheSameTokens) {
    std::string lf = "version 3.03\nWorldBegin\n  Color [1 0 0]\n\n  Sphere 1 -1 1 360\nWorldEnd\n";
    std::string crlf, cr;
    // Each LF becomes CR LF in one copy and a lone CR in the other.
    for (char c : lf) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        cr += c == '\n' ? '\r' : c;
    }
    EXPECT_EQ(tokensOf(crlf), tokensOf(lf));
    EXPECT_EQ(tokensOf(cr), tokensOf(lf));
}

TEST(RibLexer, WordsAreNeverSplitAcrossTheLineBuffer) {
    // A 700-character line of 7-character numbers: some word straddles the
    // 511-byte chunk boundary wherever it falls.
    std::string line;
    std::vector<std::string> expected;
    // Each number and its blank take 8 bytes, so 88 of them fill 704; shifting the line by 0 to 7
    // blanks moves the 511-byte boundary through every offset of a word.
    for (int i = 0; line.size() < 700; ++i) {
        std::string word = std::to_string(1000000 + i);
        expected.push_back(word);
        line += word + " ";
    }
    std::string joined;
    for (const std::string& w : expected) joined += (joined.empty() ? "" : "|") + w;
    for (int shift = 0; shift < 8; ++shift) {
        std::string padded = std::string(static_cast<std::size_t>(shift), ' ') + line + "\n";
        EXPECT_EQ(tokensOf(padded), joined) << "shift " << shift;
    }
}

TEST(RibLexer, StringsAreNeverSplitAcrossTheLineBuffer) {
    // A 700-character line of quoted parameter names: some string straddles
    // the 511-byte chunk boundary wherever it falls, and is read whole.
    std::string line;
    std::string joined;
    // Each quoted name is 13 bytes and its " [1] " 5 more, an 18-byte group; the 16 shifts put the
    // boundary at 16 different offsets within it.
    for (int i = 0; line.size() < 700; ++i) {
        std::string word = "\"float n" + std::to_string(1000 + i) + "\"";
        joined += (joined.empty() ? "" : "|") + word;
        line += word + " [1] ";
        joined += "|[|1|]";
    }
    for (int shift = 0; shift < 16; ++shift) {
        std::string padded = std::string(static_cast<std::size_t>(shift), ' ') + line + "\n";
        EXPECT_EQ(tokensOf(padded), joined) << "shift " << shift;
    }
}

TEST(RibLexer, StringsStopAtTheChunkOfALongLine) {
    // A string longer than the line buffer ends where the buffer does; its
    // rest reads as further tokens.
    std::string body(520, 'x');
    // The opening quote plus 510 x's fills the 511-byte chunk; the remaining 10 x's and the
    // closing quote come back as a second token.
    EXPECT_EQ(tokensOf("\"" + body + "\"\n"),
              "\"" + std::string(510, 'x') + "|" + std::string(10, 'x') + "\"");
}

TEST(RibLexer, HugeLinesAndGarbageDoNotBreakIt) {
    std::string huge(10 * 1024 * 1024, 'a');
    for (std::size_t i = 100; i < huge.size(); i += 997) huge[i] = ' ';
    std::string tokens = tokensOf(huge + "\nSphere 1\n");
    // The last 8 characters are "sphere|1": the statement after the huge line still lexes.
    EXPECT_EQ(tokens.substr(tokens.size() - 8), "sphere|1");

    std::string garbage;
    std::uint32_t x = 12345;
    for (int i = 0; i < 200000; ++i) {
        // A fixed-seed linear congruential step, so every run lexes the same bytes; the top 8 bits
        // of each state become one byte.
        x = x * 1103515245u + 12345u;
        garbage += static_cast<char>(x >> 24);
    }
    tokensOf(garbage);  // must simply end; the sanitizer build checks the memory
    RibLexer modeller(LexerDialect::Modeller);
    tokensOf(garbage, LexerDialect::Modeller, &modeller);
}

TEST(RibLexer, BackgroundCommentSetsThePictureName) {
    RibLexer lexer;
    std::string background;
    // The "#$" line yields no token; its quoted name reaches the callback without its quotes.
    lexer.onBackground = [&](std::string_view name) { background = name; };
    EXPECT_EQ(tokensOf("#$ \"sky.bmp\"\nSphere 1\n", LexerDialect::Batch, &lexer), "sphere|1");
    EXPECT_EQ(background, "sky.bmp");
}

TEST(RibLexer, PushBackAndRestOfLine) {
    TempDir dir;
    StreamFile file;
    file.setName(dir.write("in.rib", "Sphere 1 2\nCone\n"));
    ASSERT_TRUE(file.open());
    RibLexer lexer;
    lexer.setInput(&file);
    EXPECT_EQ(lexer.nextToken().text(), "sphere");
    EXPECT_EQ(lexer.restOfLineLength(), 4u);  // "1 2\n"
    Token one = lexer.nextToken();
    lexer.ungetToken();
    EXPECT_EQ(lexer.restOfLineLength(), 4u);  // "2\n" plus the pushed-back "1" and a blank
    EXPECT_EQ(lexer.nextToken().text(), one.text());
    EXPECT_EQ(lexer.nextToken().text(), "2");
    EXPECT_EQ(lexer.nextToken().text(), "cone");
    // The file position less the unread part of the line comes to 16, the 11 bytes of "Sphere 1
    // 2\n" plus the 5 of "Cone\n".
    EXPECT_EQ(file.tell() - static_cast<std::int64_t>(lexer.restOfLineLength()), 16);
    EXPECT_FALSE(lexer.nextToken());
}

TEST(RibLexer, LineMode) {
    TempDir dir;
    StreamFile file;
    file.setName(dir.write("in.rib", "\tAttributeBegin  # x\n  [ 1 2 ]\n# note\nSphere 1\n"));
    ASSERT_TRUE(file.open());
    RibLexer lexer;
    lexer.setInput(&file);
    ASSERT_TRUE(lexer.readLine());
    // Indentation keeps the leading whitespace as read, while the first word is folded.
    EXPECT_EQ(lexer.indentation(), "\t");
    EXPECT_EQ(lexer.firstWord(), "attributebegin");
    std::string copied;
    // Lines that start no statement, here a bracket continuation and a comment line, go to the
    // callback with their line ends; the next statement line is pushed back for readLine.
    ASSERT_TRUE(lexer.skipToStatementLine([&](std::string_view s) { copied += s; }));
    EXPECT_EQ(copied, "  [ 1 2 ]\n# note\n");
    ASSERT_TRUE(lexer.readLine());  // the pushed-back statement line
    EXPECT_EQ(lexer.firstWord(), "sphere");
    EXPECT_EQ(lexer.nextToken().text(), "sphere");
    EXPECT_EQ(lexer.nextToken().text(), "1");
    EXPECT_FALSE(lexer.readLine());
}

TEST(RibLexer, ModellerDialect) {
    const std::vector<LexCase> cases = {
        {"commas separate and braces are tokens", "Point 1,2,3 {x}\n", "point|1|2|3|{|x|}"},
        {"parentheses are word characters", "f(1)\n", "f(1)"},
        {"strings run across lines", "Name \"two\nlines\" 5\n", "name|\"two\nlines\"|5"},
        {"backslash takes the next character literally", "S \"a\\\"b\\\\c\"\n",
         "s|\"a\"b\\c\""},
    };
    for (const LexCase& c : cases) {
        EXPECT_EQ(tokensOf(c.input, LexerDialect::Modeller), c.tokens) << c.name;
    }

    std::string longString = "\"" + std::string(600, 'q') + "\"\n";
    std::string cut = tokensOf(longString, LexerDialect::Modeller);
    // The joined output is 510 characters, so the 600-character string does not come through
    // whole.
    EXPECT_EQ(cut.size(), 510u);

    RibLexer lexer(LexerDialect::Modeller);
    // With folding off, "Polygon" keeps its case in the expected tokens.
    lexer.setFolding(false);
    std::vector<std::string> markers;
    // Each marker comment reports its marker character and the rest of its line; the "#$" line is
    // not among them.
    lexer.onMarker = [&](char m, std::string_view rest) { markers.push_back(m + std::string(rest)); };
    EXPECT_EQ(tokensOf("#< \"arm\"\nPolygon\n#>\n#$ \"bg\"\n", LexerDialect::Modeller, &lexer),
              "Polygon");
    EXPECT_EQ(markers, (std::vector<std::string>{"< \"arm\"", ">"}));
}

}  // namespace
}  // namespace vorn
