#pragma once

// MAP files: a table that gives the objects of a separately modelled figure
// the ids of a standard body hierarchy, so that one motion drives them all.
// Binary: an 82-byte header nobody reads, then 44-byte records: the object
// name (40 bytes, NUL-terminated unless it fills them) and a 32-bit id,
// most significant byte first. The upper 16 bits of the id, as a signed
// number, are the body-part number.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

class StreamFile;

struct MapRecord {
    std::string name;  // at most 40 characters, without quotes
    std::uint32_t id = 0;

    int bodyPart() const { return static_cast<std::int16_t>(id >> 16); }
};

inline constexpr std::size_t kMapHeaderSize = 82;
inline constexpr std::size_t kMapRecordSize = 44;
inline constexpr std::size_t kMapNameSize = 40;

// The parent of each of the 43 standard body parts; -1 is none (the part is
// attached to the world).
inline constexpr std::array<int, 43> kBodyPartParents{
    -1, 2,  19, 0,  0,  0,  0,  0,  0,  19, 9,  10, 11, 12, 19, 14, 15, 16, 17, 0,  0, 0,
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  36, 37, 0,  0,  40, 41};

// The parent body part of `part`, or -1 when it has none or is outside the
// table.
inline int bodyPartParent(int part) {
    return part >= 0 && part < static_cast<int>(kBodyPartParents.size())
               ? kBodyPartParents[static_cast<std::size_t>(part)]
               : -1;
}

// Reads the records of an open MAP file, appending them to `records`: a file
// shorter than its header has none, and a last record cut short is not one.
// False only when the file could not be read.
bool readMapFile(StreamFile& file, std::vector<MapRecord>& records);

// Writes a MAP file: a header of zeros and the records, names cut to 40
// bytes. False on a write failure.
bool writeMapFile(StreamFile& file, const std::vector<MapRecord>& records);

}  // namespace vorn
