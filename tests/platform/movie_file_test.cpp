// The movie file on its own, for what the movie job never asks of it: H.264
// in an AVI file, other key frame intervals, calls in the wrong order.
// FFmpeg's ffprobe and ffmpeg read the files back.
#include "platform/movie_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/message_log.h"
#include "platform/movie_module.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::readFile;
using testing::TempDir;

// Runs a shell command through the shared test support and returns what it prints to standard
// output; the probes below parse that text.
std::string run(const std::string& command) { return testing::commandOutput(command); }

// True only when the shell finds both programs on PATH. SetUp skips every fixture test otherwise,
// because each check reads the files back through them.
bool haveFfmpeg() {
    return std::system("command -v ffprobe >/dev/null 2>&1 && command -v ffmpeg >/dev/null 2>&1") ==
           0;
}

// ffprobe counts frames by decoding the first video stream. Each "key=value" line of its output
// becomes one map entry, and lines without '=' add nothing. A field ffprobe does not print stays
// absent, so reading it through operator[] gives an empty string and the expectation fails.
std::map<std::string, std::string> probe(const std::string& file) {
    std::map<std::string, std::string> fields;
    const std::string text =
        run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
            "stream=codec_name,width,height,pix_fmt,r_frame_rate,nb_read_frames:format=format_name "
            "-of default=noprint_wrappers=1 '" +
            file + "'");
    // Splits the text at newlines. The last line may lack a trailing newline, which the npos case
    // handles, and a repeated key keeps its later value.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
        start = end + 1;
    }
    return fields;
}

// One character per packet: 'K' for a key frame, '_' otherwise.
std::string keyFrames(const std::string& file) {
    // With csv=p=0 each packet prints only its flags, one packet per line, such as "K__" or "___".
    const std::string text =
        run("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 '" + file +
            "'");
    std::string marks;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only the first character of each line counts, so "K__\n___\n" gives "K_".
        if (i == 0 || text[i - 1] == '\n') marks += text[i] == 'K' ? 'K' : '_';
    }
    return marks;
}

std::string decodeRgb(const std::string& file, const TempDir& dir) {
    // The old output is removed first, so a failed ffmpeg run leaves nothing to read and the size
    // checks fail instead of passing on an earlier test's frames.
    const std::string raw = dir.file("decoded.rgb");
    std::filesystem::remove(raw);
    // Passthrough hands on each decoded frame once, with none duplicated or dropped to fit a rate,
    // so the byte count equals frames times width times height times 3.
    run("ffmpeg -v error -y -i '" + file + "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 '" +
        raw + "'");
    return readFile(raw);
}

// A flat picture of one colour.
std::vector<std::uint8_t> flat(int width, int height, std::uint8_t r, std::uint8_t g,
                               std::uint8_t b) {
    std::vector<std::uint8_t> pixels;
    // Pixels are packed R, G, B, row after row: 33 x 17 gives 561 pixels, 1683 bytes.
    for (int i = 0; i < width * height; ++i) pixels.insert(pixels.end(), {r, g, b});
    return pixels;
}

// Mean of channel `c` over decoded frame `index` of `width` x `height`.
double meanChannel(const std::string& decoded, int index, int width, int height, int c) {
    const std::size_t frameBytes = static_cast<std::size_t>(width) * height * 3;
    // Returns -1 when the data is too short to hold the frame. That value lies outside every
    // tolerance used, so a missing frame fails the check.
    if (decoded.size() < frameBytes * (index + 1)) return -1;
    double sum = 0;
    // Starting at channel c and stepping by 3 visits that channel of every pixel. For 34 x 18,
    // frameBytes is 1836, and frame 2 covers bytes 3672 to 5507.
    for (std::size_t i = frameBytes * index + c; i < frameBytes * (index + 1); i += 3) {
        sum += static_cast<unsigned char>(decoded[i]);
    }
    return sum / (static_cast<double>(width) * height);
}

// Each test gets a fresh temporary directory and a log whose messages are collected in order, so a
// test can assert that nothing was logged.
class MovieFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!haveFfmpeg()) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
        MovieFile::silenceLibraryLog();
        // The listener captures this, which is safe only because the log and the message list are
        // members of the same fixture object.
        log.setListener([this](std::string_view m) { messages.emplace_back(m); });
    }

    TempDir dir;
    MessageLog log;
    std::vector<std::string> messages;
};

// A still picture at 5 frames per second with a key frame every 3 frames
// (a still picture gives the encoder no other reason for one); 33 x 17 is
// stored as 34 x 18.
TEST_F(MovieFileTest, H264InAvi) {
    // The H.264 encoder may be missing from the installed library, so this test skips instead of
    // failing. The Video 1 tests below assert their encoder is present.
    if (!MovieFile::encoderAvailable(MovieFile::Format::H264Avi)) {
        GTEST_SKIP() << "no H.264 encoder";
    }
    const std::string name = dir.file("still.avi");
    const std::vector<std::uint8_t> frame = flat(33, 17, 40, 160, 220);
    MovieFile movie(log);
    // Width 33, height 17, 5 frames per second, a key frame every 3 frames. yuv420p stores chroma
    // at half size, so odd sides are expected to grow to even ones.
    ASSERT_TRUE(movie.open(name, MovieFile::Format::H264Avi, 33, 17, 5, 3));
    for (int n = 0; n < 7; ++n) ASSERT_TRUE(movie.writeFrame(frame.data(), 33, 17)) << n;
    ASSERT_TRUE(movie.finish());
    EXPECT_FALSE(movie.failed());
    EXPECT_TRUE(messages.empty());

    auto info = probe(name);
    EXPECT_EQ(info["format_name"], "avi");
    EXPECT_EQ(info["codec_name"], "h264");
    EXPECT_EQ(info["pix_fmt"], "yuv420p");
    EXPECT_EQ(info["width"] + "x" + info["height"], "34x18");
    EXPECT_EQ(info["r_frame_rate"], "5/1");
    EXPECT_EQ(info["nb_read_frames"], "7");
    // Key frames fall at frames 0, 3 and 6 of the 7.
    EXPECT_EQ(keyFrames(name), "K__K__K");
    const std::string decoded = decodeRgb(name, dir);
    // 7 frames x 34 x 18 pixels x 3 bytes is 12852 bytes.
    ASSERT_EQ(decoded.size(), 7u * 34 * 18 * 3);
    for (int n = 0; n < 7; ++n) {
        SCOPED_TRACE(n);
        // The picture is flat, so the mean of each channel over the whole stored frame should
        // match the input colour. The margin of 4 allows for rounding in the conversion to yuv420p
        // and back.
        EXPECT_NEAR(meanChannel(decoded, n, 34, 18, 0), 40, 4.0);
        EXPECT_NEAR(meanChannel(decoded, n, 34, 18, 1), 160, 4.0);
        EXPECT_NEAR(meanChannel(decoded, n, 34, 18, 2), 220, 4.0);
    }
}

// The interval reaches the Video 1 encoder too.
TEST_F(MovieFileTest, Video1KeyFrameInterval) {
    ASSERT_TRUE(MovieFile::encoderAvailable(MovieFile::Format::MsVideo1Avi));
    const std::string name = dir.file("v1.avi");
    const std::vector<std::uint8_t> frame = flat(16, 8, 0, 120, 255);
    MovieFile movie(log);
    // 16 x 8, 2 frames per second, interval 4. Over 9 frames the key frames fall at 0, 4 and 8.
    ASSERT_TRUE(movie.open(name, MovieFile::Format::MsVideo1Avi, 16, 8, 2, 4));
    for (int n = 0; n < 9; ++n) ASSERT_TRUE(movie.writeFrame(frame.data(), 16, 8)) << n;
    ASSERT_TRUE(movie.finish());
    auto info = probe(name);
    EXPECT_EQ(info["codec_name"], "msvideo1");
    EXPECT_EQ(info["width"] + "x" + info["height"], "16x8");
    EXPECT_EQ(info["r_frame_rate"], "2/1");
    EXPECT_EQ(keyFrames(name), "K___K___K");
}

TEST_F(MovieFileTest, CallsOutOfOrderAreRefused) {
    const std::vector<std::uint8_t> frame = flat(8, 8, 1, 2, 3);
    {
        MovieFile movie(log);
        // The test expects calls refused on a movie that was never opened to leave failed() false.
        EXPECT_FALSE(movie.writeFrame(frame.data(), 8, 8));  // not open
        EXPECT_FALSE(movie.finish());
        EXPECT_FALSE(movie.failed());
    }
    // Each of the four numeric arguments is set to 0 or -1 in turn while the others stay valid.
    // Every case must be refused, mark the movie failed, and leave no file behind.
    for (int bad : {0, -1}) {
        SCOPED_TRACE(bad);
        const std::string name = dir.file("bad.avi");
        for (int which = 0; which < 4; ++which) {
            MovieFile movie(log);
            // which 0 spoils the width, 1 the height, 2 the rate and 3 the interval.
            const int w = which == 0 ? bad : 8, h = which == 1 ? bad : 8;
            const int rate = which == 2 ? bad : 10, interval = which == 3 ? bad : 7;
            EXPECT_FALSE(movie.open(name, MovieFile::Format::MsVideo1Avi, w, h, rate, interval));
            EXPECT_TRUE(movie.failed());
            EXPECT_FALSE(std::filesystem::exists(name));
        }
    }
    const std::string name = dir.file("once.avi");
    MovieFile movie(log);
    ASSERT_TRUE(movie.open(name, MovieFile::Format::MsVideo1Avi, 8, 8, 10, 7));
    // A second open on an already open movie is refused without creating its file, and the first
    // movie stays usable.
    EXPECT_FALSE(movie.open(dir.file("twice.avi"), MovieFile::Format::MsVideo1Avi, 8, 8, 10, 7));
    EXPECT_FALSE(std::filesystem::exists(dir.file("twice.avi")));
    // Null pixels and a zero width are refused without spoiling the movie: the good frame after
    // them is still accepted.
    EXPECT_FALSE(movie.writeFrame(nullptr, 8, 8));
    EXPECT_FALSE(movie.writeFrame(frame.data(), 0, 8));
    EXPECT_TRUE(movie.writeFrame(frame.data(), 8, 8));
    EXPECT_TRUE(movie.finish());
    EXPECT_FALSE(movie.writeFrame(frame.data(), 8, 8));  // finished
    EXPECT_FALSE(movie.finish());
    // Only the one accepted frame reaches the file.
    EXPECT_EQ(probe(name)["nb_read_frames"], "1");
    // None of the refused calls above logs anything.
    EXPECT_TRUE(messages.empty());
}

// A file that cannot be created is a failure of the library, not a missing
// encoder: nothing is logged.
TEST_F(MovieFileTest, UncreatableFileFails) {
    MovieFile movie(log);
    // The missing directory makes creating the file fail.
    EXPECT_FALSE(
        movie.open(dir.file("no/such/dir/m.avi"), MovieFile::Format::MsVideo1Avi, 8, 8, 10, 7));
    EXPECT_TRUE(movie.failed());
    EXPECT_TRUE(messages.empty());
}

// The module loader refuses what is not a movie module of this build, with
// the reason.
TEST(MovieModule, LoaderRefusesWhatIsNotTheModule) {
    TempDir dir;
    struct Case {
        std::string path;
        std::string expected;  // part of the error
    };
    // A file that exists but holds text, so the loader cannot take it as a shared object.
    const std::string text = dir.file("text.so");
    std::FILE* f = std::fopen(text.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not a shared object\n", f);
    std::fclose(f);
    const Case cases[] = {
        {dir.file("missing.so"), "missing.so"},
        {text, "text.so"},
        {"libm.so.6", "not a movie module"},  // loads, but has no entry
    };
    for (const Case& c : cases) {
        std::string error;
        // Each case must return null and fill error with text containing either the file name or
        // the reason.
        EXPECT_EQ(movie_module::loadModule(c.path, error), nullptr) << c.path;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.path << ": " << error;
    }
}

}  // namespace
}  // namespace vorn
