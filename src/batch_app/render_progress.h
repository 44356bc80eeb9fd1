#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/message_log.h"
#include "platform/terminal_line.h"

namespace vorn {

// The progress line's text: "frame 3 of 24, 0:05 elapsed, about 0:35 left"
// (hours shown from the first hour on; no estimate before the first frame).
std::string progressText(int done, int total, double elapsedSeconds);

// Progress of a long job on a terminal: one line rewritten after every
// frame, the log's messages printed above it. Nothing changes when `stream`
// is not a terminal (the log's plain lines are all a script sees).
class JobProgress {
public:
    JobProgress(MessageLog& log, std::FILE* stream, int total);
    ~JobProgress();
    JobProgress(const JobProgress&) = delete;
    JobProgress& operator=(const JobProgress&) = delete;

    bool active() const { return line_ != nullptr; }
    // One more frame is done.
    void frameDone();

private:
    MessageLog& log_;
    std::FILE* stream_;
    int total_;
    int done_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::unique_ptr<TerminalLine> line_;
};

}  // namespace vorn
