#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace vorn {

class MessageLog;

// The buffered file object behind every file the batch program reads or
// writes. It keeps the contract of a 512-byte block reader with a 16-bit
// status of the last operation; underneath it reads and writes in larger
// buffers, which changes nothing a caller can observe.
class StreamFile {
public:
    static constexpr std::size_t kBlockSize = 512;
    static constexpr std::size_t kMaxNameLength = 4096;

    enum class Direction : std::uint8_t { Read = 0, Write = 1, ReadWrite = 2 };
    enum Status : std::uint16_t {
        kSuccess = 0,
        kNotOpen = 1,     // not open, or a write failed
        kOpenFailed = 6,  // open failed
        kEndOfData = 17,  // a block read returned fewer bytes than asked
    };
    enum class Origin : std::uint8_t { Start, End };

    // `log` receives "File name too long: %s" and "Cannot read %s"; may be null.
    explicit StreamFile(MessageLog* log = nullptr);
    ~StreamFile();
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;

    // Refuses names longer than kMaxNameLength bytes with "File name too long: %s".
    bool setName(std::string_view name);
    const std::string& name() const { return name_; }
    void setDirection(Direction direction) { direction_ = direction; }
    Direction direction() const { return direction_; }
    // Read: open() also refuses anything but a regular file (a device, a
    // pipe), without waiting for a pipe's writer. Off by default.
    void setRegularOnly(bool regularOnly) { regularOnly_ = regularOnly; }

    // Read: the file must exist and not be a directory. Write: created or
    // truncated. ReadWrite: created or truncated, then readable after a seek.
    bool open();
    // Flushes pending output. Status 1 if the file was not open.
    bool close();
    bool isOpen() const { return fd_ >= 0; }
    // The size open() found when the file is a regular file; -1 otherwise.
    std::int64_t regularSize() const { return regularSize_; }
    std::uint16_t status() const { return status_; }

    // Copies up to 512 bytes into `block`; status 17 when fewer were available.
    std::size_t readBlock(char* block);
    // Bytes already read from the file but not yet consumed; refilled when
    // empty. An empty view means end of data (or a read failure, reported once
    // as "Cannot read %s" and treated as end of data).
    std::string_view peek() {
        if (readPos_ == readEnd_) refill();
        return std::string_view(buffer_.get() + readPos_, readEnd_ - readPos_);
    }
    void consume(std::size_t n) { readPos_ += n; }

    bool write(const char* data, std::size_t size) {
        // Fast path: the bytes fit the write buffer of a file that is writing.
        if (size <= kBufferSize - outLen_ && readEnd_ == 0 && fd_ >= 0) {
            std::memcpy(out_.get() + outLen_, data, size);
            outLen_ += size;
            status_ = kSuccess;
            return true;
        }
        return writeSlow(data, size);
    }
    bool write(std::string_view text) { return write(text.data(), text.size()); }
    // Room for `size` bytes straight in the write buffer, or null when the
    // caller must use write(); commit() counts what was placed there.
    char* reserve(std::size_t size) {
        if (size <= kBufferSize - outLen_ && readEnd_ == 0 && fd_ >= 0) return out_.get() + outLen_;
        return nullptr;
    }
    void commit(std::size_t size) {
        outLen_ += size;
        status_ = kSuccess;
    }
    bool flush();

    // Repositions; the read buffer is discarded so the next read refills it.
    bool seek(std::int64_t offset, Origin origin);
    // Position of the next byte a read would deliver, or the next byte a write
    // would place.
    std::int64_t tell() const;
    // True once a read failed for a reason other than end of data.
    bool readFailed() const { return readFailed_; }

private:
    void refill();
    bool writeSlow(const char* data, std::size_t size);

    static constexpr std::size_t kBufferSize = 64 * 1024;

    MessageLog* log_;
    std::string name_;
    Direction direction_ = Direction::Read;
    bool regularOnly_ = false;
    int fd_ = -1;
    std::int64_t regularSize_ = -1;
    std::uint16_t status_ = kSuccess;
    bool readFailed_ = false;
    bool atEnd_ = false;
    std::unique_ptr<char[]> buffer_;  // read buffer
    std::size_t readPos_ = 0;
    std::size_t readEnd_ = 0;
    std::unique_ptr<char[]> out_;  // write buffer
    std::size_t outLen_ = 0;
    // Position of the descriptor: just after the read buffer's bytes, or where
    // the write buffer's bytes will go.
    std::int64_t fdPos_ = 0;
};

}  // namespace vorn
