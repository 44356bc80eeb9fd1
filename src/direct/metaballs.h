#pragma once

// Metaball files (".mtb"): a header of 8 bytes (four zero bytes, then the
// size of all records) and records of 586 bytes, every number most
// significant byte first. The metaball output writes one from a RIB scene
// whose Cones stand for ellipsoidal metaballs; a metaball cast member
// ("MTB") has its file written again for every frame, its top-level
// primitives moved by the parts of the linked figure that linkmb names.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/batch_context.h"
#include "core/geometry/matrix.h"
#include "core/rib/atom_heap.h"
#include "platform/stream_file.h"

namespace vorn {

class FigureDirector;

namespace mtb {

inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kRecordSize = 586;
// The record count is a 16-bit field of every record.
inline constexpr std::size_t kMaxRecords = 65535;

// The first two bytes of a record.
inline constexpr std::uint16_t kGroupBegin = 0x0000;
inline constexpr std::uint16_t kGroupEnd = 0xFFFE;
inline constexpr std::uint16_t kSphere = 0x0001;
inline constexpr std::uint16_t kCube = 0x0002;
inline constexpr std::uint16_t kCylinder = 0x0004;

// Offsets of the named fields.
inline constexpr std::size_t kFusionDomain = 8;
inline constexpr std::size_t kFirstAxis = 16;   // then the second at 40, the third at 64
inline constexpr std::size_t kCentre = 88;
inline constexpr std::size_t kDirection = 112;
inline constexpr std::size_t kDiffuse = 136;
inline constexpr std::size_t kSpecular = 160;
inline constexpr std::size_t kTransparency = 216;
inline constexpr std::size_t kGlow = 272;
inline constexpr std::size_t kRecordsSize = 518;  // the size of all records
inline constexpr std::size_t kRecordCount = 538;  // 16-bit, set when the file is finished

using Record = std::array<std::uint8_t, kRecordSize>;

// A record as a new one is written: group records (begin and end) with the
// group colour, primitives white.
Record newRecord(std::uint16_t kind);

// The geometry of a primitive record: three axes, the centre and a
// direction, each x, y, z.
struct Geometry {
    std::array<double, 15> values{};
};
void setGeometry(Record& record, const Geometry& geometry);

// The fields a finished file sets in every record: the size of all records
// and their count.
void finishRecord(Record& record, std::uint32_t recordsSize, std::uint16_t count);

// The record of a Cone (height, radius) with M = `current` × `worldBase`:
// each vector v × M, x and y times 45, z times -45.
Geometry coneGeometry(float height, float radius, const Mat4& current, const Mat4& worldBase);

std::uint16_t kindOf(const std::uint8_t* record);

// What a record's move changes: the transform of points and directions and
// the attributes that replace the record's own.
class RecordChange {
public:
    virtual ~RecordChange() = default;
    // The record transform, rows of a 4 × 4 matrix applied to row vectors.
    virtual const std::array<double, 16>& matrix() const = 0;
    // Replace a colour (diffuse: field 7, specular: field 8) or a scalar
    // (fusion domain, transparency, glow) by the part's animated value;
    // nothing changes without key frames.
    virtual void colour(bool specular, double rgb[3]) const = 0;
    enum class Scalar : std::uint8_t { FusionDomain, Transparency, Glow };
    virtual void scalar(Scalar which, double& value) const = 0;
};

// Walks the record by its field map: points and directions transformed,
// colours and the three named scalars replaced as `change` says, every
// other byte kept. The field map describes more than 586 bytes; the walk
// stops at the record's end.
void moveRecord(std::uint8_t* record, const RecordChange& change);

// A readable dump of one record (the debug directive's ".out" files).
std::string dumpRecord(const std::uint8_t* record, std::size_t number);

}  // namespace mtb

// linkmb: which figure part moves which top-level primitive of the metaball
// member, by record number (the group begin is 0). A part job's setting.
struct MetaballLinks : JobPart {
    static constexpr char kPartKey = 0;
    // Record numbers run to the last a 16-bit count allows.
    static constexpr int kMaxIndex = static_cast<int>(mtb::kMaxRecords) - 1;
    std::vector<Atom> parts;  // index: record number; 0 names no part

    Atom partOf(std::size_t number) const { return number < parts.size() ? parts[number] : 0; }
};

inline MetaballLinks& metaballLinksOf(BatchContext& ctx) { return ctx.parts.get<MetaballLinks>(); }

// linkmb "part" [ index ... ] ...
void linkmbCommand(BatchContext& ctx, std::string_view command);

// The metaball output (mode 12): ctx.names.currentRibName to ".mtb" (".ri1"
// or ".rib" replaced, else appended); with the debug directive a readable
// ".out" dump. False (reported) when a file cannot be opened or the scene
// holds more records than the count can say.
bool convertToMetaballs(BatchContext& ctx);

// The frames of a metaball cast member: for each frame its ".mtb" file
// (the member's name) is copied into a file named by the frame number and a
// blank ("%d ", with the debug directive "%d.out") in the directory of the
// cast description, with the linked records moved by their parts.
class MetaballFrames {
public:
    MetaballFrames(BatchContext& ctx, FigureDirector& figures);
    // The current frame (castOf(ctx).frames.currentFrame); false (reported)
    // fails the run.
    bool write();

private:
    void copyRecords(bool debug);
    std::size_t readBytes(std::uint8_t* into, std::size_t count);
    std::array<double, 16> partTransform(Atom part);

    BatchContext& ctx_;
    FigureDirector& figures_;
    StreamFile in_;
    StreamFile out_;
    mtb::Record record_{};
    // The record transforms of the parts met in this frame.
    std::vector<std::pair<Atom, std::array<double, 16>>> transforms_;
};

}  // namespace vorn
