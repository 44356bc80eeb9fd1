#include "render/picture.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "platform/message_log.h"
#include "platform/stream_file.h"
#include "render/frame_buffer.h"

namespace vorn {
namespace {

// No side of a picture may be longer than this.
constexpr int kMaxSide = 16384;
// A PICT picture is sized by its header, and packed rows can describe many
// pixels per byte; it may not hold more than this many pixels per byte of its
// file, so a tiny hostile file cannot ask for a huge buffer.
constexpr std::uint64_t kMaxPixelsPerFileByte = 64;

std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::int16_t be16s(const std::uint8_t* p) {
    return static_cast<std::int16_t>(be16(p));
}
std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// A regular file read with every position checked against its size.
class InputFile {
  public:
    bool open(const std::string& name) {
        file_.setRegularOnly(true);
        if (!file_.setName(name) || !file_.open()) return false;
        size_ = static_cast<std::uint64_t>(file_.regularSize());
        position_ = 0;
        return true;
    }
    std::uint64_t size() const { return size_; }
    std::uint64_t position() const { return position_; }
    std::uint64_t remaining() const { return size_ - position_; }

    bool seek(std::uint64_t offset) {
        if (offset > size_) return false;
        // A short step forward (the padding after a row, a skipped opcode)
        // goes on through the bytes already buffered.
        if (offset >= position_ && offset - position_ <= kReadOnLimit) {
            return consume(offset - position_, nullptr);
        }
        if (!file_.seek(static_cast<std::int64_t>(offset), StreamFile::Origin::Start)) {
            return false;
        }
        position_ = offset;
        return true;
    }
    bool skip(std::uint64_t count) { return count <= remaining() && seek(position_ + count); }
    // All `count` bytes or nothing.
    bool read(void* destination, std::size_t count) {
        return count <= remaining() && consume(count, static_cast<std::uint8_t*>(destination));
    }
    bool readBe16(std::uint16_t& value) {
        std::uint8_t bytes[2];
        if (!read(bytes, 2)) return false;
        value = be16(bytes);
        return true;
    }
    // Opcodes of a version 2 picture start on even offsets.
    bool alignToWord() { return (position_ & 1) == 0 || skip(1); }

  private:
    static constexpr std::uint64_t kReadOnLimit = 4096;

    // Takes the next `count` bytes, copied to `destination` unless it is null.
    // False when the file ends (or cannot be read) first.
    bool consume(std::uint64_t count, std::uint8_t* destination) {
        while (count > 0) {
            const std::string_view available = file_.peek();
            if (available.empty()) return false;
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(available.size(), count));
            if (destination != nullptr) {
                std::memcpy(destination, available.data(), take);
                destination += take;
            }
            file_.consume(take);
            position_ += take;
            count -= take;
        }
        return true;
    }

    StreamFile file_;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
};

bool endsWithBmp(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return tail == ".bmp";
}

// ---------------------------------------------------------------------------
// BMP: 8-bit palettised, 24-bit and 32-bit uncompressed, with an information
// header of the Windows layout (40 bytes or one of its extensions); rows
// bottom-up, or top-down when the height is negative.

bool loadBmp(InputFile& in, const std::string& name, Picture& picture, MessageLog& log) {
    auto refuse = [&] {
        log.printf("%s BMP format not supported", name.c_str());
        return false;
    };
    std::uint8_t header[54];
    if (!in.read(header, sizeof header)) return refuse();
    if (header[0] != 'B' || header[1] != 'M') return refuse();
    const std::uint32_t dataOffset = le32(header + 10);
    const std::uint32_t infoSize = le32(header + 14);
    const std::int32_t width = static_cast<std::int32_t>(le32(header + 18));
    const std::int32_t height = static_cast<std::int32_t>(le32(header + 22));
    const std::uint16_t planes = le16(header + 26);
    const std::uint16_t bits = le16(header + 28);
    const std::uint32_t compression = le32(header + 30);
    const std::uint32_t coloursUsed = le32(header + 46);

    // Windows information headers and the OS/2 2.x header share the first 40
    // bytes; the 12- and 16-byte OS/2 headers have another layout.
    constexpr std::array<std::uint32_t, 6> kInfoSizes{40, 52, 56, 64, 108, 124};
    if (std::find(kInfoSizes.begin(), kInfoSizes.end(), infoSize) == kInfoSizes.end())
        return refuse();
    const std::uint64_t paletteStart = 14 + static_cast<std::uint64_t>(infoSize);
    if (paletteStart > in.size()) return refuse();
    if (planes != 1 || compression != 0) return refuse();
    if (bits != 8 && bits != 24 && bits != 32) return refuse();
    if (width < 1 || width > kMaxSide || height == 0 || height < -kMaxSide || height > kMaxSide) {
        return refuse();
    }
    const bool topDown = height < 0;
    const int rows = topDown ? -height : height;
    const std::uint64_t pixelBytes = static_cast<std::uint64_t>(width) * (bits / 8);
    const std::uint64_t stride = (pixelBytes + 3) / 4 * 4;
    // The last row's padding may be missing from the file.
    if (dataOffset < paletteStart ||
        dataOffset + stride * static_cast<std::uint64_t>(rows - 1) + pixelBytes > in.size()) {
        return refuse();
    }

    std::vector<std::uint8_t> palette;
    std::uint32_t paletteCount = 0;
    if (bits == 8) {
        std::uint64_t count = coloursUsed == 0 ? 256 : coloursUsed;
        if (count * 4 > dataOffset - paletteStart) return refuse();
        paletteCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 256));
        std::vector<std::uint8_t> entries(paletteCount * 4);
        if (!in.seek(paletteStart) || !in.read(entries.data(), entries.size())) return refuse();
        palette.assign(256 * 3, 0);
        for (std::uint32_t i = 0; i < paletteCount; ++i) {
            palette[i * 3 + 0] = entries[i * 4 + 2];
            palette[i * 3 + 1] = entries[i * 4 + 1];
            palette[i * 3 + 2] = entries[i * 4 + 0];
        }
    }

    const int storedBytes = bits == 8 ? 1 : 3;
    const std::size_t rowBytes =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(storedBytes);
    std::vector<std::uint8_t> data;
    try {
        data.resize(rowBytes * static_cast<std::size_t>(rows));
    } catch (const std::bad_alloc&) {
        log.append("Cannot alloc picture buffer (2)");
        return false;
    }
    std::vector<std::uint8_t> fileRow(pixelBytes);
    for (int i = 0; i < rows; ++i) {
        if (!in.seek(dataOffset + stride * static_cast<std::uint64_t>(i)) ||
            !in.read(fileRow.data(), fileRow.size())) {
            return refuse();
        }
        std::uint8_t* out =
            data.data() + rowBytes * static_cast<std::size_t>(topDown ? i : rows - 1 - i);
        if (bits == 8) {
            for (std::uint8_t index : fileRow) {
                if (index >= paletteCount) return refuse();  // an index past the palette
            }
            std::copy(fileRow.begin(), fileRow.end(), out);
        } else {
            const std::size_t step = bits / 8;
            for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
                const std::uint8_t* bgr = fileRow.data() + x * step;
                out[x * 3 + 0] = bgr[2];
                out[x * 3 + 1] = bgr[1];
                out[x * 3 + 2] = bgr[0];
            }
        }
    }

    picture.kind = Picture::Bmp;
    picture.width = width;
    picture.height = rows;
    picture.rowBytes = static_cast<int>(rowBytes);
    picture.pixelSize = bits;
    picture.data = std::move(data);
    picture.palette = std::move(palette);
    return true;
}

// ---------------------------------------------------------------------------
// PICT version 2 with DirectBitsRect / DirectBitsRgn pixel maps of 16-bit
// (1-5-5-5) or 32-bit (unused, red, green, blue) pixels. The picture is kept
// in the header's coordinates: row 0 is the top of its rectangle, each row
// holds width pixels of 2 or 4 bytes as the pixel map has them.

struct Rect {
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

Rect rectAt(const std::uint8_t* p) {
    return Rect{be16s(p), be16s(p + 2), be16s(p + 4), be16s(p + 6)};
}

// Opcodes that may stand before, between and after the pixel maps and carry
// nothing the picture needs.
bool isSkippable(std::uint16_t op) {
    return op == 0x0000 || op == 0x0001 || op == 0x001E || op == 0x001F || op == 0x00A0 ||
           op == 0x00A1;
}

bool skipRegion(InputFile& in) {
    std::uint16_t size = 0;
    return in.readBe16(size) && size >= 10 && in.skip(size - 2u);
}

bool skipOpcode(InputFile& in, std::uint16_t op) {
    switch (op) {
        case 0x0001:  // clip region
            return skipRegion(in);
        case 0x001F:  // OpColor: an RGB colour
            return in.skip(6);
        case 0x00A0:  // ShortComment: kind
            return in.skip(2);
        case 0x00A1: {  // LongComment: kind, length, data
            std::uint16_t length = 0;
            return in.skip(2) && in.readBe16(length) && in.skip(length);
        }
        default:  // NOP, DefHilite
            return true;
    }
}

bool readOpcode(InputFile& in, std::uint16_t& op) {
    return in.alignToWord() && in.readBe16(op);
}

class PictReader {
  public:
    PictReader(InputFile& in, const std::string& name, Picture& picture, MessageLog& log)
        : in_(in), name_(name), picture_(picture), log_(log) {}

    bool read();

  private:
    enum class BandResult { Read, Stop, Fail };

    void notImplemented(int code) {
        log_.printf("%s PICT format not implemented (%d)", name_.c_str(), code);
    }
    BandResult readBand(bool withMask);
    bool decodeRow(int packType, int componentCount, int bandWidth, std::size_t rowBytes,
                   std::vector<std::uint8_t>& row);
    bool readPackedLength(std::size_t rowBytes, std::size_t& length);

    InputFile& in_;
    const std::string& name_;
    Picture& picture_;
    MessageLog& log_;
    Rect frame_;
    std::vector<std::uint8_t> packed_;
    bool runPastEnd_ = false;
    bool rowShort_ = false;
    bool planeRunPastEnd_ = false;
};

bool PictReader::read() {
    // A 512-byte application header, then the picture size, the picture
    // frame and the version 2 header opcode.
    std::uint8_t header[40];
    if (!in_.seek(512) || !in_.read(header, sizeof header) || be16(header + 10) != 0x0011 ||
        be16(header + 12) != 0x02FF || be16(header + 14) != 0x0C00) {
        notImplemented(16);
        return false;
    }
    // The extended header (version -2) gives the picture's rectangle at its
    // own resolution, which the drawing opcodes then use; the original one
    // (version -1) holds a fixed-point copy of the frame in those bytes.
    frame_ = be16(header + 16) == 0xFFFE ? rectAt(header + 28) : rectAt(header + 2);

    std::uint16_t op = 0;
    for (;;) {
        if (!readOpcode(in_, op)) {
            notImplemented(17);
            return false;
        }
        if (op == 0x009A || op == 0x009B) break;
        if (!isSkippable(op) || !skipOpcode(in_, op)) {
            notImplemented(17);
            return false;
        }
    }

    for (;;) {
        BandResult result = readBand(op == 0x009B);
        if (result == BandResult::Fail) return false;
        if (result == BandResult::Stop) return true;
        bool another = false;
        for (;;) {
            if (!readOpcode(in_, op)) {
                notImplemented(-1);
                break;
            }
            if (op == 0x009A || op == 0x009B) {
                another = true;
                break;
            }
            if (op == 0x00FF) break;
            if (!isSkippable(op) || !skipOpcode(in_, op)) {
                notImplemented(-1);
                break;
            }
        }
        if (!another) return true;
    }
}

// Reads the length of one packed row: a byte for rows of up to 250 bytes,
// else a big-endian word.
bool PictReader::readPackedLength(std::size_t rowBytes, std::size_t& length) {
    std::uint8_t bytes[2] = {0, 0};
    const std::size_t size = rowBytes > 250 ? 2 : 1;
    if (!in_.read(bytes, size)) {
        // What could be read of the length: at most one byte of a word.
        unsigned got = in_.remaining() > 0 && in_.read(bytes, 1) ? bytes[0] : 0u;
        log_.printf("PICT error %04x", got);
        return false;
    }
    length = size == 2 ? be16(bytes) : bytes[0];
    return true;
}

// Reads one pixel map row into `row` (rowBytes bytes, pixels as the map has
// them). False when the file ends inside the row.
bool PictReader::decodeRow(int packType, int componentCount, int bandWidth, std::size_t rowBytes,
                           std::vector<std::uint8_t>& row) {
    if (packType == 1) {
        if (in_.read(row.data(), rowBytes)) return true;
        log_.printf("PICT error %04x", static_cast<unsigned>(rowBytes));
        return false;
    }
    if (packType == 2) {  // 32-bit pixels without their unused byte
        const std::size_t size = rowBytes * 3 / 4;
        packed_.resize(size);
        if (!in_.read(packed_.data(), size)) {
            log_.printf("PICT error %04x", static_cast<unsigned>(size));
            return false;
        }
        for (std::size_t x = 0; x < static_cast<std::size_t>(bandWidth); ++x) {
            row[x * 4 + 0] = 0;
            row[x * 4 + 1] = packed_[x * 3 + 0];
            row[x * 4 + 2] = packed_[x * 3 + 1];
            row[x * 4 + 3] = packed_[x * 3 + 2];
        }
        return true;
    }

    std::size_t length = 0;
    if (!readPackedLength(rowBytes, length)) return false;
    packed_.resize(length);
    if (!in_.read(packed_.data(), length)) {
        log_.printf("PICT error %04x", static_cast<unsigned>(length));
        return false;
    }

    // Run-length data: a flag byte n, then either one item repeated 1 - n
    // times (n < 0) or n + 1 literal items. A flag of -128 is a no-op.
    const std::size_t itemSize = packType == 3 ? 2 : 1;
    // Where item number k goes: consecutive pixels (pack type 3), or one
    // component plane after another, each byte at every fourth position, the
    // last three planes being red, green and blue (pack type 4).
    const std::size_t capacity = packType == 3 ? rowBytes / 2
                                               : static_cast<std::size_t>(componentCount) *
                                                     static_cast<std::size_t>(bandWidth);
    const std::size_t firstByte = packType == 3 ? 0 : static_cast<std::size_t>(4 - componentCount);
    auto put = [&](std::size_t k, const std::uint8_t* item) {
        if (packType == 3) {
            row[k * 2] = item[0];
            row[k * 2 + 1] = item[1];
        } else {
            std::size_t plane = k / static_cast<std::size_t>(bandWidth);
            std::size_t x = k % static_cast<std::size_t>(bandWidth);
            row[x * 4 + firstByte + plane] = item[0];
        }
    };

    std::size_t out = 0;
    std::size_t i = 0;
    bool overrun = false;
    while (i < length) {
        const int flag = static_cast<std::int8_t>(packed_[i++]);
        if (flag == -128) continue;
        if (out >= capacity) {  // packed data left over a full row
            overrun = true;
            break;
        }
        if (flag < 0) {
            if (i + itemSize > length) break;
            const std::uint8_t* item = packed_.data() + i;
            i += itemSize;
            for (int n = 0; n < 1 - flag; ++n) {
                if (out >= capacity) {
                    overrun = true;
                    break;
                }
                put(out++, item);
            }
        } else {
            for (int n = 0; n < flag + 1 && i + itemSize <= length; ++n, i += itemSize) {
                if (out >= capacity) {
                    overrun = true;
                    break;
                }
                put(out++, packed_.data() + i);
            }
        }
        if (overrun) break;
    }
    if (packType == 3) {
        if (overrun && !runPastEnd_) {
            runPastEnd_ = true;
            notImplemented(31);
        } else if (!overrun && out != capacity && !rowShort_) {
            rowShort_ = true;
            notImplemented(32);
        }
    } else if (overrun && !planeRunPastEnd_) {
        planeRunPastEnd_ = true;
        notImplemented(41);
    }
    return true;
}

PictReader::BandResult PictReader::readBand(bool withMask) {
    std::uint8_t map[68];
    if (!in_.read(map, sizeof map)) {
        log_.printf("PICT error %04x", 0u);
        return BandResult::Fail;
    }
    const std::size_t rowBytes = be16(map + 4) & 0x7FFF;
    const Rect bounds = rectAt(map + 6);
    int packType = be16s(map + 16);
    const int pixelType = be16s(map + 30);
    const int pixelSize = be16s(map + 32);
    const int componentCount = be16s(map + 34);
    const Rect source = rectAt(map + 50);
    const Rect destination = rectAt(map + 58);
    if (pixelType != 16 || (pixelSize != 16 && pixelSize != 32) ||
        (picture_.pixelSize != 0 && picture_.pixelSize != pixelSize)) {
        notImplemented(18);
        return BandResult::Fail;
    }
    if (withMask && !skipRegion(in_)) {
        log_.printf("PICT error %04x", 0u);
        return BandResult::Fail;
    }

    const int bytesPerPixel = pixelSize / 8;
    if (picture_.kind == Picture::None) {
        const std::uint64_t area = static_cast<std::uint64_t>(std::max(frame_.width(), 0)) *
                                   static_cast<std::uint64_t>(std::max(frame_.height(), 0));
        if (frame_.width() <= 0 || frame_.height() <= 0 || frame_.width() > kMaxSide ||
            frame_.height() > kMaxSide || area > kMaxPixelsPerFileByte * in_.size()) {
            notImplemented(16);  // the header's rectangle cannot be the picture's
            return BandResult::Fail;
        }
        picture_.kind = Picture::Pict;
        picture_.width = frame_.width();
        picture_.height = frame_.height();
        picture_.pixelSize = pixelSize;
        picture_.rowBytes = frame_.width() * bytesPerPixel;
        try {
            picture_.data.assign(static_cast<std::size_t>(picture_.rowBytes) *
                                     static_cast<std::size_t>(picture_.height),
                                 0);
        } catch (const std::bad_alloc&) {
            log_.append("Cannot alloc picture buffer (2)");
            return BandResult::Fail;
        }
    }
    const int bandWidth = bounds.width();
    if (packType == 0) packType = pixelSize == 16 ? 3 : 4;
    if (rowBytes < 8) packType = 1;  // short rows are never packed
    const bool known =
        (packType == 1) || (packType == 2 && pixelSize == 32) ||
        (packType == 3 && pixelSize == 16) ||
        (packType == 4 && pixelSize == 32 && (componentCount == 3 || componentCount == 4));
    if (!known || bandWidth <= 0 || bounds.height() <= 0 ||
        rowBytes < static_cast<std::size_t>(bandWidth) * static_cast<std::size_t>(bytesPerPixel)) {
        // Without a known row layout the end of the pixel data cannot be found.
        notImplemented(-2);
        return BandResult::Stop;
    }

    runPastEnd_ = rowShort_ = planeRunPastEnd_ = false;

    // The band's source rectangle (in pixel map coordinates) is drawn into its
    // destination rectangle (in picture coordinates), scaled by nearest pixel
    // when the two differ in size; what falls outside the picture is dropped.
    const bool draws = source.width() > 0 && source.height() > 0 && destination.width() > 0 &&
                       destination.height() > 0;
    auto sourceRowOf = [&](int y) {
        return source.top + static_cast<int>(static_cast<std::int64_t>(y - destination.top) *
                                             source.height() / destination.height());
    };
    const int firstY = std::max(destination.top, frame_.top);
    const int endY = std::min(destination.bottom, frame_.bottom);
    const int firstX = std::max(destination.left, frame_.left);
    const int endX = std::min(destination.right, frame_.right);
    // Byte offset in the decoded row of each picture column drawn, or -1.
    std::vector<int> columnSource;
    if (draws && endX > firstX) {
        columnSource.resize(static_cast<std::size_t>(endX - firstX));
        for (int x = firstX; x < endX; ++x) {
            int sx =
                source.left + static_cast<int>(static_cast<std::int64_t>(x - destination.left) *
                                               source.width() / destination.width());
            columnSource[static_cast<std::size_t>(x - firstX)] =
                sx >= bounds.left && sx < bounds.right ? (sx - bounds.left) * bytesPerPixel : -1;
        }
    }

    std::vector<std::uint8_t> row(rowBytes, 0);
    int y = firstY;
    for (int k = 0; k < bounds.height(); ++k) {
        if (!decodeRow(packType, componentCount, bandWidth, rowBytes, row)) return BandResult::Fail;
        if (!draws) continue;
        const int sourceRow = bounds.top + k;
        while (y < endY && sourceRowOf(y) < sourceRow) ++y;
        for (; y < endY && sourceRowOf(y) == sourceRow; ++y) {
            std::uint8_t* out =
                picture_.data.data() + static_cast<std::size_t>(y - frame_.top) *
                                           static_cast<std::size_t>(picture_.rowBytes);
            for (int x = firstX; x < endX; ++x) {
                int from = columnSource[static_cast<std::size_t>(x - firstX)];
                if (from < 0) continue;
                std::copy_n(row.data() + from, bytesPerPixel,
                            out + static_cast<std::size_t>(x - frame_.left) *
                                      static_cast<std::size_t>(bytesPerPixel));
            }
        }
    }
    return BandResult::Read;
}

}  // namespace

bool loadPicture(const std::string& name, Picture& picture, MessageLog& log) {
    releasePicture(picture);
    InputFile in;
    if (!in.open(name)) {
        log.printf("Cannot open pictmap file %s", name.c_str());
        return false;
    }
    bool loaded = false;
    if (endsWithBmp(name)) {
        loaded = loadBmp(in, name, picture, log);
    } else {
        PictReader reader(in, name, picture, log);
        loaded = reader.read();
    }
    if (!loaded) {
        releasePicture(picture);
        return false;
    }
    picture.name = name;
    return true;
}

void releasePicture(Picture& picture) {
    picture = Picture{};
}

int samplePicture(const Picture& picture, int x, int y, int channel) {
    if (x < 0 || y < 0 || x >= picture.width || y >= picture.height || channel < 0 || channel > 2)
        return 0;
    const std::size_t rowStart =
        static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.rowBytes);
    const std::size_t column = static_cast<std::size_t>(x);
    if (picture.kind == Picture::Bmp) {
        if (picture.pixelSize == 8)
            return picture.palette[picture.data[rowStart + column] * 3u + channel];
        return picture.data[rowStart + column * 3 + static_cast<std::size_t>(channel)];
    }
    if (picture.kind == Picture::Pict) {
        if (picture.pixelSize == 16) {
            const std::uint8_t* p = picture.data.data() + rowStart + column * 2;
            const int word = (p[0] << 8) | p[1];
            const int v = (word >> (10 - 5 * channel)) & 0x1F;
            return (v << 3) | (v >> 2);
        }
        if (picture.pixelSize == 32)
            return picture.data[rowStart + column * 4 + 1 + static_cast<std::size_t>(channel)];
    }
    return 0;
}

bool writeFrameBmp(const std::string& name, const FrameBuffer& buffer, bool bits32,
                   MessageLog& log) {
    const int width = buffer.width() / 2;
    const int height = buffer.height() / 2;
    const std::size_t bytesPerPixel = bits32 ? 4 : 3;
    const std::size_t stride = (static_cast<std::size_t>(width) * bytesPerPixel + 3) / 4 * 4;
    const std::uint64_t fileSize =
        54 + static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(height);

    StreamFile out;
    out.setDirection(StreamFile::Direction::Write);
    if (!out.setName(name) || !out.open()) {
        log.printf("Cannot open output file: %s", name.c_str());
        return false;
    }
    std::uint8_t header[54] = {};
    auto put16 = [&](int at, std::uint32_t v) {
        header[at] = static_cast<std::uint8_t>(v);
        header[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    auto put32 = [&](int at, std::uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    header[0] = 'B';
    header[1] = 'M';
    put32(2, static_cast<std::uint32_t>(fileSize));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(width));
    put32(22, static_cast<std::uint32_t>(height));
    put16(26, 1);
    put16(28, bits32 ? 32 : 24);
    bool written = out.write(reinterpret_cast<const char*>(header), sizeof header);

    std::vector<std::uint8_t> line(stride, 0);
    for (int y = height - 1; y >= 0 && written; --y) {
        const FramePixel* upper = buffer.row(2 * y);
        const FramePixel* lower = buffer.row(2 * y + 1);
        std::uint8_t* p = line.data();
        for (int x = 0; x < width; ++x, p += bytesPerPixel) {
            const FramePixel& upperLeft = upper[2 * x];
            const FramePixel& upperRight = upper[2 * x + 1];
            const FramePixel& lowerLeft = lower[2 * x];
            const FramePixel& lowerRight = lower[2 * x + 1];
            p[0] = static_cast<std::uint8_t>(
                (upperLeft.blue + upperRight.blue + lowerLeft.blue + lowerRight.blue) >> 2);
            p[1] = static_cast<std::uint8_t>(
                (upperLeft.green + upperRight.green + lowerLeft.green + lowerRight.green) >> 2);
            p[2] = static_cast<std::uint8_t>(
                (upperLeft.red + upperRight.red + lowerLeft.red + lowerRight.red) >> 2);
            if (bits32) {
                int coverage = 0;
                if (lowerLeft.depth != kDepthEmpty) coverage += 64;
                if (lowerRight.depth != kDepthEmpty) coverage += 64;
                if (upperLeft.depth != kDepthEmpty) coverage += 64;
                if (upperRight.depth != kDepthEmpty) coverage += 63;
                p[3] = static_cast<std::uint8_t>(coverage);
            }
        }
        written = out.write(reinterpret_cast<const char*>(line.data()), stride);
    }
    // Closing writes what is still buffered.
    const bool closed = out.close();
    if (!written || !closed) {
        log.printf("Cannot write output file: %s", name.c_str());
        return false;
    }
    return true;
}

}  // namespace vorn
