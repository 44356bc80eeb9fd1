#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// The batch program's command line. Returns the exit status: 0 success, 1 the
// job failed, 2 bad usage. Job messages go to `err`, help to `out`.
int runBatchCommandLine(int argc, char** argv, std::FILE* out, std::FILE* err);

// One command with its arguments (args[0] is the command word), as the
// window runs its jobs: the same exit status, every message to `err`.
int runBatchCommand(const std::vector<std::string>& args, std::FILE* err);

// Whether the command line runs `word` (a converter's word only when this
// build writes its format).
bool batchCommandKnown(std::string_view word);

// The command line's words: its own commands, then the converters' words.
std::vector<std::string_view> batchCommandWords();

}  // namespace vorn
