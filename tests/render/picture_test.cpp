/*
 * Tests picture loading and frame writing. loadPicture reads a file as PICT or BMP according to
 * its name, and samplePicture reads its pixels. Each sample file in an external fixture directory
 * must either load with a listed size and depth, or be refused with one exact message. Their
 * pixels are compared with ImageMagick's convert when it is installed. Small PICT and BMP files
 * are built byte by byte with Bytes, pictStart, pixMap and bmpFile to reach each row packing,
 * opcode and fault, and damaged copies of real files must still leave a consistent result.
 * FrameBuffer and writeFrameBmp are then checked for file layout, 2 by 2 averaging and 32-bit
 * coverage.
 */
#include "render/picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/message_log.h"
#include "render/frame_buffer.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::readFile;
using testing::TempDir;

// Root of the bmp and pict subdirectories of sample files. The fixture test fails if any file
// there is missing from fixtureCases().
const std::string kFixtures = VORN_EXTERNAL_FIXTURES;

// A message log that keeps every message.
struct Log {
    // The listener captures `this`, so messages land in the object built here. load() copies them
    // out of its local Log before returning.
    Log() {
        log.setListener([this](std::string_view m) { messages.emplace_back(m); });
    }
    MessageLog log;
    std::vector<std::string> messages;
};

// ---------------------------------------------------------------------------
// ImageMagick as an independent reader.

struct Rgb {
    int width = 0;
    int height = 0;
    std::string pixels;  // red, green, blue per pixel, rows top first
    // Index (y * width + x) * 3 + c, with no bounds check. For width 321, pixel (2, 1) channel 1
    // is byte (321 + 2) * 3 + 1 = 970. The unsigned char cast makes bytes above 127 read as 128 ..
    // 255 instead of negative.
    int at(int x, int y, int c) const {
        return static_cast<unsigned char>(
            pixels[(static_cast<std::size_t>(y) * width + x) * 3 + c]);
    }
};

bool haveImageMagick() {
    // A function-local static is initialised on the first call only, so convert -version runs once
    // per process. The answer is true only when the output names ImageMagick, so a failing popen
    // or another program called convert makes the ImageMagick tests skip.
    static const bool available = [] {
        std::FILE* p = ::popen("convert -version 2>/dev/null", "r");
        if (p == nullptr) return false;
        std::string out;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
        ::pclose(p);
        return out.find("ImageMagick") != std::string::npos;
    }();
    return available;
}

std::string quoted(const std::string& s) {
    // Quoting for a POSIX shell: inside single quotes only the quote itself is special, so it
    // becomes '\'' (close, escaped quote, reopen). For example, a'b becomes 'a'\''b'.
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Decodes `path` (format "bmp" or "pict") with ImageMagick to 8-bit RGB.
std::optional<Rgb> decodeWithImageMagick(const std::string& format, const std::string& path) {
    // The ppm file lives in a directory removed when this function returns, so it is read into
    // memory first.
    TempDir dir;
    const std::string out = dir.file("out.ppm");
    // The format: prefix makes convert decode as the named format instead of guessing. -depth 8
    // asks for one byte per channel. stderr is discarded, so a failed decode shows only as a
    // nonzero exit.
    const std::string command = "convert " + quoted(format + ":" + path) + " -depth 8 " +
                                quoted("ppm:" + out) + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    const std::string ppm = readFile(out);
    // P6 <width> <height> <maxval> and one white-space byte before the pixels.
    int width = 0, height = 0, maxval = 0, consumed = 0;
    // %n stores the characters consumed so far without counting as a conversion, so a good header
    // returns 3. A maxval other than 255 would mean two bytes per sample, which at() cannot read.
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &maxval, &consumed) != 3 ||
        maxval != 255) {
        return std::nullopt;
    }
    // +1 skips the single white-space byte after maxval.
    Rgb image{width, height, ppm.substr(static_cast<std::size_t>(consumed) + 1)};
    // A pixel block of the wrong length is refused, so at() stays in range for every x < width and
    // y < height.
    if (image.pixels.size() != static_cast<std::size_t>(width) * height * 3) return std::nullopt;
    return image;
}

// ---------------------------------------------------------------------------
// Byte builders for small test files.

struct Bytes {
    // Each builder appends to `s` and returns *this, so calls chain. Values are written big-endian
    // for PICT and little-endian for BMP.
    std::string s;
    // Only the low 8 bits are kept: u8(0x1234) appends 0x34, and u8(-1) appends 0xFF.
    Bytes& u8(int v) {
        s += static_cast<char>(v & 0xFF);
        return *this;
    }
    // High byte first: be16(0x02FF) appends 02 FF.
    Bytes& be16(int v) { return u8(v >> 8).u8(v); }
    Bytes& be32(std::uint32_t v) {
        return be16(static_cast<int>(v >> 16)).be16(static_cast<int>(v & 0xFFFF));
    }
    // Low byte first, so le32(54) appends 36 00 00 00.
    Bytes& le16(int v) { return u8(v).u8(v >> 8); }
    Bytes& le32(std::uint32_t v) {
        return le16(static_cast<int>(v & 0xFFFF)).le16(static_cast<int>(v >> 16));
    }
    Bytes& bytes(std::initializer_list<int> list) {
        for (int v : list) u8(v);
        return *this;
    }
    Bytes& zeros(std::size_t n) {
        s.append(n, '\0');
        return *this;
    }
    // A packed row of 16-bit pixels as one literal run, with a length byte.
    Bytes& literalRow16(std::initializer_list<int> pixels) {
        // A row length byte counts the flag byte plus two bytes per pixel. The flag n - 1 marks
        // the next n pixels as literal. For 4 pixels this gives length 9, flag 3, then 8 pixel
        // bytes. The length must fit one byte, which allows at most 127 pixels.
        u8(1 + 2 * static_cast<int>(pixels.size())).u8(static_cast<int>(pixels.size()) - 1);
        for (int p : pixels) be16(p);
        return *this;
    }
};

// Written in this order by rect(). Width is right - left and height is bottom - top, so {0, 0, 1,
// 4} is one row of four pixels.
struct Rect {
    int top, left, bottom, right;
};

Bytes& rect(Bytes& b, Rect r) {
    return b.be16(r.top).be16(r.left).be16(r.bottom).be16(r.right);
}

// The start of a version 2 PICT: the application header, the picture
// size and frame, the version opcode and the header opcode. The extended
// header (version -2) carries the source rectangle; the original one
// (version -1) a fixed-point copy of the frame.
Bytes pictStart(Rect frame, bool extended = true) {
    Bytes b;
    // 512 zero bytes and a size word of 0. The frame then starts at byte 514, and the first opcode
    // word at byte 522, which the version 1 fault below overwrites.
    b.zeros(512).be16(0);
    rect(b, frame).be16(0x0011).be16(0x02FF).be16(0x0C00);
    if (extended) {
        // Two words, two 32-bit fixed-point values of 72 (72 << 16, zero fraction), the source
        // rectangle, then a zero long.
        b.be16(0xFFFE).be16(0).be32(72u << 16).be32(72u << 16);
        rect(b, frame).be32(0);
    } else {
        b.be32(0xFFFFFFFF);
        // The frame as four 16.16 fixed-point values in the order left, top, right, bottom. Each
        // integer word is followed by a zero fraction word.
        for (int v : {frame.left, frame.top, frame.right, frame.bottom}) b.be16(v).be16(0);
        b.be32(0);
    }
    return b;
}

// Fields in aggregate order: rowBytes, bounds, packType, pixelSize, source, destination, so tests
// can write {8, one, 3, 16, one, one}. The last three keep their defaults unless set. The map's
// own rows follow bounds, while destination places them in the frame.
struct PixMap {
    int rowBytes;
    Rect bounds;
    int packType;
    int pixelSize;
    Rect source;
    Rect destination;
    int componentCount = 3;
    int pixelType = 16;
    bool withRegion = false;  // DirectBitsRgn
};

// A DirectBitsRect (or DirectBitsRgn) opcode up to its pixel data.
Bytes& pixMap(Bytes& b, const PixMap& m) {
    // The opcode word depends on withRegion. The top bit of the row-bytes word is set on every map
    // written here.
    b.be16(m.withRegion ? 0x009B : 0x009A).be32(0xFF).be16(m.rowBytes | 0x8000);
    rect(b, m.bounds).be16(0).be16(m.packType).be32(0).be32(72u << 16).be32(72u << 16);
    // The component size word is 5 for 16-bit pixels and 8 otherwise.
    b.be16(m.pixelType).be16(m.pixelSize).be16(m.componentCount).be16(m.pixelSize == 16 ? 5 : 8);
    b.be32(0).be32(0).be32(0);
    rect(b, m.source);
    rect(b, m.destination).be16(0);
    // The region is a size word of 10, counting itself and the 8-byte bounds rectangle after it.
    // Because those 8 bytes come last, the ninth byte from the end is the size's low byte, which
    // PictFaults changes to 4.
    if (m.withRegion) rect(b.be16(10), m.bounds);
    return b;
}

std::string bmpFile(int width, int height, int bits, const std::string& palette,
                    std::uint32_t coloursUsed, const std::string& pixels, std::uint32_t gap = 0) {
    // 54 is the 14-byte file header plus the 40-byte info header written below. Palette and `gap`
    // zero bytes follow, so a 12-byte palette with no gap puts the pixels at 66, and 8 pixel bytes
    // make the size field 74.
    const std::uint32_t offset = 54 + static_cast<std::uint32_t>(palette.size()) + gap;
    Bytes b;
    b.bytes({'B', 'M'})
        .le32(offset + static_cast<std::uint32_t>(pixels.size()))
        .le32(0)
        .le32(offset);
    // A negative height, as for top-down files, is stored through the uint32 cast as its two's
    // complement: -2 becomes 0xFFFFFFFE.
    b.le32(40).le32(static_cast<std::uint32_t>(width)).le32(static_cast<std::uint32_t>(height));
    // One plane, `bits` per pixel, no compression. coloursUsed is the palette count; the
    // palette-room fault below sets it to 4 where 12 bytes hold 3 entries.
    b.le16(1).le16(bits).le32(0).le32(0).le32(2835).le32(2835).le32(coloursUsed).le32(0);
    return b.s + palette + std::string(gap, '\0') + pixels;
}

struct Loaded {
    bool ok;
    Picture picture;
    std::vector<std::string> messages;
};

Loaded load(const std::string& path) {
    // A fresh Log per load, so messages holds only what this call reported.
    Log log;
    Loaded result;
    result.ok = loadPicture(path, result.picture, log.log);
    result.messages = log.messages;
    return result;
}

std::vector<int> pixelAt(const Picture& p, int x, int y) {
    // The tests expect 0 in every channel for a pixel outside the picture.
    return {samplePicture(p, x, y, 0), samplePicture(p, x, y, 1), samplePicture(p, x, y, 2)};
}

// What must hold after any load: a picture consistent with its rows, or an
// empty one and a message.
void expectConsistent(const Loaded& r, const std::string& what) {
    SCOPED_TRACE(what);
    // A refused load must say why and leave no picture: kind None and no data.
    if (!r.ok) {
        EXPECT_FALSE(r.messages.empty());
        EXPECT_EQ(r.picture.kind, Picture::None);
        EXPECT_TRUE(r.picture.data.empty());
        return;
    }
    const Picture& p = r.picture;
    ASSERT_GT(p.width, 0);
    ASSERT_GT(p.height, 0);
    // Rows are rowBytes apart, so the data is exactly rowBytes times height bytes.
    ASSERT_EQ(p.data.size(), static_cast<std::size_t>(p.rowBytes) * p.height);
    // Sampling every 7th row and 5th column keeps large fixtures, such as the 1745 by 1022 one,
    // quick. Every sampled value must be a byte, 0 .. 255. A failed ASSERT here returns only from
    // this helper.
    for (int y = 0; y < p.height; y += 7) {
        for (int x = 0; x < p.width; x += 5) {
            for (int c = 0; c < 3; ++c) {
                int v = samplePicture(p, x, y, c);
                ASSERT_TRUE(v >= 0 && v <= 255);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The public sample files.

struct FixtureCase {
    int width;  // 0: refused
    int height;
    int pixelSize;
    std::string message;  // the message after the file's name when refused
};

const std::map<std::string, FixtureCase>& fixtureCases() {
    // Every refused BMP gives the same text, whatever the fault.
    const std::string bmpRefused = " BMP format not supported";
    // Built on the first call only. Keys are the subdirectory and file name joined by a slash, the
    // form the fixture test builds from each directory entry.
    static const std::map<std::string, FixtureCase> cases = {
        {"pict/16bit.pict", {269, 269, 16, ""}},
        {"pict/32bit.pict", {269, 269, 32, ""}},
        {"pict/6.pict", {0, 0, 0, " PICT format not implemented (17)"}},  // vector drawing only
        {"pict/BLU.PCT", {200, 144, 32, ""}},
        {"pict/CatDV==2.0=1=.pict", {375, 165, 32, ""}},  // DirectBitsRgn, frame not at 0,0
        {"pict/FC10.PCT", {0, 0, 0, " PICT format not implemented (16)"}},  // version 1
        {"pict/FLAG_B24.PCT", {124, 124, 32, ""}},
        {"pict/P564B1400.pict", {1745, 1022, 32, ""}},  // four scaled bands
        {"pict/Picture14.pict", {404, 136, 32, ""}},
        {"pict/TRU256.PCT", {256, 64, 32, ""}},
        {"pict/VENUS.PCT", {0, 0, 0, " PICT format not implemented (17)"}},  // PackBitsRect
        {"pict/WHT.PCT", {200, 144, 32, ""}},
        {"pict/food.pct", {146, 194, 32, ""}},  // four component planes
        {"pict/mire16.pict", {64, 64, 16, ""}},
        {"pict/mire32.pict", {64, 64, 32, ""}},
        {"pict/oom.pict", {0, 0, 0, " PICT format not implemented (17)"}},
        {"pict/qt_mire.pict", {0, 0, 0, " PICT format not implemented (17)"}},  // QuickTime
        {"pict/test.pct", {300, 200, 32, ""}},
        {"bmp/g_pal8-0.bmp", {127, 64, 8, ""}},
        {"bmp/g_pal8.bmp", {127, 64, 8, ""}},
        {"bmp/g_pal8nonsquare.bmp", {127, 32, 8, ""}},
        {"bmp/g_pal8topdown.bmp", {127, 64, 8, ""}},
        {"bmp/g_pal8v4.bmp", {127, 64, 8, ""}},
        {"bmp/g_pal8v5.bmp", {127, 64, 8, ""}},
        {"bmp/g_pal8w124.bmp", {124, 61, 8, ""}},
        {"bmp/g_pal8w125.bmp", {125, 62, 8, ""}},
        {"bmp/g_pal8w126.bmp", {126, 63, 8, ""}},
        {"bmp/g_rgb24.bmp", {127, 64, 24, ""}},
        {"bmp/g_rgb24pal.bmp", {127, 64, 24, ""}},
        {"bmp/g_rgb32.bmp", {127, 64, 32, ""}},
        {"bmp/gdal_8bit_pal.bmp", {20, 20, 8, ""}},
        {"bmp/q_pal8offs.bmp", {127, 64, 8, ""}},
        {"bmp/q_pal8os2v2.bmp", {127, 64, 8, ""}},
        {"bmp/q_pal8oversizepal.bmp", {127, 64, 8, ""}},
        {"bmp/q_rgb24largepal.bmp", {127, 64, 24, ""}},
        {"bmp/q_rgb24lprof.bmp", {127, 64, 24, ""}},
        {"bmp/q_rgb24prof.bmp", {127, 64, 24, ""}},
        {"bmp/q_rgb32fakealpha.bmp", {127, 64, 32, ""}},
        // Refused: every "bad" file, other bit depths, compression of any
        // kind (RLE, bit fields, JPEG, PNG) and the OS/2 1.x headers.
        {"bmp/b_badbitcount.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/b_badbitssize.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/b_baddens1.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/b_baddens2.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/b_badfilesize.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/b_badheadersize.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/b_badpalettesize.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/b_badplanes.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/b_badrle.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/b_badwidth.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/b_pal8badindex.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/b_reallybig.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/b_rletopdown.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/b_shortfile.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/g_pal1.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/g_pal1bg.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/g_pal1wb.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/g_pal4.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/g_pal4rle.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/g_pal8os2.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/g_pal8rle.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/g_rgb16-565.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/g_rgb16-565pal.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/g_rgb16.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/g_rgb32bf.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/gdal_byte_rle8.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/q_pal1p1.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/q_pal2.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/q_pal4rletrns.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/q_pal8os2sp.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/q_pal8os2v2-16.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/q_pal8rletrns.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/q_rgb16-231.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/q_rgb24jpeg.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/q_rgb24png.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/q_rgb32-111110.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/q_rgba16-4444.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/q_rgba32.bmp", {0, 0, 0, bmpRefused}},
        {"bmp/q_rgba32abf.bmp", {0, 0, 0, bmpRefused}},
    };
    return cases;
}

TEST(PictureFixtures, EveryFileLoadsOrIsRefusedWithAMessage) {
    const auto& cases = fixtureCases();
    // seen counts listed files found on disk. Compared with the table size at the end, it catches
    // a table entry whose file is absent.
    int seen = 0;
    for (const char* dir : {"bmp", "pict"}) {
        for (const auto& entry : std::filesystem::directory_iterator(kFixtures + "/" + dir)) {
            const std::string key = std::string(dir) + "/" + entry.path().filename().string();
            SCOPED_TRACE(key);
            auto it = cases.find(key);
            // A file on disk that is not listed ends the test, since nothing says what it should
            // give.
            ASSERT_NE(it, cases.end()) << "fixture missing from the table";
            ++seen;
            const FixtureCase& c = it->second;
            const std::string path = entry.path().string();
            Loaded r = load(path);
            expectConsistent(r, key);
            if (c.width == 0) {
                EXPECT_FALSE(r.ok);
                // A refusal reports exactly one message: the full path, followed by the listed
                // text, which begins with a space.
                EXPECT_EQ(r.messages, std::vector<std::string>{path + c.message});
            } else {
                ASSERT_TRUE(r.ok);
                // GoogleTest evaluates streamed text only on failure, so front() is read only when
                // messages is not empty.
                EXPECT_TRUE(r.messages.empty()) << r.messages.front();
                EXPECT_EQ(r.picture.width, c.width);
                EXPECT_EQ(r.picture.height, c.height);
                EXPECT_EQ(r.picture.pixelSize, c.pixelSize);
                // Keys starting with 'b' come from the bmp directory.
                EXPECT_EQ(r.picture.kind, key[0] == 'b' ? Picture::Bmp : Picture::Pict);
                EXPECT_EQ(r.picture.name, path);
            }
        }
    }
    EXPECT_EQ(seen, static_cast<int>(cases.size()));
}

// Every picture ImageMagick can read gives the same pixels. Some files are
// compared with the suite's plain version of the same image, which
// ImageMagick reads where it misreads the variant.
TEST(PictureFixtures, PixelsMatchImageMagick) {
    if (!haveImageMagick()) GTEST_SKIP() << "ImageMagick convert not installed";
    struct Case {
        std::string file;
        std::string reference;  // empty: the file itself
    };
    const std::vector<Case> cases = {
        {"bmp/g_pal8-0.bmp", ""},
        {"bmp/g_pal8.bmp", ""},
        {"bmp/g_pal8nonsquare.bmp", ""},
        {"bmp/g_pal8topdown.bmp", ""},
        {"bmp/g_pal8v4.bmp", ""},
        {"bmp/g_pal8v5.bmp", ""},
        {"bmp/g_pal8w124.bmp", ""},
        {"bmp/g_pal8w125.bmp", ""},
        {"bmp/g_pal8w126.bmp", ""},
        {"bmp/g_rgb24.bmp", ""},
        {"bmp/g_rgb24pal.bmp", ""},
        {"bmp/g_rgb32.bmp", ""},
        {"bmp/gdal_8bit_pal.bmp", ""},
        {"bmp/q_pal8offs.bmp", ""},
        {"bmp/q_rgb24largepal.bmp", ""},
        {"bmp/q_rgb24lprof.bmp", ""},
        {"bmp/q_rgb24prof.bmp", ""},
        {"bmp/q_rgb32fakealpha.bmp", ""},
        {"bmp/q_pal8os2v2.bmp", "bmp/g_pal8.bmp"},
        {"bmp/q_pal8oversizepal.bmp", "bmp/g_pal8.bmp"},
        {"pict/16bit.pict", ""},
        {"pict/32bit.pict", ""},
        {"pict/BLU.PCT", ""},
        {"pict/FLAG_B24.PCT", ""},
        {"pict/TRU256.PCT", ""},
        {"pict/WHT.PCT", ""},
        {"pict/test.pct", ""},
        {"pict/mire16.pict", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Loaded r = load(kFixtures + "/" + c.file);
        ASSERT_TRUE(r.ok);
        const std::string reference = c.reference.empty() ? c.file : c.reference;
        // The format passed to convert is the reference's directory name, bmp or pict.
        std::optional<Rgb> im = decodeWithImageMagick(reference.substr(0, reference.find('/')),
                                                      kFixtures + "/" + reference);
        ASSERT_TRUE(im.has_value());
        // ImageMagick gives 16bit.pict and 32bit.pict the pixel map's width,
        // one column wider than the header's rectangle.
        ASSERT_GE(im->width, r.picture.width);
        ASSERT_EQ(im->height, r.picture.height);
        int mismatches = 0;
        for (int y = 0; y < r.picture.height; ++y) {
            for (int x = 0; x < r.picture.width; ++x) {
                for (int c2 = 0; c2 < 3; ++c2) {
                    int expected = im->at(x, y, c2);
                    // ImageMagick widens 5-bit channels as v << 3; ours
                    // repeats the top bits, (v << 3) | (v >> 2).
                    if (r.picture.pixelSize == 16) expected |= expected >> 5;
                    // Thanks to &&, the count rises only on a mismatch, and only the first three
                    // mismatches are reported.
                    if (samplePicture(r.picture, x, y, c2) != expected && ++mismatches <= 3) {
                        ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c2;
                    }
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// Files ImageMagick cannot read are checked against the same picture at
// another depth: 32bit.pict holds exactly the colours of 16bit.pict, and
// mire32.pict the chart of mire16.pict to within the 5-bit steps.
TEST(PictureFixtures, SamePictureAtTwoDepths) {
    // Each tuple holds the 16-bit file, the 32-bit file and the largest difference allowed in any
    // channel of any pixel.
    for (auto [name16, name32, tolerance] :
         {std::tuple{"16bit.pict", "32bit.pict", 0}, {"mire16.pict", "mire32.pict", 7}}) {
        SCOPED_TRACE(name32);
        Loaded a = load(kFixtures + "/pict/" + name16);
        Loaded b = load(kFixtures + "/pict/" + name32);
        ASSERT_TRUE(a.ok && b.ok);
        ASSERT_EQ(a.picture.width, b.picture.width);
        ASSERT_EQ(a.picture.height, b.picture.height);
        int worst = 0;
        for (int y = 0; y < a.picture.height; ++y) {
            for (int x = 0; x < a.picture.width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    worst = std::max(worst, std::abs(samplePicture(a.picture, x, y, c) -
                                                     samplePicture(b.picture, x, y, c)));
                }
            }
        }
        // 7 bounds the gap between an 8-bit value and its 5-bit copy widened by repeating top
        // bits. For example, 248 becomes 31, which widens back to 255.
        EXPECT_LE(worst, tolerance);
    }
}

// Cut and damaged copies of real files load or are refused with a message;
// the sanitizer build shows that nothing is read or written out of bounds.
TEST(PictureFixtures, DamagedFilesAreSurvived) {
    TempDir dir;
    // A fixed seed, so every run damages the same bytes the same way. random() returns the upper
    // 24 bits of each step.
    std::uint32_t seed = 12345;
    auto random = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    int count = 0;
    auto check = [&](const std::string& bytes, bool bmp, const std::string& what) {
        // A new name each time: rewriting one file makes the file system
        // flush it on every close.
        const std::string name = std::to_string(++count) + (bmp ? ".bmp" : ".pict");
        expectConsistent(load(dir.write(name, bytes)), what);
        std::filesystem::remove(dir.file(name));
    };
    struct Case {
        const char* name;
        int damaged;  // copies with a few bytes changed
    };
    for (const Case& c : {Case{"pict/mire16.pict", 120},
                          {"pict/mire32.pict", 120},
                          {"pict/food.pct", 0},
                          {"pict/CatDV==2.0=1=.pict", 60},
                          {"bmp/gdal_8bit_pal.bmp", 120},
                          {"bmp/g_pal8topdown.bmp", 60},
                          {"bmp/g_rgb32.bmp", 60}}) {
        const std::string original = readFile(kFixtures + "/" + c.name);
        ASSERT_FALSE(original.empty()) << c.name;
        const bool bmp = c.name[0] == 'b';
        // Prefixes from empty upward in about 61 steps, each step 1 + size / 61. A 6100-byte file
        // is cut at 0, 101, 202 and so on.
        for (std::size_t length = 0; length < original.size(); length += 1 + original.size() / 61) {
            check(original.substr(0, length), bmp,
                  std::string(c.name) + " cut at " + std::to_string(length));
        }
        for (int n = 0; n < c.damaged; ++n) {
            std::string bytes = original;
            // Mostly the headers and the first rows, where sizes and lengths are.
            const std::size_t span =
                std::min<std::size_t>(bytes.size(), n % 2 == 0 ? 1200 : bytes.size());
            // 1 to 4 bytes change per copy, cycling with n. The position and the new value each
            // take one random() call, and the value keeps its low 8 bits.
            for (int k = 0; k < 1 + n % 4; ++k)
                bytes[random() % span] = static_cast<char>(random());
            check(bytes, bmp, std::string(c.name) + " damage " + std::to_string(n));
        }
    }
}

// ---------------------------------------------------------------------------
// Small PICT files.

TEST(PictureFiles, SixteenBitPixelsWidenFiveBitChannels) {
    TempDir dir;
    // One row of four pixels: 8 row bytes at 16 bits as one literal run, then the end opcode word
    // 0x00FF.
    Bytes b = pictStart({0, 0, 1, 4});
    pixMap(b, {8, {0, 0, 1, 4}, 3, 16, {0, 0, 1, 4}, {0, 0, 1, 4}});
    b.literalRow16({0x7FFF, 0x0421, 0x7C00, 0x001F}).be16(0x00FF);
    Loaded r = load(dir.write("a.pict", b.s));
    ASSERT_TRUE(r.ok) << r.messages.front();
    EXPECT_TRUE(r.messages.empty());
    // Each 5-bit channel widens by repeating its top bits, so 31 gives 255. 0x0421 has 1 in each
    // of its three channels, and 1 gives 8.
    EXPECT_EQ(pixelAt(r.picture, 0, 0), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(pixelAt(r.picture, 1, 0), (std::vector<int>{8, 8, 8}));
    EXPECT_EQ(pixelAt(r.picture, 2, 0), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(pixelAt(r.picture, 3, 0), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(pixelAt(r.picture, 4, 0), (std::vector<int>{0, 0, 0}));  // outside
}

// Each way of storing rows: unpacked (pack type 1, and any row under 8
// bytes), 24-bit without the pad byte (2), runs of pixels (3, also the
// default for 16 bits), component planes (4, also the default for 32 bits)
// with three or four planes. Runs use a length byte up to 250 row bytes and
// a word beyond.
TEST(PictureFiles, RowPackings) {
    struct Case {
        const char* name;
        // build returns a new Bytes on each call, so the last case can be built again after the
        // loop.
        std::function<Bytes()> build;
        std::vector<std::vector<int>> firstPixels;  // row 0
    };
    const std::vector<int> red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, grey{8, 8, 8};
    // A 32-bit pixel map of one row of `width` pixels, with frame, bounds, source and destination
    // all equal.
    auto start32 = [](int width, int packType, int rowBytes, int components = 3) {
        Bytes b = pictStart({0, 0, 1, width});
        pixMap(b, {rowBytes,
                   {0, 0, 1, width},
                   packType,
                   32,
                   {0, 0, 1, width},
                   {0, 0, 1, width},
                   components});
        return b;
    };
    const std::vector<Case> cases = {
        {"unpacked 32-bit",
         [&] {
             Bytes b = start32(2, 1, 8);
             // Two 4-byte pixels, each a leading byte then red, green and blue, as the expected
             // red and blue show.
             return b.bytes({0, 255, 0, 0, 0, 0, 0, 255}).be16(0x00FF);
         },
         {red, blue}},
        {"short rows are never packed",
         [&] {
             Bytes b = pictStart({0, 0, 1, 2});
             // 4 row bytes is under 8, so the declared pack type 3 is ignored and the two pixels
             // follow raw, with no length byte.
             pixMap(b, {4, {0, 0, 1, 2}, 3, 16, {0, 0, 1, 2}, {0, 0, 1, 2}});
             return b.be16(0x03E0).be16(0x0421).be16(0x00FF);
         },
         {green, grey}},
        {"pad byte removed",
         [&] {
             Bytes b = start32(2, 2, 8);
             // Pack type 2 stores 3 bytes per pixel, 6 for the row, though rowBytes is 8.
             return b.bytes({255, 0, 0, 0, 0, 255}).be16(0x00FF);
         },
         {red, blue}},
        {"pixel runs, default pack type",
         [&] {
             Bytes b = pictStart({0, 0, 1, 4});
             // Pack type 0 with 16-bit pixels takes pixel runs. Flag 0xFF is -1, meaning the next
             // pixel 1 - (-1) = 2 times, and flag 1 means 2 literal pixels. Length 8 counts those
             // bytes. The trailing u8(0) pads the 9 bytes of row data to an even length, so the
             // end opcode starts on a word boundary.
             pixMap(b, {8, {0, 0, 1, 4}, 0, 16, {0, 0, 1, 4}, {0, 0, 1, 4}});
             // two pixels repeated, then two literal ones
             return b.bytes({8, 0xFF, 0x03, 0xE0, 0x01})
                 .be16(0x0421)
                 .be16(0x001F)
                 .u8(0)
                 .be16(0x00FF);
         },
         {green, green, grey, blue}},
        {"three planes, default pack type",
         [&] {
             // Pack type 0 with 32-bit pixels takes component planes: red, then green, then blue,
             // two bytes each. Flag 0xFF repeats 0x80 twice, flag 3 gives 4 literal bytes, and
             // length 7 counts all of them.
             Bytes b = start32(2, 0, 8);
             // red plane as a run, green and blue planes literal
             return b.bytes({7, 0xFF, 0x80, 3, 0x40, 0x00, 0x10, 0x20}).be16(0x00FF);
         },
         {{128, 64, 16}, {128, 0, 32}}},
        {"four planes, the first one ignored",
         [&] {
             // Four planes of two bytes, all literal under flag 7. The first plane (9, 9) is
             // dropped, leaving red 1 2, green 3 4 and blue 5 6.
             Bytes b = start32(2, 4, 8, 4);
             return b.bytes({9, 7, 9, 9, 1, 2, 3, 4, 5, 6}).be16(0x00FF);
         },
         {{1, 3, 5}, {2, 4, 6}}},
        {"runs with a word length",
         [&] {
             Bytes b = pictStart({0, 0, 1, 126});
             // 252 row bytes is over 250, so the row length is a word. Its value, 4, counts flag
             // 0x83, the pixel and flag 0x80. 0x83 is -125, giving 1 - (-125) = 126 copies, which
             // fill all 252 bytes.
             pixMap(b, {252, {0, 0, 1, 126}, 3, 16, {0, 0, 1, 126}, {0, 0, 1, 126}});
             // -125: the pixel 126 times, then a no-op flag
             return b.be16(4).u8(0x83).be16(0x7C00).u8(0x80).be16(0x00FF);
         },
         {red, red}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded r = load(dir.write("p.pict", c.build().s));
        ASSERT_TRUE(r.ok) << r.messages.front();
        EXPECT_TRUE(r.messages.empty()) << r.messages.front();
        for (std::size_t x = 0; x < c.firstPixels.size(); ++x) {
            EXPECT_EQ(pixelAt(r.picture, static_cast<int>(x), 0), c.firstPixels[x])
                << "pixel " << x;
        }
    }
    // The word-length row fills all its 126 pixels.
    Loaded wide = load(dir.write("p.pict", cases.back().build().s));
    // Pixel 125 is the row's last, set only if all 126 copies were written.
    EXPECT_EQ(pixelAt(wide.picture, 125, 0), red);
}

// Two pixel maps fill one picture; the second is drawn twice as high as it
// is. Opcodes without pixels are passed over before, between and after them:
// comments (one of odd length, padded), colours, highlight and clip region.
TEST(PictureFiles, BandsAndOtherOpcodes) {
    // Four rows, two pixels wide.
    Bytes b = pictStart({0, 0, 4, 2});
    b.be16(0x0000).be16(0x001E).be16(0x001F).be16(1).be16(2).be16(3).be16(0x00A0).be16(5);
    // The odd-length comment carries 3 bytes, then a pad 0. The region after it has a size word of
    // 10, counting itself and its 8-byte rectangle.
    b.be16(0x00A1).be16(100).be16(3).bytes({1, 2, 3, 0}).be16(0x0001).be16(10);
    rect(b, {0, 0, 4, 2});
    // First map: bounds rows 0 to 2, unpacked 16-bit pixels, 4 bytes per row, filling frame rows 0
    // and 1.
    pixMap(b, {4, {0, 0, 2, 2}, 1, 16, {0, 0, 2, 2}, {0, 0, 2, 2}});
    b.be16(0x7C00).be16(0x03E0).be16(0x001F).be16(0x0421);
    b.be16(0x00A0).be16(0);
    // Second map: its own bounds are row 5 only, but its destination spans rows 2 to 4. Its single
    // row therefore fills frame rows 2 and 3, as checked below.
    pixMap(b, {4, {5, 0, 6, 2}, 1, 16, {5, 0, 6, 2}, {2, 0, 4, 2}});
    b.be16(0x7FFF).be16(0x0000);
    // A zero-length comment after the last map, then the end opcode.
    b.be16(0x00A0).be16(0).be16(0x00FF);
    TempDir dir;
    Loaded r = load(dir.write("bands.pict", b.s));
    ASSERT_TRUE(r.ok) << r.messages.front();
    EXPECT_TRUE(r.messages.empty());
    EXPECT_EQ(pixelAt(r.picture, 0, 0), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(pixelAt(r.picture, 1, 0), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(pixelAt(r.picture, 0, 1), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(pixelAt(r.picture, 1, 1), (std::vector<int>{8, 8, 8}));
    for (int y : {2, 3}) {
        EXPECT_EQ(pixelAt(r.picture, 0, y), (std::vector<int>{255, 255, 255})) << y;
        EXPECT_EQ(pixelAt(r.picture, 1, y), (std::vector<int>{0, 0, 0})) << y;
    }
}

// A DirectBitsRgn in a picture whose frame does not start at 0,0 (original
// version 2 header): the picture is the frame, the pixel map's extra column
// is dropped and its mask region skipped.
TEST(PictureFiles, RegionPixelMapInAnOffsetFrame) {
    // A two by two frame at top 100, left 200, with the original header. The map's bounds reach
    // column 203, one past the frame, and rowBytes is 16.
    Bytes b = pictStart({100, 200, 102, 202}, false);
    PixMap map{16, {100, 200, 102, 203}, 1, 32, {100, 200, 102, 202}, {100, 200, 102, 202}};
    map.withRegion = true;
    pixMap(b, map);
    // Each row holds four 4-byte pixels, each a leading byte then three channels. The third pixel
    // (7, 8, 9 and 16, 17, 18) is beyond the frame's width, and the last four bytes fill out the
    // 16 row bytes.
    b.bytes({0, 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0});
    b.bytes({0, 10, 11, 12, 0, 13, 14, 15, 0, 16, 17, 18, 0, 0, 0, 0}).be16(0x00FF);
    TempDir dir;
    Loaded r = load(dir.write("rgn.pict", b.s));
    ASSERT_TRUE(r.ok) << r.messages.front();
    EXPECT_EQ(r.picture.width, 2);
    EXPECT_EQ(r.picture.height, 2);
    // Pixels are read relative to the frame's corner, so (0, 0) is the map's pixel at 100, 200.
    EXPECT_EQ(pixelAt(r.picture, 0, 0), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(pixelAt(r.picture, 1, 1), (std::vector<int>{13, 14, 15}));
}

// Faults in a PICT file: what is reported and whether the picture is kept.
TEST(PictureFiles, PictFaults) {
    // One row four pixels wide. map16 fills it with 16-bit pixels, pack type 3, 8 row bytes.
    const Rect one{0, 0, 1, 4};
    const PixMap map16{8, one, 3, 16, one, one};
    auto withMap = [&](PixMap m) {
        Bytes b = pictStart(one);
        pixMap(b, m);
        return b;
    };
    // A file complete but for the end opcode. Its first pixel, 0x0001, reads {0, 0, 8}.
    auto valid = [&] { return withMap(map16).literalRow16({1, 2, 3, 4}); };
    struct Case {
        const char* name;
        Bytes bytes;
        bool loads;
        std::string message;          // after the file's name, or whole when starting with "PICT"
        std::vector<int> first = {};  // pixel 0,0 of a picture kept
    };
    // Copies of map16, each altered in one field.
    PixMap pixelType0 = map16;
    pixelType0.pixelType = 0;
    PixMap pixelSize8 = map16;
    pixelSize8.pixelSize = 8;
    PixMap packType7 = map16;
    packType7.packType = 7;
    const Rect two{0, 0, 1, 2};
    // Two pixels wide, 32 bits, four component planes in 8 row bytes.
    PixMap planes{8, two, 4, 32, two, two};
    // Over 250 row bytes, so each row starts with a length word.
    PixMap wide{252, {0, 0, 1, 126}, 3, 16, {0, 0, 1, 126}, {0, 0, 1, 126}};
    PixMap badRegion = map16;
    badRegion.withRegion = true;
    Bytes badRegionBytes = withMap(badRegion);
    badRegionBytes.s[badRegionBytes.s.size() - 9] = 4;  // region size 4
    Bytes version1 = valid();
    // Bytes 522 and 523 (512 + 2 + 8) are the first opcode word after the size word and frame.
    version1.s[512 + 10] = 0x11;
    version1.s[512 + 11] = 0x01;
    // A frame of 20000 rows with no pixel data after the map.
    Bytes hugeFrame = pictStart({0, 0, 20000, 4});
    pixMap(hugeFrame, map16);
    // A 2000 by 2000 frame with only one 8-byte row of pixels after it.
    Bytes unjustified = pictStart({0, 0, 2000, 2000});
    pixMap(unjustified, map16);
    unjustified.literalRow16({1, 2, 3, 4}).be16(0x00FF);
    // Top and bottom are both 5, so the height is 0.
    Bytes emptyFrame = pictStart({5, 0, 5, 4});
    pixMap(emptyFrame, map16);
    const std::vector<Case> cases = {
        {"complete", valid().be16(0x00FF), true, "", {0, 0, 8}},
        {"version 1", version1, false, " PICT format not implemented (16)"},
        {"cut in the header", Bytes{pictStart(one).s.substr(0, 530)}, false,
         " PICT format not implemented (16)"},
        {"frame too large", hugeFrame, false, " PICT format not implemented (16)"},
        {"frame larger than the file could fill", unjustified, false,
         " PICT format not implemented (16)"},
        {"empty frame", emptyFrame, false, " PICT format not implemented (16)"},
        {"indexed pixel map first", pictStart(one).be16(0x0098), false,
         " PICT format not implemented (17)"},
        {"no drawing opcode", pictStart(one).be16(0x001E), false,
         " PICT format not implemented (17)"},
        {"pixel type", withMap(pixelType0), false, " PICT format not implemented (18)"},
        {"pixel size", withMap(pixelSize8), false, " PICT format not implemented (18)"},
        {"run past the row",
         withMap(map16).bytes({12, 3, 0, 1, 0, 2, 0, 3, 0, 4, 0, 0, 5}).u8(0).be16(0x00FF),
         true,
         " PICT format not implemented (31)",
         {0, 0, 8}},
        {"row not filled",
         withMap(map16).bytes({7, 2, 0, 1, 0, 2, 0, 3}).be16(0x00FF),
         true,
         " PICT format not implemented (32)",
         {0, 0, 8}},
        {"plane run past the row",
         withMap(planes).bytes({8, 6, 1, 2, 3, 4, 5, 6, 7, 0}).be16(0x00FF),
         true,
         " PICT format not implemented (41)",
         {1, 3, 5}},
        {"unknown pack type",
         withMap(packType7).zeros(8).be16(0x00FF),
         true,
         " PICT format not implemented (-2)",
         {0, 0, 0}},
        {"no end opcode", valid(), true, " PICT format not implemented (-1)", {0, 0, 8}},
        {"other opcode at the end",
         valid().be16(0x0098),
         true,
         " PICT format not implemented (-1)",
         {0, 0, 8}},
        {"cut before a row length", withMap(map16), false, "PICT error 0000"},
        {"cut inside a row length word", withMap(wide).u8(0x12), false, "PICT error 0012"},
        {"cut inside a packed row", withMap(map16).bytes({9, 3, 0, 1}), false, "PICT error 0009"},
        {"broken mask region", badRegionBytes, false, "PICT error 0000"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("fault.pict", c.bytes.s);
        Loaded r = load(path);
        expectConsistent(r, c.name);
        EXPECT_EQ(r.ok, c.loads);
        // rfind at position 0 matches only at the start. A message beginning "PICT" is compared
        // whole; any other is appended to the file's path.
        const std::string expected = c.message.rfind("PICT", 0) == 0 ? c.message : path + c.message;
        // An empty expected message means no message at all; otherwise exactly one.
        EXPECT_EQ(r.messages, c.message.empty() ? std::vector<std::string>{}
                                                : std::vector<std::string>{expected});
        // Only cases that keep a picture list a first pixel.
        if (!c.first.empty()) {
            EXPECT_EQ(pixelAt(r.picture, 0, 0), c.first);
        }
    }
}

// ---------------------------------------------------------------------------
// Small BMP files.

TEST(PictureFiles, NameDecidesTheFormat) {
    TempDir dir;
    // The same BMP bytes under several names: the extension, in any case, decides how they are
    // read.
    const std::string bmp = readFile(kFixtures + "/bmp/gdal_8bit_pal.bmp");
    Loaded upper = load(dir.write("TEXTURE.BMP", bmp));
    EXPECT_TRUE(upper.ok);
    EXPECT_EQ(upper.picture.kind, Picture::Bmp);
    const std::string other = dir.write("texture.pic", bmp);
    Loaded asPict = load(other);
    // .pic is read as PICT, so the BMP bytes are refused with the PICT message.
    EXPECT_FALSE(asPict.ok);
    EXPECT_EQ(asPict.messages,
              std::vector<std::string>{other + " PICT format not implemented (16)"});

    // A path that does not exist and a path that is a directory give the same single message.
    for (const std::string& missing : {dir.file("none.bmp"), dir.path()}) {
        Loaded r = load(missing);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.messages, std::vector<std::string>{"Cannot open pictmap file " + missing});
    }
}

TEST(PictureFiles, BmpLayouts) {
    // 2 x 2, 8-bit: palette entries blue, green, red, unused; rows bottom
    // first, each padded to 4 bytes.
    const std::string palette("\x00\x00\xFF\x00\x00\xFF\x00\x00\xFF\x00\x00\x00", 12);
    // Two stored rows, each 2 palette indices then 2 pad bytes.
    const std::string rows8("\x00\x01\x00\x00\x02\x00\x00\x00", 8);
    TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<int> topLeft, topRight, bottomLeft;
    };
    const std::vector<int> red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255};
    // Rows are stored bottom first, so the second stored row is the top. With height -2 the first
    // stored row is the top instead, so the expected corners change. The gap case moves the pixels
    // 10 bytes later, and the unpadded case drops the last row's two pad bytes. The 24-bit rows
    // are 6 bytes padded to 8.
    const std::vector<Case> cases = {
        {"8-bit", bmpFile(2, 2, 8, palette, 3, rows8), blue, red, red},
        {"8-bit top-down", bmpFile(2, -2, 8, palette, 3, rows8), red, green, blue},
        {"8-bit, gap before the pixels", bmpFile(2, 2, 8, palette, 3, rows8, 10), blue, red, red},
        {"8-bit, last row unpadded", bmpFile(2, 2, 8, palette, 3, rows8.substr(0, 6)), blue, red,
         red},
        {"24-bit",
         bmpFile(2, 2, 24, "", 0,
                 std::string("\x00\x00\xFF\x00\xFF\x00\x00\x00", 8) + std::string(8, '\x10')),
         {16, 16, 16},
         {16, 16, 16},
         red},
        {"32-bit",
         bmpFile(1, 2, 32, "", 0, std::string("\x00\x00\xFF\x77\xFF\x00\x00\x77", 8)),
         blue,
         {},
         red},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded r = load(dir.write("a.bmp", c.bytes));
        ASSERT_TRUE(r.ok) << r.messages.front();
        EXPECT_EQ(pixelAt(r.picture, 0, 0), c.topLeft);
        // The 32-bit case is one pixel wide, so it has no top-right pixel.
        if (!c.topRight.empty()) {
            EXPECT_EQ(pixelAt(r.picture, 1, 0), c.topRight);
        }
        EXPECT_EQ(pixelAt(r.picture, 0, 1), c.bottomLeft);
    }
}

TEST(PictureFiles, BmpFaultsAreRefused) {
    const std::string palette(12, '\x40');
    const std::string rows8("\x00\x01\x00\x00\x02\x00\x00\x00", 8);
    // A 2 by 2 8-bit file with its pixels at offset 66, 74 bytes in all.
    const std::string good = bmpFile(2, 2, 8, palette, 3, rows8);
    // Overwrites bytes at offsets fixed by bmpFile's write order, all little-endian: signature 0,
    // pixel offset 10, header size 14, width 18, height 22, planes 26, bits 28, compression 30.
    auto patched = [&](std::size_t at, std::string bytes) {
        std::string s = good;
        s.replace(at, bytes.size(), bytes);
        return s;
    };
    // The pixel offset patch reads 4096, far past the 74-byte file, and 32 lies inside the 54
    // header bytes. The wide patch reads 16385, and the last height is the most negative 32-bit
    // value.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not BM", patched(0, "XX")},
        {"pixels cut short", good.substr(0, good.size() - 3)},
        {"header cut short", good.substr(0, 40)},
        {"pixel offset past the end", patched(10, std::string("\x00\x10\x00\x00", 4))},
        {"pixel offset inside the header", patched(10, std::string("\x20\x00\x00\x00", 4))},
        {"palette larger than its room", bmpFile(2, 2, 8, palette, 4, rows8)},
        {"index past the palette",
         bmpFile(2, 2, 8, palette, 3, std::string("\x00\x03\x00\x00\x00\x00\x00\x00", 8))},
        {"header size 12", patched(14, std::string("\x0C\x00\x00\x00", 4))},
        {"two planes", patched(26, std::string("\x02\x00", 2))},
        {"RLE", patched(30, std::string("\x01\x00\x00\x00", 4))},
        {"4 bits", patched(28, std::string("\x04\x00", 2))},
        {"width 0", patched(18, std::string("\x00\x00\x00\x00", 4))},
        {"negative width", patched(18, std::string("\xFE\xFF\xFF\xFF", 4))},
        {"height 0", patched(22, std::string("\x00\x00\x00\x00", 4))},
        {"width beyond 16384", patched(18, std::string("\x01\x40\x00\x00", 4))},
        {"most negative height", patched(22, std::string("\x00\x00\x00\x80", 4))},
    };
    TempDir dir;
    // The unpatched file must load, so each refusal below comes from its one change.
    ASSERT_TRUE(load(dir.write("good.bmp", good)).ok);
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const std::string path = dir.write("bad.bmp", bytes);
        Loaded r = load(path);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.messages, std::vector<std::string>{path + " BMP format not supported"});
        expectConsistent(r, name);
    }
}

// ---------------------------------------------------------------------------
// Frames written as BMP files.

std::uint32_t le32At(const std::string& s, std::size_t at) {
    // Little-endian reads with no bounds check; callers assert the file size first.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}
int le16At(const std::string& s, std::size_t at) {
    return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}

// A 321 x 2 frame whose buffer pixels all differ; the 2 x 2 sums are
// chosen so that truncating and rounding give different averages.
FrameBuffer patternedFrame() {
    // allocate(321, 2) gives a 642 by 4 buffer, two buffer pixels per image pixel each way.
    FrameBuffer buffer;
    EXPECT_TRUE(buffer.allocate(321, 2));
    for (int y = 0; y < buffer.height(); ++y) {
        for (int x = 0; x < buffer.width(); ++x) {
            // The third initialiser is (x + 3y) % 251. The fourth is 200 on buffer row 0 and 1
            // elsewhere, so image row 0 sums 402, and 402 / 4 truncates to 100. The fifth is 3
            // only at odd x and odd y, so each block sums 3, and 3 / 4 truncates to 0 where
            // rounding to nearest would give 1.
            buffer.row(y)[x] =
                FramePixel{1.0f, 0, static_cast<std::uint8_t>((x + 3 * y) % 251),
                           static_cast<std::uint8_t>(y == 0 ? 200 : 1),
                           static_cast<std::uint8_t>(x % 2 == 1 && y % 2 == 1 ? 3 : 0)};
        }
    }
    return buffer;
}

// Channel c of image pixel (x, y), row 0 the top: the four buffer pixels'
// sum divided by 4, truncated.
int expectedAverage(const FrameBuffer& buffer, int x, int y, int c) {
    // Image pixel (x, y) covers buffer rows 2y, 2y + 1 and columns 2x, 2x + 1. Integer division
    // truncates.
    int sum = 0;
    for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
            const FramePixel& p = buffer.row(2 * y + dy)[2 * x + dx];
            sum += c == 0 ? p.red : c == 1 ? p.green : p.blue;
        }
    }
    return sum / 4;
}

TEST(FrameBmp, TwentyFourBitLayoutAndAveraging) {
    const FrameBuffer buffer = patternedFrame();
    ASSERT_EQ(buffer.width(), 642);
    ASSERT_EQ(buffer.height(), 4);
    TempDir dir;
    Log log;
    const std::string path = dir.file("frame.bmp");
    ASSERT_TRUE(writeFrameBmp(path, buffer, false, log.log));
    EXPECT_TRUE(log.messages.empty());
    const std::string file = readFile(path);
    // 321 pixels of 3 bytes is 963, padded to a multiple of 4 as 964. Two rows plus the 54-byte
    // header make 1982 bytes.
    const std::size_t stride = 964;
    ASSERT_EQ(file.size(), 54 + stride * 2);
    EXPECT_EQ(file.substr(0, 2), "BM");
    EXPECT_EQ(le32At(file, 2), file.size());
    EXPECT_EQ(le32At(file, 6), 0u);
    EXPECT_EQ(le32At(file, 10), 54u);
    EXPECT_EQ(le32At(file, 14), 40u);
    EXPECT_EQ(le32At(file, 18), 321u);
    EXPECT_EQ(le32At(file, 22), 2u);
    EXPECT_EQ(le16At(file, 26), 1);
    EXPECT_EQ(le16At(file, 28), 24);
    // Bytes 30 to 53 of the info header are all zero.
    EXPECT_EQ(file.substr(30, 24), std::string(24, '\0'));
    for (int y = 0; y < 2; ++y) {
        const std::size_t row = 54 + stride * static_cast<std::size_t>(1 - y);  // bottom row first
        for (int x = 0; x < 321; ++x) {
            for (int c = 0; c < 3; ++c) {
                // Pixels are stored blue, green, red, so channel c sits at 2 - c, red at +2.
                ASSERT_EQ(static_cast<unsigned char>(file[row + 3 * x + 2 - c]),
                          expectedAverage(buffer, x, y, c))
                    << x << "," << y << " channel " << c;
            }
        }
        // The single pad byte ending each row is zero.
        EXPECT_EQ(file.substr(row + 963, 1), std::string(1, '\0'));
    }
}

TEST(FrameBmp, ImageMagickReadsTheFrame) {
    // An independent reader checks that the header and bottom-first rows decode to the same
    // averages.
    if (!haveImageMagick()) GTEST_SKIP() << "ImageMagick convert not installed";
    const FrameBuffer buffer = patternedFrame();
    TempDir dir;
    Log log;
    const std::string path = dir.file("frame.bmp");
    ASSERT_TRUE(writeFrameBmp(path, buffer, false, log.log));
    std::optional<Rgb> im = decodeWithImageMagick("bmp", path);
    ASSERT_TRUE(im.has_value());
    ASSERT_EQ(im->width, 321);
    ASSERT_EQ(im->height, 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 321; ++x) {
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(im->at(x, y, c), expectedAverage(buffer, x, y, c)) << x << "," << y;
            }
        }
    }
}

TEST(FrameBmp, ThirtyTwoBitCoverage) {
    struct Case {
        const char* name;
        float clearDepth;
        std::vector<std::pair<int, int>> drawn;  // buffer pixels of the 2 x 2 block
        int coverage;
    };
    // Coverage is the alpha byte of image pixel (1, 0). One drawn buffer pixel of four gives 64 in
    // three corners and 63 in the upper right, as listed.
    const std::vector<Case> cases = {
        {"nothing drawn", kDepthEmpty, {}, 0},
        {"background everywhere", kDepthBackground, {}, 255},
        {"all four drawn", kDepthEmpty, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, 255},
        {"upper left", kDepthEmpty, {{0, 0}}, 64},
        {"upper right", kDepthEmpty, {{1, 0}}, 63},
        {"lower left", kDepthEmpty, {{0, 1}}, 64},
        {"lower right", kDepthEmpty, {{1, 1}}, 64},
        {"all but upper right", kDepthEmpty, {{0, 0}, {0, 1}, {1, 1}}, 192},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameBuffer buffer;
        ASSERT_TRUE(buffer.allocate(3, 2));
        // Every buffer pixel gets the case's depth and colour 10, 20, 30.
        buffer.clear(c.clearDepth, 10, 20, 30);
        // Drawn into the block of image pixel (1, 0); every other block keeps
        // the cleared state.
        for (auto [dx, dy] : c.drawn) buffer.row(dy)[2 + dx].depth = 0.5f;
        Log log;
        const std::string path = dir.file("frame32.bmp");
        ASSERT_TRUE(writeFrameBmp(path, buffer, true, log.log));
        const std::string file = readFile(path);
        // 3 pixels of 4 bytes make 12-byte rows, already a multiple of 4, so no padding.
        ASSERT_EQ(file.size(), 54u + 12u * 2u);
        EXPECT_EQ(le16At(file, 28), 32);
        // Undrawn blocks read 0 when cleared to kDepthEmpty and 255 when cleared to
        // kDepthBackground.
        const int cleared = c.clearDepth == kDepthEmpty ? 0 : 255;
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                const std::size_t at =
                    54 + 12 * static_cast<std::size_t>(1 - y) + 4 * static_cast<std::size_t>(x);
                // Hex 1E, 14, 0A are 30, 20, 10: the cleared colour stored blue first.
                EXPECT_EQ(file.substr(at, 3), "\x1E\x14\x0A");
                const int expected = x == 1 && y == 0 ? c.coverage : cleared;
                EXPECT_EQ(static_cast<unsigned char>(file[at + 3]), expected) << x << "," << y;
            }
        }
    }
}

TEST(FrameBmp, UnwritableNameIsReported) {
    FrameBuffer buffer;
    ASSERT_TRUE(buffer.allocate(2, 2));
    TempDir dir;
    // The parent directories do not exist, so the file cannot be opened.
    const std::string path = dir.file("no/such/dir/frame.bmp");
    Log log;
    EXPECT_FALSE(writeFrameBmp(path, buffer, false, log.log));
    EXPECT_EQ(log.messages, std::vector<std::string>{"Cannot open output file: " + path});
}

TEST(FrameBufferTest, SizesAndClear) {
    FrameBuffer buffer;
    EXPECT_FALSE(buffer.allocated());
    // Zero, negative and over-4096 sizes in either dimension are refused, and leave the buffer
    // unallocated.
    for (auto [w, h] : {std::pair{0, 5}, {5, 0}, {-3, 4}, {4097, 1}, {1, 4097}}) {
        EXPECT_FALSE(buffer.allocate(w, h)) << w << "x" << h;
        EXPECT_FALSE(buffer.allocated());
    }
    ASSERT_TRUE(buffer.allocate(3, 2));
    // The buffer is twice the requested size each way: 3 by 2 gives 6 by 4.
    EXPECT_EQ(buffer.width(), 6);
    EXPECT_EQ(buffer.height(), 4);
    // parity is set on one pixel, so the check below shows clear() resets it too.
    buffer.row(3)[5].parity = 1;
    buffer.clear(kDepthBackground, 1, 2, 3);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            const FramePixel& p = buffer.row(y)[x];
            EXPECT_TRUE(p.depth == kDepthBackground && p.parity == 0 && p.red == 1 &&
                        p.green == 2 && p.blue == 3);
        }
    }
    // 4096 is accepted, giving a buffer 8192 wide.
    ASSERT_TRUE(buffer.allocate(4096, 1));
    EXPECT_EQ(buffer.width(), 8192);
    // After release() the buffer reports no allocation and width 0.
    buffer.release();
    EXPECT_FALSE(buffer.allocated());
    EXPECT_EQ(buffer.width(), 0);
}

}  // namespace
}  // namespace vorn
