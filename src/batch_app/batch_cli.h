#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// The batch program's command line. Returns the exit status: 0 success, 1 the
// job failed, 2 bad usage. Job messages go to `err`, help to `out`.
int runBatchCommandLine(int argc, char** argv, std::FILE* out, std::FILE* err);

// Where a command's messages go, and what may ask its job to stop at the next
// statement (the window's close button; null: nothing).
struct CommandOutput {
    CommandOutput(std::FILE* stream, const std::atomic<bool>* stopSignal = nullptr)
        : stream(stream), stop(stopSignal) {}
    operator std::FILE*() const { return stream; }
    std::FILE* stream;
    const std::atomic<bool>* stop;
    // Where a long job reports its progress ("frame 3 of 24, ..."), when
    // `stream` is not a terminal that shows it; empty: nowhere.
    std::function<void(const std::string&)> progress;
};

// One command with its arguments (args[0] is the command word), as the
// window runs its jobs: the same exit status, every message to `err`.
int runBatchCommand(const std::vector<std::string>& args, const CommandOutput& err);

// Whether the command line runs `word` (a converter's word only when this
// build writes its format).
bool batchCommandKnown(std::string_view word);

// The command line's words: its own commands, then the converters' words.
std::vector<std::string_view> batchCommandWords();

}  // namespace vorn
