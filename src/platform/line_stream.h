#pragma once

#include <cstdio>
#include <functional>
#include <string_view>

namespace vorn {

// A write-only stdio stream that hands each line written to it (without its
// line end) to `sink`; a last line without an end is handed over at fclose.
// Lets code that reports to a FILE* report to a window instead. Null when the
// stream cannot be made. Close it with fclose.
std::FILE* openLineStream(std::function<void(std::string_view line)> sink);

}  // namespace vorn
