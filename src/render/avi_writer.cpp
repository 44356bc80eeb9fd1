#include "render/avi_writer.h"

#include "core/text_util.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "platform/message_log.h"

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
    log.printf("File name too long: %.*s", static_cast<int>(name.size()), name.data());
    return true;
}

// ---------------------------------------------------------------------------
// BMP frames

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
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

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Reads frames: 8-bit palettised, 24-bit and 32-bit uncompressed BMP with a
// Windows information header (40 bytes or one of its extensions), bottom-up or
// top-down. Every offset and length is checked against the bytes present.
class BmpFrameReader {
public:
    explicit BmpFrameReader(MessageLog& log) : log_(log) {}

    // The frame chosen by name. The first frame read fixes the palette that
    // every later 8-bit frame is drawn with.
    bool load(const std::string& name, RgbImage& image) {
        FilePtr file(std::fopen(name.c_str(), "rb"));
        if (!file) {
            log_.printf("Cannot open BMP file %s", name.c_str());
            return false;
        }
        return decode(name, file.get(), image);
    }

    // Frame `number` of the sequence; the name ending in ".bmp" is tried when
    // the one ending in ".BMP" does not open.
    bool loadNumbered(const std::string& prefix, int number, RgbImage& image) {
        const std::string name = bmpFrameName(prefix, number);
        FilePtr file(std::fopen(name.c_str(), "rb"));
        if (!file) {
            std::string lower = name;
            lower.replace(lower.size() - 3, 3, "bmp");
            file.reset(std::fopen(lower.c_str(), "rb"));
            if (!file) {
                log_.printf("Cannot open BMP file %s", name.c_str());
                return false;
            }
            return decode(lower, file.get(), image);
        }
        return decode(name, file.get(), image);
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

    bool decode(const std::string& name, std::FILE* file, RgbImage& image) {
        std::uint8_t header[54];
        const std::size_t got = std::fread(header, 1, sizeof header, file);
        if (std::ferror(file) != 0 && got == 0) {
            // Opening succeeds on a directory; reading does not.
            log_.printf("Cannot open BMP file %s", name.c_str());
            return false;
        }
        if (got < 2 || header[0] != 'B' || header[1] != 'M') return refuse(name);
        if (got < sizeof header) return truncated(name);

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
        if (planes != 1 || compression != 0 || (bits != 8 && bits != 24 && bits != 32)) return refuse(name);
        if (width < 1 || width > kMaxSide || height == 0 || height < -kMaxSide || height > kMaxSide) {
            return refuse(name);
        }
        const std::uint64_t paletteStart = 14 + static_cast<std::uint64_t>(infoSize);
        if (dataOffset < paletteStart) return refuse(name);
        if (bits == 8 && coloursUsed > 256) return refuse(name);

        const bool topDown = height < 0;
        const int rows = topDown ? -height : height;
        const std::uint64_t pixelBytes = static_cast<std::uint64_t>(width) * (bits / 8);
        const std::uint64_t stride = (static_cast<std::uint64_t>(bits) * width + 31) / 32 * 4;
        // The padding of the last row may be missing from the file.
        const std::uint64_t needed = dataOffset + stride * static_cast<std::uint64_t>(rows - 1) + pixelBytes;

        // A regular file shorter than its header says is refused before any
        // buffer is sized from the header.
        struct stat info {};
        if (::fstat(::fileno(file), &info) == 0 && S_ISREG(info.st_mode) &&
            needed > static_cast<std::uint64_t>(info.st_size)) {
            return truncated(name);
        }
        std::vector<std::uint8_t> bytes;
        try {
            bytes.resize(needed);
            image.pixels.resize(static_cast<std::size_t>(width) * 3 * static_cast<std::size_t>(rows));
        } catch (const std::bad_alloc&) {
            log_.append("Cannot alloc BMP buffer");
            return false;
        }
        std::memcpy(bytes.data(), header, sizeof header);
        if (std::fread(bytes.data() + sizeof header, 1, needed - sizeof header, file) != needed - sizeof header) {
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
                const std::uint64_t count = std::min(wanted, (dataOffset - paletteStart) / 4);
                for (std::uint64_t i = 0; i < count; ++i) {
                    const std::uint8_t* entry = bytes.data() + paletteStart + i * 4;
                    own[i * 3 + 0] = entry[2];
                    own[i * 3 + 1] = entry[1];
                    own[i * 3 + 2] = entry[0];
                }
                if (!firstRead_) shared_ = own;
                palette = &own;
            }
        }
        firstRead_ = true;

        const std::size_t bytesPerPixel = bits / 8;
        for (int y = 0; y < rows; ++y) {
            const int fileRow = topDown ? y : rows - 1 - y;
            const std::uint8_t* src = bytes.data() + dataOffset + stride * static_cast<std::uint64_t>(fileRow);
            std::uint8_t* dst = image.pixels.data() + static_cast<std::size_t>(y) * width * 3;
            for (int x = 0; x < width; ++x, dst += 3) {
                if (palette != nullptr) {
                    const std::uint8_t* colour = palette->data() + src[x] * 3;
                    dst[0] = colour[0];
                    dst[1] = colour[1];
                    dst[2] = colour[2];
                } else {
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
    std::optional<Palette> shared_;  // the first frame's, when it is palettised
    bool firstRead_ = false;
};

// ---------------------------------------------------------------------------
// Fitting frames to the movie size

// Scales each frame to the content size and pads it, repeating the last
// column and row, to the encoded size that the codec accepts.
class FrameFitter {
public:
    FrameFitter(int contentWidth, int contentHeight, int width, int height)
        : contentWidth_(contentWidth), contentHeight_(contentHeight), width_(width), height_(height) {}
    ~FrameFitter() { sws_freeContext(scaler_); }
    FrameFitter(const FrameFitter&) = delete;
    FrameFitter& operator=(const FrameFitter&) = delete;

    // False when the library cannot scale between the two sizes.
    bool fit(const RgbImage& frame, RgbImage& out) {
        out.width = width_;
        out.height = height_;
        try {
            out.pixels.resize(static_cast<std::size_t>(width_) * 3 * static_cast<std::size_t>(height_));
        } catch (const std::bad_alloc&) {
            return false;
        }
        const int outStride = width_ * 3;
        if (frame.width == contentWidth_ && frame.height == contentHeight_) {
            for (int y = 0; y < contentHeight_; ++y) {
                std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * outStride,
                            frame.pixels.data() + static_cast<std::size_t>(y) * contentWidth_ * 3,
                            static_cast<std::size_t>(contentWidth_) * 3);
            }
        } else {
            scaler_ = sws_getCachedContext(scaler_, frame.width, frame.height, AV_PIX_FMT_RGB24, contentWidth_,
                                           contentHeight_, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr,
                                           nullptr);
            if (scaler_ == nullptr) return false;
            const std::uint8_t* src[4] = {frame.pixels.data(), nullptr, nullptr, nullptr};
            const int srcStride[4] = {frame.width * 3, 0, 0, 0};
            std::uint8_t* dst[4] = {out.pixels.data(), nullptr, nullptr, nullptr};
            const int dstStride[4] = {outStride, 0, 0, 0};
            if (sws_scale(scaler_, src, srcStride, 0, frame.height, dst, dstStride) != contentHeight_) return false;
        }
        for (int y = 0; y < contentHeight_; ++y) {
            std::uint8_t* row = out.pixels.data() + static_cast<std::size_t>(y) * outStride;
            for (int x = contentWidth_; x < width_; ++x) std::memcpy(row + x * 3, row + (contentWidth_ - 1) * 3, 3);
        }
        for (int y = contentHeight_; y < height_; ++y) {
            std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * outStride,
                        out.pixels.data() + static_cast<std::size_t>(contentHeight_ - 1) * outStride,
                        static_cast<std::size_t>(outStride));
        }
        return true;
    }

private:
    int contentWidth_;
    int contentHeight_;
    int width_;
    int height_;
    SwsContext* scaler_ = nullptr;
};

// ---------------------------------------------------------------------------
// The movie file

struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// One video stream encoded and written through FFmpeg. Any failing library
// call marks the writer failed; what was written stays, closed as far as the
// library still can.
class MovieWriter {
public:
    explicit MovieWriter(MessageLog& log) : log_(log) {}
    ~MovieWriter() { close(); }
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    bool failed() const { return failed_; }

    // Sets up the encoder, then creates the file and writes its header. An
    // encoder missing from the library is logged (not a write failure).
    bool open(const std::string& outputName, const AviOptions& options, int width, int height) {
        const bool h264 = options.codec == AviCodec::H264;
        const char* container = h264 && endsWithIgnoringCase(outputName, ".mp4") ? "mp4" : "avi";
        if (avformat_alloc_output_context2(&format_, nullptr, container, nullptr) < 0 || format_ == nullptr) {
            return fail();
        }
        const bool globalHeader = (format_->oformat->flags & AVFMT_GLOBALHEADER) != 0;
        const AVPixelFormat pixelFormat = h264 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_RGB555LE;

        // libx264 first; otherwise any H.264 encoder that opens on this machine.
        std::vector<const AVCodec*> candidates;
        if (h264) {
            if (const AVCodec* x264 = avcodec_find_encoder_by_name("libx264")) candidates.push_back(x264);
            void* it = nullptr;
            while (const AVCodec* c = av_codec_iterate(&it)) {
                if (av_codec_is_encoder(c) && c->id == AV_CODEC_ID_H264 &&
                    std::find(candidates.begin(), candidates.end(), c) == candidates.end()) {
                    candidates.push_back(c);
                }
            }
        } else if (const AVCodec* msvideo1 = avcodec_find_encoder(AV_CODEC_ID_MSVIDEO1)) {
            candidates.push_back(msvideo1);
        }
        for (const AVCodec* candidate : candidates) {
            std::unique_ptr<AVCodecContext, CodecContextFree> context(avcodec_alloc_context3(candidate));
            if (!context) return fail();
            context->width = width;
            context->height = height;
            context->pix_fmt = pixelFormat;
            context->time_base = AVRational{1, options.rate};
            context->framerate = AVRational{options.rate, 1};
            context->gop_size = AviOptions::kKeyFrameInterval;
            if (h264) {
                context->max_b_frames = 0;  // AVI has no room for reordered frames
            } else {
                // The Video 1 encoder takes its key frame distance from keyint_min
                // and makes a key frame when more than that many frames followed
                // the last one: 6 gives key frames 0, 7, 14, ...
                context->keyint_min = AviOptions::kKeyFrameInterval - 1;
            }
            if (globalHeader) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            if (avcodec_open2(context.get(), candidate, nullptr) == 0) {
                codec_ = std::move(context);
                break;
            }
        }
        if (!codec_) {
            log_.printf("%s encoder not available", h264 ? "H.264" : "Microsoft Video 1");
            return false;
        }

        stream_ = avformat_new_stream(format_, nullptr);
        if (stream_ == nullptr || avcodec_parameters_from_context(stream_->codecpar, codec_.get()) < 0) {
            return fail();
        }
        stream_->time_base = codec_->time_base;
        stream_->avg_frame_rate = codec_->framerate;
        if (!h264) stream_->codecpar->codec_tag = MKTAG('M', 'S', 'V', 'C');

        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!frame_ || !packet_) return fail();
        frame_->format = pixelFormat;
        frame_->width = width;
        frame_->height = height;
        if (av_frame_get_buffer(frame_.get(), 0) < 0) return fail();
        if (h264) {
            converter_.reset(sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, pixelFormat,
                                            SWS_BICUBIC, nullptr, nullptr, nullptr));
            if (!converter_) return fail();
        }

        // "file:" keeps a name with a colon from being taken for a protocol.
        const std::string url = "file:" + outputName;
        if (avio_open(&format_->pb, url.c_str(), AVIO_FLAG_WRITE) < 0) return fail();
        if (avformat_write_header(format_, nullptr) < 0) return fail();
        headerWritten_ = true;
        return true;
    }

    bool write(const RgbImage& image) {
        if (av_frame_make_writable(frame_.get()) < 0) return fail();
        if (converter_) {
            const std::uint8_t* src[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
            const int srcStride[4] = {image.width * 3, 0, 0, 0};
            if (sws_scale(converter_.get(), src, srcStride, 0, image.height, frame_->data, frame_->linesize) !=
                image.height) {
                return fail();
            }
        } else {
            toRgb555(image);
        }
        frame_->pts = nextPts_++;
        return encode(frame_.get());
    }

    // Drains the encoder, writes the index and closes the file.
    bool finish() {
        if (!encode(nullptr)) return false;
        trailerWritten_ = true;
        if (av_write_trailer(format_) < 0) return fail();
        return closeFile();
    }

private:
    // 5 bits per channel, rounded, red highest, little-endian words.
    void toRgb555(const RgbImage& image) {
        const auto five = [](std::uint8_t v) { return static_cast<unsigned>((v * 31 + 127) / 255); };
        for (int y = 0; y < image.height; ++y) {
            const std::uint8_t* src = image.pixels.data() + static_cast<std::size_t>(y) * image.width * 3;
            std::uint8_t* dst = frame_->data[0] + static_cast<std::ptrdiff_t>(y) * frame_->linesize[0];
            for (int x = 0; x < image.width; ++x, src += 3, dst += 2) {
                const unsigned word = five(src[0]) << 10 | five(src[1]) << 5 | five(src[2]);
                dst[0] = static_cast<std::uint8_t>(word & 0xFF);
                dst[1] = static_cast<std::uint8_t>(word >> 8);
            }
        }
    }

    bool fail() {
        failed_ = true;
        return false;
    }

    bool encode(const AVFrame* frame) {
        if (avcodec_send_frame(codec_.get(), frame) < 0) return fail();
        for (;;) {
            const int received = avcodec_receive_packet(codec_.get(), packet_.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
            if (received < 0) return fail();
            av_packet_rescale_ts(packet_.get(), codec_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            if (av_interleaved_write_frame(format_, packet_.get()) < 0) return fail();
        }
        if (format_->pb->error < 0) return fail();
        return true;
    }

    bool closeFile() {
        if (format_ == nullptr || format_->pb == nullptr) return true;
        avio_flush(format_->pb);
        const bool flushed = format_->pb->error >= 0;
        const bool closed = avio_closep(&format_->pb) >= 0;
        return flushed && closed ? true : fail();
    }

    void close() {
        if (format_ != nullptr) {
            if (headerWritten_ && !trailerWritten_) av_write_trailer(format_);
            closeFile();
            avformat_free_context(format_);
            format_ = nullptr;
        }
    }

    MessageLog& log_;
    AVFormatContext* format_ = nullptr;
    AVStream* stream_ = nullptr;  // owned by format_
    std::unique_ptr<AVCodecContext, CodecContextFree> codec_;
    std::unique_ptr<AVFrame, FrameFree> frame_;
    std::unique_ptr<AVPacket, PacketFree> packet_;
    std::unique_ptr<SwsContext, SwsFree> converter_;  // RGB to YUV; RGB555 is converted here
    std::int64_t nextPts_ = 0;
    bool headerWritten_ = false;
    bool trailerWritten_ = false;
    bool failed_ = false;
};

int roundUp(int value, int multiple) { return (value + multiple - 1) / multiple * multiple; }

}  // namespace

std::optional<BmpSequence> deriveBmpSequence(std::string_view firstName, std::string_view lastName,
                                             MessageLog& log) {
    std::size_t digitsAt = 0;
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
    return BmpSequence{std::string(firstName.substr(0, digitsAt)), *first, *last};
}

std::string proposedAviName(const BmpSequence& sequence) { return sequence.prefix + "____.AVI"; }

std::string bmpFrameName(const std::string& prefix, int number) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d.BMP", number);
    return prefix + digits;
}

bool writeAvi(const BmpSequence& sequence, const std::string& firstName, const std::string& outputName,
              const AviOptions& options, MessageLog& log, const AviMessageBox& messageBox) {
    BmpFrameReader reader(log);
    RgbImage frame;
    if (!reader.load(firstName, frame)) return false;

    const bool native = options.size == AviFrameSize::Native;
    const int contentWidth = native ? frame.width : AviOptions::kWidth;
    const int contentHeight = native ? frame.height : AviOptions::kHeight;
    // Video 1 codes 4 x 4 blocks; 4:2:0 chroma needs even sizes.
    const int multiple = options.codec == AviCodec::MsVideo1 ? 4 : 2;
    FrameFitter fitter(contentWidth, contentHeight, roundUp(contentWidth, multiple), roundUp(contentHeight, multiple));

    bool ok = true;
    bool libraryFailed = false;
    {
        MovieWriter writer(log);
        ok = writer.open(outputName, options, roundUp(contentWidth, multiple), roundUp(contentHeight, multiple));
        RgbImage fitted;
        for (int number = sequence.first; ok && number <= sequence.last; ++number) {
            // A frame that cannot be read ends the movie; the job goes on.
            if (!reader.loadNumbered(sequence.prefix, number, frame)) break;
            if (!fitter.fit(frame, fitted)) {
                libraryFailed = true;
                ok = false;
            } else {
                ok = writer.write(fitted);
            }
        }
        if (ok) ok = writer.finish();
        libraryFailed = libraryFailed || writer.failed();
    }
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
    if (nameTooLong(firstName, log) || nameTooLong(lastName, log) || nameTooLong(outputName, log)) {
        return AviJobResult::Refused;
    }
    if (options.rate < AviOptions::kMinRate || options.rate > AviOptions::kMaxRate) {
        log.printf("Frame rate %d is not from %d to %d", options.rate, AviOptions::kMinRate, AviOptions::kMaxRate);
        return AviJobResult::Refused;
    }
    const std::optional<BmpSequence> sequence = deriveBmpSequence(firstName, lastName, log);
    if (!sequence) return AviJobResult::Refused;
    const std::string output = outputName.empty() ? proposedAviName(*sequence) : std::string(outputName);

    log.append("Conversion started");
    const bool ok = writeAvi(*sequence, std::string(firstName), output, options, log, messageBox);
    log.append(ok ? "Conversion complete" : "Conversion failed");
    return ok ? AviJobResult::Complete : AviJobResult::Failed;
}

void silenceMovieLibrary() { av_log_set_level(AV_LOG_QUIET); }

}  // namespace vorn
