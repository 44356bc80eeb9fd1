/*
 * Builds and shows a one-line progress display on a terminal. progressText forms the text from
 * counts and elapsed time. JobProgress acts only when the stream is a terminal and the total is
 * positive: until it is destroyed, it sends the log's messages above that line, and then it
 * restores the plain echo.
 */
#include "batch_app/render_progress.h"

#include <cmath>

namespace vorn {
namespace {

std::string clock(double seconds) {
    // Negative times show as 0:00.
    long s = std::lround(std::max(0.0, seconds));
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    }
    return text;
}

}  // namespace

std::string progressText(int done, int total, double elapsedSeconds) {
    std::string text = "frame " + std::to_string(done) + " of " + std::to_string(total) + ", " +
                       clock(elapsedSeconds) + " elapsed";
    // The time left is the mean time per frame so far times the frames still to do. For example, 5
    // s after 2 of 10 frames gives 2.5 × 8 = 20 s, "about 0:20 left".
    if (done > 0 && done < total) {
        text += ", about " + clock(elapsedSeconds / done * (total - done)) + " left";
    }
    return text;
}

JobProgress::JobProgress(MessageLog& log, std::FILE* stream, int total)
    : log_(log), stream_(stream), total_(total) {
    if (!isTerminal(stream) || total <= 0) return;
    line_ = std::make_unique<TerminalLine>(stream);
    TerminalLine* line = line_.get();
    // The echo is turned off so each message is printed once, above the line, and not again as a
    // plain line.
    log_.setEcho(nullptr);
    log_.setListener([line](std::string_view message) { line->printAbove(message); });
    line_->show(progressText(0, total_, 0));
}

JobProgress::~JobProgress() {
    if (!line_) return;
    line_->clear();
    log_.setListener(nullptr);
    log_.setEcho(stream_);
}

void JobProgress::frameDone() {
    ++done_;
    if (!line_) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    line_->show(progressText(done_, total_, elapsed));
}

}  // namespace vorn
