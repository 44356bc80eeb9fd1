#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vorn {

class MessageLog;

// A movie file of one video stream, written frame by frame from RGB pictures.
// Encoding and container are left to the system's movie library; nothing of
// it shows here. Any failing library call marks the movie failed; what was
// written stays, closed as far as the library still can.
class MovieFile {
  public:
    enum class Format : std::uint8_t {
        MsVideo1Avi,  // Microsoft Video 1 (5 bits per channel) in an AVI file
        H264Avi,      // H.264, 4:2:0, no reordered frames, in an AVI file
        H264Mp4,      // the same stream in an MP4 file
    };

    // `log` receives "Microsoft Video 1 encoder not available" or "H.264
    // encoder not available".
    explicit MovieFile(MessageLog& log);
    // An unfinished movie is closed with what it has.
    ~MovieFile();
    MovieFile(const MovieFile&) = delete;
    MovieFile& operator=(const MovieFile&) = delete;

    // True when the library has an encoder for the format's codec; whether it
    // takes a given size and rate only open() finds out.
    static bool encoderAvailable(Format format);
    // The library reports to stderr by itself (encoder banners, warnings).
    // Programs whose stderr carries only their own messages call this once;
    // it affects the whole process.
    static void silenceLibraryLog();

    // Sets up the encoder for pictures of `width` x `height` at `rate` frames
    // per second with a key frame every `keyFrameInterval` frames, then
    // creates `name` (replacing a file of that name) and writes its header.
    // The stored picture is rounded up to the codec's blocks (a multiple of 4
    // for Video 1, of 2 for H.264); the added columns and rows repeat the last
    // ones. False when no encoder of the format opens (logged; failed() stays
    // false). False with failed() set for a size, rate or interval below 1, on
    // a second open, or when the library fails.
    bool open(const std::string& name, Format format, int width, int height, int rate,
              int keyFrameInterval);

    // Appends one frame: `height` rows of `width` pixels, top row first, each
    // pixel three bytes red, green, blue. A picture of another size than the
    // movie's is scaled to it. False for a movie not open or finished and for
    // an empty picture; false with failed() set when the library fails.
    bool writeFrame(const std::uint8_t* pixels, int width, int height);

    // Drains the encoder, writes the index and closes the file.
    bool finish();

    // True once open() refused its arguments or a call of the library failed.
    bool failed() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorn
