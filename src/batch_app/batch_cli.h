#pragma once

#include <cstdio>

namespace vorn {

// The batch program's command line. Returns the exit status: 0 success, 1 the
// job failed, 2 bad usage. Job messages go to `err`, help to `out`.
int runBatchCommandLine(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace vorn
