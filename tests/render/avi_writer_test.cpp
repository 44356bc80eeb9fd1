// Joining BMP frames into a movie, checked from the outside: FFmpeg's own
// ffprobe and ffmpeg read the files we write, and the decoded pictures are
// compared with the frames that went in.
#include "render/avi_writer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/message_log.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::readFile;
using testing::TempDir;

// ---------------------------------------------------------------------------
// Test pictures

struct Rgb {
    // Channels run from 0 to 255.
    std::uint8_t r, g, b;
};
using Picture = std::function<Rgb(int x, int y)>;

// Appends v as two little-endian bytes, as BMP headers store them, and drops any higher bits:
// 0x1234 gives 0x34, then 0x12.
void put16(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8 & 0xFF);
}
// Low half first, so the four bytes are little-endian.
void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// A BMP with a 40-byte information header, rows bottom-up (top-down when
// `topDown`). 8-bit files take their indices from the red channel of `picture`.
std::string bmpFile(int width, int height, int bits, const Picture& picture, const std::vector<Rgb>& palette = {},
                    bool topDown = false) {
    // Rows are padded to whole 4-byte words. At 24 bits, width 33 needs 99 bytes and gets a stride
    // of (792 + 31) / 32 * 4 = 100.
    const int stride = (bits * width + 31) / 32 * 4;
    const std::uint32_t paletteBytes = static_cast<std::uint32_t>(palette.size()) * 4;
    // The 14-byte file header and the 40-byte information header come first, then the palette,
    // then the pixels.
    const std::uint32_t offset = 54 + paletteBytes;
    std::string s = "BM";
    // File header: total size at byte 2, reserved at 6, pixel offset at 10.
    put32(s, offset + static_cast<std::uint32_t>(stride * height));
    put32(s, 0);
    put32(s, offset);
    // Information header from byte 14 on: its size, then width at 18, height at 22, planes at 26,
    // bits at 28, compression (0, none) at 30, image size at 34, two resolutions, colours used at
    // 46 and important colours at 50.
    put32(s, 40);
    put32(s, static_cast<std::uint32_t>(width));
    // A negative height, stored in two's complement, marks rows stored top-down.
    put32(s, static_cast<std::uint32_t>(topDown ? -height : height));
    put16(s, 1);
    put16(s, static_cast<unsigned>(bits));
    put32(s, 0);
    put32(s, static_cast<std::uint32_t>(stride * height));
    put32(s, 0);
    put32(s, 0);
    put32(s, static_cast<std::uint32_t>(palette.size()));
    put32(s, 0);
    // Each palette entry is blue, green, red, then a zero byte.
    for (Rgb c : palette) s += {static_cast<char>(c.b), static_cast<char>(c.g), static_cast<char>(c.r), '\0'};
    for (int row = 0; row < height; ++row) {
        // In a bottom-up file the picture's last row is written first.
        const int y = topDown ? row : height - 1 - row;
        std::string line;
        for (int x = 0; x < width; ++x) {
            Rgb c = picture(x, y);
            if (bits == 8) {
                line += static_cast<char>(c.r);
            } else {
                line += {static_cast<char>(c.b), static_cast<char>(c.g), static_cast<char>(c.r)};
                // 32-bit pixels carry a fourth byte after blue, green, red.
                if (bits == 32) line += '\xFF';
            }
        }
        // Zero-fills the row out to the stride.
        line.resize(static_cast<std::size_t>(stride), '\0');
        s += line;
    }
    return s;
}

// Red across, green down, a constant blue: sampled at pixel centres, so the
// same picture at any size scales to itself at 320 x 240.
Picture gradient(int width, int height, std::uint8_t blue) {
    // At width 320, x = 0 gives 255 * 0.5 / 320, truncated to 0, and x = 319 gives 254. At width
    // 640, pixels 0 and 1 give 0 and 0, close to 320's pixel 0, so a scaled frame matches the 320
    // x 240 reference.
    return [=](int x, int y) {
        return Rgb{static_cast<std::uint8_t>(255.0 * (x + 0.5) / width),
                   static_cast<std::uint8_t>(255.0 * (y + 0.5) / height), blue};
    };
}

// Builds the expected frame in ffmpeg's rgb24 layout, top row first with no padding, so it lines
// up with decodeRgb's output.
std::vector<std::uint8_t> rgbBytes(int width, int height, const Picture& picture) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            Rgb c = picture(x, y);
            out.insert(out.end(), {c.r, c.g, c.b});
        }
    }
    return out;
}

// PSNR of the `width` x `height` top-left part of `frame` (rows of
// `frameWidth` RGB pixels) against `reference`.
double psnr(const std::uint8_t* frame, int frameWidth, const std::vector<std::uint8_t>& reference, int width,
            int height) {
    double sum = 0;
    for (int y = 0; y < height; ++y) {
        for (int i = 0; i < width * 3; ++i) {
            // Rows of frame lie frameWidth pixels apart and rows of reference width pixels apart.
            // A padded decoded frame is therefore compared only over its top-left area.
            double d = double(frame[(y * frameWidth) * 3 + i]) - reference[static_cast<std::size_t>(y * width * 3 + i)];
            sum += d * d;
        }
    }
    double mse = sum / (width * height * 3.0);
    // An exact match would take the log of infinity, so it reports 99. As an example, an mse of
    // 65.025 gives 10 * log10(1000) = 30 dB.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// ---------------------------------------------------------------------------
// FFmpeg's programs

std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    // Reads the command's standard output only. If popen fails, the output is empty and *status
    // keeps the caller's value.
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        int raw = ::pclose(p);
        // The exit code on a normal exit, -1 if the command ended by a signal.
        if (status != nullptr) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    return out;
}

bool haveFfmpeg() { return std::system("command -v ffprobe >/dev/null 2>&1 && command -v ffmpeg >/dev/null 2>&1") == 0; }

// ffprobe's view of the first video stream and the container, key=value.
std::map<std::string, std::string> probe(const std::string& file) {
    std::map<std::string, std::string> fields;
    // codec_tag_string adds the FourCC stored in the container, which the Video 1 test checks.
    std::string text = run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                           "stream=codec_name,codec_tag_string,width,height,pix_fmt,r_frame_rate,nb_read_frames:"
                           "format=format_name -of default=noprint_wrappers=1 '" + file + "'");
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        std::size_t eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
        start = end + 1;
    }
    return fields;
}

// One character per packet: 'K' for a key frame, '_' otherwise.
std::string keyFrames(const std::string& file) {
    std::string text = run("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 '" + file + "'");
    std::string marks;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 0 || text[i - 1] == '\n') marks += text[i] == 'K' ? 'K' : '_';
    }
    return marks;
}

// Every frame decoded by ffmpeg as packed RGB, one after another.
std::string decodeRgb(const std::string& file, const TempDir& dir) {
    std::string raw = dir.file("decoded.rgb");
    // Removed first so a failed decode cannot leave an earlier test's frames to be read.
    std::filesystem::remove(raw);
    run("ffmpeg -v error -y -i '" + file + "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 '" + raw + "'");
    return readFile(raw);
}

// ---------------------------------------------------------------------------

class AviJob : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveFfmpeg()) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
        // Called before any job runs.
        silenceMovieLibrary();
        log.setListener([this](std::string_view m) { messages.emplace_back(m); });
    }

    AviJobResult job(const std::string& first, const std::string& last, const std::string& out,
                     AviOptions options = {}) {
        // Cleared so each call's messages can be compared on their own. The log and the caption
        // callback append to the same list, the latter as "caption: text".
        messages.clear();
        // An empty name is passed on as "" rather than a directory path; the tests expect the job
        // to derive the movie name then, as in "mix____.AVI".
        return bmpsToAviJob(dir.file(first), dir.file(last), out.empty() ? "" : dir.file(out), options, log,
                            [this](std::string_view caption, std::string_view text) {
                                messages.push_back(std::string(caption) + ": " + std::string(text));
                            });
    }

    // PSNR of decoded frame `index` (of `width` x `height`) against `reference`.
    static double framePsnr(const std::string& decoded, int index, int width, int height,
                            const std::vector<std::uint8_t>& reference, int refWidth, int refHeight) {
        std::size_t frameBytes = static_cast<std::size_t>(width) * height * 3;
        // Returns 0 dB when the frame is missing, below every threshold, so the check fails.
        if (decoded.size() < frameBytes * (index + 1)) return 0;
        auto* data = reinterpret_cast<const std::uint8_t*>(decoded.data()) + frameBytes * index;
        return psnr(data, width, reference, refWidth, refHeight);
    }

    TempDir dir;
    MessageLog log;
    std::vector<std::string> messages;
};

TEST(BmpSequenceNames, FourDigitsBeforeTheLastDot) {
    struct Case {
        const char* first;
        const char* last;
        bool accepted;
        const char* prefix;
        int firstNumber;
        int lastNumber;
    };
    const Case cases[] = {
        {"shot0001.bmp", "shot0010.bmp", true, "shot", 1, 10},
        {"dir/take.2/a0007.BMP", "other9999.x", true, "dir/take.2/a", 7, 9999},  // last prefix not compared
        {"0003.bmp", "0001.bmp", true, "", 3, 1},
        {"shot10001.bmp", "shot10002.bmp", true, "shot1", 1, 2},
        {"shot1.bmp", "shot0010.bmp", false, "", 0, 0},
        {"shot0001.bmp", "shot10.bmp", false, "", 0, 0},
        {"001.bmp", "0002.bmp", false, "", 0, 0},    // the walk would run past the start
        {"shot0001", "shot0002", false, "", 0, 0},   // no extension at all
        {"v.0001/shot", "v.0001/shot", false, "", 0, 0},  // the last dot is in a directory: "v" is no digit
        {"sh0t00a1.bmp", "shot0002.bmp", false, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " " + c.last);
        MessageLog log;
        std::vector<std::string> messages;
        log.setListener([&](std::string_view m) { messages.emplace_back(m); });
        // The four characters before the last dot must be digits, and the prefix is everything
        // before them. Only the first file's prefix is taken.
        std::optional<BmpSequence> sequence = deriveBmpSequence(c.first, c.last, log);
        ASSERT_EQ(sequence.has_value(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(sequence->prefix, c.prefix);
            EXPECT_EQ(sequence->first, c.firstNumber);
            EXPECT_EQ(sequence->last, c.lastNumber);
            EXPECT_TRUE(messages.empty());
        } else {
            // Every refusal logs the same single message.
            EXPECT_EQ(messages, std::vector<std::string>{"Filename must ends with 4 digits.BMP"});
        }
    }
    // The proposed name replaces the four digits with underscores and adds ".AVI"; frame names pad
    // the number to four digits and add ".BMP".
    EXPECT_EQ(proposedAviName(BmpSequence{"out/shot", 1, 10}), "out/shot____.AVI");
    EXPECT_EQ(bmpFrameName("out/shot", 12), "out/shot0012.BMP");
}

// Ten frames of a square moving over a still background, named in lower case
// the way users' tools often write them, through the command line.
TEST_F(AviJob, CommandLineWritesVideo1AtTheRequestedRate) {
    const auto frame = [](int n) {
        Picture background = gradient(320, 240, 60);
        return Picture([=](int x, int y) {
            // The 96-pixel square moves 24 pixels a frame: x from 40 to 135 in frame 1, and from
            // 256 to 351 in frame 10, clipped at 320.
            bool square = x >= 16 + n * 24 && x < 112 + n * 24 && y >= 72 && y < 168;
            return square ? Rgb{255, 255, 255} : background(x, y);
        });
    };
    for (int n = 1; n <= 10; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "shot%04d.bmp", n);
        dir.write(name, bmpFile(320, 240, 24, frame(n)));
    }
    std::string errFile = dir.file("stderr.txt");
    int status = -1;
    // VORN8B_BINARY is a string literal that the build supplies, naming the program under test.
    // Standard error goes to a file to be compared.
    run("cd '" + dir.path() + "' && '" VORN8B_BINARY "' avi shot0001.bmp shot0010.bmp --rate 12 2>'" + errFile + "'",
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(errFile), "Conversion started\nConversion complete\n");

    // No output name was given, so the movie name comes from the "shot" prefix.
    const std::string movie = dir.file("shot____.AVI");
    auto info = probe(movie);
    EXPECT_EQ(info["format_name"], "avi");
    EXPECT_EQ(info["codec_name"], "msvideo1");
    EXPECT_EQ(info["codec_tag_string"], "MSVC");
    EXPECT_EQ(info["width"], "320");
    EXPECT_EQ(info["height"], "240");
    EXPECT_EQ(info["r_frame_rate"], "12/1");
    EXPECT_EQ(info["nb_read_frames"], "10");
    // The background stays, so only the fixed interval makes key frames.
    EXPECT_EQ(keyFrames(movie), "K______K__");

    std::string decoded = decodeRgb(movie, dir);
    ASSERT_EQ(decoded.size(), 10u * 320 * 240 * 3);
    for (int n = 1; n <= 10; ++n) {
        double db = framePsnr(decoded, n - 1, 320, 240, rgbBytes(320, 240, frame(n)), 320, 240);
        // Records the measured dB in the test report, so quality can be followed even when the
        // test passes.
        RecordProperty("psnr_frame_" + std::to_string(n), std::to_string(db));
        EXPECT_GT(db, 25.0) << "frame " << n;
    }
}

// Frames of other sizes and depths are scaled to 320 x 240; each carries its
// own blue, so a frame out of place shows.
TEST_F(AviJob, MixedSizesAndDepthsAreScaled) {
    struct Frame {
        int width, height, bits;
        bool topDown;
        std::uint8_t blue;
    };
    // A 32-bit frame at twice the size, a top-down one at half size, an odd size just off 640 x
    // 480, and a tiny one.
    const Frame frames[] = {{320, 240, 24, false, 40}, {640, 480, 32, false, 200}, {160, 120, 24, true, 120},
                            {641, 479, 24, false, 80},  {33, 17, 32, false, 160}};
    for (int i = 0; i < 5; ++i) {
        const Frame& f = frames[i];
        dir.write("mix000" + std::to_string(i + 1) + ".BMP",
                  bmpFile(f.width, f.height, f.bits, gradient(f.width, f.height, f.blue), {}, f.topDown));
    }
    AviOptions options;
    options.rate = 60;
    // Rate 60 is the upper end of the allowed range.
    ASSERT_EQ(job("mix0001.BMP", "mix0005.BMP", "", options), AviJobResult::Complete);
    const std::string movie = dir.file("mix____.AVI");
    auto info = probe(movie);
    EXPECT_EQ(info["width"] + "x" + info["height"], "320x240");
    EXPECT_EQ(info["r_frame_rate"], "60/1");
    EXPECT_EQ(info["nb_read_frames"], "5");
    std::string decoded = decodeRgb(movie, dir);
    for (int i = 0; i < 5; ++i) {
        // Every frame is compared with the 320 x 240 gradient in its own blue.
        double db = framePsnr(decoded, i, 320, 240, rgbBytes(320, 240, gradient(320, 240, frames[i].blue)), 320, 240);
        RecordProperty("psnr_scaled_" + std::to_string(i + 1), std::to_string(db));
        EXPECT_GT(db, 25.0) << frames[i].width << "x" << frames[i].height;
    }
}

// 8-bit frames are drawn with the first file's palette; a 24-bit frame among
// them keeps its own colours.
TEST_F(AviJob, EightBitFramesUseTheFirstPalette) {
    std::vector<Rgb> palette, reversed;
    for (int i = 0; i < 256; ++i) {
        // Entry i is (i, 255 - i, i / 2). The reversed palette puts entry 255 - i at index i, so a
        // frame drawn with its own palette would differ plainly.
        palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                           static_cast<std::uint8_t>(i / 2)});
    }
    reversed.assign(palette.rbegin(), palette.rend());
    // Indices rise across the width: x = 319 gives 319 * 256 / 320 = 255.
    Picture indices = [](int x, int) { return Rgb{static_cast<std::uint8_t>(x * 256 / 320), 0, 0}; };
    Picture colours = [&](int x, int y) { return palette[indices(x, y).r]; };
    dir.write("pal0001.bmp", bmpFile(320, 240, 8, indices, palette));
    dir.write("pal0002.bmp", bmpFile(320, 240, 8, indices, reversed));
    dir.write("pal0003.bmp", bmpFile(320, 240, 24, gradient(320, 240, 30)));
    ASSERT_EQ(job("pal0001.bmp", "pal0003.bmp", "pal.avi"), AviJobResult::Complete);
    std::string decoded = decodeRgb(dir.file("pal.avi"), dir);
    EXPECT_GT(framePsnr(decoded, 0, 320, 240, rgbBytes(320, 240, colours), 320, 240), 25.0);
    // The second file has the reversed palette, yet it is expected in the first file's colours.
    EXPECT_GT(framePsnr(decoded, 1, 320, 240, rgbBytes(320, 240, colours), 320, 240), 25.0);
    EXPECT_GT(framePsnr(decoded, 2, 320, 240, rgbBytes(320, 240, gradient(320, 240, 30)), 320, 240), 25.0);
}

// The first frame's own size, padded by repeating the edge to the multiple of
// 4 that Video 1 codes.
TEST_F(AviJob, NativeSizeIsPaddedToTheCodecBlocks) {
    // 321 x 239 rounds up to 324 x 240. The second frame, at 160 x 120, is scaled to the first's
    // size.
    dir.write("n0001.bmp", bmpFile(321, 239, 24, gradient(321, 239, 90)));
    dir.write("n0002.bmp", bmpFile(160, 120, 24, gradient(160, 120, 90)));
    AviOptions options;
    options.size = AviFrameSize::Native;
    ASSERT_EQ(job("n0001.bmp", "n0002.bmp", "native.avi", options), AviJobResult::Complete);
    auto info = probe(dir.file("native.avi"));
    EXPECT_EQ(info["width"] + "x" + info["height"], "324x240");
    std::string decoded = decodeRgb(dir.file("native.avi"), dir);
    for (int i = 0; i < 2; ++i) {
        // Only the 321 x 239 area that came from the picture is compared, not the edge padding.
        EXPECT_GT(framePsnr(decoded, i, 324, 240, rgbBytes(321, 239, gradient(321, 239, 90)), 321, 239), 25.0);
    }
}

TEST_F(AviJob, H264InMp4) {
    for (int n = 1; n <= 3; ++n) dir.write("h000" + std::to_string(n) + ".bmp", bmpFile(320, 240, 24, gradient(320, 240, 50)));
    AviOptions options;
    options.codec = AviCodec::H264;
    options.rate = 25;
    // On failure, the job's messages are printed with the assertion.
    ASSERT_EQ(job("h0001.bmp", "h0003.bmp", "share.mp4", options), AviJobResult::Complete) << ::testing::PrintToString(messages);
    auto info = probe(dir.file("share.mp4"));
    // ffprobe names the MP4 family as a comma-separated list, so only the part is looked for.
    EXPECT_NE(info["format_name"].find("mp4"), std::string::npos);
    EXPECT_EQ(info["codec_name"], "h264");
    EXPECT_EQ(info["pix_fmt"], "yuv420p");
    EXPECT_EQ(info["r_frame_rate"], "25/1");
    EXPECT_EQ(info["nb_read_frames"], "3");
    std::string decoded = decodeRgb(dir.file("share.mp4"), dir);
    // Only the last frame is compared, checking that the final frames reach the file.
    EXPECT_GT(framePsnr(decoded, 2, 320, 240, rgbBytes(320, 240, gradient(320, 240, 50)), 320, 240), 25.0);
}

// How the sequence ends: a missing or broken later frame ends the movie there;
// a first number above the last gives a stream without frames.
TEST_F(AviJob, WhereTheMovieEnds) {
    const std::string good = bmpFile(320, 240, 24, gradient(320, 240, 0));
    struct Case {
        const char* what;
        std::vector<std::string> present;  // frame files written
        const char* first;
        const char* last;
        std::size_t frames;
        std::string message;  // between "Conversion started" and "Conversion complete"
    };
    const Case cases[] = {
        {"missing middle frame", {"s0001.bmp", "s0002.bmp", "s0003.bmp", "s0005.bmp"}, "s0001.bmp", "s0005.bmp", 3,
         "Cannot open BMP file " + dir.file("s0004.BMP")},
        {"truncated later frame", {"s0001.bmp", "s0002.bmp", "t0003.bmp"}, "s0001.bmp", "s0003.bmp", 2,
         dir.file("s0003.bmp") + " BMP file is truncated"},
        {"first above last", {"s0005.bmp"}, "s0005.bmp", "s0003.bmp", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The directory is emptied between cases, so files left by one case cannot lengthen the
        // next sequence.
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        for (const std::string& name : c.present) {
            if (name[0] == 't') {
                dir.write("s" + name.substr(1), good.substr(0, good.size() / 2));
            } else {
                dir.write(name, good);
            }
        }
        // Each of these endings still counts as a complete job.
        ASSERT_EQ(job(c.first, c.last, "out.avi"), AviJobResult::Complete);
        std::vector<std::string> expected{"Conversion started"};
        if (!c.message.empty()) expected.push_back(c.message);
        expected.push_back("Conversion complete");
        EXPECT_EQ(messages, expected);
        auto info = probe(dir.file("out.avi"));
        EXPECT_EQ(info["codec_name"], "msvideo1");
        EXPECT_EQ(info["width"] + "x" + info["height"], "320x240");
        // The frame count comes from the decoded size: each 320 x 240 frame is 230400 bytes.
        EXPECT_EQ(decodeRgb(dir.file("out.avi"), dir).size(), c.frames * 320 * 240 * 3);
    }
}

// Input that must fail cleanly: a message, "Conversion failed", no crash.
TEST_F(AviJob, BadInputFailsWithAMessage) {
    // 8 x 4 at 24 bits: a 24-byte stride, 96 pixel bytes, 150 bytes in all.
    const std::string good = bmpFile(8, 4, 24, gradient(8, 4, 0));
    // Overwrites `bytes` bytes at offset `at` with value in little-endian order, keeping the rest
    // of the good file.
    auto patched = [&](std::size_t at, std::uint32_t value, std::size_t bytes = 4) {
        std::string s = good;
        for (std::size_t i = 0; i < bytes; ++i) s[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
        return s;
    };
    // 8-bit, with more palette entries than a byte can index.
    std::string manyColours = bmpFile(8, 4, 8, [](int, int) { return Rgb{1, 0, 0}; }, std::vector<Rgb>(256));
    // Sets the colours-used field at byte 46 to 300, little-endian.
    for (int i = 0; i < 4; ++i) manyColours[46 + i] = "\x2C\x01\x00\x00"[i];
    struct Case {
        const char* what;
        std::string content;  // of b0001.bmp; empty: the file is missing
        const char* suffix;   // of the message naming the file
    };
    const Case cases[] = {
        {"missing first frame", "", ""},
        {"text, not a BMP", "hello, world\n", " BMP format not supported"},
        {"header cut short", good.substr(0, 30), " BMP file is truncated"},
        {"pixels cut short", good.substr(0, good.size() - 20), " BMP file is truncated"},
        {"16-bit pixels", patched(28, 16, 2), " BMP format not supported"},
        {"compressed", patched(30, 1), " BMP format not supported"},
        {"zero width", patched(18, 0), " BMP format not supported"},
        {"width beyond the limit", patched(18, 100000), " BMP format not supported"},
        {"pixel offset past the end", patched(10, 0xFFFFFFF0u), " BMP file is truncated"},
        {"pixel offset inside the header", patched(10, 20), " BMP format not supported"},
        {"unknown header size", patched(14, 12), " BMP format not supported"},
        {"300 palette entries", manyColours, " BMP format not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are removed so a missing first frame is really missing, and a movie left over
        // from an earlier case cannot mask a failure that left no file.
        std::filesystem::remove(dir.file("b0001.bmp"));
        std::filesystem::remove(dir.file("out.avi"));
        if (!c.content.empty()) dir.write("b0001.bmp", c.content);
        AviJobResult result = job("b0001.bmp", "b0001.bmp", "out.avi");
        std::string message = c.content.empty() ? "Cannot open BMP file " + dir.file("b0001.bmp")
                                                : dir.file("b0001.bmp") + c.suffix;
        EXPECT_EQ(result, AviJobResult::Failed);
        EXPECT_EQ(messages, (std::vector<std::string>{"Conversion started", message, "Conversion failed"}));
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.avi")));
    }

    // The movie cannot be created.
    dir.write("b0001.bmp", good);
    // The "missing" directory does not exist, so the movie cannot be created.
    EXPECT_EQ(job("b0001.bmp", "b0001.bmp", "missing/out.avi"), AviJobResult::Failed);
    EXPECT_EQ(messages, (std::vector<std::string>{"Conversion started",
                                                  "WriteAVI Error: An error occurred trying to write the output file.",
                                                  "Conversion failed"}));

    // Refused before anything starts.
    AviOptions options;
    // 0 and 61 lie just outside 1 to 60. The job refuses them before "Conversion started", with
    // only the range message.
    for (int rate : {0, 61}) {
        options.rate = rate;
        EXPECT_EQ(job("b0001.bmp", "b0001.bmp", "out.avi", options), AviJobResult::Refused);
        EXPECT_EQ(messages, std::vector<std::string>{"Frame rate " + std::to_string(rate) + " is not from 1 to 60"});
    }
}

TEST(AviCommandLine, ExitStatus) {
    TempDir dir;
    dir.write("c0001.bmp", bmpFile(8, 4, 24, gradient(8, 4, 0)));
    struct Case {
        const char* args;
        int status;
        const char* err;  // nullptr: not compared
    };
    // In this table, 0 means success, 2 means bad or missing arguments, and 1 means a refused name
    // or a failed job.
    const Case cases[] = {
        {"avi c0001.bmp c0001.bmp --rate 1", 0, "Conversion started\nConversion complete\n"},
        {"avi c0001.bmp c0001.bmp --rate 60 --out sixty.avi", 0, nullptr},
        {"avi c0001.bmp c0001.bmp --rate 0", 2, nullptr},
        {"avi c0001.bmp c0001.bmp --rate 61", 2, nullptr},
        {"avi c0001.bmp c0001.bmp --rate 12fps", 2, nullptr},
        {"avi c0001.bmp c0001.bmp --rate", 2, nullptr},
        {"avi c0001.bmp", 2, nullptr},
        {"avi c0001.bmp c0001.bmp --size huge", 2, nullptr},
        {"avi c0001.bmp c0001.bmp --codec divx", 2, nullptr},
        {"avi c1.bmp c0001.bmp", 1, "Filename must ends with 4 digits.BMP\n"},
        {"avi c0001.bmp c0001.bmp --out none/x.avi", 1,
         "Conversion started\nWriteAVI Error: An error occurred trying to write the output file.\n"
         "Conversion failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string errFile = dir.file("stderr.txt");
        // Standard output is discarded and standard error kept for comparison.
        int raw = std::system(("cd '" + dir.path() + "' && '" VORN8B_BINARY "' " + c.args + " >/dev/null 2>'" +
                               errFile + "'").c_str());
        EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, c.status);
        if (c.err != nullptr) {
            EXPECT_EQ(readFile(errFile), c.err);
        }
    }
    // The first case has no --out, so the movie name comes from the prefix; the second writes the
    // named file.
    EXPECT_TRUE(std::filesystem::exists(dir.file("c____.AVI")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("sixty.avi")));
}

}  // namespace
}  // namespace vorn
