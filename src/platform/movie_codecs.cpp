// The movie module: MovieFile's encoders over FFmpeg, built as a shared
// object of its own and loaded only by programs that write a movie.
#include "platform/movie_module.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace vorn {
namespace {

// unique_ptr deleters. Each calls the library's free function, which takes the address of a
// pointer; here that pointer is the deleter's local copy.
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

// Both H.264 formats count as H.264; only MsVideo1Avi selects the Video 1 encoder.
bool isH264(MovieFile::Format format) {
    return format != MovieFile::Format::MsVideo1Avi;
}

// libx264 first; otherwise any H.264 encoder, to be tried in turn.
std::vector<const AVCodec*> encoderCandidates(MovieFile::Format format) {
    // Duplicates are skipped by the find below, so libx264 is not tried twice. The list is empty
    // when no encoder of the codec is registered, and encoderAvailable then reports false.
    std::vector<const AVCodec*> candidates;
    if (isH264(format)) {
        if (const AVCodec* x264 = avcodec_find_encoder_by_name("libx264")) {
            candidates.push_back(x264);
        }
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
    return candidates;
}

// Works for positive values: roundUp(321, 4) = (321 + 3) / 4 * 4 = 324, and roundUp(320, 4) stays
// 320.
int roundUp(int value, int multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

using Format = MovieFile::Format;

// Call order is open, then writeFrame for each frame, then finish. headerWritten and
// trailerWritten gate each step, and failedFlag stays set once any library call fails.
class FfmpegEncoder final : public movie_module::Encoder {
  public:
    FfmpegEncoder(movie_module::Report report, void* reportContext)
        : report(report), reportContext(reportContext) {}
    // close() writes a trailer for an unfinished movie and frees the format context. scaler is a
    // raw pointer, so it is freed here. The unique_ptr members are freed after this body runs.
    ~FfmpegEncoder() override {
        close();
        sws_freeContext(scaler);
    }
    FfmpegEncoder(const FfmpegEncoder&) = delete;
    FfmpegEncoder& operator=(const FfmpegEncoder&) = delete;

    bool open(const std::string& name, Format format, int width, int height, int rate,
              int keyFrameInterval) override;
    bool writeFrame(const std::uint8_t* pixels, int width, int height) override;
    bool finish() override;
    bool failed() const override { return failedFlag; }

  private:

    // The flag is sticky, and returning false lets callers write `return fail();`.
    bool fail() {
        failedFlag = true;
        return false;
    }
    bool fit(const std::uint8_t* pixels, int width, int height);
    void toRgb555();
    bool encode(const AVFrame* picture);
    bool closeFile();
    void close();

    movie_module::Report report;
    void* reportContext;
    bool used = false;  // open() was called
    bool failedFlag = false;
    // The picture size asked for, and the stored size rounded up to the codec's blocks.
    int contentWidth = 0;
    int contentHeight = 0;
    int width = 0;
    int height = 0;
    // Holds width * 3 * height bytes: rows of width * 3 with no padding between them.
    std::vector<std::uint8_t> fitted;  // one frame at the stored size, RGB
    // Reused across frames by sws_getCachedContext, and rebuilt only when the input picture size
    // changes.
    SwsContext* scaler = nullptr;      // RGB to RGB at the content size

    AVFormatContext* format = nullptr;
    AVStream* stream = nullptr;  // owned by format
    std::unique_ptr<AVCodecContext, CodecContextFree> codec;
    std::unique_ptr<AVFrame, FrameFree> frame;
    std::unique_ptr<AVPacket, PacketFree> packet;
    // Set only for H.264. For Video 1 it stays null, and writeFrame packs pixels with toRgb555
    // instead.
    std::unique_ptr<SwsContext, SwsFree> converter;  // RGB to YUV; RGB555 is converted here
    // Counts frames in the codec time base 1/rate, so frame k is stamped at k / rate seconds.
    std::int64_t nextPts = 0;
    bool headerWritten = false;
    bool trailerWritten = false;
};

bool FfmpegEncoder::open(const std::string& name, Format movieFormat, int pictureWidth,
                           int pictureHeight, int rate, int keyFrameInterval) {
    // A second open is refused even when the first one failed part way.
    if (used || pictureWidth < 1 || pictureHeight < 1 || rate < 1 || keyFrameInterval < 1) {
        return fail();
    }
    used = true;
    const bool h264 = isH264(movieFormat);
    // Video 1 codes 4 x 4 blocks; 4:2:0 chroma needs even sizes.
    const int multiple = h264 ? 2 : 4;
    contentWidth = pictureWidth;
    contentHeight = pictureHeight;
    width = roundUp(pictureWidth, multiple);
    height = roundUp(pictureHeight, multiple);

    const char* container = movieFormat == Format::H264Mp4 ? "mp4" : "avi";
    if (avformat_alloc_output_context2(&format, nullptr, container, nullptr) < 0 ||
        format == nullptr) {
        return fail();
    }
    // Containers that keep codec setup in their header (MP4) need the encoder told before
    // avcodec_open2 runs.
    const bool globalHeader = (format->oformat->flags & AVFMT_GLOBALHEADER) != 0;
    const AVPixelFormat pixelFormat = h264 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_RGB555LE;

    // Each candidate gets a fresh context. One whose avcodec_open2 fails is freed at the end of
    // its iteration, and the next is tried; only a failed allocation ends open with failed set.
    for (const AVCodec* candidate : encoderCandidates(movieFormat)) {
        std::unique_ptr<AVCodecContext, CodecContextFree> context(
            avcodec_alloc_context3(candidate));
        if (!context) return fail();
        context->width = width;
        context->height = height;
        context->pix_fmt = pixelFormat;
        context->time_base = AVRational{1, rate};
        context->framerate = AVRational{rate, 1};
        context->gop_size = keyFrameInterval;
        if (h264) {
            context->max_b_frames = 0;  // AVI has no room for reordered frames
        } else {
            // The Video 1 encoder takes its key frame distance from keyint_min
            // and makes a key frame when more than that many frames followed
            // the last one: interval - 1 gives key frames 0, interval, ...
            context->keyint_min = keyFrameInterval - 1;
        }
        if (globalHeader) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(context.get(), candidate, nullptr) == 0) {
            codec = std::move(context);
            break;
        }
    }
    // No candidate opened. The message goes to the caller's log, and failedFlag stays false, as
    // MovieFile::open promises.
    if (!codec) {
        report(reportContext,
               h264 ? "H.264 encoder not available" : "Microsoft Video 1 encoder not available");
        return false;
    }

    stream = avformat_new_stream(format, nullptr);
    if (stream == nullptr || avcodec_parameters_from_context(stream->codecpar, codec.get()) < 0) {
        return fail();
    }
    // This only requests a time base; the muxer may pick another in avformat_write_header, which
    // is why encode rescales every packet.
    stream->time_base = codec->time_base;
    stream->avg_frame_rate = codec->framerate;
    // Gives the AVI stream the four-character tag used for Video 1.
    if (!h264) stream->codecpar->codec_tag = MKTAG('M', 'S', 'V', 'C');

    frame.reset(av_frame_alloc());
    packet.reset(av_packet_alloc());
    if (!frame || !packet) return fail();
    frame->format = pixelFormat;
    frame->width = width;
    frame->height = height;
    // With alignment 0 the library chooses the line padding, so rows may be longer than width
    // times the pixel size. toRgb555 and sws_scale therefore step by frame->linesize.
    if (av_frame_get_buffer(frame.get(), 0) < 0) return fail();
    if (h264) {
        // Source and destination sizes are the same: only the pixel format changes, because fit
        // has already done any scaling.
        converter.reset(sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, pixelFormat,
                                       SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!converter) return fail();
    }

    // "file:" keeps a name with a colon from being taken for a protocol.
    const std::string url = "file:" + name;
    // Creates or truncates the file. pb belongs to the format context and is closed in closeFile.
    if (avio_open(&format->pb, url.c_str(), AVIO_FLAG_WRITE) < 0) return fail();
    if (avformat_write_header(format, nullptr) < 0) return fail();
    headerWritten = true;
    return true;
}

// Scales the picture to the content size and pads it, repeating the last
// column and row, to the stored size.
bool FfmpegEncoder::fit(const std::uint8_t* pixels, int pictureWidth, int pictureHeight) {
    // Same size after the first frame, so no reallocation. A bad_alloc becomes false, which
    // writeFrame turns into a failed movie.
    try {
        fitted.resize(static_cast<std::size_t>(width) * 3 * static_cast<std::size_t>(height));
    } catch (const std::bad_alloc&) {
        return false;
    }
    const int stride = width * 3;
    // The rows are copied into the wider stored stride; the padding columns are filled by the loop
    // below.
    if (pictureWidth == contentWidth && pictureHeight == contentHeight) {
        for (int y = 0; y < contentHeight; ++y) {
            std::memcpy(fitted.data() + static_cast<std::size_t>(y) * stride,
                        pixels + static_cast<std::size_t>(y) * contentWidth * 3,
                        static_cast<std::size_t>(contentWidth) * 3);
        }
    } else {
        // Scales to the content size, not the stored size, so the padding below repeats real edge
        // pixels instead of stretching the picture.
        scaler = sws_getCachedContext(scaler, pictureWidth, pictureHeight, AV_PIX_FMT_RGB24,
                                      contentWidth, contentHeight, AV_PIX_FMT_RGB24, SWS_BICUBIC,
                                      nullptr, nullptr, nullptr);
        if (scaler == nullptr) return false;
        const std::uint8_t* src[4] = {pixels, nullptr, nullptr, nullptr};
        const int srcStride[4] = {pictureWidth * 3, 0, 0, 0};
        std::uint8_t* dst[4] = {fitted.data(), nullptr, nullptr, nullptr};
        const int dstStride[4] = {stride, 0, 0, 0};
        // sws_scale returns the number of output rows written; anything but contentHeight counts
        // as failure.
        if (sws_scale(scaler, src, srcStride, 0, pictureHeight, dst, dstStride) != contentHeight) {
            return false;
        }
    }
    // Right padding: with content 321 and width 324, columns 321, 322 and 323 each copy column
    // 320.
    for (int y = 0; y < contentHeight; ++y) {
        std::uint8_t* row = fitted.data() + static_cast<std::size_t>(y) * stride;
        for (int x = contentWidth; x < width; ++x) {
            std::memcpy(row + x * 3, row + (contentWidth - 1) * 3, 3);
        }
    }
    // Bottom padding copies the last content row, whose right padding is already filled.
    for (int y = contentHeight; y < height; ++y) {
        std::memcpy(fitted.data() + static_cast<std::size_t>(y) * stride,
                    fitted.data() + static_cast<std::size_t>(contentHeight - 1) * stride,
                    static_cast<std::size_t>(stride));
    }
    return true;
}

// 5 bits per channel, rounded, red highest, little-endian words.
void FfmpegEncoder::toRgb555() {
    // Rounds v * 31 / 255: 255 gives 8032 / 255 = 31, 128 gives 4095 / 255 = 16, and 0 gives 0.
    const auto five = [](std::uint8_t v) { return static_cast<unsigned>((v * 31 + 127) / 255); };
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* src = fitted.data() + static_cast<std::size_t>(y) * width * 3;
        std::uint8_t* dst = frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0];
        for (int x = 0; x < width; ++x, src += 3, dst += 2) {
            // Red takes bits 10 to 14, green 5 to 9, blue 0 to 4, and the top bit is zero. Pure
            // red (255, 0, 0) gives 31 << 10, stored low byte first.
            const unsigned word = five(src[0]) << 10 | five(src[1]) << 5 | five(src[2]);
            dst[0] = static_cast<std::uint8_t>(word & 0xFF);
            dst[1] = static_cast<std::uint8_t>(word >> 8);
        }
    }
}

bool FfmpegEncoder::writeFrame(const std::uint8_t* pixels, int pictureWidth, int pictureHeight) {
    // Misuse (no successful open, already finished, null pixels or an empty size) returns false
    // without marking the movie failed.
    if (!headerWritten || trailerWritten || pixels == nullptr || pictureWidth < 1 ||
        pictureHeight < 1) {
        return false;
    }
    if (!fit(pixels, pictureWidth, pictureHeight)) return fail();
    // The encoder may still hold a reference to the previous frame's buffers. Making the frame
    // writable gives it buffers of its own instead of changing ones still in use.
    if (av_frame_make_writable(frame.get()) < 0) return fail();
    if (converter) {
        const std::uint8_t* src[4] = {fitted.data(), nullptr, nullptr, nullptr};
        const int srcStride[4] = {width * 3, 0, 0, 0};
        if (sws_scale(converter.get(), src, srcStride, 0, height, frame->data, frame->linesize) !=
            height) {
            return fail();
        }
    } else {
        toRgb555();
    }
    frame->pts = nextPts++;
    return encode(frame.get());
}

// A null picture puts the encoder into draining mode. The loop writes every packet that is ready.
// EAGAIN means the encoder wants more input; EOF means draining has finished.
bool FfmpegEncoder::encode(const AVFrame* picture) {
    if (avcodec_send_frame(codec.get(), picture) < 0) return fail();
    for (;;) {
        const int received = avcodec_receive_packet(codec.get(), packet.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
        if (received < 0) return fail();
        // Packets come in the codec time base and must be rescaled to the stream's time base,
        // which the muxer may have changed.
        av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // The interleaving writer takes over the packet's data and resets the packet, so the same
        // packet can be reused.
        if (av_interleaved_write_frame(format, packet.get()) < 0) return fail();
    }
    // Catches write errors on the file that the muxer calls did not return.
    if (format->pb->error < 0) return fail();
    return true;
}

// trailerWritten is set before av_write_trailer, so close() never writes a second trailer, even
// when this one fails. A second finish returns false without marking the movie failed.
bool FfmpegEncoder::finish() {
    if (!headerWritten || trailerWritten) return false;
    if (!encode(nullptr)) return false;
    trailerWritten = true;
    if (av_write_trailer(format) < 0) return fail();
    return closeFile();
}

// avio_closep sets pb to null, so a second call returns true. A failed flush or close marks the
// movie failed.
bool FfmpegEncoder::closeFile() {
    if (format == nullptr || format->pb == nullptr) return true;
    avio_flush(format->pb);
    const bool flushed = format->pb->error >= 0;
    const bool closed = avio_closep(&format->pb) >= 0;
    return flushed && closed ? true : fail();
}

// Called from the destructor. An unfinished movie still gets a trailer for what it has, and the
// results are ignored. avformat_free_context also frees stream.
void FfmpegEncoder::close() {
    if (format != nullptr) {
        if (headerWritten && !trailerWritten) av_write_trailer(format);
        closeFile();
        avformat_free_context(format);
        format = nullptr;
    }
}

// Only checks that an encoder is registered; whether it opens with a given size and rate is found
// out by open.
bool encoderAvailable(Format format) {
    return !encoderCandidates(format).empty();
}

// Sets the library's log level, which is shared by the whole process.
void silenceLibraryLog() {
    av_log_set_level(AV_LOG_QUIET);
}

// nothrow new returns null when out of memory, as the Entry comment says.
movie_module::Encoder* createEncoder(movie_module::Report report, void* reportContext) {
    return new (std::nothrow) FfmpegEncoder(report, reportContext);
}

}  // namespace
}  // namespace vorn

// The loader looks this table up by symbol name and checks its version before using the function
// pointers.
extern "C" __attribute__((visibility("default"))) const vorn::movie_module::Entry
    vorn8_movie_module = {vorn::movie_module::kMovieModuleVersion, vorn::encoderAvailable,
                          vorn::silenceLibraryLog, vorn::createEncoder};
