/*
 * Writes RIB text to a StreamFile through put(), which sets failed_ whenever the output is missing
 * or a write fails. writeText is the core: it turns LF into CR LF and honours ESC, and
 * writeSeparated, writeFloats and writef all end in it, while writeIndent and writeNewline write
 * their bytes directly. Each writer updates atLineStart_, which writeSeparated reads to choose
 * between indentation and a single blank before its token.
 */
#include "core/rib/rib_writer.h"

#include <cstdarg>
#include <cstdio>

#include "core/rib/number_format.h"
#include "platform/stream_file.h"

namespace vorn {

int RibWriter::writeText(std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    int last = 0;
    while (p < end) {
        const char* q = p;
        while (q < end && static_cast<unsigned char>(*q) > kEscape) ++q;  // the common bytes
        while (q < end && *q != '\n' && *q != kEscape) ++q;
        if (q > p) {
            if (!put(p, static_cast<std::size_t>(q - p))) return 0;
            last = static_cast<unsigned char>(q[-1]);
            atLineStart_ = false;
        }
        if (q == end) break;
        if (*q == '\n') {
            if (!put("\r\n", 2)) return 0;
            last = '\n';
            atLineStart_ = true;
            p = q + 1;
        } else {
            // ESC: the next byte goes out as it is.
            if (q + 1 == end) break;
            // The escaped byte may itself be LF, which then goes out bare, without a CR, and still
            // marks a line start.
            if (!put(q + 1, 1)) return 0;
            last = static_cast<unsigned char>(q[1]);
            atLineStart_ = q[1] == '\n';
            p = q + 2;
        }
    }
    // For "ab\n" this is '\n'; empty text returns 0.
    return last;
}

void RibWriter::writeSeparated(std::string_view token, int indentLevel) {
    if (atLineStart_) {
        writeIndent(indentLevel);
        writeText(token);
        return;
    }
    // Fast path: blank and token copied in one pass straight into the output
    // buffer, as long as the token holds no line end and no ESC.
    if (output_ != nullptr && !token.empty()) {
        // The blank goes to dst[0] and token byte i to dst[i + 1]; only a copy of the whole token
        // is committed, otherwise the slow path below writes the blank and the token again.
        if (char* dst = output_->reserve(token.size() + 1)) {
            dst[0] = ' ';
            std::size_t i = 0;
            for (; i < token.size(); ++i) {
                char c = token[i];
                // The cheap compare against ESC comes first, so most bytes skip the two equality
                // tests.
                if (static_cast<unsigned char>(c) <= kEscape && (c == '\n' || c == kEscape)) break;
                dst[i + 1] = c;
            }
            if (i == token.size()) {
                output_->commit(token.size() + 1);
                atLineStart_ = false;
                return;
            }
        }
    }
    writeChar(' ');
    writeText(token);
}

void RibWriter::writeFloats(const float* values, int count, std::string_view end) {
    char text[64];
    for (int i = 0; i < count; ++i) {
        writeChar(' ');
        writeText(std::string_view(text, formatFixed6(text, values[i])));
    }
    writeText(end);
}

void RibWriter::writeIndent(int level) {
    static constexpr char kBlanks[] = "                                                                ";
    if (level <= 0) return;
    // Level 3 gives 12 blanks in a single put; deeper levels go out in several chunks of the blank
    // string.
    std::size_t count = static_cast<std::size_t>(level) * 4;
    while (count > 0) {
        std::size_t n = count < sizeof kBlanks - 1 ? count : sizeof kBlanks - 1;
        if (!put(kBlanks, n)) return;
        count -= n;
    }
    // Reached only when every chunk was written; after a failed put atLineStart_ keeps its value.
    atLineStart_ = false;
}

void RibWriter::writeNewline() {
    if (put("\r\n", 2)) atLineStart_ = true;
}

int RibWriter::writef(const char* format, ...) {
    // Large enough for a line that carries a file name of the longest length
    // accepted.
    char buffer[8192];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return 0;
    // Output longer than the buffer is cut to the 8191 bytes vsnprintf stored.
    std::size_t size = static_cast<std::size_t>(n) < sizeof buffer ? static_cast<std::size_t>(n)
                                                                   : sizeof buffer - 1;
    return writeText(std::string_view(buffer, size));
}

}  // namespace vorn
