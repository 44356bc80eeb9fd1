/*
 * Turns a numbered run of BMP frames into a movie. bmpsToAviJob checks name lengths, the frame
 * rate and the four-digit numbering, derives the output name when none is given, and logs the
 * start and outcome around writeAvi. writeAvi reads the first frame to size the movie, then
 * decodes each numbered frame with BmpFrameReader and hands its RGB pixels to MovieFile, stopping
 * at the first frame that cannot be read. Only a failure that MovieFile reports through failed()
 * raises the write-error box, or a stderr line when no box is given.
 */
#include "render/avi_writer.h"

#include "core/rib/text_util.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/message_log.h"
#include "platform/movie_file.h"
#include "platform/stream_file.h"

namespace vorn {
namespace {

constexpr const char* kDigitsMessage = "Filename must ends with 4 digits.BMP";
constexpr const char* kWriteErrorCaption = "WriteAVI Error";
constexpr const char* kWriteErrorText = "An error occurred trying to write the output file.";
constexpr std::size_t kMaxNameLength = 4096;
// Larger frames are refused: they bound the memory one hostile header can ask for.
constexpr int kMaxSide = 8192;

// ---------------------------------------------------------------------------
// Frame names

// The number in the four characters before the last "." of `name`; sets
// `digitsAt` to where they start.
std::optional<int> fourDigitNumber(std::string_view name, std::size_t& digitsAt) {
    const std::size_t dot = name.rfind('.');
    // At least four characters must precede the dot. For example, "shot0012.BMP" has its dot at 8,
    // reads characters 4 to 7 as 12 and sets digitsAt to 4; any non-digit among them rejects the
    // name.
    if (dot == std::string_view::npos || dot < 4) return std::nullopt;
    int number = 0;
    for (std::size_t i = dot - 4; i < dot; ++i) {
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
        number = number * 10 + (name[i] - '0');
    }
    digitsAt = dot - 4;
    return number;
}

bool nameTooLong(std::string_view name, MessageLog& log) {
    if (name.size() <= kMaxNameLength) return false;
    // Unlike StreamFile::setName, this logs the whole name.
    log.printf("File name too long: %.*s", static_cast<int>(name.size()), name.data());
    return true;
}

// ---------------------------------------------------------------------------
// BMP frames

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// Little-endian, the byte order of every BMP header field.
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A picture as packed RGB bytes, top row first.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// 256 colours as RGB triples; entries a file does not carry are black.
using Palette = std::array<std::uint8_t, 256 * 3>;

// Up to `size` bytes from the file; fewer only at its end or on a read error.
std::size_t readBytes(StreamFile& file, std::uint8_t* destination, std::size_t size) {
    std::size_t got = 0;
    // Copies across refill boundaries, taking from each peeked buffer only what is still wanted.
    while (got < size) {
        const std::string_view available = file.peek();
        if (available.empty()) break;
        const std::size_t take = std::min(available.size(), size - got);
        std::memcpy(destination + got, available.data(), take);
        file.consume(take);
        got += take;
    }
    return got;
}

// Reads frames: 8-bit palettised, 24-bit and 32-bit uncompressed BMP with a
// Windows information header (40 bytes or one of its extensions), bottom-up or
// top-down. Every offset and length is checked against the bytes present.
class BmpFrameReader {
public:
    explicit BmpFrameReader(MessageLog& log) : log_(log) {}

    // The frame chosen by name. The first frame read fixes the palette that
    // every later 8-bit frame is drawn with.
    bool load(const std::string& name, RgbImage& image) {
        if (!open(name)) {
            log_.printf("Cannot open BMP file %s", name.c_str());
            return false;
        }
        return decodeAndClose(name, image);
    }

    // Frame `number` of the sequence; the name ending in ".bmp" is tried when
    // the one ending in ".BMP" does not open.
    bool loadNumbered(const std::string& prefix, int number, RgbImage& image) {
        // For example, prefix "shot" and number 13 try "shot0013.BMP", then "shot0013.bmp".
        const std::string name = bmpFrameName(prefix, number);
        if (open(name)) return decodeAndClose(name, image);
        std::string lower = name;
        lower.replace(lower.size() - 3, 3, "bmp");
        if (open(lower)) return decodeAndClose(lower, image);
        // The message names the upper-case form although both forms were tried.
        log_.printf("Cannot open BMP file %s", name.c_str());
        return false;
    }

private:
    bool refuse(const std::string& name) {
        log_.printf("%s BMP format not supported", name.c_str());
        return false;
    }
    bool truncated(const std::string& name) {
        log_.printf("%s BMP file is truncated", name.c_str());
        return false;
    }

    // A name that StreamFile refuses as too long counts as not opening.
    bool open(const std::string& name) { return file_.setName(name) && file_.open(); }

    bool decodeAndClose(const std::string& name, RgbImage& image) {
        const bool decoded = decode(name, image);
        // The file is closed whether or not decoding succeeded, so file_ is free for the next
        // frame.
        file_.close();
        return decoded;
    }

    bool decode(const std::string& name, RgbImage& image) {
        // 54 bytes: the 14-byte file header plus the 40 bytes that every accepted information
        // header starts with.
        std::uint8_t header[54];
        const std::size_t got = readBytes(file_, header, sizeof header);
        // Nothing read because of an error is reported as an open failure, not as a format
        // problem.
        if (file_.readFailed() && got == 0) {
            log_.printf("Cannot open BMP file %s", name.c_str());
            return false;
        }
        if (got < 2 || header[0] != 'B' || header[1] != 'M') return refuse(name);
        if (got < sizeof header) return truncated(name);

        // Offsets follow the BMP layout: pixel data offset at 10 and information header size at
        // 14, then width, height, planes, bit depth, compression and colours used.
        const std::uint32_t dataOffset = le32(header + 10);
        const std::uint32_t infoSize = le32(header + 14);
        const std::int32_t width = static_cast<std::int32_t>(le32(header + 18));
        const std::int32_t height = static_cast<std::int32_t>(le32(header + 22));
        const std::uint16_t planes = le16(header + 26);
        const std::uint16_t bits = le16(header + 28);
        const std::uint32_t compression = le32(header + 30);
        const std::uint32_t coloursUsed = le32(header + 46);

        // The Windows headers and the OS/2 2.x header share their first 40 bytes.
        constexpr std::array<std::uint32_t, 6> kInfoSizes{40, 52, 56, 64, 108, 124};
        if (std::find(kInfoSizes.begin(), kInfoSizes.end(), infoSize) == kInfoSizes.end()) {
            return refuse(name);
        }
        // Only uncompressed single-plane images at 8, 24 or 32 bits pass.
        if (planes != 1 || compression != 0 || (bits != 8 && bits != 24 && bits != 32)) return refuse(name);
        // Height 0 is refused; a negative height means rows stored top-down.
        if (width < 1 || width > kMaxSide || height == 0 || height < -kMaxSide || height > kMaxSide) {
            return refuse(name);
        }
        const std::uint64_t paletteStart = 14 + static_cast<std::uint64_t>(infoSize);
        // Pixel data must start after the headers; the gap between them is where the palette sits.
        if (dataOffset < paletteStart) return refuse(name);
        if (bits == 8 && coloursUsed > 256) return refuse(name);

        const bool topDown = height < 0;
        const int rows = topDown ? -height : height;
        const std::uint64_t pixelBytes = static_cast<std::uint64_t>(width) * (bits / 8);
        // Rows are padded to a multiple of 4 bytes. For example, width 3 at 24 bits gives (72 +
        // 31) / 32 * 4 = 12 bytes of stride for 9 pixel bytes, so 2 rows at offset 54 need 54 + 12
        // + 9 = 75 bytes.
        const std::uint64_t stride = (static_cast<std::uint64_t>(bits) * width + 31) / 32 * 4;
        // The padding of the last row may be missing from the file.
        const std::uint64_t needed = dataOffset + stride * static_cast<std::uint64_t>(rows - 1) + pixelBytes;

        // A regular file shorter than its header says is refused before any
        // buffer is sized from the header.
        const std::int64_t fileSize = file_.regularSize();
        // A non-regular source (size -1) skips this check, and a short read below catches any
        // truncation.
        if (fileSize >= 0 && needed > static_cast<std::uint64_t>(fileSize)) return truncated(name);
        std::vector<std::uint8_t> bytes;
        try {
            // The file is held from offset 0 up to the last pixel, headers included, so the
            // palette and rows are addressed by file offset.
            bytes.resize(needed);
            image.pixels.resize(static_cast<std::size_t>(width) * 3 * static_cast<std::size_t>(rows));
        } catch (const std::bad_alloc&) {
            log_.append("Cannot alloc BMP buffer");
            return false;
        }
        // The header already consumed is copied in so the buffer mirrors the file from its start.
        std::memcpy(bytes.data(), header, sizeof header);
        if (readBytes(file_, bytes.data() + sizeof header, needed - sizeof header) != needed - sizeof header) {
            return truncated(name);
        }
        image.width = width;
        image.height = rows;

        const Palette* palette = nullptr;
        Palette own{};
        if (bits == 8) {
            if (shared_) {
                palette = &*shared_;
            } else {
                // Entries between the headers and the pixels; a count of 0 means 256.
                const std::uint64_t wanted = coloursUsed == 0 ? 256 : coloursUsed;
                // Only entries that fit in the gap are read. For example, dataOffset 1078 after a
                // 40-byte header leaves (1078 - 54) / 4 = 256 entries. File entries are blue,
                // green, red and a reserved byte, and are stored here as RGB.
                const std::uint64_t count = std::min(wanted, (dataOffset - paletteStart) / 4);
                for (std::uint64_t i = 0; i < count; ++i) {
                    const std::uint8_t* entry = bytes.data() + paletteStart + i * 4;
                    own[i * 3 + 0] = entry[2];
                    own[i * 3 + 1] = entry[1];
                    own[i * 3 + 2] = entry[0];
                }
                // The shared palette is set only while no frame has yet decoded; later frames
                // never replace it.
                if (!firstRead_) shared_ = own;
                palette = &own;
            }
        }
        // This is set only after the pixel data arrived, whatever the depth. If the first such
        // frame is not 8-bit, shared_ stays empty and each later 8-bit frame uses its own palette.
        firstRead_ = true;

        const std::size_t bytesPerPixel = bits / 8;
        for (int y = 0; y < rows; ++y) {
            // Bottom-up files store the top row last.
            const int fileRow = topDown ? y : rows - 1 - y;
            const std::uint8_t* src = bytes.data() + dataOffset + stride * static_cast<std::uint64_t>(fileRow);
            std::uint8_t* dst = image.pixels.data() + static_cast<std::size_t>(y) * width * 3;
            for (int x = 0; x < width; ++x, dst += 3) {
                if (palette != nullptr) {
                    // Every index from 0 to 255 falls inside the 256-entry palette, and entries
                    // the file did not carry stay black from own's zero initialisation.
                    const std::uint8_t* colour = palette->data() + src[x] * 3;
                    dst[0] = colour[0];
                    dst[1] = colour[1];
                    dst[2] = colour[2];
                } else {
                    // 24- and 32-bit pixels are blue, green, red; the fourth byte of a 32-bit
                    // pixel is ignored.
                    const std::uint8_t* p = src + x * bytesPerPixel;
                    dst[0] = p[2];
                    dst[1] = p[1];
                    dst[2] = p[0];
                }
            }
        }
        return true;
    }

    MessageLog& log_;
    StreamFile file_;                // the frame being read
    std::optional<Palette> shared_;  // the first frame's, when it is palettised
    bool firstRead_ = false;
};

}  // namespace

std::optional<BmpSequence> deriveBmpSequence(std::string_view firstName, std::string_view lastName,
                                             MessageLog& log) {
    std::size_t digitsAt = 0;
    // Only the last name's number is used; its prefix is not compared with the first's.
    std::size_t unused = 0;
    const std::optional<int> first = fourDigitNumber(firstName, digitsAt);
    if (!first) {
        log.append(kDigitsMessage);
        return std::nullopt;
    }
    const std::optional<int> last = fourDigitNumber(lastName, unused);
    if (!last) {
        log.append(kDigitsMessage);
        return std::nullopt;
    }
    // No order is imposed: a last number below the first makes writeAvi's loop write no frame.
    return BmpSequence{std::string(firstName.substr(0, digitsAt)), *first, *last};
}

// For example, prefix "shot" gives "shot____.AVI".
std::string proposedAviName(const BmpSequence& sequence) { return sequence.prefix + "____.AVI"; }

std::string bmpFrameName(const std::string& prefix, int number) {
    char digits[16];
    // Numbers from fourDigitNumber are at most 9999, so exactly four digits are written.
    std::snprintf(digits, sizeof digits, "%04d.BMP", number);
    return prefix + digits;
}

bool writeAvi(const BmpSequence& sequence, const std::string& firstName, const std::string& outputName,
              const AviOptions& options, MessageLog& log, const AviMessageBox& messageBox) {
    BmpFrameReader reader(log);
    RgbImage frame;
    // The first frame, opened by the name as given, sets the movie's size in native mode and may
    // fix the 8-bit palette. The loop then decodes it again under its numbered name.
    if (!reader.load(firstName, frame)) return false;

    const bool native = options.size == AviFrameSize::Native;
    // Otherwise the fixed AviOptions size is used, whatever size the frames have.
    const int width = native ? frame.width : AviOptions::kWidth;
    const int height = native ? frame.height : AviOptions::kHeight;
    MovieFile::Format format = MovieFile::Format::MsVideo1Avi;
    // For H.264 the container follows the output name: ".mp4" in any case gives MP4 and anything
    // else AVI. Every other codec gives a Microsoft Video 1 AVI.
    if (options.codec == AviCodec::H264) {
        format = endsWithIgnoringCase(outputName, ".mp4") ? MovieFile::Format::H264Mp4
                                                          : MovieFile::Format::H264Avi;
    }

    bool ok = true;
    bool libraryFailed = false;
    {
        // The movie exists only inside this block, so it is destroyed before any error is
        // reported.
        MovieFile movie(log);
        ok = movie.open(outputName, format, width, height, options.rate, AviOptions::kKeyFrameInterval);
        for (int number = sequence.first; ok && number <= sequence.last; ++number) {
            // A frame that cannot be read ends the movie; the job goes on.
            if (!reader.loadNumbered(sequence.prefix, number, frame)) break;
            // A failed frame write ends the loop and skips finish().
            ok = movie.writeFrame(frame.pixels.data(), frame.width, frame.height);
        }
        // finish() still runs after a missing frame ends the loop early, so the movie keeps the
        // frames written so far.
        if (ok) ok = movie.finish();
        libraryFailed = movie.failed();
    }
    // The box depends only on movie.failed(); problems reading frames are reported through the
    // log.
    if (libraryFailed) {
        if (messageBox) {
            messageBox(kWriteErrorCaption, kWriteErrorText);
        } else {
            std::fprintf(stderr, "%s: %s\n", kWriteErrorCaption, kWriteErrorText);
        }
    }
    return ok;
}

AviJobResult bmpsToAviJob(std::string_view firstName, std::string_view lastName, std::string_view outputName,
                          const AviOptions& options, MessageLog& log, const AviMessageBox& messageBox) {
    // Refusals return before "Conversion started" is logged.
    if (nameTooLong(firstName, log) || nameTooLong(lastName, log) || nameTooLong(outputName, log)) {
        return AviJobResult::Refused;
    }
    if (options.rate < AviOptions::kMinRate || options.rate > AviOptions::kMaxRate) {
        log.printf("Frame rate %d is not from %d to %d", options.rate, AviOptions::kMinRate, AviOptions::kMaxRate);
        return AviJobResult::Refused;
    }
    const std::optional<BmpSequence> sequence = deriveBmpSequence(firstName, lastName, log);
    if (!sequence) return AviJobResult::Refused;
    // An empty output name is replaced by the proposed one.
    const std::string output = outputName.empty() ? proposedAviName(*sequence) : std::string(outputName);

    log.append("Conversion started");
    const bool ok = writeAvi(*sequence, std::string(firstName), output, options, log, messageBox);
    log.append(ok ? "Conversion complete" : "Conversion failed");
    // Failed covers a movie error as well as a first frame that could not be read.
    return ok ? AviJobResult::Complete : AviJobResult::Failed;
}

void silenceMovieLibrary() { MovieFile::silenceLibraryLog(); }

}  // namespace vorn
