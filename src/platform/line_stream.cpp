/*
 * Builds a glibc cookie stream whose writes collect bytes until a newline, then pass the line to
 * sink; closing passes any remainder and frees the cookie.
 */
#include "platform/line_stream.h"

#include <string>
#include <sys/types.h>

namespace vorn {
namespace {

struct LineCookie {
    std::function<void(std::string_view)> sink;
    std::string pending;
};

ssize_t writeLines(void* cookie, const char* data, size_t size) {
    auto* c = static_cast<LineCookie*>(cookie);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            c->sink(c->pending);
            c->pending.clear();
        } else {
            c->pending += data[i];
        }
    }
    // Reports every byte taken; two newlines in a row give an empty line.
    return static_cast<ssize_t>(size);
}

int closeLines(void* cookie) {
    auto* c = static_cast<LineCookie*>(cookie);
    if (!c->pending.empty()) c->sink(c->pending);
    delete c;
    return 0;
}

}  // namespace

std::FILE* openLineStream(std::function<void(std::string_view line)> sink) {
    auto* cookie = new LineCookie{std::move(sink), {}};
    cookie_io_functions_t functions{};
    functions.write = writeLines;
    functions.close = closeLines;
    std::FILE* stream = ::fopencookie(cookie, "w", functions);
    if (stream == nullptr) {
        // Close never runs for a stream that was not made.
        delete cookie;
        return nullptr;
    }
    // Line buffering passes each line on as soon as its newline is written.
    std::setvbuf(stream, nullptr, _IOLBF, 0);
    return stream;
}

}  // namespace vorn
