#include "platform/message_log.h"

#include <algorithm>
#include <cstdarg>

namespace vorn {

void MessageLog::put(char c) {
    if (column_ == kColumns) endLine();
    ring_[line_][column_++] = c;
    ring_[line_][column_] = '\0';
}

void MessageLog::endLine() {
    if (column_ == 0) ring_[line_][0] = '\0';  // an empty display line
    column_ = 0;
    if (++line_ == kLines) {
        line_ = 0;
        wrapped_ = true;
    }
}

void MessageLog::append(std::string_view message) {
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    // Messages quote what they read (tokens, names): control bytes among them
    // are shown as \xNN, so that none reaches the terminal and every message
    // stays one line.
    std::string escaped;
    if (std::any_of(message.begin(), message.end(), [](char ch) {
            const unsigned char c = static_cast<unsigned char>(ch);
            return c < 0x20 || c == 0x7f;
        })) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        for (char ch : message) {
            const unsigned char c = static_cast<unsigned char>(ch);
            if (c < 0x20 || c == 0x7f) {
                escaped += "\\x";
                escaped += kHex[c >> 4];
                escaped += kHex[c & 15];
            } else {
                escaped += ch;
            }
        }
        message = escaped;
    }
    if (echo_ != nullptr) {
        std::fwrite(message.data(), 1, message.size(), echo_);
        std::fputc('\n', echo_);
        std::fflush(echo_);
    }
    // A display line is overwritten only when writing into it starts, so a
    // full ring shows all eleven lines until the twelfth pushes the oldest out.
    for (char c : message) put(c);
    endLine();
    if (listener_) listener_(message);
}

void MessageLog::printf(const char* format, ...) {
    char buffer[4608];  // room for a message around a 4096-byte file name
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return;
    append(std::string_view(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1)));
}

std::vector<std::string> MessageLog::displayLines() const {
    std::vector<std::string> lines;
    lines.reserve(kLines);
    // Before the ring wraps the oldest line is line 0; afterwards it is the line
    // after the newest, which is the one to be written next.
    int first = wrapped_ ? line_ : 0;
    for (int k = 0; k < kLines; ++k) {
        int index = (first + k) % kLines;
        if (!wrapped_ && index >= line_) {
            lines.emplace_back();
        } else {
            lines.emplace_back(ring_[index].data());
        }
    }
    return lines;
}

void MessageLog::clear() {
    for (auto& l : ring_) l[0] = '\0';
    line_ = 0;
    column_ = 0;
    wrapped_ = false;
}

}  // namespace vorn
