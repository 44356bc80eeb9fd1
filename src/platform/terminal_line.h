#pragma once

#include <cstdio>
#include <string_view>

namespace vorn {

// Whether `stream` is a terminal.
bool isTerminal(std::FILE* stream);

// One line of a terminal rewritten in place (a job's progress), with whole
// message lines printed above it.
class TerminalLine {
public:
    explicit TerminalLine(std::FILE* stream) : stream_(stream) {}
    ~TerminalLine() { clear(); }
    TerminalLine(const TerminalLine&) = delete;
    TerminalLine& operator=(const TerminalLine&) = delete;

    // Replaces the line's text.
    void show(std::string_view text);
    // Prints `message` and a line end where the line was, then the line again.
    void printAbove(std::string_view message);
    // Removes the line.
    void clear();

private:
    std::FILE* stream_;
    char text_[160] = {};
    bool shown_ = false;
};

}  // namespace vorn
