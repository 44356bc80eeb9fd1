#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vorn {

class StreamFile;

// Four bytes wide, so that a Token has no tail padding: a type with tail
// padding is copied field by field of its data size (13 bytes), in two
// overlapping moves that stall the store-to-load forwarding of every token.
enum class TokenKind : std::uint32_t {
    None,  // end of input
    Word,  // keyword, number or any other unquoted run
    String,  // text between double quotes, quotes kept
    OpenBracket,
    CloseBracket,
    OpenParen,
    CloseParen,
    OpenBrace,   // modeller dialect only
    CloseBrace,  // modeller dialect only
};

// A token. The text points into the lexer's buffers and stays valid until the
// next call to nextToken().
// Sixteen bytes, so that a token is returned in registers.
struct Token {
    const char* data = nullptr;
    std::uint32_t size = 0;
    TokenKind kind = TokenKind::None;

    Token() = default;
    Token(TokenKind k, std::string_view t)
        : data(t.data()), size(static_cast<std::uint32_t>(t.size())), kind(k) {}

    std::string_view text() const { return std::string_view(data, size); }
    explicit operator bool() const { return kind != TokenKind::None; }
    bool is(TokenKind k) const { return kind == k; }
    bool isBracket() const { return kind >= TokenKind::OpenBracket; }
};
static_assert(sizeof(Token) == 16);

// The two spellings of RIB the programs read. The batch dialect has the
// parenthesis tokens, strings that end with their line and the "#$"
// background comment; the modeller dialect has braces instead of
// parentheses, commas as separators, strings that run across lines with
// backslash escapes, switchable case folding and group-marker comments.
enum class LexerDialect : std::uint8_t { Batch, Modeller };

// Tokenizer over a StreamFile, plus the line mode used by readers that work
// by whole lines. Line buffer capacity and string rules are part of the RIB
// syntax the programs accept: a physical line longer than 511 bytes is read
// in chunks, and neither words nor quoted strings are split across chunks.
class RibLexer {
public:
    static constexpr std::size_t kLineCapacity = 512;
    static constexpr std::size_t kIndentCapacity = 256;
    static constexpr std::size_t kStringCapacity = 512;  // modeller strings

    explicit RibLexer(LexerDialect dialect = LexerDialect::Batch);

    LexerDialect dialect() const { return dialect_; }
    void setInput(StreamFile* input) { input_ = input; }
    StreamFile* input() const { return input_; }

    // Empties the line buffer and clears the push-backs.
    void reset();

    Token nextToken();
    // The next nextToken() returns the same token again (one level).
    void ungetToken() { pushedBack_ = true; }
    // Characters of the current line not yet consumed; a pushed-back token
    // counts with its length plus one. input()->tell() - restOfLineLength()
    // is the file offset where the next unread token's line text resumes.
    std::size_t restOfLineLength() const;

    // Case folding of words (modeller dialect only; on after a reset).
    void setFolding(bool on) { folding_ = on; }

    // "#$" followed by a quoted name: called with the name without quotes.
    std::function<void(std::string_view)> onBackground;
    // Modeller dialect: a comment whose first character after "#" is one of
    // "<", ">", "{", "}" is handed here with that character and the rest of
    // the line (the line end excluded).
    std::function<void(char marker, std::string_view rest)> onMarker;

    // Line mode. readLine() reads the next line, copies its leading blanks and
    // tabs to indentation() and the leading run of letters, folded to lower
    // case, to firstWord(). Returns false at end of input.
    bool readLine();
    // Reads the next line without looking at it.
    bool nextLine();
    // The next readLine()/nextLine() returns the same line again.
    void ungetLine() { linePushedBack_ = true; }
    // Reads lines until one whose first non-blank character is a letter and
    // leaves it pushed back; every skipped line goes to `copy` (indentation,
    // then the line) when `copy` is set. Returns false at end of input.
    bool skipToStatementLine(const std::function<void(std::string_view)>& copy);

    // The current line as read (with its line end, if it had one).
    std::string_view line() const { return std::string_view(line_.data(), lineLength_); }
    // Valid until the next line is read.
    std::string_view indentation() const {
        return std::string_view(line_.data() + indentBegin_, indentLength_);
    }
    std::string_view firstWord() const { return firstWord_; }

private:
    enum CharClass : std::uint8_t {
        kOther = 0,
        kSpace = 1,     // separates tokens
        kBracket = 2,   // a one-character token
        kEnd = 4,       // the zero behind the text of a line
        kLineEnd = 8,   // ends a physical line: CR, LF, byte 26
        kUpper = 16,    // A-Z, folded in words
        kWordStop = kSpace | kBracket | kEnd,
    };

    // Reads one physical line (or a capacity-1 chunk of it) into `dest`,
    // stores a single LF for a line end and a terminating zero. Returns the
    // number of bytes stored (0 at end of input).
    std::size_t readPhysicalLine(char* dest, std::size_t capacity, bool& ended);
    bool fillLine();
    void captureIndentation();
    void skipSpaceAndComment();
    void handleLineComment();
    Token scanBatchString();
    Token scanModellerString();
    Token scanWord();
    // Keeps the token for ungetToken() and returns it. The caller gets the
    // value, not a reread of the member: rereading it right after its fields
    // were stored one by one stalls on every token.
    Token remember(Token token) {
        token_ = token;
        return token;
    }
    Token bracketToken(char c) const;
    void foldLower(char* begin, char* end) const;

    LexerDialect dialect_;
    std::array<std::uint8_t, 256> classes_{};
    StreamFile* input_ = nullptr;

    std::array<char, kLineCapacity + 1> line_{};
    std::size_t lineLength_ = 0;
    bool lineEnded_ = false;  // the line in the buffer ended with a line end
    std::size_t cursor_ = 0;

    Token token_;
    bool pushedBack_ = false;
    bool linePushedBack_ = false;
    bool folding_ = true;
    bool endOfInput_ = false;

    // The current line's leading blanks, a range of line_ (at most
    // kIndentCapacity - 1 bytes).
    std::size_t indentBegin_ = 0;
    std::size_t indentLength_ = 0;
    std::string firstWord_;
    std::array<char, kStringCapacity> string_{};  // modeller strings
};

}  // namespace vorn
