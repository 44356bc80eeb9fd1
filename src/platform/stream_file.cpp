/*
 * Implements StreamFile over a POSIX descriptor with two separate 64 KiB buffers, one for reads
 * and one for writes, of which at most one holds bytes at a time. peek and readBlock drain the
 * read buffer through refill, while write and writeSlow fill the write buffer that flush sends
 * out. fdPos_ tracks the descriptor's offset so tell can give the logical position from either
 * buffer. Switching direction (writeSlow after reads, refill after writes, seek at any time) first
 * empties the other buffer, and open resets all buffer state so an object can be reopened.
 */
#include "platform/stream_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/message_log.h"

namespace vorn {

StreamFile::StreamFile(MessageLog* log)
    : log_(log), buffer_(new char[kBufferSize]), out_(new char[kBufferSize]) {}

StreamFile::~StreamFile() {
    if (isOpen()) close();
}

bool StreamFile::setName(std::string_view name) {
    if (name.size() > kMaxNameLength) {
        // The name is echoed with at most 200 characters, and the stored name stays unchanged.
        if (log_ != nullptr) log_->printf("File name too long: %.*s", 200, std::string(name).c_str());
        return false;
    }
    name_.assign(name);
    return true;
}

bool StreamFile::open() {
    // Reopening closes, and so flushes, the previous descriptor first.
    if (isOpen()) close();
    int flags = O_RDONLY;
    if (direction_ == Direction::Write) flags = O_WRONLY | O_CREAT | O_TRUNC;
    if (direction_ == Direction::ReadWrite) flags = O_RDWR | O_CREAT | O_TRUNC;
    // Opening a pipe for reading waits for a writer unless it is non-blocking.
    const bool regularOnly = regularOnly_ && direction_ == Direction::Read;
    // O_NONBLOCK is cleared again below once the descriptor is known to be a regular file, so
    // later reads block normally.
    if (regularOnly) flags |= O_NONBLOCK;
    int fd = ::open(name_.c_str(), flags | O_CLOEXEC, 0666);
    regularSize_ = -1;
    if (fd >= 0) {
        struct stat st {};
        // A directory can be opened read-only, so it is refused here, after fstat, rather than by
        // open.
        bool refused = ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode);
        if (!refused && regularOnly) {
            refused = !S_ISREG(st.st_mode) ||
                      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0;
        }
        if (refused) {
            ::close(fd);
            fd = -1;
        } else if (S_ISREG(st.st_mode)) {
            // Only regular files report a size; the BMP reader checks header lengths against it.
            regularSize_ = st.st_size;
        }
    }
    if (fd < 0) {
        status_ = kOpenFailed;
        return false;
    }
    fd_ = fd;
    status_ = kSuccess;
    // The one-time read-failure report is re-armed for each open.
    readFailed_ = false;
    atEnd_ = false;
    readPos_ = readEnd_ = 0;
    outLen_ = 0;
    fdPos_ = 0;
    return true;
}

bool StreamFile::close() {
    if (!isOpen()) {
        status_ = kNotOpen;
        return false;
    }
    // Pending output is written before the descriptor goes away. A failure in either step returns
    // false with status 1, while a successful close leaves the status as it was.
    bool ok = flush();
    if (::close(fd_) != 0) ok = false;
    fd_ = -1;
    readPos_ = readEnd_ = 0;
    if (!ok) status_ = kNotOpen;
    return ok;
}

void StreamFile::refill() {
    if (!isOpen() || atEnd_) return;
    // Pending writes go out first, so the read continues after them at fdPos_.
    if (outLen_ > 0 && !flush()) return;
    readPos_ = readEnd_ = 0;
    for (;;) {
        ssize_t n = ::read(fd_, buffer_.get(), kBufferSize);
        if (n > 0) {
            readEnd_ = static_cast<std::size_t>(n);
            fdPos_ += n;
            return;
        }
        // A read interrupted by a signal is retried. Zero bytes (end of file) and any other error
        // both end the data.
        if (n < 0 && errno == EINTR) continue;
        atEnd_ = true;
        status_ = kEndOfData;
        // Only the first error per open is logged; readFailed_ lets callers tell it apart from a
        // plain end of file.
        if (n < 0 && !readFailed_) {
            readFailed_ = true;
            if (log_ != nullptr) log_->printf("Cannot read %s", name_.c_str());
        }
        return;
    }
}

std::size_t StreamFile::readBlock(char* block) {
    std::size_t got = 0;
    while (got < kBlockSize) {
        std::string_view avail = peek();
        if (avail.empty()) break;
        std::size_t take = std::min(avail.size(), kBlockSize - got);
        std::memcpy(block + got, avail.data(), take);
        consume(take);
        got += take;
    }
    // Any short result, including zero bytes, reports end of data.
    status_ = got < kBlockSize ? kEndOfData : kSuccess;
    return got;
}

bool StreamFile::flush() {
    std::size_t done = 0;
    while (done < outLen_) {
        ssize_t n = ::write(fd_, out_.get() + done, outLen_ - done);
        if (n < 0 && errno == EINTR) continue;
        // A failed write drops the whole buffer, so neither the next flush nor close retries those
        // bytes.
        if (n <= 0) {
            status_ = kNotOpen;
            outLen_ = 0;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // fdPos_ moves only after every byte is out.
    fdPos_ += static_cast<std::int64_t>(outLen_);
    outLen_ = 0;
    return true;
}

bool StreamFile::writeSlow(const char* data, std::size_t size) {
    if (!isOpen()) {
        status_ = kNotOpen;
        return false;
    }
    // The descriptor sits past the buffered read-ahead, so seeking back to tell() puts the write
    // right after the last consumed byte. For example, 100 bytes consumed of a 65536-byte refill
    // puts the write at offset 100.
    if (readEnd_ != 0) {
        // Switching from reading to writing: continue at the logical position.
        std::int64_t at = tell();
        readPos_ = readEnd_ = 0;
        atEnd_ = false;
        if (::lseek(fd_, at, SEEK_SET) < 0) return false;
        fdPos_ = at;
    }
    while (size > 0) {
        std::size_t take = std::min(size, kBufferSize - outLen_);
        std::memcpy(out_.get() + outLen_, data, take);
        outLen_ += take;
        data += take;
        size -= take;
        // A full buffer is flushed and the loop goes on, so a large write leaves in 64 KiB pieces.
        if (outLen_ == kBufferSize && !flush()) return false;
    }
    status_ = kSuccess;
    return true;
}

bool StreamFile::seek(std::int64_t offset, Origin origin) {
    if (!isOpen()) {
        status_ = kNotOpen;
        return false;
    }
    // Flushing first makes pending bytes land at the old position.
    if (outLen_ > 0 && !flush()) return false;
    off_t at = ::lseek(fd_, offset, origin == Origin::Start ? SEEK_SET : SEEK_END);
    if (at < 0) return false;
    readPos_ = readEnd_ = 0;
    atEnd_ = false;
    fdPos_ = at;
    status_ = kSuccess;
    return true;
}

std::int64_t StreamFile::tell() const {
    // While writing, the buffered bytes count as already placed.
    if (outLen_ > 0) return fdPos_ + static_cast<std::int64_t>(outLen_);
    // While reading, unconsumed read-ahead is subtracted. For example, fdPos_ 65536 with readEnd_
    // 65536 and readPos_ 100 gives 100.
    return fdPos_ - static_cast<std::int64_t>(readEnd_ - readPos_);
}

}  // namespace vorn
