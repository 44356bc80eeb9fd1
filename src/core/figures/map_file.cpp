/*
 * Reads and writes MAP files as one fixed-size header followed by fixed-size records, pulling
 * bytes through the peek/consume window of StreamFile. readBytes gathers one whole chunk across
 * window refills, and both readers call it. readMapFile skips the header, then decodes the name
 * and the big-endian id of each complete record. writeMapFile writes a zeroed header and packs
 * each record back in the same layout.
 */
#include "core/figures/map_file.h"

#include <cstring>

#include "platform/stream_file.h"

namespace vorn {
namespace {

// Exactly `size` bytes into `dest`, or fewer at the end of the file.
std::size_t readBytes(StreamFile& file, char* dest, std::size_t size) {
    std::size_t got = 0;
    // peek may show fewer bytes than are still needed, so the loop copies and consumes window by
    // window. An empty window ends it: the caller compares the count and asks readFailed whether
    // it was an end of file or a failure.
    while (got < size) {
        const std::string_view available = file.peek();
        if (available.empty()) break;
        const std::size_t n = std::min(available.size(), size - got);
        std::memcpy(dest + got, available.data(), n);
        file.consume(n);
        got += n;
    }
    return got;
}

}  // namespace

bool readMapFile(StreamFile& file, std::vector<MapRecord>& records) {
    char header[kMapHeaderSize];
    // A file shorter than the header yields no records, and the result depends only on readFailed.
    // An empty file therefore returns true and appends nothing.
    if (readBytes(file, header, sizeof header) < sizeof header) return !file.readFailed();
    char record[kMapRecordSize];
    while (readBytes(file, record, sizeof record) == sizeof record) {
        MapRecord r;
        // The name ends at the first NUL in its 40 bytes. With no NUL, all 40 bytes are the name.
        const void* nul = std::memchr(record, '\0', kMapNameSize);
        const std::size_t length =
            nul == nullptr ? kMapNameSize : static_cast<std::size_t>(static_cast<const char*>(nul) - record);
        r.name.assign(record, length);
        const auto byte = [&record](std::size_t i) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(record[i]));
        };
        // The id is bytes 40 to 43, most significant first. For example, bytes 00 01 00 07 give
        // 0x00010007, whose bodyPart is 1.
        r.id = byte(40) << 24 | byte(41) << 16 | byte(42) << 8 | byte(43);
        records.push_back(std::move(r));
    }
    return !file.readFailed();
}

bool writeMapFile(StreamFile& file, const std::vector<MapRecord>& records) {
    char header[kMapHeaderSize] = {};
    bool ok = file.write(header, sizeof header);
    for (const MapRecord& r : records) {
        // The record is zero-filled, so a shorter name is NUL-padded. A name of 40 or more bytes
        // is written as its first 40 bytes with no NUL, which the reader accepts.
        char record[kMapRecordSize] = {};
        std::memcpy(record, r.name.data(), std::min(r.name.size(), kMapNameSize));
        record[40] = static_cast<char>(r.id >> 24);
        record[41] = static_cast<char>(r.id >> 16);
        record[42] = static_cast<char>(r.id >> 8);
        record[43] = static_cast<char>(r.id);
        // write is evaluated before `ok`, so every record is still attempted after an earlier
        // failure.
        ok = file.write(record, sizeof record) && ok;
    }
    return ok;
}

}  // namespace vorn
