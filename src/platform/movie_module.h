#pragma once

// What the movie module (a shared object loaded on first use, so that the
// programs start without the movie library) offers to MovieFile. Both sides
// are built together from this tree; kMovieModuleVersion guards against a
// stale module left next to a newer program.

#include <cstdint>
#include <string>

#include "platform/movie_file.h"

namespace vorn::movie_module {

inline constexpr int kMovieModuleVersion = 1;

// The file name of the module, looked for next to the program.
inline constexpr const char* kModuleFileName = "vorn8-movie.so";

// A message for the caller's log.
using Report = void (*)(void* context, const char* message);

// One movie being written; see MovieFile for the meaning of each call.
class Encoder {
  public:
    virtual ~Encoder() = default;
    virtual bool open(const std::string& name, MovieFile::Format format, int width, int height,
                      int rate, int keyFrameInterval) = 0;
    virtual bool writeFrame(const std::uint8_t* pixels, int width, int height) = 0;
    virtual bool finish() = 0;
    virtual bool failed() const = 0;
};

struct Entry {
    int version;
    bool (*encoderAvailable)(MovieFile::Format format);
    void (*silenceLibraryLog)();
    // Null when out of memory.
    Encoder* (*createEncoder)(Report report, void* reportContext);
};

// The loaded module's entry, or null with `error` set. Tries `path` only.
const Entry* loadModule(const std::string& path, std::string& error);

}  // namespace vorn::movie_module

// The one symbol the module exports.
extern "C" const vorn::movie_module::Entry vorn8_movie_module;
