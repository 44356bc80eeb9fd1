#pragma once

#include <string_view>

#include "platform/stream_file.h"

namespace vorn {

// The text writer behind every handler that emits text: CR LF line ends,
// four blanks per indentation level.
class RibWriter {
public:
    static constexpr char kEscape = 27;

    void setOutput(StreamFile* output) {
        output_ = output;
        atLineStart_ = true;
    }
    StreamFile* output() const { return output_; }

    // Writes the text with each LF turned into CR LF; an ESC byte is not
    // written and makes the byte after it be written unchanged (no CR before
    // it). Returns 0 on a write failure, else the last byte written.
    int writeText(std::string_view text);
    // A token after one blank, or after the indentation at the start of a
    // line; the token is written as writeText() would.
    void writeSeparated(std::string_view token, int indentLevel);
    // Each value as " %f" (printf's digits, without printf), then `end`.
    void writeFloats(const float* values, int count, std::string_view end = "\n");
    // One byte that is neither a line end nor ESC.
    void writeChar(char c) {
        if (put(&c, 1)) atLineStart_ = false;
    }
    // Four blanks per level; nothing for level 0 or less.
    void writeIndent(int level);
    // CR LF.
    void writeNewline();
    // printf-style into the format buffer, then writeText().
    int writef(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // The last byte written ended a line (or nothing was written yet).
    bool atLineStart() const { return atLineStart_; }
    bool failed() const { return failed_; }

private:
    bool put(const char* data, std::size_t size) {
        if (output_ != nullptr && output_->write(data, size)) return true;
        failed_ = true;
        return false;
    }

    StreamFile* output_ = nullptr;
    bool atLineStart_ = true;
    bool failed_ = false;
};

}  // namespace vorn
