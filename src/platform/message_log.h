#pragma once

#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// Where the batch program reports errors and progress: one formatted line per
// report. The window shows a ring of the last 11 display lines of 40
// characters; on the command line every message is also printed whole, one
// line, to an echo stream (stderr) with no prefix.
class MessageLog {
public:
    static constexpr int kLines = 11;
    static constexpr int kColumns = 40;

    // Appends one message. A trailing line end is dropped; other control
    // bytes (an embedded line end too) are written as \xNN.
    void append(std::string_view message);
    // printf-style formatting into one message.
    void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Command-line echo: every message is written to `stream` followed by "\n".
    void setEcho(std::FILE* stream) { echo_ = stream; }
    // Optional observer of whole messages (tests, the window's repaint).
    void setListener(std::function<void(std::string_view)> listener) {
        listener_ = std::move(listener);
    }

    // The display lines, oldest first, as the window draws them (11 entries;
    // lines not yet written are empty).
    std::vector<std::string> displayLines() const;

    void clear();

private:
    void put(char c);
    void endLine();

    std::array<std::array<char, kColumns + 1>, kLines> ring_{};
    int line_ = 0;
    int column_ = 0;
    bool wrapped_ = false;
    std::FILE* echo_ = nullptr;
    std::function<void(std::string_view)> listener_;
};

}  // namespace vorn
