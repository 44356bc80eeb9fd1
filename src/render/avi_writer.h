#pragma once

// Joins a numbered sequence of BMP frames (name0001.BMP, name0002.BMP, ...)
// into one movie: by default an AVI with the Microsoft Video 1 codec, 320 x 240
// pixels, a key frame every 7 frames, written through a MovieFile.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

class MessageLog;

enum class AviFrameSize {
    Standard,  // every frame scaled to 320 x 240
    Native,    // the first frame's own size (each later frame scaled to it)
};

enum class AviCodec {
    MsVideo1,  // Microsoft Video 1 in an AVI file
    H264,      // H.264 (yuv420p): MP4 when the output name ends in ".mp4", else AVI
};

struct AviOptions {
    static constexpr int kMinRate = 1;
    static constexpr int kMaxRate = 60;
    static constexpr int kDefaultRate = 12;
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;
    static constexpr int kKeyFrameInterval = 7;

    int rate = kDefaultRate;  // frames per second, kMinRate..kMaxRate
    AviFrameSize size = AviFrameSize::Standard;
    AviCodec codec = AviCodec::MsVideo1;
};

// A modal message box (caption, text); headless callers print "Caption: text".
using AviMessageBox = std::function<void(std::string_view caption, std::string_view text)>;

// The frames named by a first and a last chosen file.
struct BmpSequence {
    std::string prefix;  // everything before the four digits, directories included
    int first = 0;
    int last = 0;
};

// Reads the four digits before the last "." of each name. A name without a "."
// or without four digits right before it is refused with
// "Filename must ends with 4 digits.BMP". The prefix is the first name's; the
// last name only gives the last number.
std::optional<BmpSequence> deriveBmpSequence(std::string_view firstName, std::string_view lastName,
                                             MessageLog& log);

// The output name proposed for a sequence: prefix + "____.AVI".
std::string proposedAviName(const BmpSequence& sequence);

// The file name of frame `number`: prefix + four digits + ".BMP". When that
// file does not exist, the reader also tries the same name ending in ".bmp"
// (names on Linux are case-sensitive).
std::string bmpFrameName(const std::string& prefix, int number);

enum class AviJobResult {
    Refused,   // a name or the rate was refused; nothing was started
    Complete,  // "Conversion complete"
    Failed,    // "Conversion failed"
};

// The whole job: derives the sequence, then logs "Conversion started", writes
// the movie to `outputName` (empty: the proposed name) and logs "Conversion
// complete" or "Conversion failed". A frame that cannot be read after the first
// ends the movie there (with a message); the job still completes. A first
// number greater than the last gives a movie with a stream and no frames.
// Failures of the movie library are shown through `messageBox` as "WriteAVI
// Error" (stderr as "Caption: text" when it is empty).
AviJobResult bmpsToAviJob(std::string_view firstName, std::string_view lastName,
                          std::string_view outputName, const AviOptions& options, MessageLog& log,
                          const AviMessageBox& messageBox = {});

// The writer proper: the first frame file fixes the palette of 8-bit input and,
// for AviFrameSize::Native, the movie size. Returns true on success.
bool writeAvi(const BmpSequence& sequence, const std::string& firstName, const std::string& outputName,
              const AviOptions& options, MessageLog& log, const AviMessageBox& messageBox = {});

// The movie library reports to stderr by itself (encoder banners, warnings).
// Command-line programs whose stderr carries only job messages call this once;
// it affects the whole process.
void silenceMovieLibrary();

}  // namespace vorn
