#include "core/rib/rib_lexer.h"

#include <cstring>

#include "platform/stream_file.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorn {
namespace {

// Index of the first CR, LF or byte 26 in text[0, size), or size.
std::size_t findLineEnd(const char* text, std::size_t size) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i eof = _mm_set1_epi8(26);
    for (; i + 16 <= size; i += 16) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf)),
                                   _mm_cmpeq_epi8(block, eof));
        int mask = _mm_movemask_epi8(hit);
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < size; ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n' || c == 26) break;
    }
    return i;
}

struct WordRun {
    std::size_t end;    // index of the first byte whose class stops a word
    std::uint8_t seen;  // the classes of the word's bytes, or-ed
};

// Kept out of line: inlined into the tokenizer, the or-ed classes were kept in
// memory, and the loop waited on that store at every byte.
[[gnu::noinline]] WordRun scanWordRun(const char* line, std::size_t p,
                                      const std::uint8_t* classes, std::uint8_t stop) {
    std::uint8_t seen = 0;
    for (;;) {
        const std::uint8_t cls = classes[static_cast<unsigned char>(line[p])];
        if (cls & stop) return {p, seen};
        seen |= cls;
        ++p;
    }
}

}  // namespace

RibLexer::RibLexer(LexerDialect dialect) : dialect_(dialect) {
    classes_[' '] = kSpace;
    classes_['\t'] = kSpace;
    classes_['\r'] = kSpace | kLineEnd;
    classes_['\n'] = kSpace | kLineEnd;
    classes_[26] = kLineEnd;
    classes_[0] = kEnd;
    for (int c = 'A'; c <= 'Z'; ++c) classes_[static_cast<std::size_t>(c)] = kUpper;
    classes_['['] = kBracket;
    classes_[']'] = kBracket;
    if (dialect_ == LexerDialect::Batch) {
        classes_['('] = kBracket;
        classes_[')'] = kBracket;
    } else {
        classes_['{'] = kBracket;
        classes_['}'] = kBracket;
        classes_[','] = kSpace;
    }
    reset();
}

void RibLexer::reset() {
    line_[0] = '\0';
    lineLength_ = 0;
    lineEnded_ = false;
    cursor_ = 0;
    token_ = Token{};
    pushedBack_ = false;
    linePushedBack_ = false;
    folding_ = true;
    endOfInput_ = false;
    indentLength_ = 0;
    firstWord_.clear();
}

std::size_t RibLexer::readPhysicalLine(char* dest, std::size_t capacity, bool& ended) {
    ended = false;
    std::size_t n = 0;
    if (input_ == nullptr) {
        dest[0] = '\0';
        return 0;
    }
    while (n + 1 < capacity) {
        std::string_view avail = input_->peek();
        if (avail.empty()) break;
        std::size_t room = capacity - 1 - n;
        std::size_t limit = avail.size() < room ? avail.size() : room;
        const char* src = avail.data();
        std::size_t i = 0;
        i = findLineEnd(src, limit);
        std::memcpy(dest + n, src, i);
        n += i;
        input_->consume(i);
        if (i < limit) {
            char c = src[i];
            input_->consume(1);
            if (c == '\r') {
                // A CR swallows an LF or a byte 26 right behind it, even when
                // that byte arrives with the next read.
                std::string_view next = input_->peek();
                if (!next.empty() && (next[0] == '\n' || next[0] == 26)) input_->consume(1);
            }
            dest[n++] = '\n';
            ended = true;
            break;
        }
    }
    dest[n] = '\0';
    return n;
}

void RibLexer::captureIndentation() {
    std::size_t p = cursor_;
    while (line_[p] == ' ' || line_[p] == '\t' || line_[p] == '\r' || line_[p] == '\n') ++p;
    std::size_t count = p - cursor_;
    if (count > kIndentCapacity - 1) count = kIndentCapacity - 1;
    indentBegin_ = cursor_;
    indentLength_ = count;
    cursor_ = p;
}

void RibLexer::handleLineComment() {
    // cursor_ is at the "#"; the comment runs to the end of the line.
    const char* text = line_.data() + cursor_ + 1;
    if (dialect_ == LexerDialect::Batch) {
        if (text[0] == '$' && onBackground) {
            const char* open = std::strchr(text, '"');
            const char* close = open != nullptr ? std::strchr(open + 1, '"') : nullptr;
            if (close != nullptr) onBackground(std::string_view(open + 1, close - open - 1));
        }
    } else if (text[0] == '<' || text[0] == '>' || text[0] == '{' || text[0] == '}') {
        if (onMarker) {
            std::string_view rest(text + 1);
            if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
            onMarker(text[0], rest);
        }
    }
    cursor_ = lineLength_;
}

bool RibLexer::fillLine() {
    for (;;) {
        // A line handed back by line mode is tokenized from its start.
        if (!nextLine()) return false;
        cursor_ = 0;
        captureIndentation();
        if (line_[cursor_] == '#') {
            handleLineComment();
            continue;
        }
        if (line_[cursor_] != '\0') return true;
    }
}

void RibLexer::skipSpaceAndComment() {
    while (classes_[static_cast<unsigned char>(line_[cursor_])] & kSpace) ++cursor_;
    if (line_[cursor_] == '#') {
        if (dialect_ == LexerDialect::Modeller) {
            handleLineComment();
        } else {
            cursor_ = lineLength_;
        }
    }
}

void RibLexer::foldLower(char* begin, char* end) const {
    if (!folding_) return;
    for (char* p = begin; p != end; ++p) {
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    }
}

Token RibLexer::bracketToken(char c) const {
    switch (c) {
        case '[': return {TokenKind::OpenBracket, "["};
        case ']': return {TokenKind::CloseBracket, "]"};
        case '(': return {TokenKind::OpenParen, "("};
        case ')': return {TokenKind::CloseParen, ")"};
        case '{': return {TokenKind::OpenBrace, "{"};
        default: return {TokenKind::CloseBrace, "}"};
    }
}

Token RibLexer::nextToken() {
    if (pushedBack_) {
        pushedBack_ = false;
        return token_;
    }
    for (;;) {
        char c = line_[cursor_];
        if (c == '\0') {
            if (!fillLine()) return remember(Token{});
            continue;
        }
        if (classes_[static_cast<unsigned char>(c)] & kSpace) {
            skipSpaceAndComment();
            continue;
        }
        break;
    }
    char c = line_[cursor_];
    if (classes_[static_cast<unsigned char>(c)] & kBracket) {
        ++cursor_;
        skipSpaceAndComment();
        return remember(bracketToken(c));
    }
    if (c == '"') {
        return remember(dialect_ == LexerDialect::Batch ? scanBatchString() : scanModellerString());
    }
    return remember(scanWord());
}

Token RibLexer::scanWord() {
    std::size_t start = cursor_;
    std::size_t p = start;
    std::uint8_t seen = 0;
    for (;;) {
        const WordRun run = scanWordRun(line_.data(), p, classes_.data(), kWordStop);
        p = run.end;
        seen |= run.seen;
        if (line_[p] != '\0' || p != lineLength_ || lineEnded_ || endOfInput_) break;
        // The word reaches the end of a chunk of a longer line: move it to the
        // front and read the rest of the physical line behind it.
        std::size_t length = p - start;
        if (length >= kLineCapacity - 1) break;  // one word fills the buffer
        std::memmove(line_.data(), line_.data() + start, length);
        bool ended = false;
        std::size_t n = readPhysicalLine(line_.data() + length, kLineCapacity - length, ended);
        lineLength_ = length + n;
        lineEnded_ = ended;
        if (n == 0 && !ended) endOfInput_ = true;
        start = 0;
        p = length;
    }
    char terminator = line_[p];
    Token token{TokenKind::Word, std::string_view(line_.data() + start, p - start)};
    if (classes_[static_cast<unsigned char>(terminator)] & kBracket) {
        cursor_ = p;  // the bracket is the next token; the word keeps its case
        return token;
    }
    if (seen & kUpper) foldLower(line_.data() + start, line_.data() + p);
    cursor_ = p;
    if (terminator != '\0') {
        ++cursor_;
        skipSpaceAndComment();
    }
    return token;
}

Token RibLexer::scanBatchString() {
    std::size_t start = cursor_;
    std::size_t p = start + 1;
    bool escaped = false;
    for (;;) {
        char c = line_[p];
        if (c == '\0' && p == lineLength_ && !lineEnded_ && !endOfInput_ && p - start < kLineCapacity - 1) {
            // The string reaches the end of a chunk of a longer line: move it
            // to the front and read the rest of the physical line behind it,
            // as a word is, so that no string is split where a chunk ends.
            const std::size_t length = p - start;
            std::memmove(line_.data(), line_.data() + start, length);
            bool ended = false;
            const std::size_t n = readPhysicalLine(line_.data() + length, kLineCapacity - length, ended);
            lineLength_ = length + n;
            lineEnded_ = ended;
            if (n == 0 && !ended) endOfInput_ = true;
            start = 0;
            p = length;
            continue;
        }
        if (c == '\0' || c == '\n') break;  // unterminated: ends with the line
        if (c == '"') {
            if (line_[p - 1] != '\\') {
                ++p;
                break;
            }
            escaped = true;
        }
        ++p;
    }
    std::size_t end = p;
    if (escaped) {
        // Drop each backslash that stands before a quote and close up; the
        // freed places become blanks behind the token.
        std::size_t w = start;
        for (std::size_t r = start; r < end; ++r) {
            if (line_[r] == '\\' && r + 1 < end && line_[r + 1] == '"') continue;
            line_[w++] = line_[r];
        }
        for (std::size_t k = w; k < end; ++k) line_[k] = ' ';
        end = w;
    }
    Token token{TokenKind::String, std::string_view(line_.data() + start, end - start)};
    char terminator = line_[end];
    cursor_ = end;
    if (terminator != '\0' && !(classes_[static_cast<unsigned char>(terminator)] & kBracket)) {
        ++cursor_;  // the character after the string is taken as its terminator
        skipSpaceAndComment();
    }
    return token;
}

Token RibLexer::scanModellerString() {
    // Copied to a buffer of its own: it may run over line ends, backslashes
    // escape the next character, and text beyond 510 characters is dropped.
    std::size_t n = 0;
    auto put = [&](char c) {
        if (n < kStringCapacity - 2) string_[n++] = c;
    };
    put('"');
    std::size_t p = cursor_ + 1;
    for (;;) {
        char c = line_[p];
        if (c == '\0') {
            bool ended = false;
            std::size_t got = endOfInput_ ? 0 : readPhysicalLine(line_.data(), kLineCapacity, ended);
            lineLength_ = got;
            lineEnded_ = ended;
            p = 0;
            if (got == 0 && !ended) {
                endOfInput_ = true;
                break;
            }
            continue;
        }
        if (c == '\\') {
            if (line_[p + 1] == '\0') {
                ++p;
                continue;
            }
            put(line_[p + 1]);
            p += 2;
            continue;
        }
        ++p;
        if (c == '"') {
            put('"');
            break;
        }
        put(c);
    }
    string_[n] = '\0';
    Token token{TokenKind::String, std::string_view(string_.data(), n)};
    char terminator = line_[p];
    cursor_ = p;
    if (terminator != '\0' && !(classes_[static_cast<unsigned char>(terminator)] & kBracket)) {
        ++cursor_;
        skipSpaceAndComment();
    }
    return token;
}

std::size_t RibLexer::restOfLineLength() const {
    std::size_t rest = lineLength_ > cursor_ ? lineLength_ - cursor_ : 0;
    if (pushedBack_) rest += token_.size + 1;
    return rest;
}

bool RibLexer::nextLine() {
    if (linePushedBack_) {
        linePushedBack_ = false;
        return true;
    }
    if (endOfInput_) return false;
    bool ended = false;
    std::size_t n = readPhysicalLine(line_.data(), kLineCapacity, ended);
    if (n == 0 && !ended) {
        endOfInput_ = true;
        lineLength_ = 0;
        cursor_ = 0;
        line_[0] = '\0';
        return false;
    }
    lineLength_ = n;
    lineEnded_ = ended;
    cursor_ = 0;
    pushedBack_ = false;
    return true;
}

bool RibLexer::readLine() {
    if (!nextLine()) return false;
    std::size_t p = 0;
    while (line_[p] == ' ' || line_[p] == '\t') ++p;
    indentBegin_ = 0;
    indentLength_ = p < kIndentCapacity ? p : kIndentCapacity - 1;
    std::size_t q = p;
    firstWord_.clear();
    while (((line_[q] | 0x20) >= 'a' && (line_[q] | 0x20) <= 'z') &&
           firstWord_.size() < kIndentCapacity - 1) {
        firstWord_.push_back(static_cast<char>(line_[q] | 0x20));
        ++q;
    }
    cursor_ = p;
    return true;
}

bool RibLexer::skipToStatementLine(const std::function<void(std::string_view)>& copy) {
    for (;;) {
        if (!readLine()) return false;
        // cursor_ stands after the line's leading blanks and tabs.
        char c = line_[cursor_];
        if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
            ungetLine();
            return true;
        }
        if (copy) {
            copy(indentation());
            copy(std::string_view(line_.data() + cursor_, lineLength_ - cursor_));
        }
    }
}

}  // namespace vorn
