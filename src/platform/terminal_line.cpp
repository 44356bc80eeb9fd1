/*
 * Draws a rewritable terminal line with a carriage return and the ANSI erase-to-end-of-line
 * sequence. It keeps a copy of the text so that messages can be printed above it and the line
 * redrawn.
 */
#include "platform/terminal_line.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace vorn {

bool isTerminal(std::FILE* stream) { return stream != nullptr && ::isatty(::fileno(stream)) == 1; }

void TerminalLine::show(std::string_view text) {
    // Text beyond 159 bytes is cut, so the copy stays null-terminated.
    const std::size_t n = std::min(text.size(), sizeof text_ - 1);
    std::memcpy(text_, text.data(), n);
    text_[n] = '\0';
    std::fprintf(stream_, "\r\033[K%s", text_);
    std::fflush(stream_);
    shown_ = true;
}

void TerminalLine::printAbove(std::string_view message) {
    if (shown_) std::fputs("\r\033[K", stream_);
    std::fwrite(message.data(), 1, message.size(), stream_);
    std::fputc('\n', stream_);
    // Redraws the saved text on the fresh line below the message.
    if (shown_) std::fputs(text_, stream_);
    std::fflush(stream_);
}

void TerminalLine::clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", stream_);
    std::fflush(stream_);
    shown_ = false;
}

}  // namespace vorn
